#pragma once
// The mission judge: once per driving tick after the physics step it reads the level's
// mission from the materials of the objects' first parts, shows the counts and hints, and
// completes or fails the run. It also handles Escape, Tab and U while driving.

#include <stdint.h>

struct Scene;

// Mission codes (first part's material).
enum : int32_t {
  CodeRedCargo = 3,
  CodeParkingArea = 7,
  CodeCircuitBoard = 8,
  CodeGreenCargo = 17,
  CodeGreenSpot = 18,
  CodeYellowCargo = 19,
  CodePink = 20,
  CodeGreenSpotDone = 22,
};

enum : int32_t { GameRunning = 0, GameComplete = 1, GameFailedBoard = 2, GameFailedCrash = 3 };

// What the last judgement saw (for the status line and tests).
struct judgement {
  bool ok, stopped, rightWay, noLot;
  int best, wheels;
  int red, redLost, yellow, yellowOff, spots, badSpots, pink;
  bool yellowFellOff, greenProblem;
};
extern judgement lastJudgement;

void judgeMission();
// A circuit board shattered: the run fails (called from inside the step).
void failMission(Scene& scene);
