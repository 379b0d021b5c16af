#pragma once
// A large level made as the editor would write it: copies of the base scene's props moved
// over the ground, and roads; and the work that turns its bytes into a drivable scene.

#include <cstdint>

#include "foundation/buffer.h"

struct Scene;

// The op log of the level: 300 static plates, 200 standing blocks and four roads.
void makeLargeLevel(Buffer& out);
// Objects the level adds to the base scene (roads not counted).
constexpr int LargeLevelCopies = 500;
// Bytes to mainScene as the level screen starts a run on them: the log loaded and published,
// the published log loaded, roads made into scene objects, the truck placed, then cargo, pair
// schedule, caches and inertias. Null when the level does not load.
Scene* loadLevelForRun(const uint8_t* bytes, int size);
