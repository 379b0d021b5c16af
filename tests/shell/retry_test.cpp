// Tab outside a test drive, with the game's hooks: a server level is loaded again through the
// online loader and restarted under its own id, whatever the editor published meanwhile.
#include <gtest/gtest.h>

#include <string>

#include "gameplay/judge.h"
#include "gameplay/runrecord.h"
#include "gameplay/runstart.h"
#include "gameplay/tick.h"
#include "levels/levelfile.h"
#include "levels/levels.h"
#include "online/levelinfo.h"
#include "online/protocol/protocol.h"
#include "online/scenecache.h"
#include "physics/scene.h"
#include "platform/media/input.h"
#include "shell/gamehooks.h"
#include "shell/headless.h"

namespace {

// A sample level's published log.
std::vector<uint8_t> published(const char* name) {
  std::string path = std::string(HB_SOURCE_DIR) + "/levels/" + name + ".trk";
  EXPECT_TRUE(loadLevelFile(path.c_str())) << path;
  EXPECT_TRUE(serializeLevel());
  return std::vector<uint8_t>(levelOps.data.data(), levelOps.data.data() + levelOps.size());
}

int liveObjects() {
  int n = 0;
  for (int i = 0; i < mainScene->objectCount(); i++) n += mainScene->objs[i].isAlive();
  return n;
}

TEST(OnlineRetry, TabReloadsTheServerLevelUnderItsOwnId) {
  headlessInstall(true);
  installGameHooks();
  initWorld();
  levelMapClear();
  freeSceneCache();
  const int32_t Level = 4321;
  std::vector<uint8_t> ops = published("mechanism");
  levelinfo& info = levelMapGet(Level);
  info.ops.resize(ops.size() + 4);
  writeU32(info.ops.data(), (uint32_t)ops.size());
  memcpy(info.ops.data() + 4, ops.data(), ops.size());
  info.start = levelStart;

  currentLevelId = Level;
  selectedVehicle = 0;
  hardMode = 0;
  replayState = 0;
  testDrive = 0;
  uiMode = UiMenu;
  loadSelectedOnlineLevel();
  ASSERT_EQ(uiMode, UiDriving);
  const int objects = liveObjects();
  for (int t = 0; t < 50; t++) simulationTick();
  ASSERT_EQ(mainScene->stepCounter, 50);

  // The editor's published log is another level now.
  published("pink");
  keyHit[15] = 1;  // Tab
  simulationTick();
  EXPECT_EQ(uiMode, UiDriving);
  EXPECT_EQ(currentRun.levelId, Level);
  EXPECT_EQ(liveObjects(), objects);
  EXPECT_LT(mainScene->stepCounter, 5) << "started again";
  EXPECT_NE(mainScene->premiumMode, 0) << "the mechanism level, not the editor's";
  freeSceneCache();
  levelMapClear();
}

}  // namespace
