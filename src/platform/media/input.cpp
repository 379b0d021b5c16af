/*
 * Queues window messages and later turns them into plain keyboard, mouse, text and focus state.
 * mainWindowProc appends messages under messageQueueLock; drainMessageQueue takes the same lock
 * and feeds them in arrival order to handleInputMessage, which writes the arrays. The driving keys
 * bypass the queue: drivingKeyDown and drivingKeyUp change atomic masks that pollDrivingKeyMask
 * combines, so a poll needs neither the lock nor a drain.
 */
#include "platform/media/input.h"

#include <string.h>

#include "platform/locks.h"

WindowMessage windowMessages[MaxWindowMessages];
int windowMessageCount;

uint8_t keyDown[256];
uint8_t keyHit[256];
int32_t mouseX, mouseY;
int32_t wheel;
uint8_t clickLatchLeft, clickLatchRight;
uint8_t heldLeft, heldRight;
char typedChars[MaxTypedChars];
int typedCount;
std::atomic<bool> windowActive{true};
std::atomic<bool> framePresented{false};

void (*windowProcHook)(const WindowMessage& m);
void (*eventPump)();

namespace {
std::atomic<uint32_t> drivingHeld{0};
std::atomic<uint32_t> drivingLatch{0};
}  // namespace

void messageQueueInit() {
  messageQueueLock.enter();
  windowMessageCount = 0;
  memset(windowMessages, 0, sizeof(windowMessages));
  memset(keyDown, 0, sizeof keyDown);
  memset(keyHit, 0, sizeof keyHit);
  mouseX = mouseY = wheel = 0;
  clickLatchLeft = clickLatchRight = heldLeft = heldRight = 0;
  memset(typedChars, 0, sizeof typedChars);
  typedCount = 0;
  messageQueueLock.leave();
  windowActive = true;
  drivingHeld = 0;
  drivingLatch = 0;
}

bool queueWindowMessage(const WindowMessage& m) {
  messageQueueLock.enter();
  bool kept = windowMessageCount < MaxWindowMessages;
  // A full queue drops the newest message and keeps the older ones, so the order of what is
  // applied stays intact.
  if (kept) windowMessages[windowMessageCount++] = m;
  messageQueueLock.leave();
  return kept;
}

void drainMessageQueue() {
  messageQueueLock.enter();
  for (int i = 0; i < windowMessageCount; i++) {
    const WindowMessage& m = windowMessages[i];
    handleInputMessage(m.window, m.message, m.wParam, m.lParam);
  }
  memset(windowMessages, 0, sizeof(WindowMessage) * (size_t)windowMessageCount);
  windowMessageCount = 0;
  messageQueueLock.leave();
}

int handleInputMessage(uint32_t window, uint32_t message, uint32_t wParam, uint32_t lParam) {
  uint32_t scan = (lParam >> 16) & 0xFF;
  switch (message) {
    case WM_ACTIVATE:
      windowActive.store(wParam != 0);
      if (wParam == 0) framePresented.store(false);
      break;
    case WM_SETFOCUS:
      windowActive.store(true);
      break;
    case WM_KILLFOCUS:
      windowActive.store(false);
      framePresented.store(false);
      break;
    case WM_KEYDOWN:
      keyDown[scan] = 1;
      keyHit[scan] = 1;
      break;
    case WM_KEYUP:
      // keyHit is left set, so a press and release applied in the same drain can still be seen.
      keyDown[scan] = 0;
      break;
    case WM_CHAR:
      if (typedCount < MaxTypedChars) typedChars[typedCount++] = (char)(wParam & 0xFF);
      break;
    case WM_MOUSEMOVE:
      mouseX = (int32_t)(lParam & 0xFFFF);
      mouseY = (int32_t)(lParam >> 16);
      break;
    case WM_LBUTTONDOWN:
      clickLatchLeft = 1;
      heldLeft = 1;
      break;
    case WM_LBUTTONUP:
      heldLeft = 0;
      break;
    case WM_RBUTTONDOWN:
      clickLatchRight = 1;
      heldRight = 1;
      break;
    case WM_RBUTTONUP:
      heldRight = 0;
      break;
    case WM_MOUSEWHEEL:
      // The cast restores the sign of the high half: 0xFF88 adds -120, not 65416.
      wheel += (int16_t)(wParam >> 16);
      break;
    default:
      break;
  }
  return 0;
}

void clearTypedChars() { typedCount = 0; }

char popTypedChar() {
  if (typedCount <= 0) return 0;
  char c = typedChars[0];
  memmove(typedChars, typedChars + 1, (size_t)(typedCount - 1));
  typedCount--;
  return c;
}

void mainWindowProc(const WindowMessage& m) {
  if (windowProcHook) windowProcHook(m);
  // Set outside the queue, so a close request gets through even when the queue is full and drops
  // the message.
  if (m.message == WM_CLOSE) quitRequested.store(1);
  queueWindowMessage(m);
}

void pumpMessages() {
  if (eventPump) eventPump();
}

void drivingKeyDown(uint32_t bits) {
  drivingHeld.fetch_or(bits);
  // The latch keeps a tap that goes down and up between two polls; drivingKeyUp clears only the
  // held bit.
  drivingLatch.fetch_or(bits);
}

void drivingKeyUp(uint32_t bits) { drivingHeld.fetch_and(~bits); }

uint32_t pollDrivingKeyMask() {
  uint32_t m = drivingHeld.load() | drivingLatch.exchange(0);
  // Right Ctrl with Up is 0x81 and becomes 0x05. The fold comes before the final mask, which would
  // otherwise cut bit 7 off and lose the key.
  if (m & DriveCtrlRight) m = (m & ~DriveCtrlRight) | DriveCtrl;
  return m & 0x7F;
}
