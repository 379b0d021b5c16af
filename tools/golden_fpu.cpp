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

// The control word as every processor must map it: each rounding mode set, read back and used
// by the rounding, the flags that arithmetic raises (not the denormal flag, which only x86 has),
// set-up undoing all of it; and the square root's NaNs (payloads, signalling NaNs, negative
// subnormals), which the other families make differently from x86.
void goldenFpuModesRun(GoldenEmit emit, void* ctx) {
    const double ties[] = {0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 1.7, -1.7, 2147483647.4, -2147483648.6};
    int n = (int)(sizeof ties / sizeof ties[0]);
    for (uint32_t rc = 0; rc < 4; rc++) {
        plat::setFpuControl(plat::fpuMasks | rc << plat::fpuRoundShift);
        emit(ctx, "mode", (int)rc, plat::fpuControl() & ~plat::fpuFlags);
        volatile double one = 1.0, three = 3.0;
        emit(ctx, "third", (int)rc, bitsOf((float)(one / three)));
        for (int k = 0; k < n; k++) {
            volatile double v = ties[k];
            emit(ctx, "round", (int)rc * n + k, (uint32_t)roundToInt(v));
            emit(ctx, "roundF", (int)rc * n + k, (uint32_t)roundToInt((float)v));
        }
        plat::setupSimulationFpu();
        emit(ctx, "setup", (int)rc, plat::fpuControl() & 0xFFC0u);
    }
    const double quotients[][2] = {{0.0, 0.0}, {1.0, 0.0}, {1e308, 1e-10}, {1e-300, 1e300}, {1.0, 3.0}, {1.0, 4.0}};
    n = (int)(sizeof quotients / sizeof quotients[0]);
    for (int k = 0; k < n; k++) {
        plat::setupSimulationFpu();
        volatile double x = quotients[k][0], y = quotients[k][1];
        volatile double q = x / y;
        (void)q;
        emit(ctx, "flags", k, plat::fpuControl() & plat::fpuFlags & ~0x2u);
    }
    plat::setupSimulationFpu();
    const uint32_t roots[] = {0x7FC12345u, 0xFFD00001u, 0x7F812345u, 0xFF800001u, 0x80000001u, 0x807FFFFFu,
                              0x00000001u, 0x007FFFFFu, 0x00000004u, 0x3F800001u, 0x7F7FFFFEu};
    n = (int)(sizeof roots / sizeof roots[0]);
    for (int k = 0; k < n; k++) {
        float x;
        memcpy(&x, &roots[k], 4);
        emit(ctx, "sqrt", k, bitsOf(detSqrt(x)));
    }
}
