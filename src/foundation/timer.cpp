/*
 * Converts the platform's performance counter to seconds and microseconds; begin and end share one
 * stack, so each end closes the newest open begin.
 */
#include "foundation/timer.h"

#include "foundation/pelassert.h"
#include "platform/platform.h"

namespace {

int64_t profileStack[PROFILE_DEPTH];
int depth = 0;

}  // namespace

uint32_t secondsNow() { return (uint32_t)(plat::perfCounter() / plat::perfFrequency()); }

void profileBegin() {
    PELASSERT(depth < PROFILE_DEPTH, depth, PROFILE_DEPTH);
    profileStack[depth++] = plat::perfCounter();
}

int64_t profileEnd() {
    PELASSERT(depth > 0, depth, 0);
    depth--;
    int64_t now = plat::perfCounter();
    int64_t freq = plat::perfFrequency();
    // Multiplied before dividing, to keep fractions of a second: 5000 counts at 10000000 per
    // second give 500.
    return (now - profileStack[depth]) * 1000000 / freq;
}

int profileDepth() { return depth; }
