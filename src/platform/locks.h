// The game's five locks, the counted world lock, the frame event and the hand-over of the
// simulation between the main thread and the simulation thread.
//
// Order: a thread holding a lock takes only locks further down this list:
//   simLock, renderLock, worldLock, snapshotLock, and messageQueueLock innermost.
// In single-core mode (multiCore false) every wrapper does nothing; only messageQueueLock
// (taken directly) and simLock (taken directly by stepSimulation) are real then.
#pragma once

#include <stdint.h>

#include <atomic>

#include "platform/sync.h"

// Ranks for the lock-order check: deeper locks have higher ranks.
enum : int { RankSim = 1, RankRender = 2, RankWorld = 3, RankSnapshot = 4, RankMessageQueue = 5 };

extern recursivelock simLock;
extern recursivelock messageQueueLock;
extern recursivelock worldLock;
extern recursivelock snapshotLock;
extern recursivelock renderLock;

// The simulation may run on its own thread. Decided once at start-up, before any second
// thread that reads it starts.
extern bool multiCore;

// Who steps the simulation; read by the other thread without a lock.
extern std::atomic<bool> simOnThread;
extern std::atomic<bool> handBack;
// Set by the window's close and the menu's quit; every loop tests it.
extern std::atomic<int> quitRequested;

// Nesting depth of lockWorld on the simulation side (every caller runs under simLock).
extern int worldLockDepth;

// Creates the five locks in the start-up order: simulation, message queue, world, snapshot,
// render. Safe to call more than once.
void createLocks();

void lockRender();
void unlockRender();
void lockSnapshot();
void unlockSnapshot();
// The renderer's side of the world lock: uncounted.
void lockWorldForRender();
void unlockWorldForRender();
// The simulation's side: counted, so nested pairs enter the lock once.
void lockWorld();
void unlockWorld();

// The frame event: pulsed once per physics step (also in single-core mode); the multi-core
// renderer waits on it 1 ms at a time while the graphics card is busy.
void createFrameEvent();
void pulseFrameEvent();
bool waitFrameEvent(int ms);

// Frames the renderer has presented: written by the thread that owns the graphics context,
// read by a thread that has none and wants a frame shown (yieldWorldForFrame).
extern std::atomic<uint32_t> framesShown;
void countFrameShown();
// For a thread without the graphics context that holds the world lock exactly once (the online
// loader on the simulation thread): lets go of the lock until the draw loop has presented one
// frame, at most maxMs, then takes it again. Nothing in single-core mode or at another depth.
void yieldWorldForFrame(int maxMs);

// on: the simulation thread takes over the stepping. off: wait until the renderer has finished
// the frame it is drawing, then the main thread steps again. Must not be called with the world
// lock held (the draw loop holds renderLock while it waits for worldLock). Nothing in
// single-core mode.
void setSimOnThread(bool on);
