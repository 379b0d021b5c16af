// Edge values of the core's rounding and square root, and the control word the simulation
// sets: NaN, infinities, values just past the 32-bit range, signed zero and denormals. The
// simulation leans on them (a NaN position hashes to INT_MIN cells), and on processors
// without x86's instructions they are where a stand-in would differ.

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>

#include "foundation/detmath.h"
#include "platform/platform.h"

typedef void (*GoldenEmit)(void* ctx, const char* name, int index, uint32_t bits);

namespace {

uint32_t bitsOf(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

}  // namespace

void goldenFpuRun(GoldenEmit emit, void* ctx) {
    plat::setupSimulationFpu();
    // Only the control part: which flags earlier sections raised is not pinned.
    emit(ctx, "control", 0, plat::fpuControl() & 0xFFC0u);

    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double doubles[] = {nan, -nan, inf, -inf, 2147483647.49, 2147483647.5, 2147483648.0, -2147483648.49,
                              -2147483648.5, -2147483649.0, 0.5, -0.5, 1.5, -1.5, 4e-320, -0.0, DBL_MAX, -DBL_MIN};
    int n = (int)(sizeof doubles / sizeof doubles[0]);
    for (int k = 0; k < n; k++) emit(ctx, "round", k, (uint32_t)roundToInt(doubles[k]));

    const float finf = std::numeric_limits<float>::infinity();
    const float fnan = std::numeric_limits<float>::quiet_NaN();
    const float floats[] = {fnan, -fnan, finf, -finf, 2147483520.0f, 2147483648.0f, -2147483648.0f, -2147483904.0f,
                            0.5f, 2.5f, -2.5f, 8388609.0f, 1e-40f, -0.0f, FLT_MAX};
    n = (int)(sizeof floats / sizeof floats[0]);
    for (int k = 0; k < n; k++) emit(ctx, "roundF", k, (uint32_t)roundToInt(floats[k]));

    const float roots[] = {-1.0f, -0.0f, 0.0f, -finf, finf, fnan, 1e-45f, 1e-40f, FLT_MIN, FLT_MAX, 2.0f, 1e-3f};
    n = (int)(sizeof roots / sizeof roots[0]);
    for (int k = 0; k < n; k++) emit(ctx, "sqrt", k, bitsOf(detSqrt(roots[k])));
}
