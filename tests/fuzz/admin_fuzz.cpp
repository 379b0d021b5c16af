// The operator's input files as haulbeck-admin reads them (its own main, run in-process against
// a database in the harness's folder). The first byte picks the command:
//   even: image-add of the rest as the picture;
//   odd:  vehicle-add of a description (u16 length, bytes) and a mesh stream (the rest).
// What the tool takes, the game takes too: a stored picture decodes with the client's strict
// decoder, a stored package passes the client's package check. A refused file stores nothing.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzzfile.h"
#include "online/protocol/protocol.h"
#include "render/image.h"
#include "server/levelstore.h"
#include "server/store.h"

int hbAdminMain(int argc, char** argv);

static char dir[128], database[192], first[192], second[192];

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!fuzzTempDir(dir, sizeof dir, "admin"))
        abort();
    removeAtExit(dir);
    snprintf(database, sizeof database, "%s/scores.db", dir);
    snprintf(first, sizeof first, "%s/first", dir);
    snprintf(second, sizeof second, "%s/second", dir);
    // The tool's messages about refused files would fill the log.
    if (!freopen("/dev/null", "w", stdout))
        abort();
    return 0;
}

static int run(std::vector<const char*> args)
{
    args.insert(args.begin(), {"haulbeck-admin", "--database", database});
    return hbAdminMain((int)args.size(), (char**)args.data());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    static unsigned char stored[1 << 17];
    char error[256];
    // The database stays; what an earlier input stored goes.
    Store* before = storeOpen(database, error, sizeof error);
    if (!before)
        abort();
    storeRemoveImage(before, 3);
    storeRemoveVehiclePackage(before, 2);
    storeClose(before);
    if (!(data[0] & 1)) {
        writeFile(first, data + 1, size - 1);
        int result = run({"image-add", "3", first});
        Store* store = storeOpen(database, error, sizeof error);
        if (!store)
            abort();
        int n = storeImage(store, 3, stored, sizeof stored);
        storeClose(store);
        if (result != 0) {
            if (n > 0)
                abort();
            return 0;
        }
        if (n != (int)size - 1 || memcmp(stored, data + 1, (size_t)n) != 0)
            abort();
        writeFile(second, stored, (size_t)n);
        Image image;
        if (!decodeJpegFileStrict(second, &image))
            abort();
        return 0;
    }
    if (size < 3)
        return 0;
    size_t descBytes = data[1] | data[2] << 8;
    if (3 + descBytes > size)
        return 0;
    writeFile(first, data + 3, descBytes);
    writeFile(second, data + 3 + descBytes, size - 3 - descBytes);
    int result = run({"vehicle-add", "2", "fuzz truck", first, second});
    Store* store = storeOpen(database, error, sizeof error);
    if (!store)
        abort();
    int n = storeVehiclePackage(store, 2, stored, sizeof stored);
    storeClose(store);
    if (result != 0) {
        if (n > 0)
            abort();
        return 0;
    }
    if (n < VehiclePackageMinBytes || !vehiclePackageValid(stored, n))
        abort();
    return 0;
}
