/*
 * Keeps names and values in the fixed arrays of a caller-owned SettingsFile and fills them from
 * text. Loading clears the table, reads the file and parses it; each accepted line goes through
 * settingsSet, and the getters find names by exact, case-sensitive match. The count must be valid
 * first, so a fresh SettingsFile needs settingsClear or settingsLoad; settingsParse by itself adds
 * to what is there.
 */
#include "online/protocol/settingsfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void settingsClear(SettingsFile* settings) { settings->count = 0; }

static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

static int findSetting(const SettingsFile& settings, const char* name) {
    for (int i = settings.count - 1; i >= 0; i--)
        if (strcmp(settings.names[i], name) == 0) return i;
    return -1;
}

// Lengths are checked before anything changes: a name has 1 to 47 characters and a value at most
// 1023, leaving room for the terminating zero. Replacing a known name still works when all 64
// entries are taken.
bool settingsSet(SettingsFile* settings, const char* name, const char* value) {
    size_t nl = strlen(name), vl = strlen(value);
    if (nl == 0 || nl >= (size_t)MaxSettingName || vl >= (size_t)MaxSettingValue) return false;
    int i = findSetting(*settings, name);
    if (i < 0) {
        if (settings->count >= MaxSettings) return false;
        i = settings->count++;
        memcpy(settings->names[i], name, nl + 1);
    }
    memcpy(settings->values[i], value, vl + 1);
    return true;
}

void settingsParse(SettingsFile* settings, const char* text) {
    const char* p = text;
    while (*p) {
        const char* end = strchr(p, '\n');
        if (!end) end = p + strlen(p);
        const char* a = p;
        while (a < end && isBlank(*a)) a++;
        // The first '=' splits the line, so "a = b=c" gives the name "a" and the value "b=c".
        const char* eq = (const char*)memchr(a, '=', (size_t)(end - a));
        if (a < end && *a != '#' && eq) {
            const char* ne = eq;
            while (ne > a && isBlank(ne[-1])) ne--;
            const char* v = eq + 1;
            while (v < end && isBlank(*v)) v++;
            const char* ve = end;
            while (ve > v && isBlank(ve[-1])) ve--;
            if (ne - a > 0 && ne - a < MaxSettingName && ve - v < MaxSettingValue) {
                char name[MaxSettingName];
                char value[MaxSettingValue];
                memcpy(name, a, (size_t)(ne - a));
                name[ne - a] = 0;
                memcpy(value, v, (size_t)(ve - v));
                value[ve - v] = 0;
                settingsSet(settings, name, value);
            }
        }
        // A last line without a newline ends at the terminator, which stops the loop.
        p = *end ? end + 1 : end;
    }
}

bool settingsLoad(SettingsFile* settings, const char* path) {
    settingsClear(settings);
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    // Settings files are small; anything beyond 64 KB is not one.
    static const int cap = 65536;
    // The extra byte holds the terminator when the read fills the whole cap.
    char* text = (char*)malloc(cap + 1);
    if (!text) {
        fclose(f);
        return false;
    }
    size_t n = fread(text, 1, cap, f);
    fclose(f);
    text[n] = 0;
    settingsParse(settings, text);
    free(text);
    return true;
}

// The result points into settings, or is the fallback itself, so a later settingsSet of that name
// changes the text behind it.
const char* settingsGet(const SettingsFile& settings, const char* name, const char* fallback) {
    int i = findSetting(settings, name);
    return i >= 0 ? settings.values[i] : fallback;
}

long long settingsGetInt(const SettingsFile& settings, const char* name, long long fallback) {
    const char* v = settingsGet(settings, name, nullptr);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    // Base 0 follows the prefix: "0x10" is 16 and "010" is 8. Trailing text, as in "12ms", gives
    // the fallback.
    long long r = strtoll(v, &end, 0);
    return (end && *end == 0) ? r : fallback;
}

double settingsGetFloat(const SettingsFile& settings, const char* name, double fallback) {
    const char* v = settingsGet(settings, name, nullptr);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    double r = strtod(v, &end);
    return (end && *end == 0) ? r : fallback;
}
