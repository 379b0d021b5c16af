/*
 * Turns SDL events into the window messages that input.cpp understands. pumpSdlEvents takes events
 * one by one, translateSdlEvent writes zero or more messages for each into a small local array,
 * and these go to mainWindowProc in order. Key events also update the driving-key mask directly,
 * before any message is made. Scan codes come from a lookup table filled on first use without a
 * lock, which relies on a single calling thread.
 */
#include "platform/media/inputsdl.h"

namespace {

struct scanpair {
  SDL_Scancode sdl;
  uint8_t code;
};

// SDL scancode -> PC set-1 code. Extended keys take their non-extended twin's code, as the
// key arrays ignore the extended bit.
const scanpair scanTable[] = {
    {SDL_SCANCODE_ESCAPE, 1},
    {SDL_SCANCODE_1, 2}, {SDL_SCANCODE_2, 3}, {SDL_SCANCODE_3, 4}, {SDL_SCANCODE_4, 5},
    {SDL_SCANCODE_5, 6}, {SDL_SCANCODE_6, 7}, {SDL_SCANCODE_7, 8}, {SDL_SCANCODE_8, 9},
    {SDL_SCANCODE_9, 10}, {SDL_SCANCODE_0, 11}, {SDL_SCANCODE_MINUS, 12}, {SDL_SCANCODE_EQUALS, 13},
    {SDL_SCANCODE_BACKSPACE, 14}, {SDL_SCANCODE_TAB, 15},
    {SDL_SCANCODE_Q, 16}, {SDL_SCANCODE_W, 17}, {SDL_SCANCODE_E, 18}, {SDL_SCANCODE_R, 19},
    {SDL_SCANCODE_T, 20}, {SDL_SCANCODE_Y, 21}, {SDL_SCANCODE_U, 22}, {SDL_SCANCODE_I, 23},
    {SDL_SCANCODE_O, 24}, {SDL_SCANCODE_P, 25}, {SDL_SCANCODE_LEFTBRACKET, 26},
    {SDL_SCANCODE_RIGHTBRACKET, 27}, {SDL_SCANCODE_RETURN, 28}, {SDL_SCANCODE_KP_ENTER, 28},
    {SDL_SCANCODE_LCTRL, 29}, {SDL_SCANCODE_RCTRL, 29},
    {SDL_SCANCODE_A, 30}, {SDL_SCANCODE_S, 31}, {SDL_SCANCODE_D, 32}, {SDL_SCANCODE_F, 33},
    {SDL_SCANCODE_G, 34}, {SDL_SCANCODE_H, 35}, {SDL_SCANCODE_J, 36}, {SDL_SCANCODE_K, 37},
    {SDL_SCANCODE_L, 38}, {SDL_SCANCODE_SEMICOLON, 39}, {SDL_SCANCODE_APOSTROPHE, 40},
    {SDL_SCANCODE_GRAVE, 41}, {SDL_SCANCODE_LSHIFT, 42}, {SDL_SCANCODE_BACKSLASH, 43},
    {SDL_SCANCODE_Z, 44}, {SDL_SCANCODE_X, 45}, {SDL_SCANCODE_C, 46}, {SDL_SCANCODE_V, 47},
    {SDL_SCANCODE_B, 48}, {SDL_SCANCODE_N, 49}, {SDL_SCANCODE_M, 50}, {SDL_SCANCODE_COMMA, 51},
    {SDL_SCANCODE_PERIOD, 52}, {SDL_SCANCODE_SLASH, 53}, {SDL_SCANCODE_KP_DIVIDE, 53},
    {SDL_SCANCODE_RSHIFT, 54}, {SDL_SCANCODE_KP_MULTIPLY, 55},
    {SDL_SCANCODE_LALT, 56}, {SDL_SCANCODE_RALT, 56}, {SDL_SCANCODE_SPACE, 57},
    {SDL_SCANCODE_CAPSLOCK, 58},
    {SDL_SCANCODE_F1, 59}, {SDL_SCANCODE_F2, 60}, {SDL_SCANCODE_F3, 61}, {SDL_SCANCODE_F4, 62},
    {SDL_SCANCODE_F5, 63}, {SDL_SCANCODE_F6, 64}, {SDL_SCANCODE_F7, 65}, {SDL_SCANCODE_F8, 66},
    {SDL_SCANCODE_F9, 67}, {SDL_SCANCODE_F10, 68}, {SDL_SCANCODE_NUMLOCKCLEAR, 69},
    {SDL_SCANCODE_SCROLLLOCK, 70},
    {SDL_SCANCODE_KP_7, 71}, {SDL_SCANCODE_HOME, 71},
    {SDL_SCANCODE_KP_8, 72}, {SDL_SCANCODE_UP, 72},
    {SDL_SCANCODE_KP_9, 73}, {SDL_SCANCODE_PAGEUP, 73},
    {SDL_SCANCODE_KP_MINUS, 74},
    {SDL_SCANCODE_KP_4, 75}, {SDL_SCANCODE_LEFT, 75},
    {SDL_SCANCODE_KP_5, 76},
    {SDL_SCANCODE_KP_6, 77}, {SDL_SCANCODE_RIGHT, 77},
    {SDL_SCANCODE_KP_PLUS, 78},
    {SDL_SCANCODE_KP_1, 79}, {SDL_SCANCODE_END, 79},
    {SDL_SCANCODE_KP_2, 80}, {SDL_SCANCODE_DOWN, 80},
    {SDL_SCANCODE_KP_3, 81}, {SDL_SCANCODE_PAGEDOWN, 81},
    {SDL_SCANCODE_KP_0, 82}, {SDL_SCANCODE_INSERT, 82},
    {SDL_SCANCODE_KP_PERIOD, 83}, {SDL_SCANCODE_DELETE, 83},
    {SDL_SCANCODE_NONUSBACKSLASH, 86}, {SDL_SCANCODE_F11, 87}, {SDL_SCANCODE_F12, 88},
};

// Indexed by SDL scancode. Entries missing from scanTable keep their static zero, which means that
// the key has no code.
uint8_t scanMap[SDL_NUM_SCANCODES];
bool scanMapReady;

void buildScanMap() {
  for (const scanpair& p : scanTable) scanMap[p.sdl] = p.code;
  scanMapReady = true;
}

// Driving-key bits of a scancode. 'F' follows the keyboard layout (it is a virtual key), so it
// is looked up by key symbol; the rest sit at fixed positions.
uint32_t drivingBits(const SDL_Keysym& k) {
  switch (k.scancode) {
    case SDL_SCANCODE_UP: return DriveUp;
    case SDL_SCANCODE_SPACE: return DriveSpace;
    case SDL_SCANCODE_LCTRL: return DriveCtrl;
    case SDL_SCANCODE_RCTRL: return DriveCtrlRight;
    case SDL_SCANCODE_DOWN: return DriveDown;
    case SDL_SCANCODE_LEFT: return DriveLeft;
    case SDL_SCANCODE_RIGHT: return DriveRight;
    default: break;
  }
  return k.sym == SDLK_f ? (uint32_t)DriveF : 0u;
}

// The window field is the constant 1; handleInputMessage does not look at it.
WindowMessage msg(uint32_t message, uint32_t wParam, uint32_t lParam) {
  return WindowMessage{1, message, wParam, lParam};
}

// Packs the code where handleInputMessage unpacks it with (lParam >> 16) & 0xFF. Code 30 gives
// 0x001E0001 for a key-down and 0xC01E0001 for a key-up; the mask removes the two top bits again.
uint32_t keyLParam(int code, bool up) {
  // Repeat count 1, scan code in bits 16-23, transition bits for a key-up.
  uint32_t l = 1u | ((uint32_t)code << 16);
  if (up) l |= 0xC0000000u;
  return l;
}

}  // namespace

int setOneScanCode(SDL_Scancode sc) {
  if (!scanMapReady) buildScanMap();
  // The range check comes before the array access, as the scancode is used directly as an index.
  if ((int)sc < 0 || (int)sc >= SDL_NUM_SCANCODES) return 0;
  return scanMap[sc];
}

// At most MaxMessagesPerEvent entries of out are written, and only those below the returned count
// are meaningful. The driving-key mask changes even when the count is 0, so calling this twice for
// one event is not free of side effects.
int translateSdlEvent(const SDL_Event& e, WindowMessage out[MaxMessagesPerEvent]) {
  switch (e.type) {
    case SDL_KEYDOWN: {
      const SDL_Keysym& k = e.key.keysym;
      // Done before the Alt test, so driving keys work with Alt held. Auto-repeats are left out:
      // one arriving after a poll would set the latch again, and the key would still read as
      // pressed in a poll after its release.
      if (!e.key.repeat) drivingKeyDown(drivingBits(k));
      int code = setOneScanCode(k.scancode);
      // The Alt keys are tested by scancode as well as by modifier, so that the press of Alt
      // itself counts whatever the modifier state says.
      bool alt = k.scancode == SDL_SCANCODE_LALT || k.scancode == SDL_SCANCODE_RALT || (k.mod & KMOD_ALT);
      // Alt, F10 and Alt combinations are system keys: they never reach the key arrays.
      if (alt || k.scancode == SDL_SCANCODE_F10) {
        out[0] = msg(WM_SYSKEYDOWN, 0, keyLParam(code, false));
        return 1;
      }
      int n = 0;
      // Auto-repeats do pass here, so a held key keeps sending key-downs and sets keyHit again
      // each time.
      if (code) out[n++] = msg(WM_KEYDOWN, 0, keyLParam(code, false));
      // The character messages a key-down of these keys produces.
      uint32_t ch = 0;
      switch (k.scancode) {
        case SDL_SCANCODE_BACKSPACE: ch = 8; break;
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_KP_ENTER: ch = 13; break;
        case SDL_SCANCODE_TAB: ch = 9; break;
        case SDL_SCANCODE_ESCAPE: ch = 27; break;
        default: break;
      }
      // Enter gives two messages, WM_KEYDOWN with code 28 and then WM_CHAR with 13. Printable
      // characters are not made here; they arrive as SDL_TEXTINPUT, and making them here too would
      // type them twice.
      if (ch) out[n++] = msg(WM_CHAR, ch, keyLParam(code, false));
      return n;
    }
    case SDL_KEYUP: {
      const SDL_Keysym& k = e.key.keysym;
      drivingKeyUp(drivingBits(k));
      int code = setOneScanCode(k.scancode);
      // Always a plain key-up, also with Alt held, so that no key stays down.
      if (!code) return 0;
      out[0] = msg(WM_KEYUP, 0, keyLParam(code, true));
      return 1;
    }
    case SDL_MOUSEMOTION: {
      // Each coordinate is cut to 16 bits so that x cannot spill into y's half: 300, 200 packs to
      // 0x00C8012C.
      uint32_t x = (uint32_t)e.motion.x & 0xFFFF, y = (uint32_t)e.motion.y & 0xFFFF;
      out[0] = msg(WM_MOUSEMOVE, 0, x | (y << 16));
      return 1;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      bool down = e.type == SDL_MOUSEBUTTONDOWN;
      uint32_t x = (uint32_t)e.button.x & 0xFFFF, y = (uint32_t)e.button.y & 0xFFFF;
      uint32_t m;
      // Only the left and right buttons have messages; a press of another button gives none.
      if (e.button.button == SDL_BUTTON_LEFT) m = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
      else if (e.button.button == SDL_BUTTON_RIGHT) m = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
      else return 0;
      out[0] = msg(m, 0, x | (y << 16));
      return 1;
    }
    case SDL_MOUSEWHEEL: {
      int y = e.wheel.y;
      // SDL reports reversed values when the system flips scrolling; negating them gives one
      // meaning to the sign.
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y;
      int delta = y * 120;
      // The delta must fit the signed 16-bit half it travels in. 273 notches give 32760 and fit;
      // 274 give 32880, which would wrap to a negative value and scroll the other way.
      if (delta > 32767) delta = 32767;
      if (delta < -32768) delta = -32768;
      if (delta == 0) return 0;
      // The casts keep the sign bits inside the high half: one notch down is -120, stored as
      // 0xFF880000, and handleInputMessage reads -120 back.
      out[0] = msg(WM_MOUSEWHEEL, ((uint32_t)(uint16_t)(int16_t)delta) << 16, 0);
      return 1;
    }
    case SDL_TEXTINPUT: {
      // One character message per printable ASCII byte; everything else could be read as a
      // text code by the overlay, so it is dropped.
      int n = 0;
      // The text is UTF-8, where each byte of a multi-byte character is 0x80 or above, so such a
      // character is dropped whole and never leaves a stray ASCII byte. The size test bounds the
      // scan if no terminator is found.
      for (int i = 0; i < (int)sizeof(e.text.text) && e.text.text[i] && n < MaxMessagesPerEvent; i++) {
        const char* p = &e.text.text[i];
        unsigned char c = (unsigned char)*p;
        if (c >= 0x20 && c <= 0x7E) out[n++] = msg(WM_CHAR, c, 0);
      }
      return n;
    }
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          // Both messages are sent for a focus change. wParam carries the new state in
          // WM_ACTIVATE, while WM_SETFOCUS and WM_KILLFOCUS say it by their number.
          out[0] = msg(WM_ACTIVATE, 1, 0);
          out[1] = msg(WM_SETFOCUS, 0, 0);
          return 2;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          out[0] = msg(WM_ACTIVATE, 0, 0);
          out[1] = msg(WM_KILLFOCUS, 0, 0);
          return 2;
        // handleInputMessage ignores WM_SIZE; the new size reaches whoever installed
        // windowProcHook, which sees the message before it is queued.
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
          uint32_t w = (uint32_t)e.window.data1 & 0xFFFF, h = (uint32_t)e.window.data2 & 0xFFFF;
          out[0] = msg(WM_SIZE, 0, w | (h << 16));
          return 1;
        }
        case SDL_WINDOWEVENT_CLOSE:
          out[0] = msg(WM_CLOSE, 0, 0);
          return 1;
        default:
          return 0;
      }
    // A quit request takes the same path as the window's close button, so mainWindowProc sets
    // quitRequested for both.
    case SDL_QUIT:
      out[0] = msg(WM_CLOSE, 0, 0);
      return 1;
    default:
      return 0;
  }
}

void pumpSdlEvents() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    // A fresh array for each event; mainWindowProc copies the messages into the queue, so nothing
    // points here afterwards.
    WindowMessage out[MaxMessagesPerEvent];
    int n = translateSdlEvent(e, out);
    for (int i = 0; i < n; i++) mainWindowProc(out[i]);
  }
}
