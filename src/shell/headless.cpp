/*
 * Swaps drawing and cursor output for counters and sets up the shared state the loops need, so
 * that they can run without a window. Call headlessInstall on the thread that will drive the
 * passes: it becomes the main thread, and drawFrame ignores requests from others.
 */
#include "shell/headless.h"

#include "gameplay/clock.h"
#include "platform/locks.h"
#include "platform/media/input.h"
#include "platform/threads.h"
#include "shell/loops.h"

headlesshost headless;

namespace {

void nullFrame(bool wait) {
  // The menu builds its pages only after a presented frame.
  framePresented.store(true);
  headless.frames.fetch_add(1);
  if (wait) {
    headless.waitFrames.fetch_add(1);
    if (headless.waitFrameUs > 0) sleepUs(headless.waitFrameUs);
  }
}

void countingCursor(bool shown) {
  headless.cursorCalls++;
  headless.cursorVisible = shown;
}

}  // namespace

void headlessInstall(bool virtualClock) {
  markMainThread();
  createLocks();
  messageQueueInit();
  createFrameEvent();
  headless.frames = 0;
  headless.waitFrames = 0;
  headless.cursorCalls = 0;
  headless.waitFrameUs = 0;
  stepsPerPass = 4;
  // Starts equal to headless.cursorVisible, so updateCursor first reaches countingCursor when the
  // cursor has to be hidden.
  cursorShown = true;
  if (virtualClock) useVirtualClock();
  else useRealClock();
  shellHooks.drawFrame = nullFrame;
  shellHooks.showCursor = countingCursor;
  headless.cursorVisible = true;
  eventPump = nullptr;
  windowActive.store(true);
}
