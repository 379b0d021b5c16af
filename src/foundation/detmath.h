// Deterministic maths: every square root, sine, cosine, exponential, logarithm and arc tangent
// the simulation uses comes from here, built from basic arithmetic only, so runs replay bit for
// bit on every machine. Never use libm's versions in simulation code.
#pragma once

#include <cfloat>
#include <cstdint>

#include "platform/fpu.h"

static_assert(FLT_EVAL_METHOD == 0, "simulation maths needs each operation rounded to its own type (SSE2, never x87)");

constexpr double detPi = 3.141592653589793;
constexpr double detInvPi = 0.3183098861837907;
constexpr double detHalfPi = 1.5707963267948966;
constexpr double detE = 2.718281828459045;
constexpr double detInvE = 0.36787944117144233;
constexpr double detLn2 = 0.6931471805599453;

// Round to nearest, ties to even (by the mode the simulation's set-up chooses). NaN and values
// outside the 32-bit range give INT_MIN. Callers that index arrays with the result of outside
// data must range-check it.
inline int32_t roundToInt(double v) { return plat::fpuRoundToInt(v); }
inline int32_t roundToInt(float v) { return plat::fpuRoundToInt(v); }

// The processor's correctly rounded single-precision square root (x86's NaNs everywhere).
inline float detSqrt(float x) { return plat::fpuSqrt(x); }
// 1 / (float square root of x), in double. Infinity for 0.
inline double detInvSqrt(float x) { return 1.0 / (double)detSqrt(x); }

double detSin(double x);
double detCos(double x);
// detSin(x) and detCos(x), bit for bit, worked out side by side.
void detSinCos(double x, double& sine, double& cosine);
// Only bits 0-11 of the integer part are used: wrong for |x| >= 4096, kept for recorded runs.
double detExp(double x);
// Sign-blind: detLog(-x) == detLog(x). Zero, denormal, infinite and NaN give meaningless values.
double detLog(float x);
// Not the usual atan2: pi is added when a (the first argument) is negative, and the series
// stops after at most 200 terms, so results near |a| == |b| are off by up to 1.25e-3.
double detAtan2(double a, double b);
// Short series without range reduction, for small arguments.
double detAsin(double x);
