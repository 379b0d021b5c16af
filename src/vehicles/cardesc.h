#pragma once
// Car descriptions: the record itself sits with the car blocks that embed it
// (physics/cardesc.h); here are its member functions, the built-in tractor-trailer and the
// check of descriptions that come from outside.

#include "physics/cardesc.h"

// The built-in tractor-trailer, rebuilt by makeDefaultCarDesc whenever it is used.
extern CarDesc defaultCarDesc;
void makeDefaultCarDesc();

// Whether a description from outside may be built: counts within the capacities, at least one
// body, joints at most bodies - 1, every axle on an existing body, the reference axle an axle,
// a positive length, positive masses, radii and wheel densities, and finite floats in every
// word the game reads.
bool validateCarDesc(const CarDesc& desc);
