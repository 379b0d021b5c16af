/*
 * Saves the live scene into a ring of snapshots and puts one back on request, with the matching
 * camera copy. Saves are stamped with the run's number, which both restore paths check. They then
 * share restoreSavedState, which moves the recording to the restored step.
 */
#include "gameplay/restorepoints.h"

#include "gameplay/runrecord.h"
#include "gameplay/runstart.h"
#include "gameplay/tick.h"
#include "physics/scene.h"
#include "platform/locks.h"

SceneSnapshot snapshotRing[RESTORESLOTS];
int restoreSlot;
SceneSnapshot startSnapshot;
uint32_t runGeneration = 1;

namespace {

// Starts at zero while runGeneration starts at 1, so an unfilled slot does not match.
uint32_t slotGeneration[RESTORESLOTS];
uint32_t startGeneration;

void showMessage(const char* text, int ticks) {
  if (tickHooks.showMessage) tickHooks.showMessage(text, ticks);
}

}  // namespace

void takeRestorePoint() {
  if (!mainScene) return;
  mainScene->saveSnapshot(snapshotRing[restoreSlot]);
  slotGeneration[restoreSlot] = runGeneration;
  if (runHooks.saveCamera) runHooks.saveCamera(restoreSlot);
  restoreSlot = (restoreSlot + 1) % RESTORESLOTS;
}

void saveStartSnapshot() {
  if (!mainScene) return;
  mainScene->saveSnapshot(startSnapshot);
  startGeneration = runGeneration;
  if (runHooks.saveCamera) runHooks.saveCamera(StartCameraSlot);
}

void restoreSavedState(const SceneSnapshot& snapshot, int cameraSlot) {
  mainScene->restoreSnapshot(snapshot);
  if (runHooks.restoreCamera) runHooks.restoreCamera(cameraSlot);
  // Until the next step publishes car 0 again.
  cameraTarget.position = vec3(0, 0, 0);
  cameraTargetPosition = vec3(0, 0, 0);
  if (replayState == 0) {
    // Set before truncate, which cuts the arrays to playIndex.
    currentRun.playIndex = mainScene->stepCounter;
    currentRun.truncate();
    currentRun.replayable = 1;
    pauseTicks = 120;
  } else {
    currentRun.playIndex = mainScene->stepCounter;
  }
}

void restoreBack() {
  if (!mainScene) return;
  int now = mainScene->stepCounter;
  if (now <= 2 * RESTOREINTERVAL) {
    showMessage("restore point not yet reached", 360);
    return;
  }
  // With slot 5 next to be written, slot 3 is restored and 4 becomes next, so another press takes
  // slot 2. Adding RESTORESLOTS keeps the index from going negative.
  int c = (restoreSlot + RESTORESLOTS - 2) % RESTORESLOTS;
  const SceneSnapshot& s = snapshotRing[c];
  if (s.objects.size() == 0 || s.stepCounter >= now || slotGeneration[c] != runGeneration) {
    showMessage("No more restore points available", 600);
    return;
  }
  restoreSavedState(s, c);
  restoreSlot = (c + 1) % RESTORESLOTS;
}

void retryLevel() {
  if (!mainScene || startSnapshot.objects.size() == 0 || startGeneration != runGeneration) return;
  lockWorld();
  restoreSavedState(startSnapshot, StartCameraSlot);
  // Must follow the restore, which sets 120 for a live run.
  pauseTicks = 2;
  unlockWorld();
}
