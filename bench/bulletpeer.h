#pragma once
// The peer engine: the same box scenes in a discrete dynamics world with its default solver,
// stepped at fixed 1/120 s steps. Only the benchmark links it.

#include "boxscenes.h"

struct bulletworld;

// Box masses as our engine gave them (boxCount floats), so both worlds move the same loads.
bulletworld* bulletCreate(const boxscene& s, const float* masses);
void bulletStep(bulletworld* w);
// Contact manifolds and contact points after the last step.
void bulletCounters(bulletworld* w, int* manifolds, int* points);
// Sum of the box heights, a check that the pile fell (and did not explode) in this world too.
double bulletHeightSum(bulletworld* w);
void bulletDestroy(bulletworld* w);
