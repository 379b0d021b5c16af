// A small stand-in scene for the run-loop tests: a point mass driven by the input row, whose
// checksum follows its state the way the physics checksum follows the scene. It lets the tests
// see every step the tick runs and every input the tick writes.
#pragma once

#include <stdint.h>
#include <string.h>

#include "gameplay/tick.h"

struct testworld {
  bool alive;
  int stepCounter;
  int stepsRun;
  double x, v;
  uint32_t checksum;
  uint8_t row[8];
  int gameState;
  int missionCounter;
  int physicsVersion;
  int rowsSeen[8];  // sum of row bytes over the steps, to check what the steps were fed
};

inline testworld theWorld;

inline void testWorldStep() {
  testworld& w = theWorld;
  w.stepCounter++;
  w.stepsRun++;
  double push = (double)w.row[0] - (double)w.row[3] + 0.5 * ((double)w.row[5] - (double)w.row[4]);
  if (w.row[1]) w.v *= 0.9;
  w.v += push * 1e-4;
  w.x += w.v;
  uint64_t bx, bv;
  memcpy(&bx, &w.x, 8);
  memcpy(&bv, &w.v, 8);
  w.checksum = (uint32_t)(bx ^ (bx >> 32)) + (uint32_t)(bv ^ (bv >> 32)) + (uint32_t)w.stepCounter;
  for (int i = 0; i < 8; i++) w.rowsSeen[i] += w.row[i];
}

// Installs the stand-in as the live scene, at step 0 with a fresh state.
inline void installTestWorld() {
  theWorld = testworld{};
  theWorld.alive = true;
  theWorld.physicsVersion = 25;
  tickWorld.exists = [] { return theWorld.alive; };
  tickWorld.stepCounter = [] { return theWorld.stepCounter; };
  tickWorld.stateChecksum = [] { return theWorld.checksum; };
  tickWorld.inputRow = [] { return theWorld.row; };
  tickWorld.gameState = [] { return theWorld.gameState; };
  tickWorld.missionCounter = [] { return theWorld.missionCounter; };
  tickWorld.step = testWorldStep;
  tickWorld.physicsVersion = [] { return theWorld.physicsVersion; };
}

// Back to step 0 with the start state, as a level start does.
inline void restartTestWorld() {
  testworld keep = theWorld;
  installTestWorld();
  theWorld.physicsVersion = keep.physicsVersion;
}
