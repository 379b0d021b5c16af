// The floating-point floor on POWER (64-bit little-endian). The FPSCR's low word holds, from
// bit 31 down: FX FEX VX OX UX ZX XX, the invalid causes VXSNAN VXISI VXIDI VXZDZ VXIMZ VXVC
// (24-19), FR FI FPRF (18-12), VXSOFT VXSQRT VXCVI (10-8), the enables VE OE UE ZE XE (7-3),
// non-IEEE mode NI (2) and the rounding mode RN (1-0: nearest, zero, up, down). Floats live in
// the registers in double format. Included by platform/fpu.h only.
#pragma once

namespace plat {

// The 64-bit conversion by the current mode saturates only far outside the 32-bit range (NaN
// gives INT64_MIN), so checking its result gives x86's range rule.
inline int32_t fpuRoundToInt(double v) {
    double converted;
    __asm__ volatile("fctid %0, %1" : "=d"(converted) : "d"(v));
    int64_t r;
    __builtin_memcpy(&r, &converted, 8);
    if (r < INT32_MIN || r > INT32_MAX) return INT32_MIN;
    return (int32_t)r;
}

namespace fpudetail {
// POWER makes +NaN for an invalid square root; platform/fpu.h gives x86's.
inline float hardwareSqrt(float x) {
    float r;
    __asm__("fsqrts %0, %1" : "=f"(r) : "f"(x));
    return r;
}

// MXCSR flag bit k -> FPSCR flag bit (invalid reads from the summary VX and is raised through
// VXSOFT; no denormal flag) and enable bit (-1: none).
constexpr signed char powerFlag[6] = {29, -1, 26, 28, 27, 25};
constexpr signed char powerEnable[6] = {7, -1, 4, 6, 5, 3};
// x86 rounding control <-> RN (the map is its own inverse).
constexpr unsigned char powerMode[4] = {0, 3, 2, 1};
constexpr uint32_t powerFx = 1u << 31;
constexpr uint32_t powerVxSoft = 1u << 10;
constexpr uint32_t powerNonIeee = 1u << 2;

inline uint32_t readFpscr() {
    double d;
    __asm__ volatile("mffs %0" : "=d"(d));
    uint64_t bits;
    __builtin_memcpy(&bits, &d, 8);
    return (uint32_t)bits;
}
}  // namespace fpudetail

inline uint32_t fpuControl() {
    uint32_t fpscr = fpudetail::readFpscr();
    uint32_t word = 0;
    for (int k = 0; k < 6; k++) {
        if (fpudetail::powerFlag[k] >= 0 && (fpscr & (1u << fpudetail::powerFlag[k]))) word |= 1u << k;
        if (fpudetail::powerEnable[k] < 0 || !(fpscr & (1u << fpudetail::powerEnable[k]))) word |= 1u << (k + 7);
    }
    word |= (uint32_t)fpudetail::powerMode[fpscr & 3] << fpuRoundShift;
    if (fpscr & fpudetail::powerNonIeee) word |= fpuFlushToZero | fpuDenormalsAreZero;
    return word;
}

inline void setFpuControl(uint32_t word) {
    // Keeps the result class (FR FI FPRF); every sticky flag, enable and mode comes from word.
    uint32_t fpscr = fpudetail::readFpscr() & 0x0007F000u;
    for (int k = 0; k < 6; k++) {
        if (fpudetail::powerFlag[k] >= 0 && (word & (1u << k)))
            fpscr |= k == 0 ? fpudetail::powerVxSoft : 1u << fpudetail::powerFlag[k];
        if (fpudetail::powerEnable[k] >= 0 && !(word & (1u << (k + 7)))) fpscr |= 1u << fpudetail::powerEnable[k];
    }
    if (fpscr & 0x7FF80700u) fpscr |= fpudetail::powerFx;
    fpscr |= fpudetail::powerMode[(word & fpuRoundMask) >> fpuRoundShift];
    // One non-IEEE bit for both of x86's.
    if (word & (fpuFlushToZero | fpuDenormalsAreZero)) fpscr |= fpudetail::powerNonIeee;
    uint64_t bits = fpscr;
    double d;
    __builtin_memcpy(&d, &bits, 8);
    // All eight fields; FEX and VX follow from the others.
    __asm__ volatile("mtfsf 0xff, %0" : : "d"(d));
}

}  // namespace plat
