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
#include "serverlevel.h"

namespace {

int liveObjects() {
  int n = 0;
  for (int i = 0; i < mainScene->objectCount(); i++) n += mainScene->objs[i].isAlive();
  return n;
}

TEST(OnlineRetry, TabReloadsTheServerLevelUnderItsOwnId) {
  headlessInstall(true);
  installGameHooks();
  initWorld();
  const int32_t Level = 4321;
  chooseServerLevel(Level, publishedSample("mechanism"));
  loadSelectedOnlineLevel();
  ASSERT_EQ(uiMode, UiDriving);
  const int objects = liveObjects();
  for (int t = 0; t < 50; t++) simulationTick();
  ASSERT_EQ(mainScene->stepCounter, 50);

  // The editor's published log is another level now.
  publishedSample("pink");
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
