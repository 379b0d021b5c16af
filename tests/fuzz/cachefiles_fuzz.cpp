// The online caches on disk as the game reads them at start-up: the first byte picks the level
// cache ("levelcache25.dat", level information without the session cipher) or one list's page
// 0 file; then every level read is unpacked. Reading the same files twice gives the same map.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ftw.h>
#include <sys/stat.h>

#include "fuzzfile.h"
#include "online/levelinfo.h"
#include "online/levellists.h"
#include "online/onlinelevels.h"
#include "online/onlinesettings.h"
#include "platform/net.h"

static uint32_t fixedSeconds() { return 100000; }

static const char* workDir;
static int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
static void removeWorkDir() { nftw(workDir, removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static char dir[128];
    if (!fuzzTempDir(dir, sizeof dir, "caches"))
        abort();
    workDir = dir;
    atexit(removeWorkDir);
    onlineSettingsDefaults(&onlineSettings);
    snprintf(onlineSettings.dataDir, sizeof onlineSettings.dataDir, "%s", dir);
    netClock.secondsNow = fixedSeconds;
    installOnlineLevels();
    return 0;
}

static void unpackOne(int32_t, levelinfo& info, void* user)
{
    info.unpack();
    (*(int*)user)++;
}

static int loadAndUnpack()
{
    levelMapClear();
    loadCacheFiles();
    int n = 0;
    levelMapForEach(unpackOne, &n);
    return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 17)
        return 0;
    int which = data[0] % (LevelListCount + 1);
    char path[700];
    char name[64];
    for (int list = 0; list < LevelListCount; list++) {
        snprintf(name, sizeof name, "levellist25_%d.dat", list);
        onlineDataPath(path, sizeof path, name);
        remove(path);
    }
    if (which == LevelListCount)
        snprintf(name, sizeof name, "%s", LevelCacheFile);
    else
        snprintf(name, sizeof name, "levellist25_%d.dat", which);
    onlineDataPath(path, sizeof path, LevelCacheFile);
    remove(path);
    onlineDataPath(path, sizeof path, name);
    FILE* f = fopen(path, "wb");
    if (!f || (size > 1 && fwrite(data + 1, 1, size - 1, f) != size - 1))
        abort();
    fclose(f);
    int first = loadAndUnpack();
    int again = loadAndUnpack();
    if (first != again || levelMapCount() != again)
        abort();
    levelMapClear();
    freeAllLevelLists();
    return 0;
}
