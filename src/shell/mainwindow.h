// The game's one window and the level-file dialog.
#pragma once

// Creates and shows the main window (full screen at the screen-mode size, else windowed at the
// window size), pumps the pending messages and keeps the client size up to date from then on.
// False when the window cannot be made (the device set-up then reports it).
bool createMainWindow();

// The level-file dialog on the calling (main) thread: mode 0 opens, 1 saves, other values show
// nothing. path (at least 1024 bytes) gets the chosen file or stays empty when cancelled. The
// working directory is the same afterwards, and the time it was open gives no backlog of ticks.
void fileDialog(char* path, int mode);
void requestFileDialog(char* path, int mode);
