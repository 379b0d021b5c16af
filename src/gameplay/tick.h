// The simulation tick: one call is 1/120 s of game time, whatever the game is doing.
//
// The order of work is fixed (replays depend on it). Subsystems that are not part of the run
// loop plug in through tickHooks; a null hook is skipped. The live scene is reached through
// tickWorld (mainScene unless a host installs its own), so the loop runs with or without one.
#pragma once

#include <stdint.h>

#include <atomic>

constexpr int RESTOREINTERVAL = 360;

enum : int { UiDriving = 0, UiEditor = 1, UiMenu = 2 };

// Written only by the thread that holds the simulation lock; atomic because the main thread's
// cursor rule reads it while the simulation thread drives.
extern std::atomic<int> uiMode;
// Ticks begun and full ticks done. Never reset (ticksDone only by initWorld); they wrap, and only
// their parity and differences are read.
extern uint32_t tickNumber;
extern uint32_t ticksDone;
extern float tickTimeAverage;  // smoothed tick duration, microseconds
extern int clearGrey;
extern int cpuPercent;
// Ticks the run stays frozen after a restore or retry (the restore code sets it).
extern int pauseTicks;

// What the tick needs of the live scene.
struct tickworld {
  bool (*exists)();
  int (*stepCounter)();
  uint32_t (*stateChecksum)();  // the checksum the last physics step computed
  uint8_t* (*inputRow)();       // the scene's input row 0, 8 bytes
  int (*gameState)();           // 0 running, 1 complete, 2 and 3 failed
  int (*missionCounter)();
  void (*step)();               // one physics step of the live scene
  void (*clearSoundLevels)();   // zero the first two sound levels
  int (*physicsVersion)();
  int (*liveObjectCount)();
  void (*buildBaseScene)(int version);
  void (*freeScene)();
  void (*setReplaying)(bool on);  // the step records no trail while on
};
extern tickworld tickWorld;

// Plug points of the other subsystems, called in the tick's order of work.
struct tickhooks {
  void (*processServerMessage)();
  // Restore points (taken before the input step), the start snapshot of a test drive, and the
  // Backspace restore (called under the world lock).
  void (*takeRestorePoint)();
  void (*saveStartSnapshot)();
  void (*restoreBack)();
  bool (*testDrive)();
  // Status log and timed messages.
  void (*logText)(const char* text);
  void (*logReset)();
  void (*updateMessages)();
  void (*showMessage)(const char* text, int ticks);
  // Camera (after the camera sample of a driving tick is built), GUI, mode work.
  void (*updateCamera)();
  void (*updateGui)();
  void (*judgeMission)();
  void (*editorFrame)();
  void (*menuFrame)();
  void (*updateLoopSounds)();
  // Renderer side: the camera and overlay hand-over (called under the world lock).
  void (*publishCamera)();
  void (*buildOverlay)();
  void (*publishOverlay)();
  bool (*shadersOff)();
  float (*framesPerSecond)();
  int (*levelSizePercent)();
  // Editor data load at start-up.
  void (*loadEditorBackup)();
};
extern tickhooks tickHooks;

// One tick.
void simulationTick();
// The tick's counters, the menu mode and the start-up wiring of tickHooks, as before the
// first tick (for hosts that run several sessions in one process, and tests).
void resetTick();
// Once at start-up, before the first tick: base scene of version 25, then the editor backup.
void initWorld();
// The simulation's floating-point set-up (53-bit intermediates). On x86-64 the SSE2 unit
// already computes doubles in 53 bits, so this only keeps the rounding mode at nearest.
void setFpuDoublePrecision();
void freeScene();
void updateLoopSounds();
