// The tick's view of the live scene, mainScene. Everything reads as "no scene" while mainScene
// is null (before the base scene is built, or in hosts that run without one).
#include "gameplay/tick.h"
#include "physics/scene.h"

namespace {

bool liveExists() { return mainScene != nullptr; }
int liveStepCounter() { return mainScene ? mainScene->stepCounter : 0; }
uint32_t liveChecksum() { return mainScene ? mainScene->stateChecksum : 0; }
uint8_t* liveInputRow() { return mainScene ? mainScene->inputRows[0] : nullptr; }
int liveGameState() { return mainScene ? mainScene->gameState : 0; }
int liveMissionCounter() { return mainScene ? mainScene->missionCounter : 0; }
void liveStep() {
  if (mainScene) mainScene->step();
}
void liveClearSoundLevels() {
  if (!mainScene) return;
  mainScene->soundLevels[0] = 0.0f;
  mainScene->soundLevels[1] = 0.0f;
}
int livePhysicsVersion() { return physicsVersion; }
int liveObjectCount() {
  if (!mainScene) return 0;
  int n = 0;
  for (int i = 0; i < mainScene->objectCount(); i++) n += mainScene->object(i).isAlive();
  return n;
}
void liveSetReplaying(bool on) {
  if (mainScene) mainScene->replaying = on;
}
void liveFreeScene() {
  delete mainScene;
  mainScene = nullptr;
}

}  // namespace

// The base-scene builder belongs to the level code, which installs it.
tickworld tickWorld = {liveExists,         liveStepCounter, liveChecksum, liveInputRow,
                       liveGameState,      liveMissionCounter, liveStep,  liveClearSoundLevels,
                       livePhysicsVersion, liveObjectCount, nullptr,      liveFreeScene,
                       liveSetReplaying};
