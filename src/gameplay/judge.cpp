/*
 * Builds a fresh judgement on each call and turns it into messages, cargo colours and changes of
 * gameState. Order matters: contact marks are set before count reads them, and the tallies are in
 * before runningState decides whether the goal is met. What must outlast a call lives in the
 * scene: judgeFlags and lastStaticContactStep on objects, and missionCounter, which first times
 * the hold and then, running on, the closing message. Keys are cleared when handled, so one press
 * acts once.
 */
#include "gameplay/judge.h"

#include <stdio.h>

#include "gameplay/restorepoints.h"
#include "gameplay/runrecord.h"
#include "gameplay/runstart.h"
#include "gameplay/tick.h"
#include "physics/scene.h"
#include "platform/media/input.h"
#include "render/statuslog.h"

judgement lastJudgement;

namespace {

enum : int { ScanEscape = 1, ScanTab = 15, ScanU = 22 };

int codeOf(const SceneObject& o) { return o.parts.size() > 0 ? o.parts[0].material : -1; }

void message(const char* text, int ticks) {
  if (tickHooks.showMessage) tickHooks.showMessage(text, ticks);
}

void effect(int id) {
  if (runHooks.playEffect) runHooks.playEffect(id, 0.6f);
}

void toMenu() {
  uiMode = UiMenu;
  if (runHooks.startMenuMusic) runHooks.startMenuMusic();
}

bool firstJointIntact(const SceneObject& o) { return !o.joints || !(o.joints->joint->flags & JointBroken); }

void complete(Scene& s, bool onLot) {
  effect(1);
  s.gameState = GameComplete;
  s.completionTick = s.stepCounter;
  // With replayState 0 the finishing step is stored; otherwise it is compared with the stored one,
  // for parking only and unless that is 0.
  if (replayState == 0) {
    currentRun.completionTick = s.stepCounter;
  } else if (onLot && currentRun.completionTick != 0 && currentRun.completionTick != s.stepCounter) {
    char text[256];
    snprintf(text, sizeof text, "Cheating detected: level: %d, veh: %d mytime: %g recordtime: %g", currentRun.levelId,
             currentRun.vehicle, (double)currentRun.completionTick / 120.0, (double)s.stepCounter / 120.0);
    if (runHooks.sendTextReport) runHooks.sendTextReport(text);
    message(text, 0);
  }
}

// Parking-area contacts of car 0's intact bodies that carry weight.
void judgeParking(Scene& s, FullCar& car, judgement& j) {
  int last = car.cardesc.bodyCount - 1;
  if (last >= car.bodyCount) last = car.bodyCount - 1;
  for (int i = 0; i < s.objectCount(); i++) {
    SceneObject& lot = s.objs[i];
    if (!lot.isAlive() || codeOf(lot) != CodeParkingArea) continue;
    j.noLot = false;
    int count = 0;
    for (int b = 0; b < car.bodyCount; b++) {
      SceneObject* body = car.bodies[b];
      if (!body || body->wheelStrength == 0.0f || !firstJointIntact(*body)) continue;
      // Adds one per cache record that points at this lot, so comparing with j.wheels takes one
      // record per wheel for granted.
      for (ContactCacheRecord* r = body->contactCache; r; r = r->next) count += r->other == &lot;
    }
    // Wheels on different lots are not added up: the lot with the most contacts wins, and the
    // first one on a tie.
    if (count > j.best) {
      j.best = count;
      SceneObject* main = last >= 0 ? car.bodies[last] : nullptr;
      // Parked correctly means that the two third axes point in opposite directions, more than 90
      // degrees apart.
      j.rightWay = main && main->frame.rotation.row(2).dot(lot.frame.rotation.row(2)) < 0.0;
    }
  }
}

// What green cargo touched in the last step: bit 1 a basket or other green cargo, bit 0
// anything else. The flags are cleared each judgement while the cargo moves, and kept once it
// has settled: a sleeping crate makes no rows, so it must remember where it came to rest.
bool greenCargo(int code) { return code == CodeGreenCargo || code == CodeGreenCargoDone; }

// Marks a alone, so the caller passes each contact both ways round.
void markGreenContact(Scene& s, SceneObject* a, SceneObject* b) {
  if (!a || !b || a->parts.size() == 0) return;
  int code = codeOf(*a);
  if (greenCargo(code)) {
    if (b->parts.size() > 0) {
      int other = codeOf(*b);
      // A crate on a basket that also leans on a wall gets 2 | 1 = 3 and fails the test for
      // exactly 2 in count.
      a->judgeFlags |= other == CodeBasket || greenCargo(other) ? 2 : 1;
    }
  } else if (b->kind == KindStatic) {
    a->lastStaticContactStep = s.stepCounter;
  }
}

bool onBoard(const SceneObject& o, FullCar& car) {
  int n = car.cardesc.bodyCount < car.bodyCount ? car.cardesc.bodyCount : car.bodyCount;
  for (int b = 0; b < n; b++) {
    const SceneObject* body = car.bodies[b];
    if (!body) continue;
    vec3 d = o.frame.position - body->frame.position;
    if (d.dot(d) < (double)body->radius * body->radius) return true;
  }
  return false;
}

void count(Scene& s, FullCar& car, judgement& j) {
  for (int i = 0; i < s.objectCount(); i++) {
    SceneObject& o = s.objs[i];
    if (!o.isAlive() || o.parts.size() == 0) continue;
    int code = codeOf(o);
    if (code == CodePink) {
      j.pink++;
      j.ok = false;
    } else if (greenCargo(code)) {
      j.spots++;
      // An untouched crate has flags 0 and is not delivered either. The material is rewritten both
      // ways, so a crate pushed off its basket turns back.
      if (o.judgeFlags != 2) {
        j.badSpots++;
        j.ok = false;
        j.greenProblem = true;
        o.setMaterial(CodeGreenCargo);
      } else {
        o.setMaterial(CodeGreenCargoDone);
      }
      // Cleared only after the test above, so that the next step's contacts start from nothing.
      if (o.restCounter < 10) o.judgeFlags = 0;
    } else if (code == CodeRedCargo || code == CodeYellowCargo) {
      if (code == CodeRedCargo) j.red++;
      else j.yellow++;
      // Touching something static takes cargo off the count for 30 steps: a touch at step 100
      // keeps it off until step 130, even if it is back aboard sooner.
      if (o.restCounter <= 10 && o.lastStaticContactStep + 30 <= s.stepCounter && onBoard(o, car)) {
        o.judgeFlags = 1;
      } else if (code == CodeRedCargo) {
        j.redLost++;
      } else {
        j.yellowOff++;
        // For yellow cargo the flag remembers that it was once aboard, so cargo still waiting to
        // be loaded raises no alarm.
        if (o.judgeFlags != 0) j.yellowFellOff = true;
      }
    }
  }
}

void statusLines(Scene& s, const judgement& j) {
  logPrintf("%6.2f sec\n", (double)s.stepCounter / 120.0);
  if (replayState == 0 && runHooks.rankLine) runHooks.rankLine();
  if (j.red != 0 && j.redLost != 0) logPrintf("\xB7%d/%d\xB0\n", j.red - j.redLost, j.red);
  if (j.yellow != 0) logPrintf("%d/%d\n", j.yellow - j.yellowOff, j.yellow);
  if (j.spots != 0) logPrintf("\x98%d/%d\xB0\n", j.spots - j.badSpots, j.spots);
  if (j.pink != 0) logPrintf("to break: %d\n", j.pink);
}

void runningState(Scene& s, judgement& j) {
  if (j.noLot) {
    if (j.ok) {
      message("Looks good", 5);
      s.missionCounter++;
      // Passes on the 181st good tick in a row, about 1.5 seconds at 120 steps a second; one bad
      // tick starts the count again.
      if (s.missionCounter > 180 && s.gameState == GameRunning) complete(s, false);
    } else {
      s.missionCounter = 0;
    }
  } else if (!(j.best == j.wheels && j.wheels != 0)) {
    // Losing a wheel restarts the hold. Rolling, standing the wrong way round or a cargo problem
    // with all wheels on only pauses it.
    s.missionCounter = 0;
  }
  if (j.best == 0) return;
  if ((j.best >= 4 || j.best == j.wheels) && !j.rightWay) {
    message("Park the other way around.", 0);
    return;
  }
  if (j.best != j.wheels) {
    char text[96];
    snprintf(text, sizeof text, "Parked: %d of the %d wheels", j.best, j.wheels);
    message(text, 0);
    return;
  }
  if (!j.stopped) {
    message("All wheels parked. Stop now. (press SPACE to brake)", 30);
    return;
  }
  message("Stay there.", 0);
  if (j.ok) {
    s.missionCounter++;
  } else {
    if (j.yellowOff) message("Almost well done, but all yellow cargo has to stay on truck", 0);
    if (2 * j.redLost > j.red) message("Almost well done, but 50% of red cargo has to stay on truck", 0);
    if (j.greenProblem) message("Almost well done, but green cargo must be placed on designated spot", 0);
    if (j.pink) message("Almost well done, but all pink stuff must be broken", 0);
  }
  // Needs 61 counted ticks, about half a second.
  if (s.missionCounter > 60 && s.gameState == GameRunning && j.ok) complete(s, true);
}

void afterState(Scene& s) {
  char text[128];
  if (s.gameState == GameComplete) {
    s.missionCounter++;
    snprintf(text, sizeof text, "Mission complete ! Time: %3.2f sec", (double)s.completionTick / 120.0);
    message(text, 0);
    // The counter runs on from 61 after parking, so the message stays for 420 more ticks, 3.5
    // seconds.
    if (s.missionCounter > 480) {
      if (testDrive) enterEditor();
      else toMenu();
    }
  } else if (s.gameState == GameFailedBoard || s.gameState == GameFailedCrash) {
    s.missionCounter++;
    message(s.gameState == GameFailedBoard ? "Mission failed ! (PCB broken)" : "Mission failed ! (crashed)", 0);
    message(testDrive ? "Tab = retry``````ESC = back to editor" : "Tab = retry``````ESC = back to game menu", 0);
  }
}

}  // namespace

void judgeMission() {
  if (keyHit[ScanEscape]) {
    keyHit[ScanEscape] = 0;
    if (runHooks.clearNews) runHooks.clearNews();
    toMenu();
    if (testDrive) {
      enterEditor();
      return;
    }
  }
  Scene* sp = mainScene;
  if (sp) {
    Scene& s = *sp;
    judgement j = {};
    j.ok = true;
    j.noLot = true;
    bool haveCar = s.cars.size() > 0 && s.cars[0].bodyCount > 0 && s.cars[0].bodies[0];
    FullCar* car = haveCar ? &s.cars[0] : nullptr;
    if (car) {
      j.stopped = car->bodies[0]->velocity.length() < 0.0014f;
      j.wheels = car->wheelsOnAxle;
      judgeParking(s, *car, j);
    }
    for (int r = 0; r < s.rowCount(); r++) {
      Contact& c = s.contacts[r];
      markGreenContact(s, c.objA, c.objB);
      markGreenContact(s, c.objB, c.objA);
    }
    if (car) count(s, *car, j);
    statusLines(s, j);
    // Exactly half may go: 5 of 10 lost gives 10 > 10, which is false, while 6 lost blocks
    // completion. Without red cargo 0 > 0 is false too.
    if (2 * j.redLost > j.red) {
      message("Problem: 50% of red cargo must stay on. Tab = retry", 30);
      j.ok = false;
    }
    if (j.yellowFellOff) message("Problem: Yellow cargo fell off. Must deliver all yellow cargo", 30);
    if (j.yellowOff != 0) j.ok = false;
    if (s.gameState == GameRunning) runningState(s, j);
    else afterState(s);
    lastJudgement = j;
  }
  if (keyHit[ScanTab]) {
    keyHit[ScanTab] = 0;
    if (replayState == 1) toMenu();
    else if (testDrive) retryLevel();
    else if (runHooks.reloadLevel) runHooks.reloadLevel();
    else restartLocalLevel();
  }
  if (keyHit[ScanU]) {
    keyHit[ScanU] = 0;
    if (runHooks.exportScene) runHooks.exportScene();
  }
}

// Called in the middle of a step, so it only sets the state and plays the effect; the next
// judgement shows the message.
void failMission(Scene& scene) {
  scene.gameState = GameFailedBoard;
  effect(0);
}
