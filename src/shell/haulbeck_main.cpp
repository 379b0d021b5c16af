// The game's entry point: installs the real window, device, sound, controller and network and
// starts up. The program reads no option and no environment variable.
#include <SDL2/SDL.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "editor/editor.h"
#include "gameplay/flycamera.h"
#include "foundation/pelassert.h"
#include "gameplay/runrecord.h"
#include "gameplay/runstart.h"
#include "gameplay/tick.h"
#include "levels/leveledits.h"
#include "levels/roads.h"
#include "online/identity.h"
#include "online/levellists.h"
#include "online/netconnection.h"
#include "online/onlinesettings.h"
#include "online/runtransfer.h"
#include "online/scoretable.h"
#include "online/sendpath.h"
#include "physics/host.h"
#include "physics/scene.h"
#include "platform/locks.h"
#include "platform/media/gamepad.h"
#include "platform/media/gfx.h"
#include "platform/media/input.h"
#include "platform/media/inputsdl.h"
#include "platform/media/settingswindowdraw.h"
#include "platform/media/window.h"
#include "platform/platform.h"
#include "render/device.h"
#include "render/renderframe.h"
#include "render/view.h"
#include "shell/controller.h"
#include "shell/gamehooks.h"
#include "shell/loops.h"
#include "shell/mainwindow.h"
#include "shell/settings.h"
#include "shell/settingswindow.h"
#include "shell/sound.h"
#include "vehicles/actuators.h"
#include "vehicles/driving.h"
#include "vehicles/vehiclehost.h"

// The tick's camera at its last listener update, kept beside what the platform's listener call
// was given (audio::nullListener) for the journey test, which reads both from outside the
// process. Written only by the tick's thread, around updateLoopSoundLevels; read by nothing in
// the game. No lock: the stamp is odd while the two are written, so an outside reader keeps a
// pair read between two equal even stamps.
std::atomic<uint32_t> listenerStamp{0};
frame listenerTickCamera;

namespace {

void messageBox(const char* caption, const char* text) {
  SDL_Window* owner = (SDL_Window*)windowHandle();
  if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, owner) != 0)
    fprintf(stderr, "%s: %s\n", caption, text);
}

void startNetwork() {
  netStartup();
  startHighscoreThread();
}

int settingsWindowStep() {
  int choice = runSettingsWindow();
  // Only a windowed game can show the assertion's message box over itself.
  assertWindowed = windowedMode;
  return choice;
}

void openMainWindow() { createMainWindow(); }

void makeDevice() {
  initDirect3D();
  restoreWindowPresent();
  // Full screen shows the frame letterboxed on the desktop: the cursor maps through that box.
  windowClientSize(&clientWidth, &clientHeight);
}

void sendLogin() { queuePlayerInfo(playerName, systemInfoString()); }

void showCursor(bool shown) { SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE); }

// The main thread's pump: window events, then the controller's snapshot for the tick.
void pumpGameEvents() {
  pumpSdlEvents();
  gamepadUpdate();
}

void startSound() {
  initSound(false);
  runHooks.playEffect = playEffect;
  runHooks.selectEngineSound = [](bool noCargo) { selectEngine(noCargo ? 1 : 0); };
  runHooks.silenceEngine = muteLoops;
  runHooks.startMenuMusic = startMusic;
  runHooks.stopMusic = stopMusic;
  vehicleHost.playEffect = playEffect;
  vehicleHost.playEffect3D = playEffect3D;
  vehicleHost.updateEngineSound = updateEngineSound;
  physicsHost.playSoundAt = playEffect3D;
  tickHooks.updateLoopSounds = [] {
    listenerStamp.fetch_add(1);
    listenerTickCamera = viewMatrix;
    updateLoopSoundLevels();
    listenerStamp.fetch_add(1);
  };
}

// The editor's file choice through the level-file picker.
bool chooseLevelFile(bool save, char* path, int capacity) {
  char chosen[1024];
  requestFileDialog(chosen, save ? 1 : 0);
  if (!chosen[0] || (int)strlen(chosen) >= capacity) {
    if (capacity > 0) path[0] = 0;
    return false;
  }
  memcpy(path, chosen, strlen(chosen) + 1);
  return true;
}

}  // namespace

int main() {
  plat::setFatalMessageHook(messageBox);
  loadOnlineSettings(OnlineSettingsFile);
  showServerMessageHook = showServerMessage;
  installGameHooks();
  editorHooks.requestFileDialog = chooseLevelFile;
  eventPump = pumpGameEvents;

  shellHooks.computeMachineId = computeMachineId;
  shellHooks.startNetwork = startNetwork;
  shellHooks.runSettingsWindow = settingsWindowStep;
  shellHooks.multiCoreSetting = [] { return multiCoreSetting; };
  shellHooks.detailLevel = [] { return detailLevel; };
  shellHooks.gamepadSetting = [] { return config.controller != 0; };
  shellHooks.initGamepad = initGamepad;
  shellHooks.createMainWindow = openMainWindow;
  shellHooks.initDevice = makeDevice;
  shellHooks.queuePlayerInfo = sendLogin;
  shellHooks.loadCacheFiles = loadCacheFiles;
  shellHooks.initSound = startSound;
  shellHooks.freeLevelLists = freeAllLevelLists;
  shellHooks.drawFrame = renderFrame;
  shellHooks.showCursor = showCursor;
  startUp();
}
