/*
 * Runs the settings window: a canvas drawn by hand, with five lists, a name field and two buttons.
 * settingsWindowOpen copies config into settingsWindow, the input handlers change only that state,
 * and saveSettings carries it back to config, the globals and the disk. runSettingsWindow repeats
 * events, network poll and redraw until a handler sets a nonzero result. The handlers can also be
 * called without the event loop, but settingsWindowOpen must come first, because it fills the
 * lists and their pointers.
 */
#include "shell/settingswindow.h"

#include <SDL2/SDL.h>
#include <stdio.h>
#include <string.h>

#include "online/identity.h"
#include "online/netconnection.h"
#include "online/sendpath.h"
#include "platform/media/gfx.h"
#include "platform/media/settingswindowdraw.h"
#include "platform/media/window.h"
#include "platform/threads.h"
#include "shell/settings.h"

settingswindowstate settingsWindow;

namespace {

void deviceModes(DisplayMode** list, int* count) { enumDisplayModes(nullptr, list, count); }

const char* const soundLines[3] = {"SOUND OFF", "SOUND ON, NO MUSIC", "SOUND ON"};
const char* const multiCoreLines[2] = {"Disable multi-core", "Enable multi-core"};
const char* const controllerLines[2] = {"GAMEPAD OFF", "GAMEPAD ON"};
// These are the first three rows of the mode list, in this order. settingsWindowOpen finds a
// stored windowed size by its width alone, so the widths must stay distinct.
const int windowedSizes[3][2] = {{1024, 576}, {1280, 720}, {1344, 840}};

struct rect {
  int x, y, w, h;
};
constexpr rect PlayButton = {400, 540, 140, 40};
constexpr rect QuitButton = {570, 540, 60, 40};
constexpr rect NameField = {110, 510, 180, 20};

// The right and bottom edges are outside: the play button, at x 400 and 140 wide, covers x 400 to
// 539.
bool inside(const rect& r, int x, int y) { return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h; }

// A selection outside the list becomes -1, no row. Otherwise the list is scrolled just far enough
// to show it: with 10 visible rows and row 12 selected, top is 3 and row 12 is the last one
// visible.
settingslist makeList(int x, int y, int w, int h, int count, int selected) {
  settingslist l{x, y, w, h, count, selected, 0};
  if (l.selected < 0 || l.selected >= count) l.selected = -1;
  int rows = h / SettingsListRowHeight;
  if (l.selected >= rows) l.top = l.selected - rows + 1;
  return l;
}

// Returns whether the click fell inside the list, not whether the selection changed. A click on
// the blank area below the last row is used up but selects nothing.
bool clickList(settingslist& l, int x, int y) {
  if (!inside({l.x, l.y, l.width, l.height}, x, y)) return false;
  int line = l.top + (y - l.y) / SettingsListRowHeight;
  if (line < l.count) l.selected = line;
  return true;
}

// A list without a selection counts as row 0, so a stored value that was out of range is saved as
// 0.
int selection(const settingslist& l) { return l.selected < 0 ? 0 : l.selected; }

// Null until settingsWindowOpen points them into settingsWindow, which is why the click and wheel
// handlers test each pointer.
settingslist* lists[5];

}  // namespace

void (*settingsModeSource)(DisplayMode** list, int* count) = deviceModes;

void settingsWindowOpen() {
  settingswindowstate& w = settingsWindow;
  w.open = true;
  w.result = 0;
  DisplayMode* modes = nullptr;
  int n = 0;
  settingsModeSource(&modes, &n);
  // Three lines are reserved for the windowed sizes, so display mode i always sits on row i + 3.
  // Modes beyond the limit are dropped.
  if (n > MaxModeLines - 3) n = MaxModeLines - 3;
  if (n < 0 || !modes) n = 0;
  w.modeCount = n;
  for (int i = 0; i < 3; i++)
    snprintf(w.modeLines[i], sizeof w.modeLines[i], "WINDOWED MODE %dx%d", windowedSizes[i][0], windowedSizes[i][1]);
  // If no size matches, row 0 stays selected, the 1024x576 window.
  int modeLine = 0;
  for (int i = 0; i < n; i++) {
    w.modes[i] = modes[i];
    int aw = modes[i].width, ah = modes[i].height;
    aspectText(&aw, &ah);
    snprintf(w.modeLines[i + 3], sizeof w.modeLines[i + 3], "%dx%d %dbpp  %d:%d", modes[i].width, modes[i].height,
             modes[i].bitsPerPixel, aw, ah);
    // The last mode of the record's size wins.
    if (modes[i].width == config.width && modes[i].height == config.height) modeLine = i + 3;
  }
  // Runs after the search through the display modes so that a windowed record wins over a
  // full-screen mode of the same size: windowed 1280x720 selects row 1. An unlisted width keeps
  // the row found above.
  if (config.windowed)
    for (int i = 0; i < 3; i++)
      if (config.width == windowedSizes[i][0]) modeLine = i;
  w.modeList = makeList(400, 10, 240, 520, n + 3, modeLine);
  w.detailList = makeList(10, 30, 380, 100, 5, config.detail);
  w.soundList = makeList(10, 160, 180, 60, 3, config.sound);
  w.multiCoreList = makeList(200, 140, 180, 40, 2, config.multiCore);
  w.controllerList = makeList(200, 180, 180, 40, 2, config.controller);
  lists[0] = &w.modeList;
  lists[1] = &w.detailList;
  lists[2] = &w.soundList;
  lists[3] = &w.multiCoreList;
  lists[4] = &w.controllerList;
  w.nameFieldExists = true;
  memcpy(w.name, config.name, 16);
  // A 16-character name fills the record's field without a terminator, so one is added here for
  // the strlen calls that follow.
  w.name[16] = 0;
  snprintf(w.status, sizeof w.status, "Network status: Connecting...");
  w.shownNetState = 0;
  w.serverTextExists = false;
  w.serverText[0] = 0;
}

void settingsWindowClose() {
  settingsWindow.open = false;
  settingsWindow.nameFieldExists = false;
}

// Copies the choices into config before applySettings and writeSettings, which both work from it.
// The record keeps its fields that have no control in the window, apart from the ones that follow
// from the chosen mode.
void saveSettings() {
  settingswindowstate& w = settingsWindow;
  int k = selection(w.modeList);
  // Rows 0 to 2 are windowed sizes and the rest are display modes, so row 4 means modes[1].
  if (k < 3) {
    config.width = windowedSizes[k][0];
    config.height = windowedSizes[k][1];
    config.bitsPerPixel = 0;
    config.refreshRate = 0;
    config.windowed = 1;
  } else if (k - 3 < w.modeCount) {
    const DisplayMode& m = w.modes[k - 3];
    config.width = m.width;
    config.height = m.height;
    config.bitsPerPixel = m.bitsPerPixel;
    config.refreshRate = m.refreshRate;
    config.windowed = 0;
  }
  config.detail = selection(w.detailList);
  config.sound = selection(w.soundList);
  config.controller = (uint8_t)selection(w.controllerList);
  config.multiCore = (uint8_t)selection(w.multiCoreList);
  applySettings(config);
  // Both buffers are cleared before copying. playerName has 17 bytes and gets at most 16, so it
  // stays terminated; config.name is padded with NULs, or filled completely by a 16-character
  // name.
  memset(playerName, 0, sizeof playerName);
  memcpy(playerName, w.name, strnlen(w.name, 16));
  memset(config.name, 0, sizeof config.name);
  memcpy(config.name, playerName, strlen(playerName));
  // A failed write is not fatal: the game starts with the applied values.
  writeSettings();
}

// Called once per pass of the window loop. The status text is rewritten only when the state
// changes between 1, waiting, and 2, logged in; while online is false it stays as it is.
void pollNetworkStatus() {
  settingswindowstate& w = settingsWindow;
  processServerMessage();
  if (online.load(std::memory_order_acquire)) {
    int state = loggedIn.load(std::memory_order_acquire) ? 2 : 1;
    if (state != w.shownNetState) {
      w.shownNetState = state;
      snprintf(w.status, sizeof w.status, "%s",
               state == 2 ? "Network status: Online" : "Network status: waiting for response...");
    }
  }
  char login[17];
  getLoginName(login);
  if (login[0] && w.nameFieldExists) {
    // The login name only fills in for a name shorter than three characters, so it does not
    // overwrite a longer one the player has typed. clearLoginName runs in either case.
    if (strlen(w.name) < 3) {
      memcpy(w.name, login, 17);
      w.name[16] = 0;
    }
    clearLoginName();
  }
}

void showServerMessage(const char* text, int length) {
  settingswindowstate& w = settingsWindow;
  if (!w.open) return;
  w.serverTextExists = true;
  int n = 0;
  // Stops at length or at a NUL, whichever comes first. The margin of 3 leaves room for the last
  // step to add both '\r' and '\n' and for the terminator after them.
  for (int i = 0; i < length && text[i] && n < (int)sizeof w.serverText - 3; i++) {
    if (text[i] == '\n') w.serverText[n++] = '\r';
    w.serverText[n++] = text[i];
  }
  w.serverText[n] = 0;
}

// Lists are tried before the buttons. Both buttons save, so quitting keeps the changed settings
// too; the nonzero result then ends the loop in runSettingsWindow.
void settingsWindowClick(int x, int y) {
  settingswindowstate& w = settingsWindow;
  if (!w.open) return;
  for (settingslist* l : lists)
    if (l && clickList(*l, x, y)) return;
  if (inside(PlayButton, x, y)) {
    saveSettings();
    w.result = 1;
  } else if (inside(QuitButton, x, y)) {
    saveSettings();
    w.result = 2;
  }
}

void settingsWindowWheel(int x, int y, int lines) {
  for (settingslist* l : lists) {
    if (!l || !inside({l->x, l->y, l->width, l->height}, x, y)) continue;
    int rows = l->height / SettingsListRowHeight;
    int top = l->top - lines;
    // The lower limit of 0 must be applied last: with 5 lines and 10 visible rows, count - rows is
    // -5, and such a list has to stay at the top.
    if (top > l->count - rows) top = l->count - rows;
    l->top = top < 0 ? 0 : top;
  }
}

// Takes one byte at a time. The bytes of a multi-byte UTF-8 character all fall outside 32 to 126,
// whether char is signed or not, so such a character is dropped as a whole.
void settingsWindowChar(char c) {
  settingswindowstate& w = settingsWindow;
  // Names are shown in the game's text layer, where bytes above 127 are control codes.
  if (!w.open || c < 32 || c > 126) return;
  size_t n = strlen(w.name);
  // At 15 characters the new one goes to index 15 and the terminator to index 16; a full name
  // ignores further typing.
  if (n >= 16) return;
  w.name[n] = c;
  w.name[n + 1] = 0;
}

void settingsWindowBackspace() {
  size_t n = strlen(settingsWindow.name);
  if (n) settingsWindow.name[n - 1] = 0;
}

// Ends the window like the quit button but without saveSettings, so the changes made in it are
// dropped.
void settingsWindowCloseBox() { settingsWindow.result = 2; }

// ---- the view ----

namespace {

constexpr uint32_t Background = 0x8090B0, White = 0xFFFFFF, Black = 0x000000, Grey = 0xD4D0C8, Dark = 0x404040,
                   Selected = 0x0A246A;

// Asks line for the text of each visible row by its index in the whole list, which stays below
// l.count.
void drawList(Canvas* c, const settingslist& l, const char* (*line)(int)) {
  canvasFill(c, l.x, l.y, l.width, l.height, White);
  canvasBorder(c, l.x, l.y, l.width, l.height, Dark);
  int rows = l.height / SettingsListRowHeight;
  for (int r = 0; r < rows && l.top + r < l.count; r++) {
    int i = l.top + r, y = l.y + r * SettingsListRowHeight;
    bool sel = i == l.selected;
    if (sel) canvasFill(c, l.x + 1, y + 1, l.width - 2, SettingsListRowHeight, Selected);
    canvasText(c, l.x + 4, y + 1, line(i), 12, sel ? White : Black, l.width - 8);
  }
  if (l.count > rows) {
    // A scroll bar showing where the visible lines are.
    int barH = l.height * rows / l.count, barY = l.y + l.height * l.top / l.count;
    canvasFill(c, l.x + l.width - 8, l.y + 1, 7, l.height - 2, Grey);
    // With 20 of 40 lines visible the bar is half the list's height, and a top of 10 puts it a
    // quarter of the way down. It is drawn at least 8 pixels high so that it can still be seen in
    // a very long list.
    canvasFill(c, l.x + l.width - 8, barY, 7, barH < 8 ? 8 : barH, Dark);
  }
}

const char* modeLine(int i) { return settingsWindow.modeLines[i]; }
const char* detailLine(int i) { return detailLevelNames[i]; }
const char* soundLine(int i) { return soundLines[i]; }
const char* multiCoreLine(int i) { return multiCoreLines[i]; }
const char* controllerLine(int i) { return controllerLines[i]; }

void drawButton(Canvas* c, const rect& r, const char* text) {
  canvasFill(c, r.x, r.y, r.w, r.h, Grey);
  canvasBorder(c, r.x, r.y, r.w, r.h, Dark);
  int tw = canvasTextWidth(text, 13);
  // Centred by the measured width: a text 80 pixels wide starts 30 pixels into the 140-pixel play
  // button.
  canvasText(c, r.x + (r.w - tw) / 2, r.y + (r.h - 16) / 2, text, 13, Black, r.w);
}

}  // namespace

// Repaints the whole canvas from settingsWindow on every pass, so the handlers need not mark what
// they changed.
void settingsWindowDraw(Canvas* c) {
  settingswindowstate& w = settingsWindow;
  canvasFill(c, 0, 0, c->width, c->height, Background);
  canvasText(c, 10, 2, "System Settings", 14, Black, 380);
  drawList(c, w.modeList, modeLine);
  drawList(c, w.detailList, detailLine);
  drawList(c, w.soundList, soundLine);
  drawList(c, w.multiCoreList, multiCoreLine);
  drawList(c, w.controllerList, controllerLine);
  canvasText(c, 10, 490, "Type your name for online highscores (max 16 char)", 12, Black, 380);
  canvasFill(c, NameField.x, NameField.y, NameField.w, NameField.h, White);
  canvasBorder(c, NameField.x, NameField.y, NameField.w, NameField.h, Dark);
  // The returned width places the caret just after the name.
  int tw = canvasText(c, NameField.x + 3, NameField.y + 2, w.name, 12, Black, NameField.w - 6);
  // The caret blinks twice a second.
  if ((SDL_GetTicks() / 500) % 2 == 0) canvasFill(c, NameField.x + 4 + tw, NameField.y + 3, 1, 14, Black);
  canvasText(c, 10, 550, w.status, 12, Black, 300);
  if (w.serverTextExists) {
    canvasFill(c, 10, 240, 380, 90, Grey);
    canvasBorder(c, 10, 240, 380, 90, Dark);
    int y = 243;
    const char* p = w.serverText;
    // Rows start at y 243 and are 14 apart, so the sixth, at 313, is the last below the limit of
    // 316. Further text is not shown.
    while (*p && y < 240 + 90 - 14) {
      char lineText[256];
      int n = 0;
      while (*p && *p != '\r' && *p != '\n' && n < 255) lineText[n++] = *p++;
      lineText[n] = 0;
      // Skips one '\r' and one '\n', so the pair written by showServerMessage is a single break
      // and empty lines keep their row. A line cut at 255 characters has neither here and
      // continues on the next row.
      if (*p == '\r') p++;
      if (*p == '\n') p++;
      canvasText(c, 14, y, lineText, 12, Black, 372);
      y += 14;
    }
  }
  drawButton(c, PlayButton, "PLAY GAME");
  drawButton(c, QuitButton, "QUIT");
}

// Returns 1 for play, 2 for quit, and 0 when the window or its canvas could not be made. On 0
// config has been loaded but not applied, so the globals keep their start values.
int runSettingsWindow() {
  loadSettings();
  if (!windowCreate("Haulbeck Settings", SettingsWindowWidth, SettingsWindowHeight, false)) return 0;
  windowShow();
  Canvas canvas;
  if (!canvasInit(&canvas, SettingsWindowWidth, SettingsWindowHeight)) {
    windowDestroy();
    return 0;
  }
  // Must come before the loop: it resets result, which would otherwise still hold the choice from
  // an earlier run and end the loop at once.
  settingsWindowOpen();
  // Remembered so that text input is switched off at the end only if it was off before.
  bool textWasOn = SDL_IsTextInputActive();
  SDL_StartTextInput();
  bool drawFailed = false;
  while (settingsWindow.result == 0) {
    // Limits the loop to about 100 passes a second; events that arrive meanwhile are all handled
    // before the next redraw.
    sleepMs(10);
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      switch (e.type) {
        case SDL_QUIT: settingsWindowCloseBox(); break;
        case SDL_WINDOWEVENT:
          if (e.window.event == SDL_WINDOWEVENT_CLOSE) settingsWindowCloseBox();
          break;
        case SDL_MOUSEBUTTONDOWN:
          if (e.button.button == SDL_BUTTON_LEFT) settingsWindowClick(e.button.x, e.button.y);
          break;
        case SDL_MOUSEWHEEL: {
          int x, y;
          SDL_GetMouseState(&x, &y);
          // Three lines per wheel step; a positive y scrolls towards the top.
          settingsWindowWheel(x, y, e.wheel.y * 3);
          break;
        }
        case SDL_TEXTINPUT:
          for (const char* p = e.text.text; *p; p++) settingsWindowChar(*p);
          break;
        case SDL_KEYDOWN:
          if (e.key.keysym.sym == SDLK_BACKSPACE) settingsWindowBackspace();
          break;
        default: break;
      }
    }
    pollNetworkStatus();
    settingsWindowDraw(&canvas);
    // Reported only the first time, as a lasting failure would otherwise print on every pass. The
    // window keeps running and still takes input.
    if (!canvasPresent(&canvas) && !drawFailed) {
      drawFailed = true;
      fprintf(stderr, "settings window: cannot draw: %s\n", gfx::lastError());
    }
  }
  int result = settingsWindow.result;
  if (!textWasOn) SDL_StopTextInput();
  canvasReleaseDevice();
  canvasFree(&canvas);
  windowDestroy();
  // From here on showServerMessage ignores new text and pollNetworkStatus no longer fills in the
  // name.
  settingsWindowClose();
  return result;
}
