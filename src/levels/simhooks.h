#pragma once
// The plug points that change what the simulation does (level edits and roads, the driving
// step, mechanisms). The game, the headless runner, the server's verifier and the corpus
// replay all install exactly these, so a run steps the same everywhere.

void installSimulationHooks();
