#pragma once
// The six most recently built server levels as whole scene copies, so that starting a level
// again copies a scene instead of replaying its ops. Slots are replaced in the order they were
// filled; a hit does not refresh a slot.

#include <cstdint>

constexpr int SceneCacheSlots = 6;

// The level each slot (1..6) holds, -1 none; index 0 unused.
extern int32_t sceneSlotLevel[SceneCacheSlots + 1];

// Shows the "Loading...." page before a level is built (the menu's; null: nothing shown).
extern void (*showLoadingPage)();
// Sets the loading bar (0 turns it off); null: no bar.
extern void (*setLoadingProgress)(float share);
// Releases the render mesh cache before a build (null in programs without a renderer).
extern void (*releaseRenderMeshes)();

// Loads currentLevelId with selectedVehicle and starts it. True on a cache hit.
bool loadSelectedOnlineLevel();
// Frees the cached scenes (exit, tests).
void freeSceneCache();
