/*
 * Runs a modal picker for level files, drawn on a canvas in the game's window. runFilePicker owns
 * the loop: it polls SDL events, filePickerEvent turns them into keys, characters and line clicks,
 * and drawPicker shows the resulting state until result is set. Arrows and clicks copy a listed
 * name into the typed field, and take works from that field alone, so typed and listed names
 * follow one path. Releases and focus changes are passed on to the game, and a close request is
 * sent to it after the picker has been torn down.
 */
#include "platform/media/filedialog.h"

#include <SDL2/SDL.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/media/input.h"
#include "platform/media/inputsdl.h"
#include "platform/media/settingswindowdraw.h"
#include "platform/media/window.h"

namespace {

// Drawing, hit testing, scrolling and paging share these, so a change here keeps them in step.
constexpr int RowHeight = 18, ListTop = 70, ListRows = 20;

// The length test leaves out a file named just ".trk"; the match is case-sensitive.
bool endsWithTrk(const char* name) {
  size_t n = strlen(name);
  return n > 4 && strcmp(name + n - 4, ".trk") == 0;
}

int compareNames(const void* a, const void* b) { return strcmp((const char*)a, (const char*)b); }

bool isFile(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

void showLine(filepicker* p) {
  if (p->selected < 0) return;
  snprintf(p->typed, sizeof p->typed, "%s", p->names[p->selected]);
  if (p->selected < p->top) p->top = p->selected;
  if (p->selected >= p->top + ListRows) p->top = p->selected - ListRows + 1;
}

// Turns the typed name into a full path and either finishes with result 1 or leaves a message and
// keeps the picker open.
void take(filepicker* p) {
  if (!p->typed[0]) return;
  char name[300];
  snprintf(name, sizeof name, "%s", p->typed);
  const char* slash = strrchr(name, '/');
  // The dot is looked for after the last slash only: "my.dir/hill" becomes "my.dir/hill.trk",
  // while "hill.bak" stays as typed.
  if (!strchr(slash ? slash : name, '.')) strncat(name, ".trk", sizeof name - strlen(name) - 1);
  char full[FilePickerPathBytes + 300];
  if (name[0] == '/')
    snprintf(full, sizeof full, "%s", name);
  else
    snprintf(full, sizeof full, "%s/%s", p->folder, name);
  // full is larger than a path may be, so a long name is caught here and not silently cut in the
  // copy to path.
  if (strlen(full) >= FilePickerPathBytes) {
    snprintf(p->message, sizeof p->message, "The name is too long.");
    return;
  }
  bool exists = isFile(full);
  if (p->mode == 0 && !exists) {
    snprintf(p->message, sizeof p->message, "No such file: %s", name);
    return;
  }
  // The first Enter on an existing file only asks; the second finds confirming set and falls
  // through to accept.
  if (p->mode == 1 && exists && !p->confirming) {
    p->confirming = true;
    snprintf(p->message, sizeof p->message, "%s exists. Enter replaces it, Escape goes back.", name);
    return;
  }
  snprintf(p->path, sizeof p->path, "%s", full);
  p->result = 1;
}

}  // namespace

void filePickerOpen(filepicker* p, int mode, const char* folder) {
  memset(p, 0, sizeof *p);
  p->mode = mode;
  // No line is chosen yet; 0 would highlight the first file.
  p->selected = -1;
  snprintf(p->folder, sizeof p->folder, "%s", folder);
  // A folder that cannot be opened gives an empty list, and a name can still be typed.
  DIR* d = opendir(folder);
  if (d) {
    while (dirent* e = readdir(d)) {
      // An overlong name is left out, because a shortened one would not name the file.
      if (p->count >= FilePickerMaxNames || strlen(e->d_name) >= sizeof p->names[0]) continue;
      if (!endsWithTrk(e->d_name)) continue;
      char full[FilePickerPathBytes + 256];
      snprintf(full, sizeof full, "%s/%s", folder, e->d_name);
      if (isFile(full)) snprintf(p->names[p->count++], sizeof p->names[0], "%s", e->d_name);
    }
    closedir(d);
  }
  qsort(p->names, (size_t)p->count, sizeof p->names[0], compareNames);
}

void filePickerKey(filepicker* p, int key) {
  if (p->result) return;
  // Any key but Enter withdraws the replace question. Escape does no more than that, so cancelling
  // takes a second Escape; other keys go on to do their usual work.
  if (p->confirming && key != PickerKeyEnter) {
    p->confirming = false;
    p->message[0] = 0;
    if (key == PickerKeyEscape) return;
  }
  switch (key) {
    case PickerKeyUp:
    case PickerKeyPageUp:
      if (p->count == 0) break;
      p->selected = p->selected < 0 ? 0 : p->selected - (key == PickerKeyUp ? 1 : ListRows);
      if (p->selected < 0) p->selected = 0;
      showLine(p);
      break;
    case PickerKeyDown:
    case PickerKeyPageDown:
      if (p->count == 0) break;
      p->selected = p->selected < 0 ? 0 : p->selected + (key == PickerKeyDown ? 1 : ListRows);
      if (p->selected >= p->count) p->selected = p->count - 1;
      showLine(p);
      break;
    case PickerKeyEnter: take(p); break;
    case PickerKeyEscape:
      p->path[0] = 0;
      p->result = 2;
      break;
    case PickerKeyBackspace: {
      // The highlight stays where it is, although the typed name no longer matches it; Enter
      // follows the typed name.
      size_t n = strlen(p->typed);
      if (n) p->typed[n - 1] = 0;
      p->message[0] = 0;
      break;
    }
    default: break;
  }
}

void filePickerChar(filepicker* p, char c) {
  // Only printable ASCII gets in. The bytes of a multi-byte UTF-8 character are negative or above
  // 126, depending on whether char is signed, and fail either way.
  if (p->result || c < 32 || c > 126) return;
  if (p->confirming) {
    p->confirming = false;
    p->message[0] = 0;
  }
  size_t n = strlen(p->typed);
  // Keeps one byte for the terminator; a full field ignores further characters.
  if (n + 1 >= sizeof p->typed) return;
  p->typed[n] = c;
  p->typed[n + 1] = 0;
  p->message[0] = 0;
}

void filePickerClickLine(filepicker* p, int line) {
  int i = p->top + line;
  if (p->result || line < 0 || line >= ListRows || i >= p->count) return;
  // A click on the line already selected takes it, however long ago it was selected. showLine runs
  // first, so the listed name replaces any edits to the typed one.
  bool again = i == p->selected;
  p->selected = i;
  showLine(p);
  if (again) take(p);
}

namespace {

void drawPicker(Canvas* c, const filepicker* p) {
  canvasFill(c, 0, 0, c->width, c->height, 0x202830);
  // listLineAt repeats this width, x and y; change both together or clicks will miss the drawn
  // lines.
  int w = 520 < c->width - 20 ? 520 : c->width - 20;
  int x = (c->width - w) / 2, y = 20;
  int h = ListTop + ListRows * RowHeight + 90;
  canvasFill(c, x, y, w, h, 0x8090B0);
  canvasBorder(c, x, y, w, h, 0x404040);
  canvasText(c, x + 10, y + 8, p->mode == 0 ? "Open level (.trk)" : "Save level (.trk)", 15, 0x000000, w - 20);
  canvasText(c, x + 10, y + 30, p->folder, 11, 0x202020, w - 20);
  canvasFill(c, x + 10, y + ListTop - 20, w - 20, ListRows * RowHeight + 4, 0xFFFFFF);
  for (int r = 0; r < ListRows && p->top + r < p->count; r++) {
    int i = p->top + r, ly = y + ListTop - 18 + r * RowHeight;
    if (i == p->selected) canvasFill(c, x + 11, ly, w - 22, RowHeight, 0x0A246A);
    canvasText(c, x + 14, ly + 1, p->names[i], 13, i == p->selected ? 0xFFFFFF : 0x000000, w - 30);
  }
  if (p->count == 0) canvasText(c, x + 14, y + ListTop - 16, "(no level files here)", 13, 0x808080, w - 30);
  int ny = y + ListTop + ListRows * RowHeight - 8;
  canvasText(c, x + 10, ny, "Name:", 13, 0x000000, 60);
  canvasFill(c, x + 60, ny - 2, w - 70, 20, 0xFFFFFF);
  // The returned text width places the caret, which shows for 500 ms and hides for 500 ms.
  int tw = canvasText(c, x + 64, ny, p->typed, 13, 0x000000, w - 80);
  if ((SDL_GetTicks() / 500) % 2 == 0) canvasFill(c, x + 65 + tw, ny, 1, 16, 0x000000);
  canvasText(c, x + 10, ny + 26, p->message[0] ? p->message : "Enter: take it    Escape: cancel    Up, Down: choose", 12,
             p->message[0] ? 0x800000 : 0x202020, w - 20);
}

int listLineAt(int canvasWidth, int mx, int my) {
  int w = 520 < canvasWidth - 20 ? 520 : canvasWidth - 20;
  int x = (canvasWidth - w) / 2, y = 20;
  int top = y + ListTop - 18;
  if (mx < x + 10 || mx >= x + w - 10 || my < top) return -1;
  return (my - top) / RowHeight;
}

}  // namespace

// True only for a close request, which the picker itself handles as Escape; the caller remembers
// it for the game.
bool filePickerEvent(filepicker* p, const SDL_Event& e, int canvasWidth) {
  if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
    filePickerKey(p, PickerKeyEscape);
    return true;
  }
  switch (e.type) {
    case SDL_TEXTINPUT:
      for (const char* t = e.text.text; *t; t++) filePickerChar(p, *t);
      return false;
    case SDL_KEYDOWN:
      switch (e.key.keysym.sym) {
        case SDLK_UP: filePickerKey(p, PickerKeyUp); break;
        case SDLK_DOWN: filePickerKey(p, PickerKeyDown); break;
        case SDLK_PAGEUP: filePickerKey(p, PickerKeyPageUp); break;
        case SDLK_PAGEDOWN: filePickerKey(p, PickerKeyPageDown); break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: filePickerKey(p, PickerKeyEnter); break;
        case SDLK_ESCAPE: filePickerKey(p, PickerKeyEscape); break;
        case SDLK_BACKSPACE: filePickerKey(p, PickerKeyBackspace); break;
        default: break;
      }
      return false;
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.button == SDL_BUTTON_LEFT) filePickerClickLine(p, listLineAt(canvasWidth, e.button.x, e.button.y));
      return false;
    case SDL_MOUSEWHEEL:
      // One wheel event moves the selection by three lines, not just the view.
      for (int i = 0; i < 3; i++) filePickerKey(p, e.wheel.y > 0 ? PickerKeyUp : PickerKeyDown);
      return false;
    case SDL_KEYUP:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEMOTION:
    case SDL_WINDOWEVENT: {
      // Releases, the cursor and focus changes belong to the game as well: without them a
      // button or key pressed before the picker opened would stay held after it closed.
      WindowMessage out[MaxMessagesPerEvent];
      int n = translateSdlEvent(e, out);
      for (int i = 0; i < n; i++) mainWindowProc(out[i]);
      return false;
    }
    default:
      return false;
  }
}

void runFilePicker(char* path, int mode) {
  // An empty path is the answer for cancel and for every early return. The caller's buffer must
  // hold FilePickerPathBytes.
  path[0] = 0;
  if (mode != 0 && mode != 1) return;
  char folder[FilePickerPathBytes];
  if (!getcwd(folder, sizeof folder)) snprintf(folder, sizeof folder, ".");
  filepicker* p = (filepicker*)malloc(sizeof(filepicker));
  if (!p) return;
  filePickerOpen(p, mode, folder);
  int width = 800, height = 600;
  windowClientSize(&width, &height);
  Canvas canvas;
  if (width <= 0 || height <= 0 || !canvasInit(&canvas, width, height)) {
    free(p);
    return;
  }
  // Remembered so that text input the game had already switched on is still on afterwards.
  bool textWasOn = SDL_IsTextInputActive();
  SDL_StartTextInput();
  bool closeAsked = false;
  while (!p->result) {
    SDL_Event e;
    while (SDL_PollEvent(&e))
      if (filePickerEvent(p, e, canvas.width)) closeAsked = true;
    drawPicker(&canvas, p);
    // If presenting fails, the pause keeps the loop from spinning at full speed.
    if (!canvasPresent(&canvas)) SDL_Delay(10);
  }
  if (!textWasOn) SDL_StopTextInput();
  canvasFree(&canvas);
  // The game's device stays; only the picker's texture goes (the device may be made anew
  // before the next use).
  canvasReleaseDevice();
  // Copied before the free, since the chosen path lives inside p.
  if (p->result == 1) snprintf(path, FilePickerPathBytes, "%s", p->path);
  free(p);
  // The game sees the close request as if the picker had not been there.
  if (closeAsked) mainWindowProc({0, WM_CLOSE, 0, 0});
}
