// SDL window, GL context and display modes.
#include "platform/media/window.h"

#include <SDL.h>
#include <cstdio>

#include "platform/media/gfx.h"

// Also the sign that a window exists: it is non-null only while the window lives, and after a
// successful windowCreate the context lives with it.
static SDL_Window* mainWindow = nullptr;
static SDL_GLContext mainContext = nullptr;

// user is the window given to setPresentHook, so the graphics layer can call this without knowing
// SDL.
static void drawableSize(void* user, int* width, int* height) {
  SDL_GL_GetDrawableSize((SDL_Window*)user, width, height);
}

static void swapWindow(void* user) { SDL_GL_SwapWindow((SDL_Window*)user); }

// If a window already exists this succeeds at once and ignores the arguments. A failure leaves
// mainWindow null, so the call can be tried again.
bool windowCreate(const char* title, int width, int height, bool fullscreen) {
  if (mainWindow) return true;
  if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    fprintf(stderr, "SDL video: %s\n", SDL_GetError());
    return false;
  }
  // SDL reads the context attributes when the window and context are created, so they must be set
  // before both.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  // Drawing goes to the layer's own framebuffers; the window needs colour only.
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  // Created hidden; windowShow makes it visible.
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
  if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN;
  mainWindow = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
  if (!mainWindow) {
    fprintf(stderr, "SDL window: %s\n", SDL_GetError());
    return false;
  }
  mainContext = SDL_GL_CreateContext(mainWindow);
  if (!mainContext) {
    fprintf(stderr, "OpenGL 3.3 core context: %s\n", SDL_GetError());
    // Without its context the window is no use, and keeping it would make the next windowCreate
    // report success.
    SDL_DestroyWindow(mainWindow);
    mainWindow = nullptr;
    return false;
  }
  SDL_GL_MakeCurrent(mainWindow, mainContext);
  SDL_GL_SetSwapInterval(1);
  gfx::setPresentHook(drawableSize, swapWindow, mainWindow);
  return true;
}

void windowDestroy() {
  if (!mainWindow) return;
  // The hook holds the window pointer, so it is removed before the window is destroyed. The
  // context follows, and the window goes last.
  gfx::setPresentHook(nullptr, nullptr, nullptr);
  SDL_GL_DeleteContext(mainContext);
  SDL_DestroyWindow(mainWindow);
  mainContext = nullptr;
  mainWindow = nullptr;
}

void windowShow() {
  if (mainWindow) SDL_ShowWindow(mainWindow);
}

bool windowExists() { return mainWindow != nullptr; }

// Gives 0 by 0 when there is no window.
void windowClientSize(int* width, int* height) {
  *width = 0;
  *height = 0;
  if (mainWindow) SDL_GetWindowSize(mainWindow, width, height);
}

void* windowHandle() { return mainWindow; }

// SDL's RGB888 is a 32-bit pixel with an unused byte, hence X8R8G8B8; RGB24 is the one with three
// bytes.
static DisplayFormat formatOf(Uint32 f) {
  switch (f) {
    case SDL_PIXELFORMAT_RGB888: return DISPLAYFORMAT_X8R8G8B8;
    case SDL_PIXELFORMAT_ARGB8888: return DISPLAYFORMAT_A8R8G8B8;
    case SDL_PIXELFORMAT_RGB24: return DISPLAYFORMAT_R8G8B8;
    case SDL_PIXELFORMAT_RGB565: return DISPLAYFORMAT_R5G6B5;
    case SDL_PIXELFORMAT_RGB555: return DISPLAYFORMAT_X1R5G5B5;
    default: return DISPLAYFORMAT_OTHER;
  }
}

// Starts SDL video when needed, so display modes can be listed before a window is created.
static bool videoReady() {
  return SDL_WasInit(SDL_INIT_VIDEO) || SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

// Returns -1 for a bad display or no video, otherwise the number of entries written, at most
// capacity.
int windowListDisplayModes(int display, WindowDisplayMode* out, int capacity) {
  if (!videoReady() || display < 0 || display >= SDL_GetNumVideoDisplays()) return -1;
  int n = SDL_GetNumDisplayModes(display);
  int written = 0;
  for (int i = 0; i < n && written < capacity; i++) {
    SDL_DisplayMode m;
    // A mode that cannot be read is skipped without leaving a gap, as written advances only after
    // a full entry.
    if (SDL_GetDisplayMode(display, i, &m) != 0) continue;
    out[written].width = m.w;
    out[written].height = m.h;
    out[written].refreshRate = m.refresh_rate;
    out[written].format = formatOf(m.format);
    written++;
  }
  return written;
}

// On failure out is left untouched.
bool windowDesktopMode(int display, WindowDisplayMode* out) {
  SDL_DisplayMode m;
  if (!videoReady() || SDL_GetDesktopDisplayMode(display, &m) != 0) return false;
  out->width = m.w;
  out->height = m.h;
  out->refreshRate = m.refresh_rate;
  out->format = formatOf(m.format);
  return true;
}
