// The floating-point floor on AArch64. FPCR holds the trap enables IOE DZE OFE UFE IXE (bits
// 8-12) and IDE (15), the rounding mode (22-23: nearest, up, down, zero) and flush-to-zero
// (24); FPSR the flags IOC DZC OFC UFC IXC (0-4) and IDC (7). Included by platform/fpu.h only.
#pragma once

namespace plat {

// Rounds by the current mode to an integral double, then x86's range rule.
inline int32_t fpuRoundToInt(double v) {
    double r;
    __asm__ volatile("frintx %d0, %d1" : "=w"(r) : "w"(v));
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) return INT32_MIN;
    return (int32_t)r;
}

namespace fpudetail {
// AArch64 makes +NaN for an invalid square root; platform/fpu.h gives x86's.
inline float hardwareSqrt(float x) {
    float r;
    __asm__("fsqrt %s0, %s1" : "=w"(r) : "w"(x));
    return r;
}

// MXCSR flag bit k -> FPSR bit; trap enable = FPSR bit + 8 in FPCR.
constexpr unsigned char arm64Flag[6] = {0, 7, 1, 2, 3, 4};
// x86 rounding control <-> AArch64 RMode (the map is its own inverse).
constexpr unsigned char arm64Mode[4] = {0, 2, 1, 3};
}  // namespace fpudetail

inline uint32_t fpuControl() {
    uint64_t fpcr, fpsr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    __asm__ volatile("mrs %0, fpsr" : "=r"(fpsr));
    uint32_t word = 0;
    for (int k = 0; k < 6; k++) {
        if (fpsr & (1u << fpudetail::arm64Flag[k])) word |= 1u << k;
        if (!(fpcr & (1u << (fpudetail::arm64Flag[k] + 8)))) word |= 1u << (k + 7);
    }
    word |= (uint32_t)fpudetail::arm64Mode[(fpcr >> 22) & 3] << fpuRoundShift;
    if (fpcr & (1u << 24)) word |= fpuFlushToZero | fpuDenormalsAreZero;
    return word;
}

inline void setFpuControl(uint32_t word) {
    uint64_t fpcr, fpsr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    __asm__ volatile("mrs %0, fpsr" : "=r"(fpsr));
    fpcr &= ~(uint64_t)((3u << 22) | (1u << 24) | 0x9F00u);
    fpsr &= ~(uint64_t)0x9Fu;
    for (int k = 0; k < 6; k++) {
        if (word & (1u << k)) fpsr |= 1u << fpudetail::arm64Flag[k];
        if (!(word & (1u << (k + 7)))) fpcr |= 1u << (fpudetail::arm64Flag[k] + 8);
    }
    fpcr |= (uint64_t)fpudetail::arm64Mode[(word & fpuRoundMask) >> fpuRoundShift] << 22;
    // One flush-to-zero bit for both of x86's.
    if (word & (fpuFlushToZero | fpuDenormalsAreZero)) fpcr |= 1u << 24;
    __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
    __asm__ volatile("msr fpsr, %0" : : "r"(fpsr));
}

}  // namespace plat
