// Start-up, the main loops and the ways out.
//
// One thread does everything unless the simulation gets a thread of its own (multi-core setting
// on, two or more processors, detail level above 0). Each loop is split into one-pass functions
// so that tests and tools can drive them on a virtual clock; the loop wrappers only add the
// waiting between passes and the exit.
#pragma once

// Most due ticks the single-thread loop runs before it draws (8 when the graphics device has
// no second event query).
extern int stepsPerPass;
extern bool cursorShown;

// Plug points of the subsystems the shell starts. A null hook is skipped.
struct shellhooks {
  // Start-up, in call order.
  void (*computeMachineId)();
  void (*startNetwork)();
  int (*runSettingsWindow)();  // 2 quit, 1 play, 0 no window
  bool (*multiCoreSetting)();
  int (*detailLevel)();
  bool (*gamepadSetting)();
  void (*initGamepad)();
  void (*createMainWindow)();
  void (*initDevice)();
  void (*queuePlayerInfo)();
  void (*loadCacheFiles)();
  void (*initSound)();
  // The loops.
  void (*drawFrame)(bool waitForDevice);  // one frame; called on the main thread only
  void (*showCursor)(bool shown);
  void (*freeEditorData)();
  void (*freeLevelLists)();
  // The process end; defaults to the platform's immediate exit.
  void (*exitProcess)(int code);
};
extern shellhooks shellHooks;

bool decideMultiCore(bool setting, int processors, int detail);

// The due ticks under the simulation lock (at most 2 behind), then a frame when `render`.
// Returns whether any tick was due.
bool stepSimulation(bool render);

// One pass of the single-thread loop: at most 30 ticks behind, at most stepsPerPass ticks,
// then a frame. Returns whether any tick was due.
bool singleThreadPass();
// Runs passes until quit, then frees and ends the process.
void singleThreadLoop();

// One pass of the simulation thread: step while it owns the simulation, else sleep 50 ms and
// apply the queued input (under the simulation lock).
void simulationThreadPass();
// Thread procedure: passes until quit, then ends the process.
void simulationThread(void*);

// One pass of the multi-core draw loop on the main thread; false when it neither drew nor ran
// a tick.
bool drawLoopPass();
// Shows the cursor exactly outside driving; calls the platform only on a change.
void updateCursor();

// The hand-back steps of runGame, done inline: the main thread steps the menu.
void handSimulationToMain();

void startUp();
void runGame();

// Ends the process at once; nothing is torn down.
[[noreturn]] void endProcess(int code);
