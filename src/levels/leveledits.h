#pragma once
// The larger edits of the level log that the interpreter hands over (selection rotation,
// merging, op 30's object records, mirroring), and one call that installs every level hook
// this code serves.

#include <cstdint>

#include "foundation/mathtypes.h"

struct LevelOp;

// Rotates the listed objects and road dots by r about their weighted centre (objects 1.0,
// dots 0.1). With pending the objects' pending transforms take the turn instead of their
// frames; with rebuild the turned roads are rebuilt.
void rotateSelection(const vec3& r, int n, const int32_t* ids, bool rebuild, bool pending);
// Makes object b part of object a (b removed, a dynamic, shatter thresholds summed).
void mergeObjects(int a, int b);
// Op 30: the object list rebuilt from the parsed records.
void readObjectRecords(const LevelOp& op);
// Op 18: every unjointed object's placement, the start frame and the road dots mirrored in x.
void mirrorLevelX(bool record);

// Roads, object edits and the extended set.
void installLevelEditHooks();
