#include "shell/loops.h"

#include <signal.h>
#include <stdio.h>

#include "gameplay/clock.h"
#include "gameplay/tick.h"
#include "platform/locks.h"
#include "platform/media/input.h"
#include "platform/platform.h"
#include "platform/threads.h"

int stepsPerPass = 4;
bool cursorShown = true;
shellhooks shellHooks;

namespace {

#define CALL(hook) \
  do {             \
    if (shellHooks.hook) shellHooks.hook(); \
  } while (0)

// Only the main thread owns the graphics context; a draw request from elsewhere does nothing.
void drawFrame(bool wait) {
  if (!isMainThread()) return;
  if (shellHooks.drawFrame) shellHooks.drawFrame(wait);
}

// One due tick: three extra ticks while '9' is held.
void runDueTick() {
  if (keyDown[10]) {
    simulationTick();
    simulationTick();
    simulationTick();
  }
  simulationTick();
  simTick += 1;
}

// Wait for the next tick without burning a core: at most 1 ms at a time, so pacing stays
// within a millisecond of the busy wait.
void waitForNextTick(int lastTick) {
  int64_t f = simClock.frequency();
  // The next tick is due when counter/f*120 rounds above lastTick, at (lastTick + 0.5)/120 s.
  double dueAt = ((double)lastTick + 0.5) / TICKSPERSECOND;
  double now = (double)simClock.counter() / (double)f;
  int us = (int)((dueAt - now) * 1e6);
  if (us > 1000) us = 1000;
  sleepUs(us);
}

}  // namespace

[[noreturn]] void endProcess(int code) {
  if (shellHooks.exitProcess) shellHooks.exitProcess(code);
  fflush(nullptr);
  plat::exitProcess(code);
}

bool decideMultiCore(bool setting, int processors, int detail) { return setting && processors >= 2 && detail != 0; }

bool stepSimulation(bool render) {
  simLock.enter();
  int now = tickNow();
  if (simTick >= now) {
    if (render) sleepMs(0);
    simLock.leave();
    return false;
  }
  if (simTick + 2 < now) simTick = now - 2;
  while (simTick < now && quitRequested.load() == 0) {
    runDueTick();
    drainMessageQueue();
  }
  if (render) {
    renderLock.enter();
    drawFrame(false);
    renderLock.leave();
  }
  simLock.leave();
  return true;
}

bool singleThreadPass() {
  int now = tickNow();
  if (simTick >= now) return false;
  if (simTick + 30 < now) simTick = now - 30;
  for (int i = 0; i < stepsPerPass && simTick < now && quitRequested.load() == 0; i++) {
    runDueTick();
    pumpMessages();
    drainMessageQueue();
  }
  drawFrame(false);
  updateCursor();
  return true;
}

void singleThreadLoop() {
  simTick = tickNow();
  while (quitRequested.load() == 0)
    if (!singleThreadPass()) waitForNextTick(simTick);
  CALL(freeEditorData);
  CALL(freeLevelLists);
  freeScene();
  endProcess(0);
}

void simulationThreadPass() {
  if (simOnThread.load()) {
    if (!stepSimulation(false)) {
      simLock.enter();
      int last = simTick;
      simLock.leave();
      waitForNextTick(last);
    }
    return;
  }
  sleepMs(50);
  // Applied under the simulation lock, so a menu or editor tick on the main thread never sees
  // its input arrays change under it.
  simLock.enter();
  drainMessageQueue();
  simLock.leave();
}

void simulationThread(void*) {
  simLock.enter();
  simTick = tickNow();
  simLock.leave();
  while (quitRequested.load() == 0) simulationThreadPass();
  endProcess(0);
}

bool drawLoopPass() {
  bool busy = false;
  if (simOnThread.load() && windowActive.load()) {
    renderLock.enter();
    drawFrame(true);
    renderLock.leave();
    busy = true;
  }
  if (handBack.load()) sleepMs(10);
  pumpMessages();
  if (!simOnThread.load()) busy = stepSimulation(true) || busy;
  updateCursor();
  return busy;
}

void updateCursor() {
  bool shown = uiMode != UiDriving;
  if (shown == cursorShown) return;
  cursorShown = shown;
  if (shellHooks.showCursor) shellHooks.showCursor(shown);
}

void handSimulationToMain() {
  handBack.store(true);
  renderLock.enter();
  renderLock.leave();
  simOnThread.store(false);
  handBack.store(false);
}

void startUp() {
  markMainThread();
  createLocks();
  messageQueueInit();
  // A send to a closed peer must fail with an error, not end the process.
  signal(SIGPIPE, SIG_IGN);
  CALL(computeMachineId);
  CALL(startNetwork);
  int choice = shellHooks.runSettingsWindow ? shellHooks.runSettingsWindow() : 0;
  if (choice == 2) endProcess(0);
  bool setting = shellHooks.multiCoreSetting ? shellHooks.multiCoreSetting() : true;
  int detail = shellHooks.detailLevel ? shellHooks.detailLevel() : 1;
  multiCore = decideMultiCore(setting, processorCount(), detail);
  if (shellHooks.gamepadSetting && shellHooks.gamepadSetting()) CALL(initGamepad);
  runGame();
}

void runGame() {
  setFpuDoublePrecision();
  // The process priority is left alone: raising it needs privileges here, and the result was
  // never looked at.
  CALL(createMainWindow);
  pumpMessages();
  CALL(initDevice);
  CALL(queuePlayerInfo);
  CALL(loadCacheFiles);
  CALL(initSound);
  createFrameEvent();
  initWorld();
  if (!multiCore) singleThreadLoop();
  startThread(simulationThread, nullptr);
  handSimulationToMain();
  for (;;) {
    // Nothing drawn and no tick due: wait a little instead of spinning on the pump.
    if (!drawLoopPass()) sleepUs(simOnThread.load() ? 2000 : 500);
  }
}
