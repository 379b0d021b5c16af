/*
 * Writes the menu as text, rebuilt from nothing on each frame: a text link is put on the page and
 * tested for a click in the same call, so layout and input share one path. menuFrame clears the
 * text, places the cursor in character cells, lets the function of the current page write, and
 * scrolls. A page function returns false once it has started a run or the editor, and the rest of
 * the frame is skipped. Services such as news, level lists and uploads come through menuHooks,
 * whose entries may be unset.
 */
#include "gameplay/menupages.h"

#include <stdio.h>
#include <string.h>

#include "foundation/detmath.h"
#include "gameplay/runrecord.h"
#include "gameplay/runstart.h"
#include "gameplay/tick.h"
#include "physics/scene.h"
#include "platform/locks.h"
#include "platform/media/input.h"
#include "render/links.h"
#include "render/overlay.h"
#include "render/scrolling.h"
#include "render/textcodes.h"
#include "render/uiinput.h"
#include "render/view.h"

menuhooks menuHooks;
int menuCursorColumn, menuCursorLine;

namespace {

constexpr int ScanEscape = 1;
constexpr int ScanO = 24;
constexpr const char* ReplayFile = "saved.rep";

const char* const ProductName = "Haulbeck";
const char* const HomePageLine = "Updates and news: www.haulbeck.example\n";
const char* const ControlsHelp =
    "\nControls: arrows - move truck, space - brake\n"
    "ADWSQE-turn camera angle, F1-F6 - inside camera F7-F8 - outside camera";
const char* const OfflineLine = "\nUnable to connect to highscore server! Please check for updates.\n";

// Where "[replay]" sits on the main page: line 7, its eight cells from the indent.
constexpr int ReplayLine = 7;
constexpr int ReplayCells = 8;

bool isOnline() { return menuHooks.isOnline && menuHooks.isOnline(); }

// Never null, so the pages can test the first character without a check.
const char* news() {
  const char* t = menuHooks.newsText ? menuHooks.newsText() : nullptr;
  return t ? t : "";
}

void put(const char* text) { pageText.putString(text); }

void putBlanks(int n) {
  for (int i = 0; i < n; i++) pageText.putByte(TC_BLANK);
}

void titleLine() {
  putBlanks(14);
  char name[64] = "";
  // The name is typed by the player: no control codes may reach the page.
  if (menuHooks.playerName && menuHooks.playerName()) copyPrintableText(name, sizeof name, menuHooks.playerName());
  char line[128];
  snprintf(line, sizeof line, "%s  -  %s", ProductName, name);
  put(line);
}

void quit() { quitRequested.store(1); }

// Consumes the key, so one press cannot act again on the next frame.
bool escapeHit() {
  if (!keyHit[ScanEscape]) return false;
  keyHit[ScanEscape] = 0;
  return true;
}

// Subtracting 0.5 before rounding names the cell the cursor is in: 3.2 and 3.9 cells both give 3.
// Lines grow downwards while y grows upwards, hence the negative factor. Needs pageIndent and
// menuPage set for this frame.
void cursorCell() {
  vec3 r;
  uiCursorRay(&r);
  menuCursorColumn = roundToInt(((double)r.x / r.z - overlayLeft) / charAdvance - 0.5) - pageIndent;
  menuCursorLine =
      roundToInt(((double)r.y / r.z - overlayTop - pageScroll[menuPage]) * (-1.0 / lineHeight) - 0.5);
}

// False when the frame ends here.
bool mainPage() {
  titleLine();
  pageText.putByte(TC_OWN);
  put("`\n\n\neasy = outside view````hard = first person inside view\n"
      "Click on easy or hard to start playing\n\n");
  if (currentRun.replayable == 1 && currentRun.inputs.size() > 0 && currentRun.levelId != -1) {
    bool hovered = menuCursorLine == ReplayLine && menuCursorColumn >= 0 && menuCursorColumn < ReplayCells;
    char colour[2] = {(char)(hovered ? TC_ORANGE : TC_YELLOW), 0};
    char line[64];
    snprintf(line, sizeof line, "\n%s[replay]%s`", colour, colour);
    put(line);
    if (hovered && clickLatchLeft) {
      if (menuHooks.startSelectedRun) menuHooks.startSelectedRun();
      return false;
    }
    if (mainScene && mainScene->gameState == 1) {
      snprintf(line, sizeof line, "<- Mission complete. Time: %3.3f sec", mainScene->completionTick / 120.0);
      put(line);
    }
  }
  put("\n");
  const char* n = news();
  if (*n) {
    put(n);
  } else {
    put(ControlsHelp);
    put("\n\nPark the truck on the marked parking-lot.\nDont break any PCB");
    put("\n-This is an unfinished version-\n");
    put(HomePageLine);
  }
  if (!isOnline()) put(OfflineLine);
  put("\n");
  if (textLink("[Editor]", true)) {
    enterEditor();
    return false;
  }
  putBlanks(7);
  if (textLink("[Challenges by players]", true)) {
    menuPage = PageChallenges;
    // Stops the old page's scrolling from carrying over to the new one.
    scrollVelocity = 0;
  }
  if (escapeHit()) quit();
  return true;
}

bool challengesPage() {
  titleLine();
  pageText.putByte(TC_OWN);
  put("`\n");
  putBlanks(15);
  if (textLink("[go to level editor]", true)) {
    enterEditor();
    return false;
  }
  putBlanks(7);
  bool quitClicked = textLink("[quit]", true);
  // escapeHit comes first so that the key is consumed even when the link was clicked too.
  if (escapeHit() || quitClicked) quit();
  put(" = ESC\n");
  put("\n");
  const char* n = news();
  if (*n) {
    put(n);
  } else if (!(menuHooks.levelListOpen && menuHooks.levelListOpen())) {
    put(ControlsHelp);
    put("\n\nYour mission is the position the truck on the marked lot.");
    put("\n");
    put(HomePageLine);
  }
  if (!isOnline()) put(OfflineLine);
  put("\n");
  if (menuHooks.drawLevelBrowser) menuHooks.drawLevelBrowser();
  return true;
}

void call(void (*hook)()) {
  if (hook) hook();
}

}  // namespace

void menuFrame() {
  setSimOnThread(false);
  pageText.clear();
  sideText.clear();
  // The text is already cleared here, so nothing stale shows while waiting.
  if (!framePresented.load()) return;

  // A finished run of a server level goes to the upload and opens that level's screen.
  if (currentRun.resultPending == 1 && !testDrive && currentRun.levelId != -1 && currentRun.completionTick != 0) {
    menuPage = isOnline() ? PageLevelScreen : PageChallenges;
    scrollVelocity = 0;
    if (mainScene && mainScene->gameState == 1) call(menuHooks.uploadCurrentRun);
    // Cleared whether or not an upload went out, so a result is handled once. A run with
    // completionTick 0 never gets here and stays pending.
    currentRun.resultPending = 0;
  }
  call(menuHooks.muteLoopSounds);
  pageIndent = MenuPageIndent;
  cursorCell();
  clearGrey = 80;

  bool goOn = true;
  switch (menuPage) {
    case PageMain:
      goOn = mainPage();
      break;
    case PageLevelScreen:
      call(menuHooks.drawLevelScoresScreen);
      break;
    case PageChallenges:
      goOn = challengesPage();
      break;
    case PageUsers:
      call(menuHooks.drawUsersOnlinePage);
      break;
    case PageVehicles:
      call(menuHooks.drawVehicleMenu);
      break;
    // An unknown page writes nothing, but O and scrolling still work.
    default:
      break;
  }
  if (!goOn) return;

  if (keyHit[ScanO]) {
    keyHit[ScanO] = 0;
    currentRun.saveFile(ReplayFile);
  }
  scrollMenuPage();
}

void installMenuHooks() {
  tickHooks.menuFrame = menuFrame;
  // Links answer only in the menu.
  uiModeSource = [] { return uiMode.load(); };
  menuPage = PageChallenges;
  pageIndent = MenuPageIndent;
}
