/*
 * Fills the one global settings object in two passes: built-in defaults first, then the values
 * found in the settings file, with the defaults passed as fallbacks. The shared key values take a
 * detour through a local copy, because their reader clears whatever the file leaves out. Paths
 * built later read the data directory from the same global, so loading has to come first.
 */
#include "online/onlinesettings.h"

#include <cstdio>
#include <cstring>

#include "online/protocol/settingsfile.h"

OnlineSettings onlineSettings;

static void copyText(char* dst, int cap, const char* src) {
    // A default passed as the fallback can come back as the source, and snprintf on overlapping
    // buffers is undefined.
    if (src == dst) return;
    snprintf(dst, (size_t)cap, "%s", src);
}

void onlineSettingsDefaults(OnlineSettings* s) {
    memset(s, 0, sizeof *s);
    copyText(s->host, sizeof s->host, "127.0.0.1");
    s->port1 = 23000;
    s->port2 = 88;
    // Not secrets, and the same defaults as the server's: the check-word parameters and the
    // spawn offsets. The public keys have no default; they come with an installation.
    s->keys.check.seed = 0x811C9DC5u;
    s->keys.check.multiplier = 0x01000193u;
    s->keys.spawnOffsetX = 4096.0f;
    s->keys.spawnOffsetY = 4096.0f;
    copyText(s->dataDir, sizeof s->dataDir, ".");
    s->dumpReceived = false;
}

bool loadOnlineSettings(const char* path) {
    OnlineSettings* s = &onlineSettings;
    onlineSettingsDefaults(s);
    static SettingsFile file;
    bool found = settingsLoad(&file, path);
    copyText(s->host, sizeof s->host, settingsGet(file, "host", s->host));
    s->port1 = (int)settingsGetInt(file, "port1", s->port1);
    s->port2 = (int)settingsGetInt(file, "port2", s->port2);
    NetKeys keys;
    netKeysFromSettings(file, &keys);
    // The game never holds private exponents.
    keys.sharePrivate[0] = 0;
    keys.vehiclePrivate[0] = 0;
    // netKeysFromSettings turns an absent value into 0, so the null fallback is what tells
    // "absent" from an explicit 0 in the file.
    if (settingsGet(file, "check_seed", nullptr) == nullptr) keys.check.seed = s->keys.check.seed;
    if (settingsGet(file, "check_multiplier", nullptr) == nullptr) keys.check.multiplier = s->keys.check.multiplier;
    if (settingsGet(file, "spawn_offset_x", nullptr) == nullptr) keys.spawnOffsetX = s->keys.spawnOffsetX;
    if (settingsGet(file, "spawn_offset_y", nullptr) == nullptr) keys.spawnOffsetY = s->keys.spawnOffsetY;
    s->keys = keys;
    copyText(s->dataDir, sizeof s->dataDir, settingsGet(file, "data_dir", s->dataDir));
    s->dumpReceived = settingsGetInt(file, "dump_received", 0) != 0;
    return found;
}

void onlineDataPath(char* out, int cap, const char* name) {
    // An empty directory becomes ".", so "a.dat" gives "./a.dat" and not the root path "/a.dat".
    snprintf(out, (size_t)cap, "%s/%s", onlineSettings.dataDir[0] ? onlineSettings.dataDir : ".", name);
}
