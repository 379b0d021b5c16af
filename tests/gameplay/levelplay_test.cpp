// The sample levels driven to the judge's verdict through the real tick: a scripted good drive
// completes, a scripted crash fails with its message, and the recordings replay to the same
// verdict and checksums. Restore points and retries continue exactly as the first pass did.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gameplay/clock.h"
#include "gameplay/drivingcamera.h"
#include "gameplay/flycamera.h"
#include "gameplay/judge.h"
#include "gameplay/restorepoints.h"
#include "gameplay/runrecord.h"
#include "gameplay/runstart.h"
#include "gameplay/tick.h"
#include "levels/leveledits.h"
#include "levels/levelfile.h"
#include "levels/levels.h"
#include "levels/roads.h"
#include "levels/runscene.h"
#include "physics/scene.h"
#include "platform/locks.h"
#include "platform/media/input.h"
#include "vehicles/driving.h"

namespace {

struct shown {
  int tick;
  std::string text;
  int ticks;
};
std::vector<shown> messages;
int tickIndex;
std::vector<int> effects;

// Scripted driving keys: at tick `at` the bits go down (or up).
struct keyevent {
  int at;
  uint32_t bits;
  bool down;
};

// Full throttle to tick 400, then the brake held: the truck stops on the parking area ahead.
const std::vector<keyevent> goodDrive = {{100, DriveUp, true}, {400, DriveUp, false}, {400, DriveSpace, true}};


// A scripted input file of the sample levels: "<tick> drive <key> <down|up>" lines, '#' starts
// a comment.
std::vector<keyevent> readScript(const char* name) {
  std::vector<keyevent> script;
  std::string path = std::string(HB_SOURCE_DIR) + "/levels/" + name + ".input.txt";
  FILE* f = fopen(path.c_str(), "r");
  EXPECT_NE(f, nullptr) << path;
  if (!f) return script;
  static const char* keys[] = {"up", "space", "ctrl", "down", "left", "right", "f"};
  char line[256];
  while (fgets(line, sizeof line, f)) {
    char* hash = strchr(line, '#');
    if (hash) *hash = 0;
    int at;
    char what[32], key[32], dir[32];
    int n = sscanf(line, "%d %31s %31s %31s", &at, what, key, dir);
    if (n <= 0) continue;
    EXPECT_EQ(n, 4) << line;
    EXPECT_STREQ(what, "drive") << line;
    uint32_t bits = 0;
    for (int k = 0; k < 7; k++)
      if (!strcmp(key, keys[k])) bits = 1u << k;
    EXPECT_NE(bits, 0u) << line;
    script.push_back({at, bits, !strcmp(dir, "down")});
  }
  fclose(f);
  return script;
}

class LevelPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    createLocks();
    multiCore = false;
    useVirtualClock();
    messageQueueInit();
    windowActive.store(true);
    installRunHooks();
    installLevelEditHooks();
    installVehicleStep();
    installCameraHooks();
    tickHooks.showMessage = [](const char* t, int n) { messages.push_back({tickIndex, t, n}); };
    runHooks.playEffect = [](int id, float) { effects.push_back(id); };
    testDrive = 0;
    replayState = 0;
  }
  void TearDown() override { drivingKeyUp(0xFF); }

  // The level loaded and the truck placed by the game's run start (parking areas fitted).
  static void load(const char* name) {
    std::string path = std::string(HB_SOURCE_DIR) + "/levels/" + name + ".trk";
    Buffer bytes;
    ASSERT_GE(bytes.load(path.c_str()), 0) << path;
    ASSERT_TRUE(loadRunLevel(bytes.data.data(), bytes.size()));
    ASSERT_TRUE(placeRunVehicle(levelStart, nullptr, 0));
  }
  // Loads and starts a level as the level screen does, live or as a playback of `replay`.
  static void start(const char* name, const runrecord* replay = nullptr) {
    load(name);
    uiMode = UiMenu;
    if (replay) {
      replayState = 1;
      currentRun = *replay;
    } else {
      replayState = 0;
    }
    startLevel();
    messages.clear();
    effects.clear();
    tickIndex = 0;
  }
  // Runs ticks with the script; returns the checksum after each tick.
  static std::vector<uint32_t> run(int ticks, const std::vector<keyevent>& script, int from = 0) {
    std::vector<uint32_t> sums;
    for (int t = from; t < from + ticks; t++) {
      for (const keyevent& e : script)
        if (e.at == t) {
          if (e.down) drivingKeyDown(e.bits);
          else drivingKeyUp(e.bits);
        }
      tickIndex = t;
      simulationTick();
      sums.push_back(mainScene->stateChecksum);
    }
    drivingKeyUp(0xFF);
    pollDrivingKeyMask();
    return sums;
  }
  static int firstTickOf(const std::string& text) {
    for (const shown& m : messages)
      if (m.text == text) return m.tick;
    return -1;
  }
  static int countOf(const std::string& text) {
    int n = 0;
    for (const shown& m : messages) n += m.text == text;
    return n;
  }
};

TEST_F(LevelPlay, GoodDrivesCompleteAndReplayToTheSameVerdict) {
  // The road course is longer: the brake comes at tick 585.
  const std::vector<keyevent> overTheHump = {{100, DriveUp, true}, {585, DriveUp, false}, {585, DriveSpace, true}};
  // The boards level's own script stops on its fitted parking area.
  const std::vector<keyevent> besideTheBoards = readScript("boards");
  struct {
    const char* level;
    const std::vector<keyevent>& drive;
  } cases[] = {{"parking", goodDrive}, {"road", overTheHump}, {"boards", besideTheBoards}};
  for (const auto& c : cases) {
    const char* level = c.level;
    SCOPED_TRACE(level);
    start(level);
    std::vector<uint32_t> first = run(900, c.drive);
    ASSERT_EQ(mainScene->gameState, GameComplete);
    int done = mainScene->completionTick;
    EXPECT_EQ(currentRun.completionTick, done);
    // 61 counted ticks of "Stay there." end in the win effect.
    int stay = firstTickOf("Stay there.");
    ASSERT_GE(stay, 0);
    EXPECT_EQ(countOf("Stay there."), 61);
    EXPECT_EQ(effects, std::vector<int>{1});
    char complete[64];
    snprintf(complete, sizeof complete, "Mission complete ! Time: %3.2f sec", done / 120.0);
    EXPECT_GT(firstTickOf(complete), stay);
    runrecord recorded = currentRun;
    ASSERT_EQ((int)recorded.inputs.size(), 900);

    start(level, &recorded);
    std::vector<uint32_t> again = run(900, {});
    EXPECT_EQ(again, first);
    EXPECT_EQ(mainScene->gameState, GameComplete);
    EXPECT_EQ(mainScene->completionTick, done);
    EXPECT_EQ(countOf("Replay mismatch"), 0);
  }
}

TEST_F(LevelPlay, PlaybackRecordsNoTrail) {
  start("parking");
  run(300, goodDrive);
  int liveTrail = mainScene->trail.size();
  EXPECT_GT(liveTrail, 0) << "a trail point every 32 steps of the live run";
  runrecord recorded = currentRun;
  start("parking", &recorded);
  ASSERT_EQ(mainScene->trail.size(), 0);
  run(300, {});
  EXPECT_EQ(countOf("Replay mismatch"), 0);
  EXPECT_EQ(mainScene->trail.size(), 0);
  // Past the recording the playback ends and the run is live again.
  run(40, {}, 300);
  EXPECT_EQ(replayState, 0);
  EXPECT_EQ(mainScene->replaying, 0);
}

TEST_F(LevelPlay, CrashIntoTheBoardsFailsAndReplays) {
  std::vector<keyevent> crash = {{100, DriveUp | DriveRight, true}, {200, DriveRight, false},
                                 {400, DriveUp, false},            {400, DriveSpace, true}};
  start("boards");
  std::vector<uint32_t> first = run(600, crash);
  ASSERT_EQ(mainScene->gameState, GameFailedBoard);
  int failedAt = firstTickOf("Mission failed ! (PCB broken)");
  EXPECT_GT(failedAt, 100);
  EXPECT_EQ(firstTickOf("Tab = retry``````ESC = back to game menu"), failedAt);
  // Shown afresh every tick, for one tick each.
  EXPECT_EQ(countOf("Mission failed ! (PCB broken)"), 600 - failedAt);
  // Every board that shatters fails the mission again, each time with the failure sound.
  ASSERT_FALSE(effects.empty());
  for (int id : effects) EXPECT_EQ(id, 0);
  runrecord recorded = currentRun;
  start("boards", &recorded);
  EXPECT_EQ(run(600, {}), first);
  EXPECT_EQ(mainScene->gameState, GameFailedBoard);
}

TEST_F(LevelPlay, PinkLevelCompletesOnceEverythingPinkIsBroken) {
  start("pink");
  run(900, goodDrive);
  ASSERT_EQ(mainScene->gameState, GameComplete);
  EXPECT_EQ(lastJudgement.pink, 0);
  EXPECT_TRUE(lastJudgement.noLot);
  // Without a parking area, 181 "Looks good" ticks in a row complete the mission.
  int last = -1, streak = 0;
  for (const shown& m : messages)
    if (m.text == "Looks good" && m.tick <= mainScene->completionTick) {
      streak = m.tick == last + 1 ? streak + 1 : 1;
      last = m.tick;
    }
  EXPECT_EQ(streak, 181);
}

TEST_F(LevelPlay, BasketLevelCompletesOnceTheCrateRestsOnTheBasket) {
  auto crate = [] {
    for (int i = 0; i < mainScene->objectCount(); i++) {
      SceneObject& o = mainScene->objs[i];
      int m = o.isAlive() && o.parts.size() ? o.parts[0].material : -1;
      if (m == CodeGreenCargo || m == CodeGreenCargoDone) return &o;
    }
    return (SceneObject*)nullptr;
  };
  // The plain drive stops short: the crate rests on the ground, not delivered.
  start("basket");
  run(900, goodDrive);
  ASSERT_NE(crate(), nullptr);
  EXPECT_TRUE(crate()->isAsleep());
  EXPECT_EQ(crate()->parts[0].material, CodeGreenCargo);
  EXPECT_EQ(mainScene->gameState, GameRunning);
  EXPECT_EQ(lastJudgement.badSpots, 1);
  EXPECT_TRUE(lastJudgement.greenProblem);

  // The scripted drive pushes it onto the basket, where it stays once asleep.
  std::vector<keyevent> script = readScript("basket");
  ASSERT_FALSE(script.empty());
  start("basket");
  std::vector<uint32_t> first = run(1000, script);
  ASSERT_EQ(mainScene->gameState, GameComplete);
  int done = mainScene->completionTick;
  EXPECT_TRUE(crate()->isAsleep());
  EXPECT_EQ(crate()->parts[0].material, CodeGreenCargoDone);
  EXPECT_EQ(lastJudgement.spots, 1);
  EXPECT_EQ(lastJudgement.badSpots, 0);
  EXPECT_EQ(effects, std::vector<int>{1});
  // No parking area: 181 "Looks good" ticks in a row end in the completion.
  int last = -1, streak = 0;
  for (const shown& m : messages)
    if (m.text == "Looks good" && m.tick <= done) {
      streak = m.tick == last + 1 ? streak + 1 : 1;
      last = m.tick;
    }
  EXPECT_EQ(streak, 181);

  runrecord recorded = currentRun;
  start("basket", &recorded);
  EXPECT_EQ(run(1000, {}), first);
  EXPECT_EQ(mainScene->gameState, GameComplete);
  EXPECT_EQ(mainScene->completionTick, done);
  EXPECT_EQ(countOf("Replay mismatch"), 0);
}

// Keys by the step about to run, so that a run restored to an earlier step is driven again
// exactly as it was the first time.
void keysForStep(int step) {
  uint32_t want = (step >= 100 && step < 400 ? (uint32_t)DriveUp : 0u) | (step >= 400 ? (uint32_t)DriveSpace : 0u);
  drivingKeyUp(~want & 0x7F);
  if (want) drivingKeyDown(want);
}

std::vector<uint32_t> runBySteps(int ticks, int backspaceAt = -1) {
  std::vector<uint32_t> sums;
  for (int t = 0; t < ticks; t++) {
    keysForStep(mainScene->stepCounter);
    if (t == backspaceAt) keyHit[14] = 1;
    simulationTick();
    sums.push_back(mainScene->stateChecksum);
  }
  return sums;
}

TEST_F(LevelPlay, BackspaceRestoresTwoPointsBackAndTheRunGoesOnAsBefore) {
  start("parking");
  runBySteps(900);
  runrecord first = currentRun;
  ASSERT_EQ((int)first.checksums.size(), 900);

  start("parking");
  runBySteps(721);
  ASSERT_EQ(mainScene->stepCounter, 721);
  runBySteps(1, 0);
  // The brake held at step 721 counts as pressed until the next poll; the driver lets go of
  // it before the run goes on.
  drivingKeyUp(DriveSpace);
  pollDrivingKeyMask();
  EXPECT_EQ(mainScene->stepCounter, 360);
  // Set to 120 by the restore; the rest of this tick is the first frozen one.
  EXPECT_EQ(pauseTicks, 119);
  EXPECT_EQ((int)currentRun.inputs.size(), 360);
  EXPECT_EQ((int)currentRun.checksums.size(), 360);
  EXPECT_EQ((int)currentRun.cameras.size(), 360);
  // 119 frozen ticks in all, one of which steps; then the run continues.
  runBySteps(118);
  EXPECT_EQ(mainScene->stepCounter, 361);
  EXPECT_EQ(pauseTicks, 1);
  runBySteps(1);
  EXPECT_EQ(mainScene->stepCounter, 361);
  EXPECT_EQ(pauseTicks, 0);
  runBySteps(539);
  ASSERT_EQ(mainScene->stepCounter, 900);
  EXPECT_EQ(currentRun.checksums.size(), first.checksums.size());
  for (int i = 0; i < (int)first.checksums.size(); i++) ASSERT_EQ(currentRun.checksums[i], first.checksums[i]) << i;
  EXPECT_EQ(mainScene->gameState, GameComplete);
  EXPECT_EQ(currentRun.completionTick, first.completionTick);
  // The camera samples were cut and recorded again as well.
  EXPECT_EQ(currentRun.cameras.size(), first.cameras.size());
}

TEST_F(LevelPlay, RestorePointTimeline) {
  start("parking");
  runBySteps(720);
  messages.clear();
  runBySteps(1, 0);
  EXPECT_EQ(mainScene->stepCounter, 721);
  ASSERT_EQ(messages.size() > 0, true);
  EXPECT_EQ(firstTickOf("restore point not yet reached"), 0);
  EXPECT_EQ(messages[0].ticks, 360);
  EXPECT_EQ(pauseTicks, 0);

  // The plain drive leaves the basket level unfinished, so it drives on as long as asked.
  start("basket");
  runBySteps(2000);
  runBySteps(1, 0);
  EXPECT_EQ(mainScene->stepCounter, 1440);
  runBySteps(1, 0);
  EXPECT_EQ(mainScene->stepCounter, 1080);
  EXPECT_EQ((int)currentRun.checksums.size(), 1080);

  // Playing back: the playback goes on from the restored step, without a freeze or a cut.
  runrecord recorded;
  start("parking");
  runBySteps(900);
  recorded = currentRun;
  start("parking", &recorded);
  run(800, {});
  keyHit[14] = 1;
  simulationTick();
  EXPECT_EQ(mainScene->stepCounter, 361);
  EXPECT_EQ(pauseTicks, 0);
  EXPECT_EQ(currentRun.playIndex, 361);
  EXPECT_EQ((int)currentRun.inputs.size(), 900);
  run(539, {});
  EXPECT_EQ(mainScene->stepCounter, 900);
  EXPECT_EQ(countOf("Replay mismatch"), 0);
}

TEST_F(LevelPlay, RingFromAnEarlierRunIsNotUsed) {
  start("basket");
  runBySteps(2000);
  // A new run whose ring still holds the last run's points.
  start("parking");
  runBySteps(800);
  runBySteps(1, 0);
  // Slot two back is the current run's 360 (points 0, 360, 720 were taken).
  EXPECT_EQ(mainScene->stepCounter, 360);
  // Far older slots of the earlier run are refused.
  start("parking");
  runBySteps(721);
  restoreSlot = (restoreSlot + 2) % RESTORESLOTS; // two back now names an old run's slot
  messages.clear();
  runBySteps(1, 0);
  EXPECT_EQ(mainScene->stepCounter, 722);
  EXPECT_EQ(firstTickOf("No more restore points available"), 0);
}

struct TempDir {
  std::string path, old;
  TempDir() {
    char t[] = "/tmp/hb-levelplay-XXXXXX";
    path = mkdtemp(t);
    char cwd[4096];
    old = getcwd(cwd, sizeof cwd);
    EXPECT_EQ(chdir(path.c_str()), 0);
  }
  ~TempDir() {
    EXPECT_EQ(chdir(old.c_str()), 0);
    EXPECT_EQ(system(("rm -rf '" + path + "'").c_str()), 0);
  }
};

// The editor's "Play!": backup, publish, load the published log, start from the editor.
void startTestDrive(const char* name) {
  std::string path = std::string(HB_SOURCE_DIR) + "/levels/" + name + ".trk";
  ASSERT_TRUE(loadLevelFile(path.c_str()));
  saveEditorBackup();
  ASSERT_TRUE(loadPublishedLevel());
  ASSERT_TRUE(placeRunVehicle(levelStart, nullptr, 0));
  uiMode = UiEditor;
  testDrive = 1;
  replayState = 0;
  startLevel();
}

TEST_F(LevelPlay, TestDriveTabRetriesFromStepOneAndEscapeGoesBackToTheEditor) {
  TempDir dir;
  startTestDrive("parking");
  EXPECT_EQ(currentRun.resultPending, 0);
  EXPECT_EQ(currentRun.replayable, 0);
  runBySteps(500);
  std::vector<uint32_t> first(currentRun.checksums.data(), currentRun.checksums.data() + 500);
  keyHit[15] = 1;
  runBySteps(1);
  EXPECT_EQ(mainScene->stepCounter, 1);
  EXPECT_EQ(pauseTicks, 2);
  EXPECT_EQ((int)currentRun.checksums.size(), 1);
  runBySteps(2);
  EXPECT_EQ(mainScene->stepCounter, 1);
  runBySteps(499);
  ASSERT_EQ(mainScene->stepCounter, 500);
  for (int i = 0; i < 500; i++) ASSERT_EQ(currentRun.checksums[i], first[i]) << i;

  std::vector<uint8_t> log(editorOps.data.data(), editorOps.data.data() + editorOps.size());
  keyHit[1] = 1;
  runBySteps(1);
  EXPECT_EQ(uiMode, UiEditor);
  EXPECT_EQ(testDrive, 0);
  EXPECT_EQ(std::vector<uint8_t>(editorOps.data.data(), editorOps.data.data() + editorOps.size()), log);
}

TEST_F(LevelPlay, TabWhilePlayingBackGoesToTheMenuAndLiveTabRestarts) {
  start("parking");
  std::vector<uint32_t> first = runBySteps(300);
  runrecord recorded = currentRun;
  keyHit[15] = 1;
  runBySteps(1);
  // A local level starts again from its first step, on the same fitted parking area.
  EXPECT_EQ(uiMode, UiDriving);
  EXPECT_EQ(mainScene->stepCounter, 0);
  EXPECT_EQ((int)currentRun.inputs.size(), 0);
  EXPECT_EQ(runBySteps(300), first);

  start("parking", &recorded);
  run(50, {});
  keyHit[15] = 1;
  run(1, {});
  EXPECT_EQ(uiMode, UiMenu);
}

TEST_F(LevelPlay, ReplayWithAnotherCompletionTickIsReportedOnce) {
  static int reports;
  static std::string report;
  runHooks.sendTextReport = [](const char* t) {
    reports++;
    report = t;
  };
  start("parking");
  run(700, goodDrive);
  ASSERT_EQ(mainScene->gameState, GameComplete);
  runrecord recorded = currentRun;
  int done = recorded.completionTick;
  recorded.completionTick = done + 12;
  start("parking", &recorded);
  run(700, {});
  EXPECT_EQ(reports, 1);
  char expect[160];
  snprintf(expect, sizeof expect, "Cheating detected: level: -1, veh: 0 mytime: %g recordtime: %g", (done + 12) / 120.0,
           done / 120.0);
  EXPECT_EQ(report, expect);
  EXPECT_EQ(countOf(expect), 1);
  // Shown without a duration of its own: for the one tick the message slots give it.
  for (const shown& m : messages)
    if (m.text == expect) {
      EXPECT_EQ(m.ticks, 0);
    }
}


}  // namespace
