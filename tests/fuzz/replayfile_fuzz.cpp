// saved.rep as hb-headless --replay reads it: any bytes are read whole or refused, and a run
// that is read writes back to exactly the bytes it was read from (the rest of the file aside).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzzfile.h"
#include "gameplay/runrecord.h"

static FuzzFile file;
static char outPath[192];

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static char dir[128];
    if (!fuzzTempDir(dir, sizeof dir, "replay"))
        abort();
    removeAtExit(dir);
    snprintf(outPath, sizeof outPath, "%s/saved.rep", dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 17)
        return 0;
    static runrecord run;
    if (run.loadFile(file.hold(data, size)) != 0)
        return 0;
    if (!run.saveFile(outPath))
        abort();
    FILE* f = fopen(outPath, "rb");
    if (!f)
        abort();
    std::vector<uint8_t> back(size + 1);
    size_t n = fread(back.data(), 1, back.size(), f);
    fclose(f);
    remove(outPath);
    if (n > size || memcmp(back.data(), data, n) != 0)
        abort();
    return 0;
}
