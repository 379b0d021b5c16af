// The mission judge on hand-built scenes: cargo on and off board, green cargo and what touched
// it, pink objects, a level with nothing to do, failure texts and a scene without a truck.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gameplay/judge.h"
#include "gameplay/runrecord.h"
#include "gameplay/runstart.h"
#include "gameplay/tick.h"
#include "levels/leveledits.h"
#include "levels/levelfile.h"
#include "levels/levels.h"
#include "physics/scene.h"
#include "platform/locks.h"
#include "platform/media/input.h"

namespace {

struct shown {
  std::string text;
  int ticks;
};
std::vector<shown> messages;
std::vector<std::pair<int, float>> effects;

SceneObject* addBox(vec3 p, float h, int material, bool isStatic) {
  SceneObject* o = mainScene->addObject();
  frame at;
  at.setIdentity();
  pmesh& part = o->parts.push_back();
  part.makeBox(h, h, h, at);
  part.material = material;
  o->frame.position = p;
  o->finalize(nullptr, isStatic, true);
  return o;
}

class Judge : public ::testing::Test {
 protected:
  void SetUp() override {
    createLocks();
    installLevelEditHooks();
    tickHooks.showMessage = [](const char* t, int n) { messages.push_back({t, n}); };
    runHooks.playEffect = [](int id, float gain) { effects.push_back({id, gain}); };
    loadLevelOps(emptyLevel, 12, 0);
    mainScene->stepCounter = 100;
    replayState = 0;
    testDrive = 0;
    uiMode = UiDriving;
    messages.clear();
    effects.clear();
  }
  static FullCar& truck() { return mainScene->cars[0]; }
  // Red boxes on the truck's first body, `off` of them far away on the ground.
  static void redCargo(int count, int off) {
    vec3 bed = truck().bodies[0]->frame.position;
    for (int i = 0; i < count; i++) {
      SceneObject* o = addBox(i < off ? vec3(60.0f + 3 * i, 0.5f, 60) : bed, 0.2f, CodeRedCargo, false);
      o->restCounter = 0;
      o->lastStaticContactStep = 0;
    }
  }
  static bool said(const std::string& text) {
    for (const shown& m : messages)
      if (m.text == text) return true;
    return false;
  }
  static void removeParkingAreas() {
    for (int i = 0; i < mainScene->objectCount(); i++) {
      SceneObject& o = mainScene->objs[i];
      if (o.isAlive() && o.parts.size() && o.parts[0].material == CodeParkingArea) o.remove();
    }
  }
};

TEST_F(Judge, HalfTheRedCargoMustStayOn) {
  struct {
    int off;
    bool ok;
  } cases[] = {{0, true}, {2, true}, {3, false}};
  for (auto c : cases) {
    SetUp();
    redCargo(4, c.off);
    judgeMission();
    EXPECT_EQ(lastJudgement.red, 4);
    EXPECT_EQ(lastJudgement.redLost, c.off);
    EXPECT_EQ(lastJudgement.ok, c.ok) << c.off;
    EXPECT_EQ(said("Problem: 50% of red cargo must stay on. Tab = retry"), !c.ok) << c.off;
  }
  // The problem message is timed, 30 ticks.
  for (const shown& m : messages)
    if (m.text.rfind("Problem:", 0) == 0) {
      EXPECT_EQ(m.ticks, 30);
    }
}

TEST_F(Judge, CargoJustOffAStaticObjectDoesNotCountAsOnBoard) {
  redCargo(2, 0);
  SceneObject& first = mainScene->objs[mainScene->objectCount() - 2];
  first.lastStaticContactStep = 80;  // touched the ground 20 steps ago
  judgeMission();
  EXPECT_EQ(lastJudgement.redLost, 1);
  EXPECT_EQ(first.judgeFlags, 0);
  EXPECT_EQ(mainScene->objs[mainScene->objectCount() - 1].judgeFlags, 1);
}

TEST_F(Judge, YellowCargoThatFellOffIsAProblem) {
  SceneObject* y = addBox(vec3(60, 0.5f, 60), 0.2f, CodeYellowCargo, false);
  y->judgeFlags = 1;  // it had been on board
  judgeMission();
  EXPECT_EQ(lastJudgement.yellowOff, 1);
  EXPECT_FALSE(lastJudgement.ok);
  EXPECT_TRUE(said("Problem: Yellow cargo fell off. Must deliver all yellow cargo"));
}

// A contact row of the last step between a and b.
void touch(SceneObject* a, SceneObject* b) {
  Contact& c = *mainScene->contactCursor;
  c.objA = a;
  c.objB = b;
  mainScene->contactCursor++;
}

TEST_F(Judge, GreenCargoIsDeliveredWhenItTouchesOnlyBasketsAndGreenCargo) {
  SceneObject* basket = addBox(vec3(50, -0.9f, 0), 1.0f, CodeBasket, true);
  SceneObject* ground = addBox(vec3(60, -0.9f, 0), 1.0f, 1, true);
  SceneObject* alone = addBox(vec3(50, 0.3f, 0), 0.2f, CodeGreenCargo, false);
  SceneObject* stacked = addBox(vec3(50, 0.7f, 0), 0.2f, CodeGreenCargo, false);
  SceneObject* bumped = addBox(vec3(50.5f, 0.3f, 0), 0.2f, CodeGreenCargo, false);
  SceneObject* outside = addBox(vec3(60, 0.3f, 0), 0.2f, CodeGreenCargo, false);
  removeParkingAreas();
  mainScene->contactCursor = mainScene->contacts;
  touch(alone, basket);
  touch(stacked, alone);  // green on green counts as delivered
  touch(basket, bumped);  // either side of the row
  touch(truck().bodies[0], bumped);
  touch(outside, ground);
  judgeMission();
  EXPECT_EQ(alone->parts[0].material, CodeGreenCargoDone);
  EXPECT_EQ(stacked->parts[0].material, CodeGreenCargoDone);
  EXPECT_EQ(bumped->parts[0].material, CodeGreenCargo);
  EXPECT_EQ(outside->parts[0].material, CodeGreenCargo);
  EXPECT_EQ(basket->parts[0].material, CodeBasket);  // the basket itself is never judged
  EXPECT_EQ(lastJudgement.spots, 4);
  EXPECT_EQ(lastJudgement.badSpots, 2);
  EXPECT_FALSE(lastJudgement.ok);
  EXPECT_TRUE(lastJudgement.greenProblem);
  // Moving cargo starts afresh each judgement: with no rows the delivered crate is lost again.
  mainScene->contactCursor = mainScene->contacts;
  judgeMission();
  EXPECT_EQ(alone->parts[0].material, CodeGreenCargo);
  // Settled cargo keeps what it learnt, also once it sleeps and makes no rows.
  for (SceneObject* o : {alone, stacked, bumped, outside}) o->restCounter = 40;
  touch(alone, basket);
  touch(stacked, alone);
  touch(bumped, basket);
  touch(bumped, truck().bodies[0]);
  touch(outside, ground);
  judgeMission();
  mainScene->contactCursor = mainScene->contacts;
  judgeMission();
  EXPECT_EQ(alone->parts[0].material, CodeGreenCargoDone);
  EXPECT_EQ(stacked->parts[0].material, CodeGreenCargoDone);
  EXPECT_EQ(outside->parts[0].material, CodeGreenCargo);
  // A settled crate that the truck leans on is not delivered.
  EXPECT_EQ(bumped->parts[0].material, CodeGreenCargo);
  EXPECT_EQ(lastJudgement.badSpots, 2);
}

// Real contacts: a crate dropped on a basket settles, falls asleep and stays delivered; one
// dropped on the ground beside it does not count. With nothing else to do the level completes.
TEST_F(Judge, CrateSettlingOnABasketCompletesTheLevel) {
  removeParkingAreas();
  SceneObject* basket = addBox(vec3(40, -0.98f, 40), 1.0f, CodeBasket, true);
  SceneObject* crate = addBox(vec3(40, 0.5f, 40), 0.3f, CodeGreenCargo, false);
  SceneObject* stray = addBox(vec3(44, 0.5f, 40), 0.3f, CodeGreenCargo, false);
  mainScene->rebuildPairSchedule();
  for (int i = 0; i < 300; i++) {
    mainScene->step();
    judgeMission();
  }
  EXPECT_TRUE(crate->isAsleep());
  EXPECT_TRUE(stray->isAsleep());
  EXPECT_EQ(crate->parts[0].material, CodeGreenCargoDone);
  EXPECT_EQ(stray->parts[0].material, CodeGreenCargo);
  EXPECT_EQ(mainScene->gameState, GameRunning);
  // Without the stray crate the level is done 181 judgements later.
  stray->remove();
  for (int i = 0; i < 180; i++) {
    mainScene->step();
    judgeMission();
  }
  EXPECT_EQ(mainScene->gameState, GameRunning);
  mainScene->step();
  judgeMission();
  EXPECT_EQ(mainScene->gameState, GameComplete);
  EXPECT_EQ(crate->parts[0].material, CodeGreenCargoDone);
}

TEST_F(Judge, PinkLeftWholeBlocksCompletion) {
  removeParkingAreas();
  SceneObject* pink = addBox(vec3(50, 1, 0), 0.5f, CodePink, false);
  for (int i = 0; i < 200; i++) judgeMission();
  EXPECT_EQ(lastJudgement.pink, 1);
  EXPECT_EQ(mainScene->gameState, GameRunning);
  EXPECT_EQ(mainScene->missionCounter, 0);
  pink->setMaterial(21);  // broken
  for (int i = 0; i < 180; i++) judgeMission();
  EXPECT_EQ(mainScene->gameState, GameRunning);
  judgeMission();
  EXPECT_EQ(mainScene->gameState, GameComplete);
  EXPECT_EQ(mainScene->completionTick, 100);
  EXPECT_EQ(currentRun.completionTick, 100);
  ASSERT_EQ(effects.size(), 1u);
  EXPECT_EQ(effects[0].first, 1);
  EXPECT_FLOAT_EQ(effects[0].second, 0.6f);
  EXPECT_TRUE(said("Looks good"));
  char done[64];
  snprintf(done, sizeof done, "Mission complete ! Time: %3.2f sec", 100 / 120.0);
  judgeMission();
  EXPECT_TRUE(said(done));
}

TEST_F(Judge, FailureTextsAndWhereEscapeGoes) {
  failMission(*mainScene);
  EXPECT_EQ(mainScene->gameState, GameFailedBoard);
  ASSERT_EQ(effects.size(), 1u);
  EXPECT_EQ(effects[0].first, 0);
  EXPECT_FLOAT_EQ(effects[0].second, 0.6f);
  judgeMission();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_TRUE(said("Mission failed ! (PCB broken)"));
  EXPECT_TRUE(said("Tab = retry``````ESC = back to game menu"));
  for (const shown& m : messages) EXPECT_EQ(m.ticks, 0) << m.text;  // one tick each, while it holds
  mainScene->gameState = GameFailedCrash;
  testDrive = 1;
  messages.clear();
  judgeMission();
  EXPECT_TRUE(said("Mission failed ! (crashed)"));
  EXPECT_TRUE(said("Tab = retry``````ESC = back to editor"));

  // Escape outside a test drive: the menu, and this tick is still judged.
  testDrive = 0;
  int counter = mainScene->missionCounter;
  keyHit[1] = 1;
  judgeMission();
  EXPECT_EQ(keyHit[1], 0);
  EXPECT_EQ(uiMode, UiMenu);
  EXPECT_EQ(mainScene->missionCounter, counter + 1);
}

TEST_F(Judge, SceneWithoutATruckIsJudgedWithoutIt) {
  delete mainScene;
  mainScene = new Scene;
  addBox(vec3(0, -1, 0), 1.0f, 1, true);
  addBox(vec3(0, 0.1f, 5), 1.0f, CodeParkingArea, true);
  mainScene->rebuildPairSchedule();
  for (int i = 0; i < 5; i++) judgeMission();
  EXPECT_FALSE(lastJudgement.stopped);
  EXPECT_EQ(lastJudgement.best, 0);
  EXPECT_EQ(mainScene->gameState, GameRunning);
  keyHit[1] = 1;
  judgeMission();
  EXPECT_EQ(uiMode, UiMenu);
}

TEST_F(Judge, UExportsTheScene) {
  static int exports;
  runHooks.exportScene = [] { exports++; };
  keyHit[22] = 1;
  judgeMission();
  EXPECT_EQ(exports, 1);
  EXPECT_EQ(keyHit[22], 0);
}

}  // namespace
