// The processor's part of the float rules: rounding to the nearest integer (ties to even), the
// float square root, and the floating-point control state. Everything else the simulation
// computes is plain IEEE arithmetic that every supported processor does alike; these are the
// operations where processors differ at the edges, so each family has one small implementation
// (fpu_<family>.h) giving x86 SSE2's results bit for bit, the reference recorded runs were made
// on:
//  - fpuRoundToInt: rounds by the current mode (nearest, ties to even, after set-up); NaN and
//    values whose rounded value is outside the 32-bit range give INT32_MIN (x86's "integer
//    indefinite"; the other families saturate).
//  - fpuSqrt: correctly rounded; a NaN comes back quiet with its sign and payload, a negative
//    number (not -0) gives x86's default NaN 0xFFC00000 (the others make +NaN).
//  - fpuControl / setFpuControl: the control word, in x86's MXCSR layout whatever the
//    processor, so checks compare one word; a family maps it onto its own register. What a
//    family lacks reads as the set-up state: RISC-V has no traps (masks read set) and no
//    flush-to-zero, and none but x86 has the denormal flag (bit 1).
#pragma once

#include <cstdint>

namespace plat {

// MXCSR fields: exception flags IE DE ZE OE UE PE, denormals-are-zero, exception masks,
// rounding control (nearest, down, up, toward zero) and flush-to-zero.
constexpr uint32_t fpuFlags = 0x003F;
constexpr uint32_t fpuDenormalsAreZero = 0x0040;
constexpr uint32_t fpuMasks = 0x1F80;
constexpr uint32_t fpuRoundShift = 13;
constexpr uint32_t fpuRoundMask = 0x6000;
constexpr uint32_t fpuFlushToZero = 0x8000;

}  // namespace plat

#if defined(__x86_64__) || defined(__i386__)
#include "platform/fpu_x86.h"
#elif defined(__aarch64__)
#include "platform/fpu_arm64.h"
#elif defined(__riscv) && __riscv_xlen == 64 && defined(__riscv_flen) && __riscv_flen >= 64
#include "platform/fpu_riscv64.h"
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
#include "platform/fpu_power.h"
#else
#error "no floating-point floor for this processor: add one beside platform/fpu.h"
#endif

#if !defined(__x86_64__) && !defined(__i386__)
namespace plat {

// A float is exact in double, so rounding it there gives the float conversion's result.
inline int32_t fpuRoundToInt(float v) { return fpuRoundToInt((double)v); }

// x86's NaNs around the family's own correctly rounded root: a NaN comes back quiet as it
// is, and anything below -0 gives x86's default NaN.
inline float fpuSqrt(float x) {
    uint32_t bits;
    __builtin_memcpy(&bits, &x, 4);
    if (x != x) bits |= 0x00400000u;
    else if (x < 0.0f) bits = 0xFFC00000u;
    else return fpudetail::hardwareSqrt(x);
    __builtin_memcpy(&x, &bits, 4);
    return x;
}

}  // namespace plat
#endif
