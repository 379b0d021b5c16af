// A recorded run on a real physics scene replays with every checksum equal; an altered
// recording reports its first mismatching step.
#include "gameplay/clock.h"
#include "gameplay/runrecord.h"
#include "gameplay/tick.h"
#include "physics/scene.h"
#include "platform/locks.h"
#include "platform/media/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records 1500 ticks of scripted driving in a scene of moving boxes, then builds the same scene
// again and plays the recording back through simulationTick. The recording is made in SetUp, so
// each test begins with a full currentRun and calls replay() to rewind it. Hooks report what
// happens into the variables here, with mismatchAt taking the play index at which a mismatch
// message was shown.
std::vector<int> mismatchAt;
int reports, escapes;

SceneObject* addBox(Scene& s, vec3 p, vec3 h, bool isStatic, vec3 v = vec3(0, 0, 0)) {
  SceneObject* o = s.addObject();
  frame at;
  at.setIdentity();
  pmesh& part = o->parts.push_back();
  part.makeBox(h.x, h.y, h.z, at);
  part.finalize();
  o->frame.position = p;
  o->finalize(nullptr, isStatic, true);
  o->velocity = v;
  return o;
}

// A floor and a few boxes that fall, collide, slide and settle over the run.
void buildScene() {
  // Playback has to begin from the state the recording began from, so the old scene is dropped
  // rather than reused.
  delete mainScene;
  mainScene = new Scene();
  Scene& s = *mainScene;
  addBox(s, vec3(0, -0.5f, 0), vec3(20, 0.5f, 20), true);
  addBox(s, vec3(0, 0.6f, 0), vec3(0.5f, 0.5f, 0.5f), false);
  addBox(s, vec3(0.3f, 2.0f, 0.1f), vec3(0.4f, 0.3f, 0.6f), false);
  addBox(s, vec3(-3, 0.35f, 1), vec3(0.3f, 0.3f, 0.3f), false, vec3(0.04f, 0, 0));
  addBox(s, vec3(2, 4, -1), vec3(0.2f, 0.8f, 0.2f), false, vec3(-0.01f, 0, 0.005f));
  s.rebuildPairSchedule();
}

class LiveRun : public ::testing::Test {
 protected:
  void SetUp() override {
    createLocks();
    multiCore = false;
    useVirtualClock();
    messageQueueInit();
    tickHooks.showMessage = [](const char* t, int) {
      if (std::string(t) == "Replay mismatch") mismatchAt.push_back(currentRun.playIndex);
    };
    // Returning true tells the run that the report went out, which keeps the hook from being
    // called again for it.
    reportMismatchHook = [](runrecord*) {
      reports++;
      return true;
    };
    tickHooks.judgeMission = [] {
      if (keyHit[1]) {
        escapes++;
        uiMode = UiMenu;
      }
    };
    buildScene();
    currentRun.reset(-1, 0);
    replayState = 0;
    uiMode = UiDriving;
    // A scripted driver: the keys reach the scene's input row every tick.
    for (int t = 0; t < 1500; t++) {
      // The keys are down for ticks 0 to 89 of every 200 and up for the rest, so tick 50 below
      // finds byte 0 at 255.
      if (t % 200 == 0) drivingKeyDown(DriveUp | DriveLeft);
      if (t % 200 == 90) drivingKeyUp(DriveUp | DriveLeft);
      simulationTick();
      if (t == 50) {
        EXPECT_EQ(mainScene->inputRows[0][0], 255);
      }
    }
    // Lets go of the keys and polls the mask outside a tick, so no held key reaches the playback.
    drivingKeyUp(0xFF);
    pollDrivingKeyMask();
  }
  // Only the scene and the play index go back to the start; the recorded inputs and checksums stay
  // in currentRun.
  void replay() {
    buildScene();
    uiMode = UiDriving;
    replayState = 1;
    currentRun.playIndex = 0;
    mismatchAt.clear();
  }
};

TEST_F(LiveRun, RecordedRunReplaysWithEveryChecksumEqual) {
  ASSERT_EQ(currentRun.checksums.size(), 1500);
  // The checksums follow a moving scene: they change along the run.
  int changes = 0;
  // A checksum that never changed would make the equality below hold for nothing.
  for (int i = 1; i < 1500; i++) changes += currentRun.checksums[i] != currentRun.checksums[i - 1];
  EXPECT_GT(changes, 100);

  replay();
  std::vector<uint32_t> seen;
  for (int i = 0; i < 1500; i++) {
    // Read before the tick, because entry i of the recording describes the state before step i.
    seen.push_back(mainScene->stateChecksum);
    simulationTick();
  }
  for (int i = 0; i < 1500; i++) ASSERT_EQ(seen[i], currentRun.checksums[i]) << "step " << i;
  EXPECT_TRUE(mismatchAt.empty());
  EXPECT_TRUE(checksumMatch);
  // Tick 1501 finds no sample at index 1500.
  simulationTick();
  EXPECT_EQ(escapes, 1) << "the end of the recording acts as Escape";
  EXPECT_EQ(uiMode.load(), UiMenu);
}

TEST_F(LiveRun, AlteredRecordingReportsTheFirstMismatchingStep) {
  // Only the stored checksum is altered, not the input, so the scene stays in step and the entries
  // after it match again.
  currentRun.checksums[900] ^= 1;
  currentRun.checksums[1200] ^= 1;
  currentRun.mismatchReport = 1;
  replay();
  for (int i = 0; i < 1500; i++) simulationTick();
  ASSERT_FALSE(mismatchAt.empty());
  EXPECT_EQ(mismatchAt.front(), 900);
  EXPECT_EQ(mismatchAt.size(), 2u) << "each bad step shows once; the next stored checksum clears it";
  EXPECT_EQ(reports, 1) << "reported once per run";
}

}  // namespace
