#pragma once
// The extended object set: a palette of special objects (basket, barrels, pink box, pneumatic
// cylinder, joint pin, trigger plate) added by op 26, the mechanism blocks built from the
// placed cylinders, pins and plates when a run starts, and the fitting of parking areas to a
// vehicle's length.

#include <cstdint>

struct Scene;

// The palette's sizes and positions: a count, then the values in reading order.
struct ExtendedSetTable {
    uint32_t count;
    const float* values;
};
extern ExtendedSetTable extendedSetTable;
constexpr int ExtendedSetValues = 55;

// Op 26 on mainScene (the interpreter refuses a second one).
void addExtendedSet();
// The layout built when the table is empty: everything static, concrete.
void addExtendedSetFixed();
// Run start: cylinders get pistons and kind-1 blocks, pins join what they touch, trigger
// plates find their cylinder. Only in a scene holding the extended set.
void buildExtendedMechanisms(Scene& scene);
// Every parking area of mainScene stretched, or cut to length with two lowered concrete ends.
// Lengths that are not positive and finite change nothing.
void fitParkingLot(float length);
