// The window-message queue, the input state and the SDL translation that feeds them.
#include "platform/locks.h"
#include "platform/media/input.h"
#include "platform/media/inputsdl.h"

#include <gtest/gtest.h>

namespace {

// Builds lParam as Windows does for keys: a repeat count of 1 in the low word and the scan code
// from bit 16, so scan code 30 gives 0x1E0001.
WindowMessage keyMsg(uint32_t m, int scan) { return WindowMessage{1, m, 0, 1u | ((uint32_t)scan << 16)}; }

// Queue, key arrays and mouse state are global, so each case starts by setting the queue up again.
class InputQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    createLocks();
    messageQueueInit();
    quitRequested = 0;  // a close request of an earlier case
  }
  // Feeds SDL events through the translation and the window procedure, then drains.
  void feed(const SDL_Event& e) {
    // One event can give several messages, such as one for each typed character. Key, mouse and
    // text messages wait in the queue, so a case calls drainMessageQueue itself before it looks at
    // the key arrays or the mouse. A close request and the driving key mask take effect without
    // that.
    WindowMessage out[MaxMessagesPerEvent];
    int n = translateSdlEvent(e, out);
    for (int i = 0; i < n; i++) mainWindowProc(out[i]);
  }
  static SDL_Event key(bool down, SDL_Scancode sc, SDL_Keycode sym = SDLK_UNKNOWN, uint16_t mod = 0,
                       bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    return e;
  }
};

TEST_F(InputQueue, FullQueueDropsTheNewestMessageAndKeepsOrder) {
  // The index serves as serial number and as mouse position at once, because the low word of
  // lParam is x.
  for (int i = 0; i < MaxWindowMessages; i++)
    EXPECT_TRUE(queueWindowMessage(WindowMessage{1, WM_MOUSEMOVE, 0, (uint32_t)i}));
  EXPECT_FALSE(queueWindowMessage(WindowMessage{1, WM_MOUSEMOVE, 0, 0xFFFFu}));
  EXPECT_EQ(windowMessageCount, MaxWindowMessages);
  for (int i = 0; i < MaxWindowMessages; i++) ASSERT_EQ(windowMessages[i].lParam, (uint32_t)i);
  drainMessageQueue();
  // The last applied move is the 1024th, not the dropped one.
  EXPECT_EQ(mouseX, 1023);
  EXPECT_EQ(windowMessageCount, 0);
  // Draining also blanks the used slots, so no old message is left behind the count.
  EXPECT_EQ(windowMessages[5].message, 0u);
}

TEST_F(InputQueue, MessageTable) {
  // The low word is x and the high word is y.
  handleInputMessage(1, WM_MOUSEMOVE, 0, 640u | (480u << 16));
  EXPECT_EQ(mouseX, 640);
  EXPECT_EQ(mouseY, 480);
  handleInputMessage(1, WM_MOUSEMOVE, 0, 0xFFFFu | (0x8000u << 16));
  EXPECT_EQ(mouseX, 65535) << "coordinates are unsigned words";
  EXPECT_EQ(mouseY, 32768);

  // A press sets both the held flag and the click latch, and the release clears only the held
  // flag. A click that begins and ends between two ticks is therefore still seen.
  handleInputMessage(1, WM_LBUTTONDOWN, 0, 0);
  handleInputMessage(1, WM_RBUTTONDOWN, 0, 0);
  EXPECT_EQ(clickLatchLeft, 1);
  EXPECT_EQ(heldLeft, 1);
  EXPECT_EQ(clickLatchRight, 1);
  EXPECT_EQ(heldRight, 1);
  handleInputMessage(1, WM_LBUTTONUP, 0, 0);
  handleInputMessage(1, WM_RBUTTONUP, 0, 0);
  EXPECT_EQ(heldLeft, 0);
  EXPECT_EQ(heldRight, 0);
  EXPECT_EQ(clickLatchLeft, 1) << "the latch waits for its consumer";

  // Set again before each loss of focus, since the one before cleared it. Both deactivation and a
  // lost focus must clear it along with windowActive.
  framePresented.store(true);
  handleInputMessage(1, WM_ACTIVATE, 0, 0);
  EXPECT_FALSE(windowActive.load());
  EXPECT_FALSE(framePresented.load());
  handleInputMessage(1, WM_SETFOCUS, 0, 0);
  EXPECT_TRUE(windowActive.load());
  framePresented.store(true);
  handleInputMessage(1, WM_KILLFOCUS, 0, 0);
  EXPECT_FALSE(windowActive.load());
  EXPECT_FALSE(framePresented.load());
  handleInputMessage(1, WM_ACTIVATE, 1, 0);
  EXPECT_TRUE(windowActive.load());

  // Scan code 56 is Alt. System key presses are kept out of both arrays.
  handleInputMessage(1, WM_SYSKEYDOWN, 0, 1u | (56u << 16));
  EXPECT_EQ(keyDown[56], 0);
  EXPECT_EQ(keyHit[56], 0);
}

// keyHit remembers that a key went down until someone clears it, while keyDown follows the key's
// present state.
TEST_F(InputQueue, PressAndReleaseBetweenTicksLeavesAHitAndRepeatHitsAgain) {
  queueWindowMessage(keyMsg(WM_KEYDOWN, 30));
  queueWindowMessage(keyMsg(WM_KEYUP, 30));
  drainMessageQueue();
  EXPECT_EQ(keyHit[30], 1);
  EXPECT_EQ(keyDown[30], 0);

  // Clearing the hit by hand plays the part of a tick that has used it. The first round sends the
  // press and a repeat, the second only a repeat, so the second hit can come from nothing else.
  keyHit[30] = 0;
  feed(key(true, SDL_SCANCODE_A));
  feed(key(true, SDL_SCANCODE_A, SDLK_UNKNOWN, 0, true));
  drainMessageQueue();
  EXPECT_EQ(keyHit[30], 1);
  keyHit[30] = 0;
  feed(key(true, SDL_SCANCODE_A, SDLK_UNKNOWN, 0, true));
  drainMessageQueue();
  EXPECT_EQ(keyHit[30], 1) << "auto-repeat sets the hit again";
  EXPECT_EQ(keyDown[30], 1);
}

TEST_F(InputQueue, TypedCharactersKeepEveryByteAndDropThe33rd) {
  // One character more than fits. The letters start again after 26, so the dropped 33rd would be a
  // 'g'; the first ones stay at the front and are popped in typing order.
  for (int i = 0; i < MaxTypedChars + 1; i++) handleInputMessage(1, WM_CHAR, (uint32_t)('a' + i % 26), 0);
  EXPECT_EQ(typedCount, MaxTypedChars);
  EXPECT_EQ(popTypedChar(), 'a');
  EXPECT_EQ(popTypedChar(), 'b');
  EXPECT_EQ(typedCount, MaxTypedChars - 2);
  clearTypedChars();
  // An empty buffer gives 0, so 0 means that no character is waiting.
  EXPECT_EQ(popTypedChar(), 0);

  // Backspace arrives as its own character byte, which the SDL layer makes from the key.
  feed(key(true, SDL_SCANCODE_BACKSPACE));
  SDL_Event t{};
  t.type = SDL_TEXTINPUT;
  strcpy(t.text.text, "x\xc3\xbcy");  // the two UTF-8 bytes of a non-ASCII letter are dropped
  feed(t);
  drainMessageQueue();
  // One byte from the Backspace key and two from the four bytes of text. The key also sets its own
  // hit, entry 14, besides its character.
  EXPECT_EQ(typedCount, 3);
  EXPECT_EQ(popTypedChar(), 8);
  EXPECT_EQ(popTypedChar(), 'x');
  EXPECT_EQ(popTypedChar(), 'y');
  EXPECT_EQ(keyHit[14], 1);
}

TEST_F(InputQueue, ScanCodeTableMergesExtendedTwins) {
  // Both keys of a row must give the same code. A row that names one key twice is for a key
  // without a twin.
  struct row {
    SDL_Scancode a, b;
    int code;
  } rows[] = {
      {SDL_SCANCODE_UP, SDL_SCANCODE_KP_8, 72},     {SDL_SCANCODE_DOWN, SDL_SCANCODE_KP_2, 80},
      {SDL_SCANCODE_LEFT, SDL_SCANCODE_KP_4, 75},   {SDL_SCANCODE_RIGHT, SDL_SCANCODE_KP_6, 77},
      {SDL_SCANCODE_HOME, SDL_SCANCODE_KP_7, 71},   {SDL_SCANCODE_PAGEUP, SDL_SCANCODE_KP_9, 73},
      {SDL_SCANCODE_INSERT, SDL_SCANCODE_KP_0, 82}, {SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL, 29},
      {SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER, 28}, {SDL_SCANCODE_9, SDL_SCANCODE_9, 10},
      {SDL_SCANCODE_ESCAPE, SDL_SCANCODE_ESCAPE, 1}, {SDL_SCANCODE_I, SDL_SCANCODE_I, 23},
      {SDL_SCANCODE_F1, SDL_SCANCODE_F1, 59},       {SDL_SCANCODE_F8, SDL_SCANCODE_F8, 66},
      {SDL_SCANCODE_Q, SDL_SCANCODE_Q, 16},         {SDL_SCANCODE_L, SDL_SCANCODE_L, 38},
  };
  for (const row& r : rows) {
    EXPECT_EQ(setOneScanCode(r.a), r.code) << SDL_GetScancodeName(r.a);
    EXPECT_EQ(setOneScanCode(r.b), r.code) << SDL_GetScancodeName(r.b);
  }
  // Both Up keys are pressed but only the keypad one is released. The shared entry is cleared all
  // the same, although the arrow key is still down.
  feed(key(true, SDL_SCANCODE_UP));
  feed(key(true, SDL_SCANCODE_KP_8));
  feed(key(false, SDL_SCANCODE_KP_8));
  drainMessageQueue();
  EXPECT_EQ(keyHit[72], 1);
  EXPECT_EQ(keyDown[72], 0) << "the twins share one entry";
}

TEST_F(InputQueue, SystemKeysNeverReachTheArraysAndKeyUpsAlwaysDo) {
  // Alt, F10 and any key pressed with Alt become system key messages, as on Windows, and leave no
  // trace at entries 56, 68 and 17.
  feed(key(true, SDL_SCANCODE_LALT));
  feed(key(true, SDL_SCANCODE_F10));
  feed(key(true, SDL_SCANCODE_W, SDLK_w, KMOD_LALT));
  drainMessageQueue();
  EXPECT_EQ(keyDown[56], 0);
  EXPECT_EQ(keyDown[68], 0);
  EXPECT_EQ(keyHit[68], 0);
  EXPECT_EQ(keyDown[17], 0);
  EXPECT_EQ(keyHit[17], 0);

  // Here the press comes without Alt and the release with it. Were that release ignored like a
  // system key press, W would stay down for good.
  feed(key(true, SDL_SCANCODE_W, SDLK_w));
  feed(key(false, SDL_SCANCODE_W, SDLK_w, KMOD_LALT));
  drainMessageQueue();
  EXPECT_EQ(keyDown[17], 0) << "releasing W with Alt held must still clear it";
}

TEST_F(InputQueue, WheelMouseFocusAndCloseTranslation) {
  SDL_Event w{};
  w.type = SDL_MOUSEWHEEL;
  w.wheel.y = -1;
  // Ctrl is held during the wheel steps, so the sum checked below also shows that it does not
  // change them.
  feed(key(true, SDL_SCANCODE_LCTRL));
  feed(w);
  w.wheel.y = 1;
  w.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  feed(w);
  feed(w);
  SDL_Event b{};
  b.type = SDL_MOUSEBUTTONDOWN;
  b.button.button = SDL_BUTTON_LEFT;
  feed(b);
  SDL_Event mv{};
  mv.type = SDL_MOUSEMOTION;
  mv.motion.x = 300;
  mv.motion.y = 200;
  feed(mv);
  drainMessageQueue();
  // Three steps of -120: one turned down directly, and two turned up with the flipped direction,
  // which reverses their sign.
  EXPECT_EQ(wheel, -360);
  EXPECT_EQ(clickLatchLeft, 1);
  EXPECT_EQ(heldLeft, 1);
  EXPECT_EQ(mouseX, 300);
  EXPECT_EQ(mouseY, 200);

  SDL_Event f{};
  f.type = SDL_WINDOWEVENT;
  f.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  feed(f);
  drainMessageQueue();
  EXPECT_FALSE(windowActive.load());
  f.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
  feed(f);
  drainMessageQueue();
  EXPECT_TRUE(windowActive.load());

  EXPECT_EQ(quitRequested.load(), 0);
  SDL_Event q{};
  q.type = SDL_QUIT;
  feed(q);
  EXPECT_EQ(quitRequested.load(), 1) << "close is acted on at once, before any drain";
}

TEST_F(InputQueue, DrivingKeyPollCountsHeldAndPressedSinceLastPoll) {
  // No drain is needed before these polls: the driving mask is updated as soon as a message
  // reaches the window procedure. Each poll returns the keys held now plus those pressed since the
  // last poll, then forgets the taps.
  feed(key(true, SDL_SCANCODE_UP));
  feed(key(true, SDL_SCANCODE_SPACE));
  feed(key(false, SDL_SCANCODE_SPACE));  // tapped between two polls
  feed(key(true, SDL_SCANCODE_RCTRL));
  // The two Ctrl keys share one entry in the key arrays, but the driving mask tells them apart:
  // releasing the left one must not end the right one's hold.
  feed(key(true, SDL_SCANCODE_LCTRL));
  feed(key(false, SDL_SCANCODE_LCTRL));
  EXPECT_EQ(pollDrivingKeyMask(), DriveUp | DriveSpace | DriveCtrl);
  EXPECT_EQ(pollDrivingKeyMask(), DriveUp | DriveCtrl) << "right Ctrl still held";
  feed(key(false, SDL_SCANCODE_RCTRL));
  feed(key(false, SDL_SCANCODE_UP));
  EXPECT_EQ(pollDrivingKeyMask(), 0u);
  // The horn follows the key symbol, not the position.
  feed(key(true, SDL_SCANCODE_E, SDLK_f));
  EXPECT_EQ(pollDrivingKeyMask(), DriveF);
  feed(key(false, SDL_SCANCODE_E, SDLK_f));
  feed(key(true, SDL_SCANCODE_F, SDLK_u));
  EXPECT_EQ(pollDrivingKeyMask(), 0u);
}

TEST_F(InputQueue, SdlPumpQueuesTranslatedEventsInOrder) {
  // The event queue alone needs no display.
  ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
  SDL_Event down = key(true, SDL_SCANCODE_UP);
  SDL_Event up = key(false, SDL_SCANCODE_UP);
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  strcpy(text.text.text, "ok");
  ASSERT_EQ(SDL_PushEvent(&down), 1);
  ASSERT_EQ(SDL_PushEvent(&up), 1);
  ASSERT_EQ(SDL_PushEvent(&text), 1);
  // pumpMessages gets its events through this hook, so the real SDL pump has to be set before the
  // call.
  eventPump = pumpSdlEvents;
  pumpMessages();
  // The key press, the key release and one message for each of the two typed characters.
  ASSERT_EQ(windowMessageCount, 4);
  EXPECT_EQ(windowMessages[0].message, WM_KEYDOWN);
  EXPECT_EQ(windowMessages[1].message, WM_KEYUP);
  EXPECT_EQ(windowMessages[2].wParam, (uint32_t)'o');
  EXPECT_EQ(windowMessages[3].wParam, (uint32_t)'k');
  drainMessageQueue();
  EXPECT_EQ(keyHit[72], 1);
  EXPECT_EQ(keyDown[72], 0);
  EXPECT_EQ(pollDrivingKeyMask(), (uint32_t)DriveUp) << "tapped since the last poll";
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  pumpMessages();
  EXPECT_EQ(quitRequested.load(), 1);
  SDL_Quit();
}

}  // namespace
