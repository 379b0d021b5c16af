// The settings window shown before the game window opens: display mode, detail, sound,
// multi-core, game controller and the player's name, with the network status and the
// server's news. The state below is the window's model; the view draws it on the canvas and
// feeds it clicks and typed characters, so the logic runs without a display.
#pragma once

#include <cstdint>

#include "render/device.h"

constexpr int SettingsWindowWidth = 700, SettingsWindowHeight = 600;
constexpr int SettingsListRowHeight = 16;
constexpr int MaxModeLines = 3 + 256;

struct settingslist {
  int x, y, width, height;
  int count;
  int selected;
  int top;  // first line shown
};

struct settingswindowstate {
  bool open;
  int result;  // 0 running, 1 PLAY GAME, 2 QUIT or closed
  DisplayMode modes[MaxModeLines - 3];
  int modeCount;
  char modeLines[MaxModeLines][48];
  settingslist modeList, detailList, soundList, multiCoreList, controllerList;
  bool nameFieldExists;
  char name[17];
  char status[64];
  int shownNetState;
  bool serverTextExists;
  char serverText[4096];
};
extern settingswindowstate settingsWindow;

// The adapter's modes for the list (the device's enumeration unless replaced).
extern void (*settingsModeSource)(DisplayMode** list, int* count);

// Runs the window; 1 PLAY GAME, 2 QUIT or its close box, 0 when it cannot be shown.
int runSettingsWindow();

// ---- the model ----
// Fills the lines and the selections from config (loadSettings has run).
void settingsWindowOpen();
void settingsWindowClose();
// Reads the controls into config, applies it and writes config2.
void saveSettings();
// The 10 ms work: server messages, the status line and the name from the server.
void pollNetworkStatus();
// Shows a server text in the window (Windows line ends), only while the window is open.
void showServerMessage(const char* text, int length);
// Input: a click at client coordinates, the wheel over a list, a typed byte, Backspace and the
// close box.
void settingsWindowClick(int x, int y);
void settingsWindowWheel(int x, int y, int lines);
void settingsWindowChar(char c);
void settingsWindowBackspace();
void settingsWindowCloseBox();
// Draws the window as it stands.
struct Canvas;
void settingsWindowDraw(Canvas* c);
