// The driving camera on a real level through the real tick: the outside view chases the truck
// from behind and stays clear of the ground, the hard mode looks from the driver's seat, and the
// camera changes nothing of the simulation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gameplay/clock.h"
#include "gameplay/drivingcamera.h"
#include "gameplay/flycamera.h"
#include "gameplay/runrecord.h"
#include "gameplay/runstart.h"
#include "gameplay/tick.h"
#include "levels/leveledits.h"
#include "levels/levelfile.h"
#include "levels/levels.h"
#include "levels/roads.h"
#include "physics/cardesc.h"
#include "physics/scene.h"
#include "platform/locks.h"
#include "platform/media/input.h"
#include "vehicles/driving.h"

namespace {

class CameraDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    createLocks();
    multiCore = false;
    useVirtualClock();
    messageQueueInit();
    windowActive.store(true);
    installRunHooks();
    installLevelEditHooks();
    installVehicleStep();
    testDrive = 0;
    replayState = 0;
    hardMode = 0;
  }
  void TearDown() override {
    drivingKeyUp(0xFF);
    hardMode = 0;
  }
  static void start() {
    std::string path = std::string(HB_SOURCE_DIR) + "/levels/parking.trk";
    ASSERT_TRUE(loadLevelFile(path.c_str()));
    ASSERT_TRUE(serializeLevel());
    Buffer published;
    published.assign(levelOps.data.data(), levelOps.size());
    loadLevelOps(published, 0);
    finishLevelLoad();
    ASSERT_TRUE(setVehicleStart(levelStart));
    uiMode = UiMenu;
    startLevel();
  }
  // Full throttle from tick 60; the checksum after every tick.
  static std::vector<uint32_t> drive(int ticks, void (*each)(int) = nullptr) {
    std::vector<uint32_t> sums;
    for (int t = 0; t < ticks; t++) {
      if (t == 60) drivingKeyDown(DriveUp);
      simulationTick();
      sums.push_back(mainScene->stateChecksum);
      if (each) each(t);
    }
    drivingKeyUp(0xFF);
    pollDrivingKeyMask();
    return sums;
  }
};

std::vector<double> distances, heights;
vec3 firstPosition;

TEST_F(CameraDrive, OutsideViewChasesTheTruckAndTheCameraLeavesTheRunAlone) {
  start();
  std::vector<uint32_t> without = drive(400);

  installCameraHooks();
  start();
  distances.clear();
  heights.clear();
  std::vector<uint32_t> with = drive(400, [](int t) {
    if (t < 10) return;
    const frame& car = cameraTarget;
    if (t == 10) firstPosition = car.position;
    distances.push_back((viewMatrix.position - car.position).length());
    heights.push_back(viewMatrix.position.y - car.position.y);
    // The view looks roughly at the truck.
    vec3 toCar = (car.position - viewMatrix.position).normalized();
    EXPECT_GT(viewMatrix.rotation.row(2).dot(toCar), 0.8) << t;
  });
  EXPECT_EQ(with, without);
  ASSERT_FALSE(distances.empty());
  for (size_t i = 0; i < distances.size(); i++) {
    EXPECT_GT(distances[i], 5.0) << i;
    EXPECT_LT(distances[i], 30.0) << i;
    EXPECT_GT(heights[i], 0.0) << i;
  }
  // The truck has moved off, and the camera went with it.
  EXPECT_GT((cameraTarget.position - firstPosition).length(), 3.0);
  EXPECT_GT(focalScale, 0.5f);
}

TEST_F(CameraDrive, HardModeLooksFromTheDriversSeat) {
  installCameraHooks();
  hardMode = 1;
  start();
  drive(300, [](int t) {
    if (t < 10) return;
    const CarDesc* desc = mainScene->followedCarDesc;
    ASSERT_NE(desc, nullptr);
    vec3 eye = mainScene->followedFrame.transform(desc->cameraOffset);
    EXPECT_LT((viewMatrix.position - eye).length(), 1.5) << t;
  });
  EXPECT_EQ(drivingCamera.view, 5);
  EXPECT_NEAR(focalScale, mainScene->followedCarDesc->cameraParams[3], 0.05);
}

}  // namespace
