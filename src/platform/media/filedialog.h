// The level-file picker: a modal page in the game window listing the ".trk" files of the
// working directory, with a name line to type into. Enter takes the name (".trk" added when
// it has no extension), Escape cancels. Opening asks for an existing file; saving over one
// asks once more. The working directory is never changed.
#pragma once

#include <SDL2/SDL.h>

constexpr int FilePickerMaxNames = 512;
constexpr int FilePickerPathBytes = 1024;

enum { PickerKeyUp = 1, PickerKeyDown, PickerKeyEnter, PickerKeyEscape, PickerKeyBackspace, PickerKeyPageUp, PickerKeyPageDown };

struct filepicker {
  int mode;  // 0 open, 1 save
  char folder[FilePickerPathBytes];
  char names[FilePickerMaxNames][256];
  int count;
  int selected;  // -1 none
  int top;
  char typed[256];
  bool confirming;  // asked whether to replace an existing file
  char message[320];
  int result;  // 0 open, 1 chosen, 2 cancelled
  char path[FilePickerPathBytes];
};

// Lists the folder's ".trk" files in name order.
void filePickerOpen(filepicker* p, int mode, const char* folder);
void filePickerKey(filepicker* p, int key);
void filePickerChar(filepicker* p, char c);
// A click on line `line` of the list (from the first shown); twice on the same line takes it.
void filePickerClickLine(filepicker* p, int line);

// One window event while the picker runs: its keys, typing, clicks and wheel work the picker;
// releases, cursor moves and focus changes go on to the game's window messages. True for a
// close request (the picker is then cancelled).
bool filePickerEvent(filepicker* p, const SDL_Event& e, int canvasWidth);

// Runs the picker in the current window until it closes; path gets the chosen file's full
// path, or stays empty when cancelled. A close request of the window cancels it and is passed
// on to the game.
void runFilePicker(char* path, int mode);
