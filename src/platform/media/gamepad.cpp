/*
 * Polls one SDL game controller or raw joystick and publishes its state as a snapshot for other
 * threads. gamepadOpen picks the device, gamepadUpdate builds a complete new state and swaps it in
 * under the mutex, and gamepadRead copies it out under the same mutex. The device handles are
 * touched only by open, update and close. A fake device bypasses SDL, and its state goes straight
 * into the snapshot.
 */
#include "platform/media/gamepad.h"

#include <SDL2/SDL.h>

#include <mutex>

namespace {

// Held whenever snapshot is read or replaced, so a reader gets one whole state and never a mix of
// two.
std::mutex snapshotMutex;
GamepadState snapshot{0, 0, -1, {}};
bool opened = false;
bool fake = false;
SDL_GameController* controller = nullptr;
SDL_Joystick* joystick = nullptr;

// SDL axes reach down to -32768; limiting that to -32767 keeps the range symmetric.
int32_t clampAxis(int v) { return v < -32767 ? -32767 : v > 32767 ? 32767 : v; }

// Hat directions to hundredths of a degree, clockwise from up.
int32_t hatAngle(bool up, bool right, bool down, bool left) {
  // Opposite directions cancel. Up and right give dx 1, dy 1, so angles[2][2], 4500; no direction
  // gives angles[1][1], -1.
  int dx = (right ? 1 : 0) - (left ? 1 : 0), dy = (up ? 1 : 0) - (down ? 1 : 0);
  static const int32_t angles[3][3] = {{22500, 18000, 13500}, {27000, -1, 9000}, {31500, 0, 4500}};
  return angles[dy + 1][dx + 1];
}

}  // namespace

bool gamepadOpen() {
  if (opened) return true;
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK) != 0) return false;
  for (int i = 0; i < SDL_NumJoysticks(); i++) {
    // A device that SDL cannot open as a controller is still tried as a raw joystick, so at most
    // one of the two handles is set.
    if (SDL_IsGameController(i)) controller = SDL_GameControllerOpen(i);
    if (!controller) joystick = SDL_JoystickOpen(i);
    if (controller || joystick) break;
  }
  opened = controller || joystick;
  return opened;
}

bool gamepadOpened() { return opened; }

void gamepadClose() {
  if (controller) SDL_GameControllerClose(controller);
  if (joystick) SDL_JoystickClose(joystick);
  controller = nullptr;
  joystick = nullptr;
  opened = fake = false;
  std::lock_guard<std::mutex> hold(snapshotMutex);
  snapshot = {0, 0, -1, {}};
}

void gamepadUpdate() {
  // A fake has neither handle, so going on would pass a null joystick to SDL.
  if (!opened || fake) return;
  GamepadState s{0, 0, -1, {}};
  if (controller) {
    if (!SDL_GameControllerGetAttached(controller)) return;  // unplugged: keep the last state
    s.x = clampAxis(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX));
    s.y = clampAxis(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY));
    s.hat = hatAngle(SDL_GameControllerGetButton(controller, SDL_CONTROLLER_BUTTON_DPAD_UP),
                     SDL_GameControllerGetButton(controller, SDL_CONTROLLER_BUTTON_DPAD_RIGHT),
                     SDL_GameControllerGetButton(controller, SDL_CONTROLLER_BUTTON_DPAD_DOWN),
                     SDL_GameControllerGetButton(controller, SDL_CONTROLLER_BUTTON_DPAD_LEFT));
    s.buttons[0] = SDL_GameControllerGetButton(controller, SDL_CONTROLLER_BUTTON_A);
    s.buttons[1] = SDL_GameControllerGetButton(controller, SDL_CONTROLLER_BUTTON_B);
    s.buttons[2] = SDL_GameControllerGetButton(controller, SDL_CONTROLLER_BUTTON_X);
    s.buttons[3] = SDL_GameControllerGetButton(controller, SDL_CONTROLLER_BUTTON_Y);
    s.buttons[4] = SDL_GameControllerGetButton(controller, SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    s.buttons[5] = SDL_GameControllerGetButton(controller, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    // The triggers are axes here; half way down counts as pressed.
    s.buttons[6] = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT) > 16384;
    s.buttons[7] = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > 16384;
  } else {
    if (!SDL_JoystickGetAttached(joystick)) return;
    s.x = SDL_JoystickNumAxes(joystick) > 0 ? clampAxis(SDL_JoystickGetAxis(joystick, 0)) : 0;
    s.y = SDL_JoystickNumAxes(joystick) > 1 ? clampAxis(SDL_JoystickGetAxis(joystick, 1)) : 0;
    if (SDL_JoystickNumHats(joystick) > 0) {
      Uint8 h = SDL_JoystickGetHat(joystick, 0);
      s.hat = hatAngle(h & SDL_HAT_UP, h & SDL_HAT_RIGHT, h & SDL_HAT_DOWN, h & SDL_HAT_LEFT);
    }
    int n = SDL_JoystickNumButtons(joystick);
    // Buttons beyond 16 are dropped, and those the device lacks stay 0 from the initialiser.
    for (int i = 0; i < 16 && i < n; i++) s.buttons[i] = SDL_JoystickGetButton(joystick, i);
  }
  std::lock_guard<std::mutex> hold(snapshotMutex);
  snapshot = s;
}

bool gamepadRead(GamepadState* out) {
  if (!opened) return false;
  std::lock_guard<std::mutex> hold(snapshotMutex);
  *out = snapshot;
  return true;
}

void gamepadUseFake() {
  // gamepadUpdate now leaves the snapshot alone until gamepadClose clears the flag.
  fake = true;
  opened = true;
}

void gamepadSetFake(const GamepadState& state) {
  std::lock_guard<std::mutex> hold(snapshotMutex);
  snapshot = state;
}
