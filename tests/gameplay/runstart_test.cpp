// Starting a run: what a test drive and a level-screen start leave in the recording, a replay
// start that keeps its samples, the preparation of the scene, and a start without backlog.
#include <gtest/gtest.h>

#include "gameplay/clock.h"
#include "gameplay/drivingcamera.h"
#include "gameplay/flycamera.h"
#include "gameplay/runrecord.h"
#include "gameplay/runstart.h"
#include "gameplay/tick.h"
#include "levels/leveledits.h"
#include "levels/levelfile.h"
#include "levels/levels.h"
#include "physics/scene.h"
#include "platform/locks.h"
#include "render/overlay.h"

namespace {

class RunStart : public ::testing::Test {
 protected:
  void SetUp() override {
    createLocks();
    multiCore = false;
    useVirtualClock();
    installLevelEditHooks();
    loadLevelOps(emptyLevel, 12, 0);
    replayState = 0;
    testDrive = 0;
    hardMode = 0;
    currentLevelId = 42;
    selectedVehicle = 0;
  }
};

TEST_F(RunStart, TestDrivesAreNeitherUploadedNorReplayable) {
  struct {
    int mode;
    int32_t flags;
  } cases[] = {{UiEditor, 0}, {UiMenu, 1}};
  for (auto c : cases) {
    SetUp();
    uiMode = c.mode;
    hardMode = 1;
    startLevel();
    EXPECT_EQ(uiMode, UiDriving);
    EXPECT_EQ(currentRun.resultPending, c.flags);
    EXPECT_EQ(currentRun.replayable, c.flags);
    EXPECT_EQ(currentRun.levelId, 42);
    EXPECT_EQ(currentRun.difficulty, 1);
    EXPECT_EQ(physicsVersion, 25);
  }
}

TEST_F(RunStart, ReplayKeepsItsSamples) {
  currentRun.reset(7, 3);
  for (int i = 0; i < 5; i++) currentRun.inputs.push_back(InputSample{{255, 0, 0, 0, 0, 0, 0, 0}});
  currentRun.playIndex = 4;
  currentRun.difficulty = 1;
  replayState = 1;
  uiMode = UiMenu;
  startLevel();
  EXPECT_EQ(currentRun.playIndex, 0);
  EXPECT_EQ((int)currentRun.inputs.size(), 5);
  EXPECT_EQ(currentRun.levelId, 7);
  EXPECT_EQ(currentRun.vehicle, 3);
  replayState = 0;
}

TEST_F(RunStart, TemplatesGoAndDefaultCargoComes) {
  int templ = -1;
  for (int i = 0; i < mainScene->objectCount(); i++)
    if (mainScene->objs[i].isAlive() && !mainScene->objs[i].joints) templ = i;
  ASSERT_GE(templ, 0);
  mainScene->objs[templ].drawFlag = 1;
  pauseTicks = 50;
  uiMode = UiMenu;
  startLevel();
  EXPECT_FALSE(mainScene->objs[templ].isAlive());
  int cargo = 0;
  for (int i = 0; i < mainScene->objectCount(); i++) cargo += mainScene->objs[i].isAlive() && mainScene->objs[i].isCargo();
  EXPECT_GT(cargo, 0);
  // A freeze left from the last run does not carry over.
  EXPECT_EQ(pauseTicks, 0);
}

TEST_F(RunStart, ASlowLoadLeavesNoBacklog) {
  // Five seconds pass inside the start (the camera reset stands in for a slow load).
  runHooks.resetDrivingCamera = [](float) { advanceVirtualTicks(600); };
  int before = tickNow();
  uiMode = UiMenu;
  startLevel();
  EXPECT_EQ(tickNow(), before + 600);
  EXPECT_EQ(simTick, tickNow());
  runHooks.resetDrivingCamera = nullptr;
}

TEST_F(RunStart, HardModeStartsInTheLastSeatView) {
  installCameraHooks();
  struct {
    int hard, view;
  } cases[] = {{1, 5}, {0, 0}};
  for (auto c : cases) {
    hardMode = c.hard;
    uiMode = UiMenu;
    startLevel();
    EXPECT_EQ(drivingCamera.view, c.view) << c.hard;
  }
  hardMode = 0;
}

// The level screen's links and the editor's Play! start the run half-way through building their
// page; the loader's page and a retry's leftovers go too. The driving view shows no page text.
void writePage(const char* text) {
  pageText.putString(text);
  sideText.putString(text);
}

TEST_F(RunStart, ARunStartsWithBothPageTextsEmpty) {
  struct {
    const char* what;
    int mode;
  } cases[] = {{"level screen", UiMenu}, {"editor", UiEditor}, {"outside a page", UiDriving}};
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    pageText.clear();
    sideText.clear();
    uiMode = c.mode;
    tickHooks.menuFrame = tickHooks.editorFrame = [] {
      writePage("Haulbeck online highscores for\n[easy]");
      startLevel();
      writePage("the score table, the preview, Choose car:");
    };
    tickNumber = 1;  // the next menu tick is a full one
    if (c.mode == UiDriving) {
      writePage("Loading....");
      startLevel();
    } else {
      simulationTick();
    }
    EXPECT_EQ(uiMode, UiDriving);
    EXPECT_EQ(pageText.length, 0);
    EXPECT_EQ(sideText.length, 0);
    simulationTick();
    EXPECT_EQ(pageText.length, 0);
  }
  tickHooks.menuFrame = tickHooks.editorFrame = nullptr;
}

TEST_F(RunStart, CameraResetGetsTheOutsideViewAngle) {
  static float angle = -1;
  runHooks.resetDrivingCamera = [](float a) { angle = a; };
  uiMode = UiMenu;
  startLevel();
  EXPECT_EQ(angle, mainScene->cars[0].cardesc.outsideView.x);
  runHooks.resetDrivingCamera = nullptr;
}

}  // namespace
