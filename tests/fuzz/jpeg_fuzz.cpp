// Server images: any bytes decode to a whole picture or to nothing.

#include <cstdint>
#include <cstdlib>

#include "render/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    Image image;
    int ok = decodeJpegMemory(data, size, &image);
    if (!ok && (image.width != 0 || image.height != 0))
        abort();
    image.clear();
    return 0;
}
