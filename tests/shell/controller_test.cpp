/*
 * Checks how a controller's state becomes the input sample that a driving tick records, and the
 * bits that move the camera. Gamepad and recorder are global, so the fixture resets both before
 * each case. The sample test installs the fake gamepad and initialises it first; after that each
 * call of recorded sets a state, holds some keys through one replay step and returns the newest
 * input of the current run. The last case leaves the fake out, to show that no poll hook is set
 * without a device.
 */
#include <gtest/gtest.h>

#include "gameplay/runrecord.h"
#include "gameplay/tick.h"
#include "platform/media/gamepad.h"
#include "platform/media/input.h"
#include "shell/controller.h"

namespace {

// Each case starts with no controller open and the recorder idle, and leaves it so.
class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    closeGamepad();
    resetRunRecording();
  }
  void TearDown() override { closeGamepad(); }
};

// A hat of -1 is centred; other values are hundredths of a degree clockwise from up, so 9000 is
// right and 4500 lies between up and right.
GamepadState pad(int x, int y, int hat = -1) {
  GamepadState s{};
  s.x = x;
  s.y = y;
  s.hat = hat;
  return s;
}

// The sample the recorder takes on a live driving tick, with the controller's state set.
InputSample recorded(const GamepadState& s, uint32_t keys) {
  gamepadSetFake(s);
  if (keys) drivingKeyDown(keys);
  uiMode = UiDriving;
  replayState = 0;
  replayStep();
  if (keys) drivingKeyUp(keys);
  // Keys pressed in this call would otherwise count as tapped and show up in the next sample.
  pollDrivingKeyMask();  // clear the pressed latch
  return currentRun.inputs[currentRun.inputs.size() - 1];
}

TEST_F(Controller, StickAndTriggersReplaceTheKeysInTheSample) {
  gamepadUseFake();
  initGamepad();
  ASSERT_NE(pollGamepad, nullptr);
  const uint32_t arrows = DriveUp | DriveDown | DriveLeft | DriveRight;
  // The samples follow from dividing an axis by 128 and dropping the rest: 200 * 128 + 127 = 25727
  // gives 200, 1290 gives 10, 100 gives 0 and 32767 gives 255. Negative x is left and negative y
  // is forward.
  struct {
    const char* what;
    GamepadState state;
    uint32_t keys;
    uint8_t forward, brake, boost, backward, left, right;
  } cases[] = {
      {"centred stick overrides the arrows", pad(0, 0), arrows, 0, 0, 0, 0, 0, 0},
      {"full left", pad(-32767, 0), 0, 0, 0, 0, 0, 255, 0},
      {"small right is 0", pad(100, 0), 0, 0, 0, 0, 0, 0, 0},
      {"right 200", pad(200 * 128 + 127, 0), 0, 0, 0, 0, 0, 0, 200},
      {"forward", pad(0, -32767), 0, 255, 0, 0, 0, 0, 0},
      {"back 10", pad(0, 1290), 0, 0, 0, 0, 10, 0, 0},
      {"space and ctrl stay", pad(0, 0), DriveSpace | DriveCtrl, 0, 255, 255, 0, 0, 0},
  };
  for (auto& c : cases) {
    InputSample s = recorded(c.state, c.keys);
    EXPECT_EQ(s.b[0], c.forward) << c.what;
    EXPECT_EQ(s.b[1], c.brake) << c.what;
    EXPECT_EQ(s.b[2], c.boost) << c.what;
    EXPECT_EQ(s.b[3], c.backward) << c.what;
    EXPECT_EQ(s.b[4], c.left) << c.what;
    EXPECT_EQ(s.b[5], c.right) << c.what;
  }
  GamepadState triggers = pad(0, 0);
  // Buttons 6 and 7 together give full brake and full boost with no key held. The stick is
  // centred, so it adds nothing.
  triggers.buttons[6] = triggers.buttons[7] = 1;
  InputSample s = recorded(triggers, 0);
  EXPECT_EQ(s.b[1], 255);
  EXPECT_EQ(s.b[2], 255);
}

TEST_F(Controller, HatAndShouldersGiveCameraBits) {
  struct {
    int hat;
    int button;
    uint32_t bits;
  } cases[] = {
      {-1, -1, 0},           {0, -1, 1u << 2},          {9000, -1, 1u << 1},
      {18000, -1, 1u << 3},  {27000, -1, 1u << 0},      {4500, -1, (1u << 1) | (1u << 2)},
      {31500, -1, (1u << 0) | (1u << 2)}, {-1, 4, 1u << 4}, {-1, 5, 1u << 5},
      {-1, 6, 0},
  };
  // A diagonal sets the bits of both its neighbours: 31500 lies between 27000 (bit 0) and 0 (bit
  // 2). Button 6 belongs to driving and must give no view bit.
  for (auto& c : cases) {
    GamepadState s = pad(0, 0, c.hat);
    if (c.button >= 0) s.buttons[c.button] = 1;
    EXPECT_EQ(gamepadViewBits(s), c.bits) << c.hat << " " << c.button;
  }
}

TEST_F(Controller, NoDeviceLeavesTheKeyboardDriving) {
  padstate out{};
  EXPECT_FALSE(pollGamepadState(&out));
  EXPECT_EQ(pollGamepad, nullptr);
}

}  // namespace
