// The server's verifier on a level and a run, through haulbeck-verify's own main in-process:
// the input is a level log (u16 length, bytes) and the run message (the rest, from its kind
// byte). Any pair gives one of the three verdicts, and the same verdict a second time. Runs of
// more than 1200 samples are left out to keep an input within a few seconds.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzzfile.h"
#include "online/protocol/protocol.h"

int hbVerifyMain(int argc, char** argv);

static char dir[128], levelPath[192], runPath[192];

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!fuzzTempDir(dir, sizeof dir, "verify"))
        abort();
    removeAtExit(dir);
    snprintf(levelPath, sizeof levelPath, "%s/level.trk", dir);
    snprintf(runPath, sizeof runPath, "%s/run.msg", dir);
    // The verdict lines would fill the log.
    if (!freopen("/dev/null", "w", stdout))
        abort();
    return 0;
}

static int verify()
{
    const char* args[] = {"haulbeck-verify", levelPath, runPath, nullptr};
    return hbVerifyMain(3, (char**)args);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 1 << 16)
        return 0;
    size_t levelBytes = data[0] | data[1] << 8;
    if (2 + levelBytes > size)
        return 0;
    const uint8_t* run = data + 2 + levelBytes;
    size_t runBytes = size - 2 - levelBytes;
    if (runBytes >= (size_t)RunOffCount + 4 && readU32(run + RunOffCount) > 1200)
        return 0;
    writeFile(levelPath, data + 2, levelBytes);
    writeFile(runPath, run, runBytes);
    int first = verify();
    if (first < 0 || first > 2)
        abort();
    if (verify() != first)
        abort();
    return 0;
}
