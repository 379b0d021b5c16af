// JPEG files as the game reads them: server pictures through the strict decoder, textures
// through the plain one (and the memory decoder beside them). A strict success is a plain
// success with the same pixels; a strict failure leaves the image empty; no picture passes the
// size caps.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzzfile.h"
#include "render/image.h"

static FuzzFile file;

static bool withinCaps(const Image& image)
{
    return image.width > 0 && image.height > 0 && image.width <= IMAGE_MAX_SIDE && image.height <= IMAGE_MAX_SIDE &&
           (int64_t)image.width * image.height <= IMAGE_MAX_PIXELS && image.pixels;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const char* path = file.hold(data, size);
    Image strict, plain, memory;
    int strictOk = decodeJpegFileStrict(path, &strict);
    int plainOk = decodeJpegFile(path, &plain);
    int memoryOk = decodeJpegMemory(data, size, &memory);
    if (!strictOk && (strict.width != 0 || strict.height != 0 || strict.pixels))
        abort();
    if (strictOk && (!withinCaps(strict) || !plainOk))
        abort();
    if (plainOk && !withinCaps(plain))
        abort();
    if (strictOk && (plain.width != strict.width || plain.height != strict.height ||
                     memcmp(plain.pixels, strict.pixels, (size_t)strict.width * strict.height * 4) != 0))
        abort();
    if (memoryOk && !withinCaps(memory))
        abort();
    return 0;
}
