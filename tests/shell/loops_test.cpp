// The main loops on a virtual clock (catch-up limits, batching, the '9' rule, the cursor) and
// the hand-over of the simulation between real threads.
#include "gameplay/clock.h"
#include "gameplay/runrecord.h"
#include "gameplay/tick.h"
#include "platform/locks.h"
#include "platform/media/input.h"
#include "platform/threads.h"
#include "shell/headless.h"
#include "shell/loops.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <vector>

namespace {

// Goes up in the server message hook, which runs once in every tick whatever the screen, and so
// counts the ticks themselves.
std::atomic<int> ticksRun;

class Loops : public ::testing::Test {
 protected:
  void SetUp() override {
    resetTick();
    resetRunRecording();
    ticksRun = 0;
    headlessInstall(true);
    multiCore = false;
    uiMode = UiMenu;
    tickHooks.processServerMessage = [] { ticksRun.fetch_add(1); };
    // Starts with no backlog, so the ticks due are just those a case adds with
    // advanceVirtualTicks.
    simTick = tickNow();
  }
  // Runs passes until one finds nothing due; returns the ticks of each pass and checks that a
  // frame followed each batch.
  std::vector<int> passes() {
    std::vector<int> batches;
    for (;;) {
      int before = ticksRun.load(), frames = headless.frames.load();
      // A pass that finds nothing due returns false, which ends the loop; such a pass is not
      // checked for a frame.
      if (!singleThreadPass()) break;
      batches.push_back(ticksRun.load() - before);
      EXPECT_EQ(headless.frames.load(), frames + 1);
    }
    return batches;
  }
};

TEST_F(Loops, SingleThreadCatchUpAndBatching) {
  struct row {
    int steps;
    int stallTicks;
    std::vector<int> batches;
  } rows[] = {
      {4, 120, {4, 4, 4, 4, 4, 4, 4, 2}},  // a 1 s stall: at most 30 ticks, the rest lost
      {8, 120, {8, 8, 8, 6}},
      {4, 30, {4, 4, 4, 4, 4, 4, 4, 2}},
      {4, 3, {3}},
      {4, 0, {}},
  };
  // The rows share one clock. Each begins caught up because the row before it ran until nothing
  // was due.
  for (const row& r : rows) {
    stepsPerPass = r.steps;
    advanceVirtualTicks(r.stallTicks);
    EXPECT_EQ(passes(), r.batches) << "stepsPerPass " << r.steps << " stall " << r.stallTicks;
    // The lost ticks are not owed later: after a stall of 120 only 30 ran, yet the simulation
    // stands at the present tick.
    EXPECT_EQ(simTick, tickNow());
  }
}

// Of the 120 ticks due only 2 run and the rest are dropped. The argument decides whether a frame
// follows: the last call runs its tick without drawing.
TEST_F(Loops, StepSimulationKeepsAtMostTwoTicksOfBacklog) {
  advanceVirtualTicks(120);
  int frames = headless.frames.load();
  EXPECT_TRUE(stepSimulation(true));
  EXPECT_EQ(ticksRun.load(), 2);
  EXPECT_EQ(headless.frames.load(), frames + 1);
  EXPECT_FALSE(stepSimulation(true));
  EXPECT_EQ(headless.frames.load(), frames + 1) << "no frame when no tick was due";
  advanceVirtualTicks(1);
  EXPECT_TRUE(stepSimulation(false));
  EXPECT_EQ(ticksRun.load(), 3);
  EXPECT_EQ(headless.frames.load(), frames + 1);
}

TEST_F(Loops, NineKeyRunsFourTicksPerDueTick) {
  uiMode = UiDriving;
  currentRun.reset(-1, 0);
  // Entry 10 is the scan code of the 9 key. One due tick runs 4, two more run 8 for a total of 12,
  // and after the release one due tick adds just 1, for 13. The clock still moves by due ticks
  // only, so the extra ones create no debt.
  keyDown[10] = 1;
  int before = simTick;
  advanceVirtualTicks(1);
  singleThreadPass();
  EXPECT_EQ(ticksRun.load(), 4);
  EXPECT_EQ(simTick, before + 1);
  EXPECT_EQ(currentRun.inputs.size(), 4) << "each of the four ticks records its sample";
  advanceVirtualTicks(2);
  stepSimulation(false);
  EXPECT_EQ(ticksRun.load(), 12);
  EXPECT_EQ(simTick, before + 3);
  keyDown[10] = 0;
  advanceVirtualTicks(1);
  singleThreadPass();
  EXPECT_EQ(ticksRun.load(), 13);
}

TEST_F(Loops, QueuedInputIsAppliedAfterEachTick) {
  tickHooks.menuFrame = [] {};
  stepsPerPass = 4;
  // Static, because the hooks are plain function pointers and a lambda that captures cannot become
  // one.
  static int hitsSeen[3];
  static int tickIndex;
  // Looks at the hit before the same tick pumps its events, so a key that arrives during the first
  // tick is first seen by the second.
  tickHooks.updateGui = [] {
    if (tickIndex < 3) hitsSeen[tickIndex] = keyHit[30];
    tickIndex++;
  };
  eventPump = [] {
    // A key press arrives during the first tick's pump.
    static bool once;
    if (!once) mainWindowProc(WindowMessage{1, WM_KEYDOWN, 0, 1u | (30u << 16)});
    once = true;
  };
  uiMode = UiEditor;  // every editor tick is a full tick
  advanceVirtualTicks(3);
  singleThreadPass();
  EXPECT_EQ(hitsSeen[0], 0);
  EXPECT_EQ(hitsSeen[1], 1) << "applied right after the tick it arrived in";
  EXPECT_EQ(hitsSeen[2], 0) << "cleared at the end of the full tick that saw it";
}

TEST_F(Loops, CursorIsHiddenExactlyWhileDrivingAndSetOnlyOnAChange) {
  // The cursor is already visible in the menu, so there is nothing to change and no call is made.
  updateCursor();
  EXPECT_EQ(headless.cursorCalls, 0);
  uiMode = UiDriving;
  updateCursor();
  updateCursor();
  EXPECT_EQ(headless.cursorCalls, 1);
  EXPECT_FALSE(headless.cursorVisible);
  uiMode = UiEditor;
  // No direct updateCursor this time: the pass itself must notice the new mode and show the cursor
  // again.
  advanceVirtualTicks(1);
  singleThreadPass();
  EXPECT_EQ(headless.cursorCalls, 2);
  EXPECT_TRUE(headless.cursorVisible);
}

TEST(LoopModes, MultiCoreDecision) {
  // Two threads need all three: the setting, at least two processors and a detail above 0. Each
  // row with a false result lacks exactly one of them.
  struct row {
    bool setting;
    int processors, detail;
    bool multi;
  } rows[] = {
      {true, 2, 1, true}, {true, 16, 4, true}, {false, 8, 3, false}, {true, 1, 3, false}, {true, 8, 0, false},
  };
  for (const row& r : rows)
    EXPECT_EQ(decideMultiCore(r.setting, r.processors, r.detail), r.multi)
        << r.setting << " " << r.processors << " " << r.detail;
}

// ---- hand-over between real threads ----

std::atomic<int> inTick, overlaps, mainTicks, simThreadTicks, unlockedTicks;
// Ticks run by the thread that does not own the simulation at that moment.
std::atomic<int> mainTicksWhileSimOwns, simTicksWhileMainOwns;
std::atomic<bool> stopSimThread, simThreadStopped;
std::atomic<int> drivingTicksLeft;

void countTick() {
  // fetch_add returns the value before the addition, so anything but 0 means the other thread is
  // inside a tick too.
  if (inTick.fetch_add(1) != 0) overlaps.fetch_add(1);
  if (heldLockRank() != RankSim) unlockedTicks.fetch_add(1);
  if (isMainThread()) {
    mainTicks.fetch_add(1);
    if (simOnThread.load()) mainTicksWhileSimOwns.fetch_add(1);
  } else {
    simThreadTicks.fetch_add(1);
    if (!simOnThread.load()) simTicksWhileMainOwns.fetch_add(1);
  }
  // Keeps the tick open for a while, so that two threads stepping at once would really meet.
  sleepUs(100);
  inTick.fetch_sub(1);
}

// Like a simulation thread but with a stop flag, so the test can end it. The clock is set under
// the simulation lock before the first pass, so the time before the thread started is not counted
// as backlog.
void simThreadBody(void*) {
  simLock.enter();
  simTick = tickNow();
  simLock.leave();
  while (!stopSimThread.load()) simulationThreadPass();
  // The thread's last act: once this is set, its counters no longer change and can be judged.
  simThreadStopped.store(true);
}

TEST(HandOver, LevelStartMovesTicksToTheSimulationThreadAndTheMenuBringsThemBack) {
  headlessInstall(false);
  multiCore = true;
  headless.waitFrameUs = 2000;
  uiMode = UiMenu;
  tickHooks.processServerMessage = countTick;
  static std::atomic<int> menuFrames{0};
  static std::atomic<bool> levelWanted{false}, handedBack{false};
  tickHooks.menuFrame = [] {
    menuFrames.fetch_add(1);
    if (!isMainThread()) {
      // The first menu frame after a run, on the simulation thread: hand back.
      setSimOnThread(false);
      // Set after the ownership has changed, so the main thread finds simOnThread already false
      // when it sees this flag.
      handedBack.store(true);
      return;
    }
    // exchange takes the request and clears it in one step, so one request starts one level.
    if (levelWanted.exchange(false)) {
      // As a level start does from a menu tick.
      uiMode = UiDriving;
      setSimOnThread(true);
      resetSimClock();
      drivingTicksLeft.store(60);
    }
  };
  tickHooks.judgeMission = [] {
    // fetch_sub returns the old value, so the 60th driving tick sees 1 and switches to the menu.
    // The next tick is the menu tick that hands the simulation back, which makes the 61 expected
    // below.
    if (drivingTicksLeft.fetch_sub(1) == 1) uiMode = UiMenu;
  };

  ASSERT_TRUE(startThread(simThreadBody, nullptr));
  handSimulationToMain();
  // Menu on the main thread for a while.
  while (mainTicks.load() < 30) drawLoopPass();
  EXPECT_EQ(simThreadTicks.load(), 0);

  levelWanted.store(true);
  while (!simOnThread.load()) drawLoopPass();
  // Drive: the main thread only draws now.
  while (!handedBack.load()) drawLoopPass();
  EXPECT_EQ(mainTicksWhileSimOwns.load(), 0) << "the main thread stepped while the simulation thread owned it";
  EXPECT_GE(simThreadTicks.load(), 61);
  // While the other thread steps, the main thread must have gone through its waiting frames.
  EXPECT_GT(headless.waitFrames.load(), 0);
  EXPECT_FALSE(simOnThread.load());

  // Back in the menu on the main thread.
  int mainAtBack = mainTicks.load();
  while (mainTicks.load() < mainAtBack + 20) drawLoopPass();
  // At most the rest of the batch that handed back (the backlog is 2 ticks).
  EXPECT_LE(simTicksWhileMainOwns.load(), 2);

  stopSimThread.store(true);
  while (!simThreadStopped.load()) drawLoopPass();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(unlockedTicks.load(), 0) << "every tick runs under the simulation lock";
}

// The menu tick on the main thread asks to quit, but the exit hook must be reached on the
// simulation thread. The hook only prints which thread it is on and returns; the process must
// still end with code 0.
TEST(QuitDeath, MultiCoreQuitFromTheMenuEndsTheProcessFromTheSimulationThread) {
  // This style runs the test binary anew for the child process instead of only forking, which
  // matters because earlier tests have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        headlessInstall(false);
        multiCore = true;
        uiMode = UiMenu;
        tickHooks.menuFrame = [] { quitRequested.store(1); };
        shellHooks.exitProcess = [](int) { fprintf(stderr, isMainThread() ? "main\n" : "simulation\n"); };
        startThread(simulationThread, nullptr);
        handSimulationToMain();
        for (;;) drawLoopPass();
      },
      ::testing::ExitedWithCode(0), "simulation");
}

// The three hooks print in the order they are called, so the expected text also fixes the order of
// freeing: editor data, level lists, then the scene.
TEST(QuitDeath, SingleCoreQuitFreesAndEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        headlessInstall(false);
        multiCore = false;
        uiMode = UiMenu;
        tickHooks.menuFrame = [] { quitRequested.store(1); };
        shellHooks.freeEditorData = [] { fprintf(stderr, "editor "); };
        shellHooks.freeLevelLists = [] { fprintf(stderr, "lists "); };
        tickWorld.freeScene = [] { fprintf(stderr, "scene "); };
        singleThreadLoop();
      },
      ::testing::ExitedWithCode(0), "editor lists scene");
}

}  // namespace
