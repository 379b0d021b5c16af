// bzip2 bodies from outside: decoding respects its output cap, and a stream the game made
// decodes back to its input.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/compress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 18)
        return 0;
    uint8_t* in = (uint8_t*)malloc(size ? size : 1);
    memcpy(in, data, size);
    const int caps[] = {0, 100, 1 << 20};
    for (int cap : caps) {
        CompressSession s;
        bool ok = s.decompress(in, (int)size, cap);
        if (s.output.size() > cap || (!ok && s.output.size() != 0))
            abort();
    }
    if (size <= 4096) {
        CompressSession c;
        if (!c.compress(in, (int)size))
            abort();
        CompressSession d;
        if (!d.decompress(c.output.data(), c.output.size(), (int)size) || d.output.size() != (int)size ||
            (size && memcmp(d.output.data(), in, size) != 0))
            abort();
    }
    free(in);
    return 0;
}
