// The first attached game controller, in the classic joystick layout the game reads: stick
// axes x and y (-32767..32767), the first hat in hundredths of a degree (-1 centred, 0 up,
// clockwise) and buttons counted from 0 (4, 5 the shoulders, 6, 7 the triggers).
// SDL is pumped on the main thread; the tick (on any thread) reads a snapshot.
#pragma once

#include <cstdint>

struct GamepadState {
  int32_t x, y;
  int32_t hat;
  uint8_t buttons[16];
};

// Opens the first attached controller (SDL game controller, else a raw joystick). False when
// there is none or SDL's joystick part cannot start.
bool gamepadOpen();
bool gamepadOpened();
// Closes the device (or the fake) and clears the snapshot: the state before the first open.
void gamepadClose();
// Main thread, after the event pump: copies the device's state into the snapshot.
void gamepadUpdate();
// Any thread: the last snapshot; false when no controller is open.
bool gamepadRead(GamepadState* out);

// Tests: a fake device whose state is set directly (opened at once).
void gamepadUseFake();
void gamepadSetFake(const GamepadState& state);
