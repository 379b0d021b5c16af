#include "shell/gamehooks.h"

#include "editor/editor.h"
#include "gameplay/flycamera.h"
#include "gameplay/menupages.h"
#include "gameplay/runstart.h"
#include "gameplay/tick.h"
#include "levels/extendedset.h"
#include "levels/leveledits.h"
#include "levels/levelfile.h"
#include "levels/simhooks.h"
#include "levels/levels.h"
#include "levels/roads.h"
#include "online/netconnection.h"
#include "online/onlinelevels.h"
#include "online/runtransfer.h"
#include "online/scenecache.h"
#include "online/scoretable.h"
#include "online/sendpath.h"
#include "physics/host.h"
#include "physics/scene.h"
#include "render/gui.h"
#include "render/messages.h"
#include "render/overlay.h"
#include "render/renderframe.h"
#include "render/sceneslots.h"
#include "render/statuslog.h"
#include "shell/loops.h"
#include "shell/settings.h"
#include "shell/sound.h"
#include "vehicles/actuators.h"
#include "vehicles/driving.h"
#include "vehicles/vehiclehost.h"

namespace {

// The overlay the tick builds each tick and hands to the renderer.
void installOverlay() {
  tickHooks.logText = [](const char* text) { logText(text); };
  tickHooks.logReset = logReset;
  tickHooks.updateMessages = updateMessages;
  tickHooks.showMessage = showMessage;
  tickHooks.updateGui = updateGui;
  tickHooks.buildOverlay = buildOverlay;
  tickHooks.publishOverlay = publishOverlay;
  tickHooks.shadersOff = shadersOff;
  tickHooks.framesPerSecond = [] { return framesPerSecond; };
  // Messages and status lines from the simulation layers, which sit below the renderer.
  vehicleHost.showMessage = showMessage;
  vehicleHost.logPrintf = logPrintf;
  physicsHost.showMessage = showMessage;
  levelHooks.showMessage = showMessage;
}

void installMenu() {
  installMenuHooks();
  menuHooks.isOnline = [] { return online.load() != 0; };
  menuHooks.newsText = [] { return (const char*)newsText; };
  menuHooks.playerName = [] { return (const char*)playerName; };
  menuHooks.uploadCurrentRun = uploadCurrentRun;
  menuHooks.startSelectedRun = startSelectedRun;
  menuHooks.muteLoopSounds = muteLoops;
  runHooks.clearNews = [] { newsText[0] = 0; };
  // Tab outside a test drive: the server level is loaded again (through the scene cache) and
  // restarted under its own id; a local level restarts from its published log.
  runHooks.reloadLevel = [] {
    if (currentLevelId >= 0) loadSelectedOnlineLevel();
    else restartLocalLevel();
  };
}

}  // namespace

void installGameHooks() {
  installOverlay();
  installRunHooks();
  installSimulationHooks();
  installCameraHooks();
  installScoreTables();
  installRunTransfer();
  installMenu();
  installOnlineLevels();
  installEditor();
  tickHooks.processServerMessage = processServerMessage;
  shellHooks.freeEditorData = freeEditorData;
}
