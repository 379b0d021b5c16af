#pragma once
// Connects the game's layers: every plug point a lower library leaves for a higher one is
// filled here, once, before start-up.

void installGameHooks();
