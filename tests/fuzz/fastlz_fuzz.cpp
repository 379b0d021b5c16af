// FastLZ blocks from outside: every decode stays within its input and output, and whatever
// the input, compressing it and decoding the block gives it back.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/fastlz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    int n = (int)size;
    // Exact-size heap buffers so the sanitizer sees any access past either end.
    uint8_t* in = (uint8_t*)malloc(size ? size : 1);
    memcpy(in, data, size);
    const int caps[] = {0, 1, 64, 4096, 1 << 17};
    for (int cap : caps) {
        uint8_t* out = (uint8_t*)malloc(cap ? cap : 1);
        int got = fastlzDecompress(in, n, out, cap);
        if (got < 0 || got > cap)
            abort();
        free(out);
    }
    for (int level = 1; level <= 2; level++) {
        int bound = fastlzCompressBound(n);
        uint8_t* block = (uint8_t*)malloc(bound ? bound : 1);
        int m = fastlzCompress(in, n, block, bound, level);
        if (m < 0 || m > bound)
            abort();
        uint8_t* back = (uint8_t*)malloc(size ? size : 1);
        int got = fastlzDecompress(block, m, back, n);
        if (got != n || memcmp(back, in, size) != 0)
            abort();
        free(back);
        free(block);
    }
    free(in);
    return 0;
}
