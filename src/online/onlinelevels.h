#pragma once
// Plugs the level lists, level information, users, vehicles and server images into the
// mailbox and the score tables. Called once at start-up, before the tick runs.
void installOnlineLevels();
