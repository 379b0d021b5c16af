#pragma once
// The menu pages of the online levels: the level browser, the level screen, the users-online
// page, the vehicle menu and the vehicle side panel. Each appends to the menu page text (the
// panel to the side text) once per menu frame. Tick thread only.

#include <cstdint>

// Browser state.
extern int browserList;         // the list shown, 0 at start
extern int browserPreviewMode;  // 0 list mode, 1 preview mode

void drawLevelBrowser();
void drawPager(uint32_t totalPages);
void drawLevelScoresScreen();
void drawUsersOnlinePage();
void drawVehicleMenu();
void drawVehiclePanel();

// Pads a level or player name with spaces to 16 visible characters (bytes of 0x80 and above
// take no cell) into out (at least 48 bytes); control bytes of outside text are dropped.
void padName16(const char* name, int n, char* out);
