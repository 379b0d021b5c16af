#pragma once
// Restore points: every 360 steps of a driving run the scene is saved into a ring of 64
// slots; Backspace goes back two slots, Tab in a test drive back to the state after step 1.
// The ring survives from one run to the next; each slot remembers the run it was taken in and
// is refused by any other.

#include <stdint.h>

#include "physics/snapshot.h"

constexpr int RESTORESLOTS = 64;
constexpr int StartCameraSlot = RESTORESLOTS;

extern SceneSnapshot snapshotRing[RESTORESLOTS];
extern int restoreSlot;  // written next; never reset
extern SceneSnapshot startSnapshot;
// Counts runs; a slot taken in another run is not used.
extern uint32_t runGeneration;

// Start of a driving tick (step counter a multiple of 360, not frozen).
void takeRestorePoint();
// Step 1 of a test drive.
void saveStartSnapshot();
// Backspace (the caller holds the world lock).
void restoreBack();
// Restores a snapshot and the camera copy of cameraSlot; cuts a live recording to it.
void restoreSavedState(const SceneSnapshot& snapshot, int cameraSlot);
// Tab in a test drive.
void retryLevel();
