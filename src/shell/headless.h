// A host without window, device or sound, for tests and tools: a null renderer that counts its
// frames, a counting cursor, and a choice of the real or a virtual tick clock.
#pragma once

#include <atomic>

struct headlesshost {
  std::atomic<int> frames;      // frames "drawn"
  std::atomic<int> waitFrames;  // of those, drawn in wait mode (the multi-core draw loop)
  int cursorCalls;              // calls that reached the platform cursor
  bool cursorVisible;
  // When set, the null renderer sleeps this long per wait-mode frame, as a display would.
  int waitFrameUs;
};
extern headlesshost headless;

// Locks, message queue and main-thread mark as start-up makes them, and the null backends.
// No network, no sound, no message box.
void headlessInstall(bool virtualClock);
