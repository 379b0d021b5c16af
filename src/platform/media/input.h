// The window-message queue and the input state it feeds.
//
// Window messages arrive on the main thread; the keyboard and mouse are read by the tick,
// which may run on the simulation thread. So the window procedure only queues messages, and
// the ticking thread applies them to the plain input arrays below after each tick.
// The driving keys are the exception: they are polled once per recorded step from an atomic
// mask kept by the main thread's event pump.
#pragma once

#include <stdint.h>

#include <atomic>

// Message numbers of the queue (the record is internal, never stored or sent).
enum : uint32_t {
  WM_SIZE = 0x0005,
  WM_ACTIVATE = 0x0006,
  WM_SETFOCUS = 0x0007,
  WM_KILLFOCUS = 0x0008,
  WM_CLOSE = 0x0010,
  WM_KEYDOWN = 0x0100,
  WM_KEYUP = 0x0101,
  WM_CHAR = 0x0102,
  WM_SYSKEYDOWN = 0x0104,
  WM_SYSKEYUP = 0x0105,
  WM_MOUSEMOVE = 0x0200,
  WM_LBUTTONDOWN = 0x0201,
  WM_LBUTTONUP = 0x0202,
  WM_RBUTTONDOWN = 0x0204,
  WM_RBUTTONUP = 0x0205,
  WM_MOUSEWHEEL = 0x020A,
};

struct WindowMessage {
  uint32_t window;
  uint32_t message;
  uint32_t wParam;
  uint32_t lParam;
};

constexpr int MaxWindowMessages = 1024;
constexpr int MaxTypedChars = 32;

// Waiting messages, guarded by messageQueueLock.
extern WindowMessage windowMessages[MaxWindowMessages];
extern int windowMessageCount;

// Input state, written only while queued messages are applied (under messageQueueLock) and
// read by the ticking thread. Indexed by PC set-1 scan code; a key and its extended twin share
// an entry.
extern uint8_t keyDown[256];
extern uint8_t keyHit[256];
extern int32_t mouseX, mouseY;
extern int32_t wheel;
extern uint8_t clickLatchLeft, clickLatchRight;
extern uint8_t heldLeft, heldRight;
extern char typedChars[MaxTypedChars];
extern int typedCount;
// Read by other threads too.
extern std::atomic<bool> windowActive;
extern std::atomic<bool> framePresented;

// Start-up: an empty queue and no key, button, wheel or typed character held.
void messageQueueInit();
// The window procedure's append: false when the queue is full and the message was dropped.
bool queueWindowMessage(const WindowMessage& m);
// Apply every waiting message in arrival order, then empty the queue.
void drainMessageQueue();
int handleInputMessage(uint32_t window, uint32_t message, uint32_t wParam, uint32_t lParam);
void clearTypedChars();
// The oldest typed character, removed from the queue; 0 when none is waiting.
char popTypedChar();

// The main window procedure: queues the message; a close request also sets quitRequested at
// once. A window layer that needs to see messages itself (the client size) installs a hook,
// which runs first.
extern void (*windowProcHook)(const WindowMessage& m);
void mainWindowProc(const WindowMessage& m);

// The event pump: moves the platform's pending events to mainWindowProc. The game installs the
// SDL pump; headless hosts install their own or none.
extern void (*eventPump)();
void pumpMessages();

// Driving keys, bit i for entry i of: Up, Space, Ctrl, Down, Left, Right, F.
enum : uint32_t {
  DriveUp = 1u << 0,
  DriveSpace = 1u << 1,
  DriveCtrl = 1u << 2,
  DriveDown = 1u << 3,
  DriveLeft = 1u << 4,
  DriveRight = 1u << 5,
  DriveF = 1u << 6,
  // Right Ctrl, kept apart so that releasing one Ctrl does not release the other; folded into
  // DriveCtrl by the poll.
  DriveCtrlRight = 1u << 7,
};
// Called by the pump (or a scripted host) when a driving key goes down or up.
void drivingKeyDown(uint32_t bits);
void drivingKeyUp(uint32_t bits);
// Keys held now or pressed since the last poll (the poll clears the pressed latch).
uint32_t pollDrivingKeyMask();
