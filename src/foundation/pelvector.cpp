/*
 * Fills and copies raw memory in four-byte steps through memcpy, so the pointers need no
 * alignment.
 */
#include "foundation/pelvector.h"

void fillMemory(void* dst, int value, size_t n) {
    unsigned char b = (unsigned char)value;
    // The product repeats the byte in all four positions: 0xAB becomes 0xABABABAB.
    uint32_t word = 0x01010101u * b;
    unsigned char* p = (unsigned char*)dst;
    size_t words = n / 4;
    for (size_t i = 0; i < words; i++) memcpy(p + i * 4, &word, 4);
    for (size_t i = words * 4; i < n; i++) p[i] = b;
}

size_t copyMemory(void* dst, const void* src, size_t n) {
    unsigned char* d = (unsigned char*)dst;
    const unsigned char* s = (const unsigned char*)src;
    if (n % 4 == 0) {
        for (size_t i = 0; i < n; i += 4) memcpy(d + i, s + i, 4);
    } else {
        for (size_t i = 0; i < n; i++) d[i] = s[i];
    }
    return n;
}
