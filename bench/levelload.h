#pragma once
// A large level made as the editor would write it: copies of the base scene's props moved
// over the ground, and roads; and the work that turns its bytes into a drivable scene.

#include "foundation/buffer.h"

struct Scene;

// The op log of the level: 300 static plates, 200 standing blocks and four roads.
void makeLargeLevel(Buffer& out);
// Objects the level adds to the base scene (roads not counted).
constexpr int LargeLevelCopies = 500;
// Bytes to mainScene as a run starts on it: the log loaded, roads made into scene objects,
// cargo, pair schedule, caches and inertias. Null when the level does not load.
Scene* loadLargeLevel(const Buffer& level);
