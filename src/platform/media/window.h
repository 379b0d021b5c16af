// The game's main window and its OpenGL 3.3 core context, over SDL2.
#pragma once

// Pixel formats of display modes, in the order of the classic device's format names.
enum DisplayFormat {
  DISPLAYFORMAT_OTHER, DISPLAYFORMAT_X8R8G8B8, DISPLAYFORMAT_A8R8G8B8, DISPLAYFORMAT_R8G8B8,
  DISPLAYFORMAT_R5G6B5, DISPLAYFORMAT_X1R5G5B5
};

struct WindowDisplayMode {
  int width, height, refreshRate;
  DisplayFormat format;
};

// Creates the window (hidden until windowShow) with its GL context current on this thread,
// and installs the graphics layer's present hook. False when SDL or the context fails.
bool windowCreate(const char* title, int width, int height, bool fullscreen);
void windowDestroy();
void windowShow();
bool windowExists();
void windowClientSize(int* width, int* height);
// The SDL_Window, for the input and shell code.
void* windowHandle();

// Display modes of a display as SDL lists them; returns the number written (at most capacity)
// or -1 when the display does not exist.
int windowListDisplayModes(int display, WindowDisplayMode* out, int capacity);
bool windowDesktopMode(int display, WindowDisplayMode* out);
