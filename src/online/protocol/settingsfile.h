#pragma once
// A small settings file: one "name = value" per line; blank lines and lines starting with '#'
// are ignored; surrounding blanks are trimmed. Used for the game's online settings and for the
// server's configuration and key file.

constexpr int MaxSettings = 64;
constexpr int MaxSettingName = 48;
constexpr int MaxSettingValue = 1024;

struct SettingsFile {
    int count;
    char names[MaxSettings][MaxSettingName];
    char values[MaxSettings][MaxSettingValue];
};

void settingsClear(SettingsFile* settings);
// Parses text (NUL-terminated). Overlong names or values and lines past the capacity are skipped.
void settingsParse(SettingsFile* settings, const char* text);
// Loads a file; false when it cannot be read (settings are then empty).
bool settingsLoad(SettingsFile* settings, const char* path);
// The value of name, or fallback when absent. A later line of the same name wins.
const char* settingsGet(const SettingsFile& settings, const char* name, const char* fallback);
long long settingsGetInt(const SettingsFile& settings, const char* name, long long fallback);
double settingsGetFloat(const SettingsFile& settings, const char* name, double fallback);
// Sets or replaces a value (false when full or too long).
bool settingsSet(SettingsFile* settings, const char* name, const char* value);
