// The SSE2 double intrinsics the simulation core uses, for the AArch64 determinism build
// (see xmmintrin.h beside this file).
#pragma once

#include "xmmintrin.h"

static inline __m128d _mm_set_sd(double x) { return (__m128d){x, 0.0}; }

static inline int _mm_cvtsd_si32(__m128d a) {
    double x = a[0], r;
    __asm__ volatile("frintx %d0, %d1" : "=w"(r) : "w"(x));
    return hbRoundToInt32(r);
}
