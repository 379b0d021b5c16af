// The game controller as the tick reads it: the first attached device, opened at start-up when
// the settings say so. Its stick and triggers fill the input sample (the run recorder does the
// mapping); its hat and shoulder buttons give camera bits.
#pragma once

#include <cstdint>

struct GamepadState;
struct padstate;

// Opens the first attached controller and plugs it into the run recorder.
void initGamepad();
// Unplugs the controller from the run recorder and closes it: the state before initGamepad.
void closeGamepad();
// Camera bits of a state: bit 0 A, 1 D, 2 W, 3 S (hat left, right, up, down), 4 Q, 5 E
// (buttons 4 and 5).
uint32_t gamepadViewBits(const GamepadState& s);
// The run recorder's plug: false when no controller is in use.
bool pollGamepadState(padstate* out);
