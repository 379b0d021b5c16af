/*
 * Turns a gamepad snapshot into stick, button and camera bits, polled through the pollGamepad
 * pointer once a device has opened.
 */
#include "shell/controller.h"

#include <string.h>

#include "foundation/detmath.h"
#include "gameplay/runrecord.h"
#include "platform/media/gamepad.h"

void initGamepad() {
  if (gamepadOpen()) pollGamepad = pollGamepadState;
}

void closeGamepad() {
  // Cleared before the close, so no later poll through it reads a closed device.
  pollGamepad = nullptr;
  gamepadClose();
}

uint32_t gamepadViewBits(const GamepadState& s) {
  uint32_t bits = 0;
  if (s.hat != -1) {
    // Hundredths of a degree to radians.
    double angle = (double)s.hat * 0.00017453294;
    double sine = detSin(angle), cosine = detCos(angle);
    // Diagonals set two bits: hat 4500 gives sine and cosine near 0.707, both above 0.5, so bits 1
    // and 2.
    if (sine > 0.5) bits |= 1u << 1;
    if (sine < -0.5) bits |= 1u << 0;
    if (cosine > 0.5) bits |= 1u << 2;
    if (cosine < -0.5) bits |= 1u << 3;
  }
  if (s.buttons[4]) bits |= 1u << 4;
  if (s.buttons[5]) bits |= 1u << 5;
  return bits;
}

bool pollGamepadState(padstate* out) {
  GamepadState s;
  if (!gamepadRead(&s)) return false;
  out->x = s.x;
  out->y = s.y;
  memcpy(out->buttons, s.buttons, sizeof out->buttons);
  out->viewBits = gamepadViewBits(s);
  return true;
}
