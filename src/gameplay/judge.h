#pragma once
// The mission judge: once per driving tick after the physics step it reads the level's
// mission from the materials of the objects' first parts, shows the counts and hints, and
// completes or fails the run. It also handles Escape, Tab and U while driving.

#include <stdint.h>

struct Scene;

// Mission codes (first part's material), the same numbers as the texture rows. Green cargo
// is delivered when it rests on a basket touching nothing else (baskets and other green
// cargo aside); the judge writes 22 or 18 on the cargo to show which it is.
enum : int32_t {
  CodeRedCargo = 3,
  CodeParkingArea = 7,
  CodeCircuitBoard = 8,
  CodeBasket = 17,
  CodeGreenCargo = 18,
  CodeYellowCargo = 19,
  CodePink = 20,
  CodeGreenCargoDone = 22,
};

enum : int32_t { GameRunning = 0, GameComplete = 1, GameFailedBoard = 2, GameFailedCrash = 3 };

// What the last judgement saw (for the status line and tests).
struct judgement {
  bool ok, stopped, rightWay, noLot;
  int best, wheels;
  // spots: green cargo items; badSpots: those not (yet) delivered to a basket.
  int red, redLost, yellow, yellowOff, spots, badSpots, pink;
  bool yellowFellOff, greenProblem;
};
extern judgement lastJudgement;

void judgeMission();
// A circuit board shattered: the run fails (called from inside the step).
void failMission(Scene& scene);
