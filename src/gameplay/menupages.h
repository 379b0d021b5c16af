// The main menu: a text page with clickable links over the slowly swaying scene. menuFrame
// builds it on every full menu tick; it writes the main page and the challenges page itself and
// leaves the level screen, the users page and the vehicles page to the online part. It is also
// where a finished run goes to the upload and where the game is quit.
#pragma once

#include <stdint.h>

enum : int { PageMain = 0, PageLevelScreen = 1, PageChallenges = 2, PageUsers = 3, PageVehicles = 4 };

constexpr int MenuPageIndent = 14;

// What the menu asks of the parts above it (online, sound, settings). Every hook starts out
// null: the menu then acts as offline, with no news, no name and nothing to draw there.
struct menuhooks {
  bool (*isOnline)();
  const char* (*newsText)();      // the server's news; empty or null shows the built-in help
  const char* (*playerName)();
  bool (*levelListOpen)();        // a level list of the browser is open
  void (*uploadCurrentRun)();
  void (*startSelectedRun)();     // replay of currentRun
  void (*drawLevelScoresScreen)();
  void (*drawLevelBrowser)();
  void (*drawUsersOnlinePage)();
  void (*drawVehicleMenu)();
  void (*muteLoopSounds)();
};
extern menuhooks menuHooks;

// One menu frame (even menu ticks).
void menuFrame();

// The menu's text cell under the cursor, counted from the page's indent (menuFrame keeps it).
extern int menuCursorColumn, menuCursorLine;

// Plugs menuFrame into the tick, binds the interface mode of the links to uiMode and opens the
// menu on the challenges page.
void installMenuHooks();
