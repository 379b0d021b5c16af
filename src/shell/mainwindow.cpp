#include "shell/mainwindow.h"

#include <SDL2/SDL.h>
#include <unistd.h>

#include "gameplay/clock.h"
#include "platform/media/filedialog.h"
#include "platform/media/input.h"
#include "platform/media/window.h"
#include "render/device.h"

namespace {

void trackClientSize(const WindowMessage& m) {
  if (m.message == WM_SIZE) windowClientSize(&clientWidth, &clientHeight);
}

}  // namespace

bool createMainWindow() {
  bool fullScreen = !windowedMode;
  if (fullScreen) {
    windowWidth = screenWidth;
    windowHeight = screenHeight;
  }
  windowProcHook = trackClientSize;
  if (!windowCreate("Haulbeck", windowWidth, windowHeight, false)) return false;
  // Full screen covers the desktop without switching the display's mode: the frame is drawn at
  // the chosen mode's size and letterboxed on present, and a process that ends at once leaves the
  // display as it was.
  if (fullScreen) SDL_SetWindowFullscreen((SDL_Window*)windowHandle(), SDL_WINDOW_FULLSCREEN_DESKTOP);
  windowShow();
  pumpMessages();
  windowClientSize(&clientWidth, &clientHeight);
  return true;
}

void fileDialog(char* path, int mode) {
  if (mode != 0 && mode != 1) return;
  // The picker draws in the game's own window, so neither the window nor the device is taken
  // down, even in full screen.
  char folder[1024];
  bool haveFolder = getcwd(folder, sizeof folder) != nullptr;
  runFilePicker(path, mode);
  if (haveFolder && chdir(folder) != 0) {
    // Nothing to do: the folder was there a moment ago, and relative names stay as they are.
  }
  resetSimClock();
}

void requestFileDialog(char* path, int mode) { fileDialog(path, mode); }
