// The config2 record as the game reads it at start-up: any stored bytes load and apply to a
// detail level, sound setting and screen size within their ranges.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "fuzzfile.h"
#include "platform/media/config.h"
#include "render/device.h"
#include "shell/settings.h"

static void fixedDesktop(int* w, int* h)
{
    *w = 1920;
    *h = 1080;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static char dir[128];
    if (!fuzzTempDir(dir, sizeof dir, "settings"))
        abort();
    removeAtExit(dir);
    snprintf(settingsDirectory, sizeof settingsDirectory, "%s", dir);
    desktopSize = fixedDesktop;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256)
        return 0;
    // Written plainly: the game's own writer syncs to disk, which would bound the rate.
    char path[1100];
    snprintf(path, sizeof path, "%s/%s", settingsDirectory, ConfigFileName);
    FILE* f = fopen(path, "wb");
    if (!f || (size && fwrite(data, 1, size, f) != size))
        abort();
    fclose(f);
    loadSettings();
    applySettings(config);
    if (detailLevel < 0 || detailLevel > 4 || soundSetting < 0 || soundSetting > 2 || screenWidth <= 0 ||
        screenHeight <= 0 || screenWidth > MaxConfigSide || screenHeight > MaxConfigSide)
        abort();
    if (noShaders != (detailLevel == 0))
        abort();
    // The bytes that fit the record are taken as they stand, apart from what was out of range.
    ConfigRecord stored;
    memset(&stored, 0, sizeof stored);
    memcpy(&stored, data, size < sizeof stored ? size : sizeof stored);
    if (size >= sizeof stored && memcmp(config.name, stored.name, sizeof stored.name) != 0)
        abort();
    return 0;
}
