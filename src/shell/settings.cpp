/*
 * Keeps the settings record in memory and moves it between disk, defaults and the globals the game
 * reads. loadSettings fills only config; the globals keep their start values until applySettings
 * copies a record into them. writeSettings stores config, not the globals, so a change must be
 * made in config first. The folder and the desktop size come from replaceable variables that are
 * read on each use.
 */
#include "shell/settings.h"

#include <stdio.h>
#include <string.h>

#include "platform/media/config.h"
#include "platform/media/window.h"
#include "render/device.h"

ConfigRecord config;

namespace {
// What the game starts with before the settings are applied.
constexpr int StartScreen[2] = {1680, 1050}, StartWindow[2] = {1024, 768};
constexpr int StartDetail = 3, StartSound = 2;
constexpr char StartName[] = "dude";
}  // namespace

int screenWidth = StartScreen[0], screenHeight = StartScreen[1];
int windowWidth = StartWindow[0], windowHeight = StartWindow[1];
int detailLevel = StartDetail;
bool noShaders = false;
bool windowedMode = false;
int clientWidth = 0, clientHeight = 0;
int soundSetting = StartSound;
bool multiCoreSetting = false;
char playerName[17] = "dude";

// config becomes all zeros here, not the values of configDefaults; loadSettings fills those in.
// settingsDirectory and desktopSize are left alone, so replacements stay in force.
void resetSettings() {
  memset(&config, 0, sizeof config);
  screenWidth = StartScreen[0];
  screenHeight = StartScreen[1];
  windowWidth = StartWindow[0];
  windowHeight = StartWindow[1];
  detailLevel = StartDetail;
  noShaders = false;
  windowedMode = false;
  clientWidth = clientHeight = 0;
  soundSetting = StartSound;
  multiCoreSetting = false;
  memcpy(playerName, StartName, sizeof StartName);
}
char settingsDirectory[1024];

const char detailLevelNames[5][64] = {
    "(LOWEST) no shaders", "(LOW) cheap graphics adapter", "(MEDIUM) ex: nvidia 8600, ati 2600",
    "(HIGH) ex: nvidia 8800", "(HIGHEST) future cards",
};

namespace {

void displayDesktopSize(int* width, int* height) {
  WindowDisplayMode m;
  if (windowDesktopMode(0, &m)) {
    *width = m.width;
    *height = m.height;
  } else {
    *width = 1024;
    *height = 768;
  }
}

bool settingsFolder(char* out, size_t capacity) {
  if (settingsDirectory[0]) {
    int n = snprintf(out, capacity, "%s", settingsDirectory);
    // snprintf returns the length the whole path needs, so n >= capacity means it was cut short;
    // that counts as having no folder.
    return n > 0 && (size_t)n < capacity;
  }
  return configDirectory(out, capacity);
}

}  // namespace

void (*desktopSize)(int* width, int* height) = displayDesktopSize;

void configDefaults(ConfigRecord* r) {
  memset(r, 0, sizeof *r);
  desktopSize(&r->width, &r->height);
  r->bitsPerPixel = 32;
  r->detail = 2;
  r->sound = 1;
}

void loadSettings() {
  configDefaults(&config);
  char dir[1024];
  if (!settingsFolder(dir, sizeof dir)) return;
  // Begins as a copy of the defaults, and only the n bytes read go back into config. A record of
  // 28 bytes, for example, sets the seven integers and leaves name, controller and multiCore at
  // zero.
  ConfigRecord stored = config;
  int n = configRead(dir, ConfigFileName, &stored, (int)sizeof stored);
  // The stored bytes replace the defaults as far as they go.
  if (n > 0) memcpy(&config, &stored, (size_t)n);
  // A damaged record must not reach the device and the tables indexed by detail and sound: a
  // field out of its range takes its default.
  ConfigRecord defaults;
  configDefaults(&defaults);
  if (config.detail < 0 || config.detail > 4) config.detail = defaults.detail;
  if (config.sound < 0 || config.sound > 2) config.sound = defaults.sound;
  // Width and height are replaced as a pair: a stored 1920 x 0 takes both sides from the defaults,
  // never a mix of the two.
  if (config.width <= 0 || config.height <= 0 || config.width > MaxConfigSide || config.height > MaxConfigSide) {
    config.width = defaults.width;
    config.height = defaults.height;
  }
}

void applySettings(const ConfigRecord& r) {
  screenWidth = r.width;
  screenHeight = r.height;
  detailLevel = r.detail;
  noShaders = r.detail == 0;
  soundSetting = r.sound;
  windowedMode = r.windowed != 0;
  multiCoreSetting = r.multiCore != 0;
  // Full screen leaves the window size as it was; createMainWindow then takes it from the screen
  // size. The record's name is not copied here: saveSettings sets playerName itself.
  if (r.windowed) {
    windowWidth = r.width;
    windowHeight = r.height;
  }
}

bool writeSettings() {
  char dir[1024];
  if (!settingsFolder(dir, sizeof dir)) return false;
  return configWrite(dir, ConfigFileName, &config, (int)sizeof config);
}

void aspectText(int* width, int* height) {
  int w = *width, h = *height;
  if (w >= 4) {
    // Divides out common factors by 2, 3, 5, 7 and so on, testing the limit against the shrinking
    // w. 1280 x 800 is halved five times to 40 x 25, then divided by 5 to 8 x 5.
    for (int d = 2; 2 * d <= w; d = d == 2 ? 3 : d + 2)
      while (w % d == 0 && h % d == 0) {
        w /= d;
        h /= d;
      }
    // Doubled so that 8:5 is shown in its familiar form, 16:10.
    if (w == 5 || h == 5) {
      w *= 2;
      h *= 2;
    }
  }
  *width = w;
  *height = h;
}
