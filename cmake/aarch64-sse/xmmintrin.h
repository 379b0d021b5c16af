// The few x86 SSE scalar intrinsics the simulation core uses, for the AArch64 determinism
// build, each with the x86 instruction's exact result: cvtss2si/cvtsd2si round by the current
// mode and give INT_MIN for NaN and out-of-range values (AArch64's own conversions saturate),
// sqrtss of a negative number gives x86's negative default NaN, and the control word maps onto
// FPCR/FPSR. Lane 0 only. An intrinsic missing here fails the build, which is what we want.
#pragma once

#if !defined(__aarch64__)
#error "this header stands in for the x86 one on AArch64 only"
#endif

#include <stdint.h>
#include <string.h>

typedef float __m128 __attribute__((vector_size(16)));
typedef double __m128d __attribute__((vector_size(16)));

static inline __m128 _mm_set_ss(float x) { return (__m128){x, 0.0f, 0.0f, 0.0f}; }
static inline float _mm_cvtss_f32(__m128 a) { return a[0]; }

static inline __m128 _mm_sqrt_ss(__m128 a) {
    float x = a[0], r;
    __asm__("fsqrt %s0, %s1" : "=w"(r) : "w"(x));
    if (x < 0.0f) {
        uint32_t indefinite = 0xFFC00000u;
        memcpy(&r, &indefinite, 4);
    }
    a[0] = r;
    return a;
}

// Rounds by the current mode, as the x86 conversion does.
static inline int32_t hbRoundToInt32(double integral) {
    if (!(integral >= -2147483648.0 && integral <= 2147483647.0)) return INT32_MIN;
    return (int32_t)integral;
}

static inline int _mm_cvtss_si32(__m128 a) {
    float x = a[0], r;
    __asm__ volatile("frintx %s0, %s1" : "=w"(r) : "w"(x));
    return hbRoundToInt32((double)r);
}

// MXCSR: flags IE DE ZE OE UE PE in bits 0-5, DAZ bit 6, masks bits 7-12, RC bits 13-14, FTZ
// bit 15. FPSR flags: IOC DZC OFC UFC IXC in bits 0-4, IDC bit 7. FPCR: trap enables IOE DZE
// OFE UFE IXE in bits 8-12, IDE bit 15, RMode bits 22-23 (nearest, up, down, zero), FZ bit 24.
static inline void _mm_setcsr(unsigned int csr) {
    static const unsigned char flagMap[6] = {0, 7, 1, 2, 3, 4};  // MXCSR bit k -> FPSR bit
    uint64_t fpcr, fpsr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    __asm__ volatile("mrs %0, fpsr" : "=r"(fpsr));
    fpcr &= ~(uint64_t)((3u << 22) | (1u << 24) | 0x9F00u);
    fpsr &= ~(uint64_t)0x9Fu;
    for (int k = 0; k < 6; k++) {
        if (csr & (1u << k)) fpsr |= 1u << flagMap[k];
        if (!(csr & (1u << (k + 7)))) fpcr |= 1u << (flagMap[k] + 8);
    }
    static const unsigned char modeMap[4] = {0, 2, 1, 3};  // x86 RC -> AArch64 RMode
    fpcr |= (uint64_t)modeMap[(csr >> 13) & 3] << 22;
    if (csr & ((1u << 15) | (1u << 6))) fpcr |= 1u << 24;
    __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
    __asm__ volatile("msr fpsr, %0" : : "r"(fpsr));
}

static inline unsigned int _mm_getcsr(void) {
    static const unsigned char flagMap[6] = {0, 7, 1, 2, 3, 4};
    uint64_t fpcr, fpsr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    __asm__ volatile("mrs %0, fpsr" : "=r"(fpsr));
    unsigned int csr = 0;
    for (int k = 0; k < 6; k++) {
        if (fpsr & (1u << flagMap[k])) csr |= 1u << k;
        if (!(fpcr & (1u << (flagMap[k] + 8)))) csr |= 1u << (k + 7);
    }
    static const unsigned char modeMap[4] = {0, 2, 1, 3};  // AArch64 RMode -> x86 RC
    csr |= (unsigned int)modeMap[(fpcr >> 22) & 3] << 13;
    if (fpcr & (1u << 24)) csr |= (1u << 15) | (1u << 6);
    return csr;
}
