/*
 * Runs the program's locks, the return of the simulation from its own thread and the frame event
 * against real threads. A test sets the shared globals, starts a helper, polls an atomic until the
 * helper has begun, then acts and checks what the helper records next. Helpers receive pointers to
 * objects on the test's stack, so such an object has to stay alive until its helper has stopped
 * using it.
 */
#include "platform/locks.h"
#include "platform/sync.h"
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

struct probe {
  std::atomic<int> state{0};  // 1 started, 2 got the lock
};

void renderSideWorldProbe(void* p) {
  probe* pr = (probe*)p;
  pr->state.store(1);
  // Blocks here while the test's thread holds the world lock, which keeps state at 1.
  lockWorldForRender();
  pr->state.store(2);
  unlockWorldForRender();
}

TEST(Locks, NestedWorldLockIsEnteredOnceAndReleasedByTheLastUnlock) {
  createLocks();
  // Has to be true: in single-core mode lockWorld takes nothing and the depth would stay 0.
  multiCore = true;
  lockWorld();
  lockWorld();
  lockWorld();
  EXPECT_EQ(worldLockDepth, 3);
  probe pr;
  ASSERT_TRUE(startThread(renderSideWorldProbe, &pr));
  while (pr.state.load() == 0) sleepMs(1);
  unlockWorld();
  unlockWorld();
  // Two of three unlocks leave depth 1. The pause gives the helper time to get in if the lock was
  // let go too early; without it the check could pass merely because the helper had not run.
  sleepMs(30);
  EXPECT_EQ(pr.state.load(), 1) << "the renderer got the world lock while depth was still 1";
  unlockWorld();
  EXPECT_EQ(worldLockDepth, 0);
  for (int i = 0; i < 2000 && pr.state.load() != 2; i++) sleepMs(1);
  EXPECT_EQ(pr.state.load(), 2);
}

struct fakeframe {
  std::atomic<int> phase{0};  // 1 drawing, 2 frame finished
};

// Holds renderLock from phase 1 to phase 2, so a thread that waits for that lock finds the frame
// finished.
void drawOneSlowFrame(void* p) {
  fakeframe* f = (fakeframe*)p;
  renderLock.enter();
  f->phase.store(1);
  sleepMs(60);
  f->phase.store(2);
  renderLock.leave();
}

TEST(Locks, HandBackWaitsForTheFrameBeingDrawn) {
  createLocks();
  multiCore = true;
  simOnThread.store(true);
  fakeframe f;
  ASSERT_TRUE(startThread(drawOneSlowFrame, &f));
  while (f.phase.load() == 0) sleepMs(1);
  // Called during the helper's 60 ms sleep. A return without waiting would leave phase at 1.
  setSimOnThread(false);
  EXPECT_EQ(f.phase.load(), 2);
  EXPECT_FALSE(simOnThread.load());
  EXPECT_FALSE(handBack.load());
}

void holdThroughWrappers(void* p) {
  std::atomic<int>* done = (std::atomic<int>*)p;
  lockRender();
  lockWorldForRender();
  lockSnapshot();
  done->store(1);
}

TEST(Locks, SingleCoreWrappersDoNothing) {
  createLocks();
  multiCore = false;
  setSimOnThread(true);
  EXPECT_FALSE(simOnThread.load());
  // Another thread "takes" every wrapped lock and never releases; we must still pass.
  std::atomic<int> done{0};
  ASSERT_TRUE(startThread(holdThroughWrappers, &done));
  while (done.load() == 0) sleepMs(1);
  // The helper ended without unlocking, so a wrapper that took a real lock would hang here.
  lockRender();
  lockWorld();
  lockWorld();
  lockSnapshot();
  EXPECT_EQ(worldLockDepth, 0);
  EXPECT_EQ(heldLockRank(), 0);
  unlockSnapshot();
  unlockWorld();
  unlockWorld();
  unlockRender();
}

TEST(LocksDeath, TakingAnOuterLockWhileHoldingAnInnerOneAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  createLocks();
  EXPECT_DEATH(
      {
        snapshotLock.enter();
        worldLock.enter();
      },
      "lock order violated");
}

TEST(Locks, ReenteringAHeldLockAndGoingDeeperIsAllowed) {
  createLocks();
  simLock.enter();
  renderLock.enter();
  simLock.enter();  // re-entry of an outer lock already held
  worldLock.enter();
  messageQueueLock.enter();
  EXPECT_EQ(heldLockRank(), RankMessageQueue);
  messageQueueLock.leave();
  worldLock.leave();
  simLock.leave();
  // The first enter still holds simLock, yet the rank reported is that of the innermost lock held.
  EXPECT_EQ(heldLockRank(), RankRender);
  renderLock.leave();
  simLock.leave();
  EXPECT_EQ(heldLockRank(), 0);
}

TEST(LocksDeath, HandBackWithTheWorldLockHeldAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  createLocks();
  multiCore = true;
  EXPECT_DEATH(
      {
        lockWorld();
        setSimOnThread(false);
      },
      "world lock held");
}

struct waiter {
  pulseevent* ev;
  std::atomic<int> state{0};  // 1 waiting, 2 woke by pulse, 3 timed out
};

void waitLong(void* p) {
  waiter* w = (waiter*)p;
  w->state.store(1);
  w->state.store(w->ev->waitFor(5000) ? 2 : 3);
}

TEST(FrameEvent, PulseWakesAWaiterAndIsForgottenWithoutOne) {
  pulseevent ev{};
  ev.create();
  ev.pulse();  // nobody waits: lost
  EXPECT_FALSE(ev.waitFor(20));

  waiter w{&ev};
  ASSERT_TRUE(startThread(waitLong, &w));
  while (w.state.load() == 0) sleepMs(1);
  // Keep pulsing until the waiter reports; it must be woken long before its 5 s time-out.
  for (int i = 0; i < 1000 && w.state.load() == 1; i++) {
    // State 1 is stored just before the wait begins, so a single pulse could fall into that gap
    // and be lost.
    ev.pulse();
    sleepMs(1);
  }
  EXPECT_EQ(w.state.load(), 2);
}

TEST(FrameEvent, GlobalEventIsPulsedAlsoInSingleCore) {
  createLocks();
  createFrameEvent();
  multiCore = false;
  // waitFrameEvent goes through the same global; check with a thread that waits on it.
  std::atomic<int> woke{0};
  struct ctx {
    std::atomic<int>* woke;
    std::atomic<int> started{0};
  } c{&woke};
  ASSERT_TRUE(startThread(
      [](void* p) {
        ctx* cx = (ctx*)p;
        cx->started.store(1);
        cx->woke->store(waitFrameEvent(5000) ? 1 : 2);
      },
      &c));
  while (c.started.load() == 0) sleepMs(1);
  for (int i = 0; i < 1000 && woke.load() == 0; i++) {
    pulseFrameEvent();
    sleepMs(1);
  }
  EXPECT_EQ(woke.load(), 1);
}

}  // namespace
