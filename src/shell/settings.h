// The player's settings: the 48-byte config2 record, kept in the user's config folder, and the
// globals the rest of the game reads once it has been applied.
#pragma once

#include <cstdint>

struct ConfigRecord {
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
  int32_t refreshRate;  // 0 the default
  int32_t detail;       // 0..4
  int32_t sound;        // 0 off, 1 no music, 2 with music
  int32_t windowed;     // 1 windowed, 0 full screen
  char name[16];        // NUL-padded; a 16-character name has no terminator
  uint8_t controller;
  uint8_t multiCore;
  uint8_t zero[2];
};
static_assert(sizeof(ConfigRecord) == 48, "config2 is stored whole");

extern ConfigRecord config;

// Set by applySettings; before that they hold the values the game starts with when the
// settings window cannot be shown. screenWidth, screenHeight, windowWidth, windowHeight,
// windowedMode, detailLevel and noShaders are declared by the render device.
extern int soundSetting;
extern bool multiCoreSetting;
extern char playerName[17];

extern const char detailLevelNames[5][64];

// Where config2 is read and written; empty: the user's config folder. Tests set their own.
extern char settingsDirectory[1024];
// The desktop's size for the record's defaults (the display's current mode unless replaced).
extern void (*desktopSize)(int* width, int* height);

void configDefaults(ConfigRecord* r);
// The record zeroed and the globals above at the values the game starts with (tests, and hosts
// that start the game more than once in a process).
void resetSettings();
// The largest width or height a stored record may give.
constexpr int MaxConfigSide = 16384;
// config := defaults, then the stored bytes (at most 48) over them; a detail, sound or size
// out of its range keeps its default.
void loadSettings();
void applySettings(const ConfigRecord& r);
// Writes config as it is; false when it could not be stored.
bool writeSettings();
// Reduces a width:height pair for display (1280 x 800 gives 16:10).
void aspectText(int* width, int* height);
