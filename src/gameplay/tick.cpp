#include "gameplay/tick.h"

#include <stdio.h>
#include <string.h>

#include "foundation/detmath.h"
#include "foundation/timer.h"
#include "gameplay/clock.h"
#include "gameplay/runrecord.h"
#include "platform/locks.h"
#include "platform/platform.h"
#include "render/device.h"
#include "render/gui.h"
#include "render/messages.h"
#include "render/overlay.h"
#include "render/statuslog.h"
#include "platform/media/input.h"

std::atomic<int> uiMode{UiMenu};
uint32_t tickNumber;
uint32_t ticksDone;
float tickTimeAverage;
int clearGrey;
int cpuPercent;
int pauseTicks;

namespace {
void appendStatus(const char* text) { logText(text); }
bool shadersAreOff() { return noShaders; }
// What exists below the tick is wired here; the rest is installed by its owner at start-up.
const tickhooks startHooks = {
    .logText = appendStatus,
    .logReset = logReset,
    .updateMessages = updateMessages,
    .showMessage = showMessage,
    .updateGui = updateGui,
    .buildOverlay = buildOverlay,
    .publishOverlay = publishOverlay,
    .shadersOff = shadersAreOff,
};
}  // namespace

tickhooks tickHooks = startHooks;

void resetTick() {
  uiMode = UiMenu;
  tickNumber = ticksDone = 0;
  tickTimeAverage = 0;
  clearGrey = cpuPercent = pauseTicks = 0;
  tickHooks = startHooks;
}

namespace {

#define CALL(hook) \
  do {             \
    if (tickHooks.hook) tickHooks.hook(); \
  } while (0)

void logLine(const char* text) {
  if (tickHooks.logText) tickHooks.logText(text);
}

bool sceneExists() { return tickWorld.exists && tickWorld.exists(); }
int stepCounter() { return tickWorld.stepCounter ? tickWorld.stepCounter() : 0; }

// A menu or editor frame that starts a run from one of its links goes on writing its page
// after the start; none of it may stay over the driving view.
void dropPageIfDriving() {
  if (uiMode != UiDriving) return;
  pageText.clear();
  sideText.clear();
}

void statusLines() {
  logLine("turnon");
  CALL(logReset);
  char line[256];
  int version = tickWorld.physicsVersion ? tickWorld.physicsVersion() : 25;
  if (version < 25) {
    snprintf(line, sizeof line, "Physics ver: %d.\n", version);
    logLine(line);
  }
  cpuPercent = roundToInt((double)tickTimeAverage) * 120 / 10000;
  if (uiMode != UiDriving) return;
  if (tickHooks.testDrive && tickHooks.testDrive()) {
    const uint8_t* row = tickWorld.inputRow ? tickWorld.inputRow() : nullptr;
    uint8_t r[8] = {};
    if (row) memcpy(r, row, 8);
    float fps = tickHooks.framesPerSecond ? tickHooks.framesPerSecond() : 0.0f;
    int objs = tickWorld.liveObjectCount ? tickWorld.liveObjectCount() : 0;
    int mem = tickHooks.levelSizePercent ? tickHooks.levelSizePercent() : 0;
    snprintf(line, sizeof line, "CPU: %d%% FPS: %3.2f objs:%d mem: %d%%  %3d:%3d:%3d:%3d:%3d:%3d:%3d:%3d",
             cpuPercent, (double)fps, objs, mem, r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
    logLine(line);
    if (cpuPercent >= 100) {
      snprintf(line, sizeof line, "\n %s CPU overload !\n", ticksDone % 120 > 60 ? "  " : "");
      logLine(line);
    }
  } else if (cpuPercent >= 100) {
    snprintf(line, sizeof line, "CPU: %d%%", cpuPercent);
    logLine(line);
  }
}

}  // namespace

void setFpuDoublePrecision() {
  // SSE2 arithmetic on doubles is already 53-bit; what must hold is round-to-nearest without
  // flush-to-zero, which drivers and libraries might have changed on this thread.
  plat::setupSimulationFpu();
}

void simulationTick() {
  CALL(processServerMessage);
  tickNumber++;
  setFpuDoublePrecision();

  if (uiMode == UiDriving) {
    if (stepCounter() % RESTOREINTERVAL == 0 && pauseTicks == 0) CALL(takeRestorePoint);
    if (tickHooks.testDrive && tickHooks.testDrive() && stepCounter() == 1) CALL(saveStartSnapshot);
    if (keyHit[14]) {
      keyHit[14] = 0;
      lockWorld();
      CALL(restoreBack);
      unlockWorld();
    }
    if (pauseTicks != 0) {
      // One full tick in the middle of the pause, when the counter reads 119.
      if (pauseTicks == 119) {
        pauseTicks = 118;
      } else {
        lockWorld();
        CALL(publishCamera);
        unlockWorld();
        pauseTicks--;
        return;
      }
    }
  }
  setFpuDoublePrecision();

  statusLines();

  replayStep();
  setFpuDoublePrecision();

  CALL(updateMessages);
  profileBegin();

  if (uiMode == UiDriving) cameraSampleStep();
  CALL(updateCamera);
  setFpuDoublePrecision();

  if (sceneExists() && tickWorld.clearSoundLevels) tickWorld.clearSoundLevels();
  CALL(updateGui);

  switch (uiMode) {
    case UiDriving:
      clearGrey = 255;
      if (tickWorld.step) tickWorld.step();
      CALL(judgeMission);
      if (stepCounter() % 8 == 0) updateLoopSounds();
      break;
    case UiEditor:
      CALL(editorFrame);
      dropPageIfDriving();
      break;
    case UiMenu:
      if (tickNumber & 1) {
        // Odd menu ticks are not full ticks: hits, clicks and the wheel wait for the next one.
        profileEnd();
        return;
      }
      CALL(menuFrame);
      dropPageIfDriving();
      break;
    default:
      break;
  }

  ticksDone++;
  clickLatchLeft = 0;
  clickLatchRight = 0;
  wheel = 0;

  double t = (double)profileEnd();
  tickTimeAverage = (float)((double)tickTimeAverage + (t - (double)tickTimeAverage) * 0.1);

  if (uiMode == UiDriving && tickHooks.shadersOff && tickHooks.shadersOff()) logLine("shaders:OFF\n");

  memset(keyHit, 0, sizeof(keyHit));

  CALL(buildOverlay);
  lockWorld();
  if (uiMode != UiDriving) CALL(publishCamera);
  CALL(publishOverlay);
  unlockWorld();
}

void initWorld() {
  ticksDone = 0;
  setFpuDoublePrecision();
  if (tickWorld.buildBaseScene) tickWorld.buildBaseScene(25);
  CALL(loadEditorBackup);
}

void freeScene() {
  if (tickWorld.freeScene) tickWorld.freeScene();
}

void updateLoopSounds() { CALL(updateLoopSounds); }
