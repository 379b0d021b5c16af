// Settings files from outside, as their programs read them; the first byte picks the game's
// online.cfg, the server's configuration (naming a real key file) or the server's key file
// (named by a fixed configuration). Every text read stays terminated within its field; a
// configuration the server takes has usable keys with their private halves.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "fuzzfile.h"
#include "online/onlinesettings.h"
#include "online/protocol/keygen.h"
#include "online/protocol/keys.h"
#include "server/server.h"

// Prepares one folder at start, then turns each input into a file there and hands a path to the
// loader that the game or the server uses. LLVMFuzzerInitialize has to run first: it fills the
// paths, writes a generated key file, keys.cfg, and a server.cfg whose key_file is fuzzkeys.cfg.
// Later inputs overwrite input.cfg or fuzzkeys.cfg, and a broken rule ends in abort(), which the
// fuzzer reports as a crash.
static char dir[128];
static char inputPath[128], keyPath[128], fixedConfigPath[128];

// The search stays inside the array, so a field filled to its last byte with no zero fails here
// instead of being read past its end.
static bool terminated(const char* field, size_t size) { return memchr(field, 0, size) != nullptr; }

static bool keysTerminated(const NetKeys& k)
{
    return terminated(k.shareModulus, sizeof k.shareModulus) && terminated(k.shareExponent, sizeof k.shareExponent) &&
           terminated(k.vehicleModulus, sizeof k.vehicleModulus) &&
           terminated(k.vehicleExponent, sizeof k.vehicleExponent) &&
           terminated(k.sharePrivate, sizeof k.sharePrivate) && terminated(k.vehiclePrivate, sizeof k.vehiclePrivate);
}

static void writeFile(const char* path, const void* bytes, size_t n, mode_t mode)
{
    FILE* f = fopen(path, "wb");
    if (!f || (n && fwrite(bytes, 1, n, f) != n))
        abort();
    fclose(f);
    chmod(path, mode);
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!fuzzTempDir(dir, sizeof dir, "config"))
        abort();
    removeAtExit(dir);
    // Relative names in the inputs (key_file = keys.cfg) resolve in the harness's own folder.
    if (chdir(dir) != 0)
        abort();
    snprintf(inputPath, sizeof inputPath, "%s/input.cfg", dir);
    snprintf(keyPath, sizeof keyPath, "%s/keys.cfg", dir);
    snprintf(fixedConfigPath, sizeof fixedConfigPath, "%s/server.cfg", dir);
    NetKeys keys;
    static char text[4096];
    if (!generateNetKeys(&keys))
        abort();
    int n = formatNetKeys(keys, true, text, sizeof text);
    if (n <= 0)
        abort();
    writeFile(keyPath, text, (size_t)n, 0600);
    char config[256];
    // fuzzkeys.cfg does not exist yet: a kind 2 input writes it before the server loads this
    // configuration.
    int m = snprintf(config, sizeof config, "key_file = %s/fuzzkeys.cfg\n", dir);
    writeFile(fixedConfigPath, config, (size_t)m, 0600);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    // A first byte of 97 gives 97 % 3 = 1, the server's configuration; the loaders never see that
    // byte.
    int kind = data[0] % 3;
    data++;
    size--;
    if (kind == 0) {
        writeFile(inputPath, data, size, 0600);
        loadOnlineSettings(inputPath);
        const OnlineSettings& s = onlineSettings;
        // The game needs no private halves, so even a file that supplies them must leave both
        // fields empty.
        if (!terminated(s.host, sizeof s.host) || !terminated(s.dataDir, sizeof s.dataDir) || !keysTerminated(s.keys) ||
            s.keys.sharePrivate[0] || s.keys.vehiclePrivate[0])
            abort();
        return 0;
    }
    char fuzzKeys[160];
    snprintf(fuzzKeys, sizeof fuzzKeys, "%s/fuzzkeys.cfg", dir);
    const char* config = kind == 1 ? inputPath : fixedConfigPath;
    writeFile(kind == 1 ? inputPath : fuzzKeys, data, size, 0600);
    static ServerConfig c;
    static NetKeys keys;
    // Cleared for each input, so that private halves found after the load cannot be left over from
    // an earlier one.
    memset(&keys, 0, sizeof keys);
    char error[512] = "";
    bool ok = serverConfigLoad(config, &c, &keys, error, sizeof error);
    if (!terminated(c.listenAddress, sizeof c.listenAddress) || !terminated(c.databasePath, sizeof c.databasePath) ||
        !terminated(c.keyFile, sizeof c.keyFile) || !terminated(c.news, sizeof c.news) ||
        !terminated(c.verifierPath, sizeof c.verifierPath) || !keysTerminated(keys))
        abort();
    if (ok && (!netKeysUsable(keys) || !keys.sharePrivate[0] || !keys.vehiclePrivate[0] || c.maxSessions < 1))
        abort();
    // A refusal has to come with a message; error starts empty, so any text in it was put there by
    // this load.
    if (!ok && !error[0])
        abort();
    return 0;
}
