/*
 * Guards the world shared by a simulation thread and a draw loop, and moves the stepping from one
 * thread to the other. The wrappers test multiCore on both enter and leave, so its value must not
 * change while one of them holds a lock. The simulation's side counts its nesting in
 * worldLockDepth, which yieldWorldForFrame and setSimOnThread read to decide whether they may go
 * on.
 */
#include "platform/locks.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

recursivelock simLock;
recursivelock messageQueueLock;
recursivelock worldLock;
recursivelock snapshotLock;
recursivelock renderLock;

bool multiCore = true;
std::atomic<bool> simOnThread{false};
std::atomic<bool> handBack{false};
std::atomic<int> quitRequested{0};
int worldLockDepth;
std::atomic<uint32_t> framesShown{0};

namespace {
pulseevent frameEvent;
}

void createLocks() {
  simLock.create(RankSim);
  messageQueueLock.create(RankMessageQueue);
  worldLock.create(RankWorld);
  snapshotLock.create(RankSnapshot);
  renderLock.create(RankRender);
}

void lockRender() {
  if (multiCore) renderLock.enter();
}
void unlockRender() {
  if (multiCore) renderLock.leave();
}
void lockSnapshot() {
  if (multiCore) snapshotLock.enter();
}
void unlockSnapshot() {
  if (multiCore) snapshotLock.leave();
}
void lockWorldForRender() {
  if (multiCore) worldLock.enter();
}
void unlockWorldForRender() {
  if (multiCore) worldLock.leave();
}

void lockWorld() {
  if (!multiCore) return;
  if (++worldLockDepth == 1) worldLock.enter();
}

void unlockWorld() {
  if (!multiCore) return;
  if (--worldLockDepth == 0) worldLock.leave();
}

void createFrameEvent() { frameEvent.create(); }
void pulseFrameEvent() { frameEvent.pulse(); }
bool waitFrameEvent(int ms) { return frameEvent.waitFor(ms); }

void countFrameShown() { framesShown.fetch_add(1, std::memory_order_release); }

void yieldWorldForFrame(int maxMs) {
  // Only at depth 1 does the one unlockWorld below release the lock; at depth 2 it would just
  // count down to 1 and the draw loop would stay shut out.
  if (!multiCore || worldLockDepth != 1) return;
  // Read before the unlock, so a frame presented right after the release already differs from seen
  // and ends the wait.
  uint32_t seen = framesShown.load(std::memory_order_acquire);
  unlockWorld();
  for (int i = 0; i < maxMs && framesShown.load(std::memory_order_acquire) == seen; i++) {
    struct timespec t = {0, 1000000};
    nanosleep(&t, nullptr);
  }
  lockWorld();
}

void setSimOnThread(bool on) {
  if (!multiCore) return;
  if (on) {
    simOnThread.store(true);
    return;
  }
  if (worldLockDepth != 0) {
    // The draw loop holds renderLock while it waits for worldLock: this would deadlock.
    fprintf(stderr, "setSimOnThread(false) called with the world lock held (depth %d)\n", worldLockDepth);
    abort();
  }
  // handBack stays up for the whole wait; simOnThread changes under renderLock, so never in the
  // middle of a frame drawn under that lock.
  handBack.store(true);
  renderLock.enter();
  simOnThread.store(false);
  renderLock.leave();
  handBack.store(false);
}
