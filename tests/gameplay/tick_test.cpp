// The tick's order of work: freezes, restore points, odd menu ticks, status lines, and the
// input being sampled before the step it drives.
#include "gameplay/clock.h"
#include "gameplay/runrecord.h"
#include "gameplay/tick.h"
#include "platform/locks.h"
#include "platform/media/input.h"
#include "testworld.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Gathers what the tick logs. The logText hook appends and the logReset hook empties it, so after
// a tick it holds only the text written since the last reset.
std::string statusLog;
std::vector<int> restorePointSteps;
int cameraPublishes, overlayBuilds, overlayPublishes, menuFrames, restoreCalls;
bool testDriving;

// Replaces the scene and the display hooks with recorders, so a test can call simulationTick
// directly and count what each tick did.
class Tick : public ::testing::Test {
 protected:
  void SetUp() override {
    resetTick();
    resetRunRecording();
    statusLog.clear();
    restorePointSteps.clear();
    cameraPublishes = overlayBuilds = overlayPublishes = menuFrames = restoreCalls = 0;
    testDriving = false;
    createLocks();
    multiCore = true;
    useVirtualClock();
    messageQueueInit();
    installTestWorld();
    tickHooks.logText = [](const char* t) { statusLog += t; };
    tickHooks.logReset = [] { statusLog.clear(); };
    tickHooks.takeRestorePoint = [] { restorePointSteps.push_back(theWorld.stepCounter); };
    tickHooks.publishCamera = [] {
      // Checked inside the hook because the lock depth matters at the moment of publishing; after
      // the tick it could no longer be seen.
      EXPECT_EQ(worldLockDepth, 1);
      cameraPublishes++;
    };
    tickHooks.buildOverlay = [] { overlayBuilds++; };
    tickHooks.publishOverlay = [] {
      EXPECT_EQ(worldLockDepth, 1);
      overlayPublishes++;
    };
    tickHooks.testDrive = [] { return testDriving; };
    currentRun.reset(-1, 0);
  }
};

// A restore as the restore code does it: back to the last point (step 720) and a 120-tick pause.
void restoreTo720() {
  EXPECT_EQ(worldLockDepth, 1) << "restores run under the world lock";
  restoreCalls++;
  // At or before step 720 the call is counted but changes neither the step nor the pause.
  if (theWorld.stepCounter > 720) {
    theWorld.stepCounter = 720;
    pauseTicks = 120;
  }
}

TEST_F(Tick, FreezeAfterRestoreRunsExactlyOneStepAtTheSecondPausedTick) {
  uiMode = UiDriving;
  tickHooks.restoreBack = restoreTo720;
  while (theWorld.stepCounter < 721) simulationTick();
  // The hook notes the counter before the step runs, so the tick that takes the world from 720 to
  // 721 has already added 720.
  EXPECT_EQ(restorePointSteps, (std::vector<int>{0, 360, 720}));

  keyHit[14] = 1;
  int steps = theWorld.stepsRun;
  int publishes = cameraPublishes;
  int built = overlayBuilds;
  simulationTick();
  EXPECT_EQ(restoreCalls, 1);
  // The restore sets the pause to 120 and the same tick counts it down once, leaving 119.
  EXPECT_EQ(pauseTicks, 119);
  EXPECT_EQ(theWorld.stepsRun, steps) << "no step in the Backspace tick";
  EXPECT_EQ(cameraPublishes, publishes + 1);
  EXPECT_EQ(overlayBuilds, built) << "a paused tick builds no overlay";

  simulationTick();  // finds 119: one full tick
  EXPECT_EQ(pauseTicks, 118);
  EXPECT_EQ(theWorld.stepsRun, steps + 1);
  EXPECT_EQ(theWorld.stepCounter, 721);

  // These ticks find 118 down to 1 and run no step; the next one finds 0 and steps again.
  for (int i = 0; i < 118; i++) simulationTick();
  EXPECT_EQ(pauseTicks, 0);
  EXPECT_EQ(theWorld.stepsRun, steps + 1);
  simulationTick();
  EXPECT_EQ(theWorld.stepsRun, steps + 2);
  // The single step inside the pause started from 720, where a restore point is otherwise due, yet
  // 720 is listed once.
  EXPECT_EQ(restorePointSteps, (std::vector<int>{0, 360, 720})) << "no restore point while frozen";
}

TEST_F(Tick, RetryPauseGivesTwoFrozenTicksAndTheRestorePointAfterIt) {
  uiMode = UiDriving;
  // A restore point is due at 360, so the frozen ticks would show one if they took it. The third
  // tick takes it before stepping, hence 360 and not 361.
  theWorld.stepCounter = 360;
  pauseTicks = 2;
  simulationTick();
  simulationTick();
  EXPECT_EQ(theWorld.stepsRun, 0);
  EXPECT_TRUE(restorePointSteps.empty());
  EXPECT_EQ(currentRun.inputs.size(), 0) << "frozen ticks record nothing";
  simulationTick();
  EXPECT_EQ(restorePointSteps, (std::vector<int>{360}));
  EXPECT_EQ(theWorld.stepsRun, 1);
}

TEST_F(Tick, OddMenuTickLeavesInputForTheNextEvenTick) {
  uiMode = UiMenu;
  tickNumber = 0;  // the next tick is odd
  // These checks run in the middle of the even tick. With the zeros expected after it, they show
  // that input is cleared only once the menu has seen it.
  tickHooks.menuFrame = [] {
    menuFrames++;
    EXPECT_EQ(keyHit[30], 1) << "the even tick still sees the hit of the odd one";
    EXPECT_EQ(clickLatchLeft, 1);
    EXPECT_EQ(wheel, -120);
  };
  keyHit[30] = 1;
  clickLatchLeft = 1;
  wheel = -120;
  uint32_t done = ticksDone;
  simulationTick();
  EXPECT_EQ(tickNumber, 1u);
  EXPECT_EQ(keyHit[30], 1);
  EXPECT_EQ(clickLatchLeft, 1);
  EXPECT_EQ(wheel, -120);
  EXPECT_EQ(ticksDone, done);
  EXPECT_EQ(overlayBuilds, 0);
  EXPECT_EQ(menuFrames, 0);

  simulationTick();
  EXPECT_EQ(menuFrames, 1);
  EXPECT_EQ(keyHit[30], 0);
  EXPECT_EQ(clickLatchLeft, 0);
  EXPECT_EQ(wheel, 0);
  EXPECT_EQ(ticksDone, done + 1);
  EXPECT_EQ(overlayBuilds, 1);
  EXPECT_EQ(overlayPublishes, 1);
  EXPECT_EQ(cameraPublishes, 1) << "outside driving the tick publishes the camera";
  EXPECT_EQ(theWorld.stepsRun, 0);
}

TEST_F(Tick, StatusLines) {
  // An average of 8333 stays silent while 8334 prints the load, and the editor prints nothing even
  // at 9000. Test driving prints the long line at any of the listed averages, down to 1%. A
  // ticksDoneBefore of 61 or 60 changes only the indent of the overload line.
  struct row {
    int mode;
    bool testDrive;
    int version;
    float average;
    uint32_t ticksDoneBefore;
    const char* expected;
  } rows[] = {
      {UiMenu, false, 24, 0.0f, 0, "Physics ver: 24.\n"},
      {UiDriving, false, 24, 0.0f, 0, "Physics ver: 24.\n"},
      {UiDriving, false, 25, 8333.0f, 0, ""},
      {UiDriving, false, 25, 8334.0f, 0, "CPU: 100%"},
      {UiEditor, false, 25, 9000.0f, 0, ""},
      {UiDriving, true, 25, 8334.0f, 61,
       "CPU: 100% FPS: 0.00 objs:0 mem: 0%  255:  0:  7:  0:  0:  0:  0:  0\n    CPU overload !\n"},
      {UiDriving, true, 25, 8334.0f, 60,
       "CPU: 100% FPS: 0.00 objs:0 mem: 0%  255:  0:  7:  0:  0:  0:  0:  0\n  CPU overload !\n"},
      {UiDriving, true, 25, 100.0f, 0, "CPU: 1% FPS: 0.00 objs:0 mem: 0%  255:  0:  7:  0:  0:  0:  0:  0"},
  };
  // The log is not cleared between rows, so each exact match also relies on the tick calling
  // logReset before it writes.
  for (const row& r : rows) {
    uiMode = r.mode;
    testDriving = r.testDrive;
    theWorld.physicsVersion = r.version;
    tickTimeAverage = r.average;
    ticksDone = r.ticksDoneBefore;
    tickNumber = 1;  // even next: a full menu tick
    // The test-drive line shows the row the previous tick wrote (the input step comes after).
    theWorld.row[0] = 255;
    theWorld.row[2] = 7;
    simulationTick();
    EXPECT_EQ(statusLog, r.expected) << "mode " << r.mode << " average " << r.average;
  }
}

TEST_F(Tick, InputIsSampledBeforeTheStepAndRecordsThePreviousChecksum) {
  uiMode = UiDriving;
  std::vector<uint32_t> after;
  drivingKeyDown(DriveUp);
  for (int i = 0; i < 6; i++) {
    // Released before the fourth tick, so samples 0 to 2 hold 255 and samples 3 to 5 hold 0.
    if (i == 3) drivingKeyUp(DriveUp);
    simulationTick();
    after.push_back(theWorld.checksum);
  }
  ASSERT_EQ(currentRun.inputs.size(), 6);
  ASSERT_EQ(currentRun.checksums.size(), 6);
  ASSERT_EQ(currentRun.cameras.size(), 6);
  EXPECT_EQ(currentRun.checksums[0], 0u);
  // Each checksum is recorded before its tick's step, so entry i equals the state left by tick i -
  // 1; entry 0 is the fresh world's zero.
  for (int i = 1; i < 6; i++) EXPECT_EQ(currentRun.checksums[i], after[i - 1]) << i;
  EXPECT_EQ(currentRun.inputs[2].b[0], 255);
  EXPECT_EQ(currentRun.inputs[3].b[0], 0);
  EXPECT_EQ(theWorld.rowsSeen[0], 3 * 255) << "each step ran on the sample of its own tick";
  EXPECT_EQ(clearGrey, 255);
}

TEST_F(Tick, InitWorldBuildsVersion25AndLoadsTheBackup) {
  // Static, so the lambdas can use them without a capture.
  static int builtVersion, backups;
  tickWorld.buildBaseScene = [](int v) { builtVersion = v; };
  tickHooks.loadEditorBackup = [] {
    EXPECT_EQ(builtVersion, 25) << "the backup loads onto the base scene";
    backups++;
  };
  // Starts nonzero so that the reset by initWorld shows.
  ticksDone = 9;
  initWorld();
  EXPECT_EQ(builtVersion, 25);
  EXPECT_EQ(backups, 1);
  EXPECT_EQ(ticksDone, 0u);
  EXPECT_EQ(uiMode.load(), UiMenu);
}

}  // namespace
