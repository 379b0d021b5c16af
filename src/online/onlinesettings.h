#pragma once
// The online settings of the game: where the server is, the shared public values and the data
// directory of the online caches. Read once at start-up from a settings file next to the game.

#include "online/protocol/keys.h"

struct OnlineSettings {
    char host[256];
    int port1;
    int port2;
    NetKeys keys;
    char dataDir[512];
    // Writes the server's diagnostic dumps to "recv.txt"; off unless asked for.
    bool dumpReceived;
};

extern OnlineSettings onlineSettings;

// The name of the game's online settings file, in the working directory.
constexpr const char* OnlineSettingsFile = "online.cfg";

void onlineSettingsDefaults(OnlineSettings* settings);
// Defaults, then whatever the file sets. False when the file is missing (defaults stay).
bool loadOnlineSettings(const char* path);
// A path inside the data directory (name must be a plain file name).
void onlineDataPath(char* out, int cap, const char* name);
