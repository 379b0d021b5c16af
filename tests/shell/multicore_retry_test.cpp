// Runs of a server level on several cores, with the game's hooks, the real renderer on a headless
// context owned by the main thread and the simulation on its own thread: Tab reloads the level
// through the online loader on the simulation thread and the run goes on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gameplay/clock.h"
#include "gameplay/restorepoints.h"
#include "gameplay/runrecord.h"
#include "gameplay/runstart.h"
#include "gameplay/tick.h"
#include "levels/levelfile.h"
#include "levels/levels.h"
#include "online/levelinfo.h"
#include "online/protocol/protocol.h"
#include "online/scenecache.h"
#include "physics/scene.h"
#include "platform/locks.h"
#include "platform/media/egl.h"
#include "platform/media/input.h"
#include "platform/threads.h"
#include "render/device.h"
#include "render/overlay.h"
#include "render/renderframe.h"
#include "render/sceneslots.h"
#include "shell/gamehooks.h"
#include "shell/headless.h"
#include "shell/loops.h"
#include "serverlevel.h"

namespace {

std::atomic<bool> stopSim{false}, simStopped{false};
std::atomic<int> mainFrames{0};

void simBody(void*) {
  simLock.enter();
  simTick = tickNow();
  simLock.leave();
  while (!stopSim.load()) simulationThreadPass();
  simStopped.store(true);
}

int steps() {
  simLock.enter();
  int n = mainScene ? mainScene->stepCounter : 0;
  simLock.leave();
  return n;
}

// Draws on the main thread until the condition holds or the time is up.
template <class F>
bool drawUntil(F done, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    drawLoopPass();
  }
  return done();
}

TEST(MultiCoreRetry, TabReloadsOnTheSimulationThreadAndTheRunGoesOn) {
  if (!eglCreateHeadlessContext()) GTEST_SKIP() << eglContextError();
  headlessInstall(false);
  installGameHooks();
  initWorld();
  multiCore = true;
  // The real renderer, as the game's window draws it.
  char here[2048];
  ASSERT_TRUE(getcwd(here, sizeof here));
  ASSERT_EQ(chdir(HB_ASSET_DIR), 0);
  detailLevel = 1;
  noShaders = false;
  clientWidth = screenWidth = 320;
  clientHeight = screenHeight = 240;
  windowedMode = true;
  initDirect3D();
  installRenderSinks();
  ASSERT_EQ(chdir(here), 0);
  // Every frame the renderer draws goes through here, on the main thread.
  shellHooks.drawFrame = [](bool wait) {
    if (isMainThread()) mainFrames.fetch_add(1);
    renderFrame(wait);
  };


  const int32_t Level = 4321;
  chooseServerLevel(Level, publishedSample("road"));
  simLock.enter();
  loadSelectedOnlineLevel();
  simLock.leave();
  ASSERT_EQ(uiMode, UiDriving);
  // From here on every frame comes from the draw loop.
  const int framesBefore = frameCounter;
  mainFrames = 0;
  ASSERT_TRUE(startThread(simBody, nullptr));
  ASSERT_TRUE(drawUntil([] { return steps() >= 60; }, 20)) << steps();

  // The level's information came again meanwhile: the scene is built anew, with its loading bar.
  simLock.enter();
  levelMapGet(Level).sceneSlot = 0;
  int generation = runGeneration;
  keyHit[15] = 1;  // Tab
  simLock.leave();
  EXPECT_TRUE(drawUntil([&] {
    simLock.enter();
    bool again = runGeneration != generation;
    simLock.leave();
    return again && steps() >= 100;
  }, 20)) << "the run did not start again: " << steps();
  EXPECT_EQ(currentRun.levelId, Level);
  EXPECT_EQ(pageText.length, 0) << "the loading page stays over the run";

  stopSim.store(true);
  while (!simStopped.load()) drawLoopPass();
  // The loader's progress frames were drawn by the draw loop, none by the simulation thread,
  // which has no graphics context.
  EXPECT_EQ(frameCounter - framesBefore, mainFrames.load()) << "frames drawn off the graphics thread";
  freeSceneCache();
  levelMapClear();
}

}  // namespace
