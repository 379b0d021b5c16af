// The floating-point floor on RISC-V 64 (D extension). fcsr holds the flags NX UF OF DZ NV
// (bits 0-4) and the rounding mode frm (5-7: nearest even, zero, down, up, nearest max);
// RISC-V never traps and never flushes subnormals. Included by platform/fpu.h only.
#pragma once

namespace plat {

// The 64-bit conversion by the current mode saturates only far outside the 32-bit range (NaN
// gives INT64_MAX), so checking its result gives x86's range rule.
inline int32_t fpuRoundToInt(double v) {
    int64_t r;
    __asm__ volatile("fcvt.l.d %0, %1, dyn" : "=r"(r) : "f"(v));
    if (r < INT32_MIN || r > INT32_MAX) return INT32_MIN;
    return (int32_t)r;
}

namespace fpudetail {
// RISC-V's every NaN result is the canonical +NaN; platform/fpu.h gives x86's.
inline float hardwareSqrt(float x) {
    float r;
    __asm__("fsqrt.s %0, %1" : "=f"(r) : "f"(x));
    return r;
}

// MXCSR flag bit k -> fflags bit (the denormal flag has none).
constexpr signed char riscvFlag[6] = {4, -1, 3, 2, 1, 0};
// x86 rounding control -> frm, and back (round-to-nearest-max reads as nearest).
constexpr unsigned char riscvMode[4] = {0, 2, 3, 1};
constexpr unsigned char riscvModeBack[8] = {0, 3, 1, 2, 0, 0, 0, 0};
}  // namespace fpudetail

inline uint32_t fpuControl() {
    uint64_t fcsr;
    __asm__ volatile("frcsr %0" : "=r"(fcsr));
    uint32_t word = fpuMasks;
    for (int k = 0; k < 6; k++)
        if (fpudetail::riscvFlag[k] >= 0 && (fcsr & (1u << fpudetail::riscvFlag[k]))) word |= 1u << k;
    word |= (uint32_t)fpudetail::riscvModeBack[(fcsr >> 5) & 7] << fpuRoundShift;
    return word;
}

// Masks, flush-to-zero and denormals-are-zero have no counterpart and are left out.
inline void setFpuControl(uint32_t word) {
    uint64_t fcsr = (uint64_t)fpudetail::riscvMode[(word & fpuRoundMask) >> fpuRoundShift] << 5;
    for (int k = 0; k < 6; k++)
        if (fpudetail::riscvFlag[k] >= 0 && (word & (1u << k))) fcsr |= 1u << fpudetail::riscvFlag[k];
    __asm__ volatile("fscsr %0" : : "r"(fcsr));
}

}  // namespace plat
