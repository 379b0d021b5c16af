// Whole-second clock for time-outs, and a small stack of start times for timing the tick's
// work. Profile values are for display only and never feed the simulation.
#pragma once

#include <cstdint>

// Whole seconds since an arbitrary origin (low 32 bits).
uint32_t secondsNow();

constexpr int PROFILE_DEPTH = 32;

// Push the current counter value. Pairs must nest; deeper than PROFILE_DEPTH is fatal.
void profileBegin();
// Pop the matching profileBegin and return the microseconds since it. Fatal without one.
int64_t profileEnd();
// Current nesting depth (0 when every pair is closed).
int profileDepth();
