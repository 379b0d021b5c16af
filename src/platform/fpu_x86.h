// The floating-point floor on x86 (64- and 32-bit, SSE2 scalar arithmetic): the reference the
// other families copy. Included by platform/fpu.h only.
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

namespace plat {

inline int32_t fpuRoundToInt(double v) { return _mm_cvtsd_si32(_mm_set_sd(v)); }
inline int32_t fpuRoundToInt(float v) { return _mm_cvtss_si32(_mm_set_ss(v)); }

inline float fpuSqrt(float x) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x))); }

inline uint32_t fpuControl() { return _mm_getcsr(); }
inline void setFpuControl(uint32_t word) { _mm_setcsr(word); }

}  // namespace plat
