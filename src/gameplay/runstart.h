#pragma once
// Starting a run (live, replayed or a test drive from the editor), going back to the editor,
// and what the run code asks of the parts that sit beside it (camera, sound, online).

#include <stdint.h>

// The choice of run, set before startLevel.
extern int32_t currentLevelId;  // server id; -1 for a local level
extern int32_t selectedVehicle; // 0..31; 0 the built-in truck
extern int32_t testDrive;       // 1 while the run is a test drive from the editor

// Every hook starts out null and then does nothing.
struct runhooks {
  // The driving camera: reset with the outside-view start angle; copies kept per restore slot
  // (0..63) and for the start of a test drive (slot 64); a restore puts one back and makes it
  // the view of the next frame.
  void (*resetDrivingCamera)(float startAngle);
  void (*saveCamera)(int slot);
  void (*restoreCamera)(int slot);
  // The overview camera of the finished test drive, fitted to the trail.
  void (*fitOverviewCamera)();
  // Sound.
  void (*playEffect)(int id, float gain);
  void (*selectEngineSound)(bool noCargo);
  void (*silenceEngine)();
  void (*startMenuMusic)();
  void (*stopMusic)();
  // Online: a text report to the server, the estimated-rank status line, and the reload and
  // restart of the selected level (Tab outside a test drive).
  void (*sendTextReport)(const char* text);
  void (*rankLine)();
  void (*reloadLevel)();
  void (*clearNews)();
  // The scene export on U (exportSceneObj of the live scene unless replaced).
  void (*exportScene)();
};
extern runhooks runHooks;

// Turns the level in mainScene into a run and hands the simulation to its thread.
void startLevel();
// Back to the editor: the backup is loaded and replayed twice, the editor takes over.
void enterEditor();
// At start-up in the editor: the backup file, else the empty level.
void loadEditorBackup();
// Reloads the published log and starts it again (a local level's Tab).
void restartLocalLevel();

// A level file's bytes started as the game starts a run, for the programs without an editor or
// a server connection (the headless runner, the verifier): the log loaded as a test drive loads
// it, the truck placed at its start and rebuilt from the opened vehicle package (null: the
// built-in truck), and the run started as the editor's test drive (asTestDrive) or as the level
// screen starts a server level, under the currentLevelId and selectedVehicle the caller set.
// With replayState 1, currentRun is rewound and plays with its own physics version. False when
// the level cannot be built or has no truck.
bool startLevelBytes(const uint8_t* level, int size, const uint8_t* vehicle, int vehicleBytes, bool asTestDrive);
// A replay's own physics version, set once its start has set the current one.
void usePlaybackVersion(int version);

// Plugs the level loader, the judge, the restore points and the run start into the tick and
// the physics.
void installRunHooks();
