// Frames from the server as the client's network thread and tick take them: validated first,
// then the run download or the mailbox handler of the kind. The frame sits in a buffer of
// exactly its size, so any read past it shows.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "online/levellists.h"
#include "online/onlinelevels.h"
#include "online/onlinesettings.h"
#include "online/protocol/protocol.h"
#include "online/runtransfer.h"
#include "online/scoretable.h"
#include "online/sendpath.h"
#include "online/serverimages.h"
#include "physics/scene.h"
#include "platform/net.h"
#include "vehicles/fullcarbuild.h"

static uint32_t fixedSeconds() { return 100000; }
static uint32_t fixedMillis() { return 100000000; }
static void ignoreKick(const char*) {}

static const char* workDir;

static int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
// The harness's own folder goes when the run ends; a long run leaves megabytes of store in it.
static void removeWorkDir() { nftw(workDir, removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static char dir[] = "/tmp/hb_fuzz_client_XXXXXX";
    if (!mkdtemp(dir))
        abort();
    workDir = dir;
    atexit(removeWorkDir);
    onlineSettingsDefaults(&onlineSettings);
    snprintf(onlineSettings.dataDir, sizeof onlineSettings.dataDir, "%s", dir);
    netClock.secondsNow = fixedSeconds;
    netClock.millisNow = fixedMillis;
    kickedHook = ignoreKick;
    installOnlineLevels();
    installScoreTables();
    installRunTransfer();
    installIconSource();
    if (!mainScene)
        mainScene = new Scene;
    mainScene->reset();
    resetDefaultTruck(*mainScene);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > 65536)
        return 0;
    int s = data[0] | data[1] << 8;
    if ((size_t)s + 2 != size)
        return 0;
    unsigned char* f = (unsigned char*)malloc(size);
    memcpy(f, data, size);
    if (serverFrameValid(f)) {
        outMessage.length = 0;
        sendState.store(SendIdle);
        if (frameKind(f) == SK_RunDownload)
            handleRunDownload(f, s);
        else if (isMailboxKind(frameKind(f)))
            handleServerFrame(f);
    }
    free(f);
    return 0;
}
