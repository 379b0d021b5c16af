#include "gameplay/runstart.h"

#include "gameplay/clock.h"
#include "gameplay/judge.h"
#include "gameplay/restorepoints.h"
#include "gameplay/runrecord.h"
#include "gameplay/sceneexport.h"
#include "gameplay/tick.h"
#include "levels/levelfile.h"
#include "levels/levels.h"
#include "levels/roads.h"
#include "levels/runscene.h"
#include "physics/host.h"
#include "physics/scene.h"
#include "platform/locks.h"
#include "platform/threads.h"
#include "render/debugdraw.h"
#include "render/overlay.h"
#include "render/renderframe.h"
#include "render/statuslog.h"

int32_t currentLevelId = -1;
int32_t selectedVehicle;
int32_t testDrive;
runhooks runHooks;

void startLevel() {
  physicsVersion = 25;
  debugReset();
  setFpuDoublePrecision();
  if (replayState == 0) {
    currentRun.reset(currentLevelId, selectedVehicle);
    currentRun.difficulty = hardMode;
  } else {
    currentRun.playIndex = 0;
  }
  Scene* s = mainScene;
  if (runHooks.resetDrivingCamera) runHooks.resetDrivingCamera(s && hasRunVehicle(*s) ? s->cars[0].cardesc.outsideView.x : 0.0f);
  if (uiMode == UiEditor) {
    currentRun.resultPending = 0;
    currentRun.replayable = 0;
  }
  if (s) {
    prepareRunScene(*s);
    // The trail is the live run's; a playback leaves it alone.
    s->replaying = replayState != 0;
  }
  // Whatever page started the run, its text goes: the driving view shows none.
  pageText.clear();
  sideText.clear();
  resetSimClock();
  if (!testDrive) debugReset();
  if (runHooks.selectEngineSound) runHooks.selectEngineSound(s && s->cars.size() > 0 && s->cars[0].noCargo);
  // A freeze left over from the last run would hold the new one still and skip its first
  // restore point.
  pauseTicks = 0;
  runGeneration++;
  uiMode = UiDriving;
  setSimOnThread(true);
  if (runHooks.stopMusic) runHooks.stopMusic();
}

void enterEditor() {
  ed_selectedObjIndex = 0;
  ed_selectedDot = 0;
  selectedVehicle = 0;
  levelVersion = 25;
  setSimOnThread(false);
  lockWorld();
  if (testDrive && currentRun.completionTick != 0 && replayState == 0 && runHooks.fitOverviewCamera)
    runHooks.fitOverviewCamera();
  loadEditorBackupLevel();
  clearGrey = 255;
  logReset();
  pageText.length = 0;
  testDrive = 0;
  if (runHooks.silenceEngine) runHooks.silenceEngine();
  uiMode = UiEditor;
  Buffer log;
  log.assign(editorOps.data.data(), editorOps.size());
  loadLevelOps(log, opCount);
  loadingProgress = 0.0f;
  unlockWorld();
}

void loadEditorBackup() {
  if (uiMode != UiEditor) return;
  levelVersion = 25;
  loadEditorBackupLevel();
}

void restartLocalLevel() {
  Buffer log;
  log.assign(levelOps.data.data(), levelOps.size());
  Buffer keep;
  keep.assign(editorOps.data.data(), editorOps.size());
  loadLevelOps(log, 0);
  // The published log is what is driven; the editor's log stays the editor's.
  editorOps.assign(keep.data.data(), keep.size());
  finishLevelLoad();
  // The built-in truck, the parking areas fitted to it as at the run's first start.
  placeRunVehicle(levelStart, nullptr, 0);
  startLevel();
}

bool startLevelBytes(const uint8_t* level, int size, const uint8_t* vehicle, int vehicleBytes, bool asTestDrive) {
  if (!loadRunLevel(level, size) || !mainScene || !hasRunVehicle(*mainScene)) return false;
  placeRunVehicle(levelStart, vehicle, vehicleBytes);
  if (asTestDrive) {
    hardMode = 0;
    currentLevelId = -1;
    testDrive = 1;
    uiMode = UiEditor;
  } else {
    testDrive = 0;
    uiMode = UiMenu;
  }
  int version = currentRun.version;
  startLevel();
  if (replayState != 0) usePlaybackVersion(version);
  return true;
}

void usePlaybackVersion(int version) {
  physicsVersion = version;
  if (!mainScene) return;
  mainScene->physicsVersion = version;
  mainScene->recomputeWheelInertias();
}

namespace {

// The loading bar moves on and a frame shows it, only while a bar is showing. Only the main
// thread owns the graphics context; off it (the online loader on the simulation thread after
// Tab) the draw loop draws the bar, let in for one frame.
void loadingStep(float share) {
  if (loadingProgress == 0.0f) return;
  loadingProgress += share;
  if (isMainThread()) renderFrame(false);
  else yieldWorldForFrame(100);
}

}  // namespace

void installRunHooks() {
  levelFileHooks.progressFrame = loadingStep;
  roadLoadProgress = loadingStep;
  tickWorld.buildBaseScene = [](int version) { buildBaseScene(0, version); };
  tickHooks.takeRestorePoint = takeRestorePoint;
  tickHooks.saveStartSnapshot = saveStartSnapshot;
  tickHooks.restoreBack = restoreBack;
  tickHooks.testDrive = [] { return testDrive != 0; };
  tickHooks.judgeMission = judgeMission;
  tickHooks.levelSizePercent = [] { return (int)levelSizePercent; };
  tickHooks.loadEditorBackup = loadEditorBackup;
  physicsHost.failMission = failMission;
  if (!runHooks.exportScene) runHooks.exportScene = [] {
      if (mainScene) exportSceneObj(*mainScene);
    };
}
