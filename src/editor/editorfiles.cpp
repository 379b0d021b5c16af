// Test drives, level files, undo, a new level and leaving the editor.

#include "editor/editor.h"

#include "editor/editorlocal.h"
#include "gameplay/runrecord.h"
#include "gameplay/runstart.h"
#include "gameplay/tick.h"
#include "levels/bridge.h"
#include "levels/levelfile.h"
#include "levels/levelops.h"
#include "levels/levels.h"
#include "levels/roads.h"
#include "levels/runscene.h"
#include "online/protocol/protocol.h"
#include "online/sendpath.h"
#include "platform/locks.h"
#include "render/messages.h"
#include "render/overlay.h"

#include <cstdio>
#include <cstring>

namespace {

// The common start of a drive: the backup first, then the published form of the level
// loaded and started under the world lock.
void startTestDrive(const uint8_t* package, int size)
{
    saveEditorBackup();
    lockWorld();
    // With an empty log the scene is driven as it stands, and a package passed in is not applied
    // either; the run still starts.
    if (editorOps.size() > 0) {
        loadPublishedLevel();
        setVehicleStart(levelStart);
        if (editorHooks.applyVehiclePackage)
            editorHooks.applyVehiclePackage(package, size);
    }
    hardMode = 0;
    currentLevelId = -1;
    testDrive = 1;
    startLevel();
    loadingProgress = 0;
    unlockWorld();
}

} // namespace

void playFromEditor()
{
    selectedVehicle = 0;
    startTestDrive(nullptr, 0);
}

int playTestFromEditor(const uint8_t* package, int size)
{
    // Tested before anything is touched, so a refused call writes no backup and leaves the scene
    // alone.
    if (uiMode.load() != UiEditor)
        return 1;
    startTestDrive(package, size);
    return 0;
}

// Takes one of two ways. A slot whose package fits the start pose is driven at once; for the
// others a request with the slot and pose goes out through the send path, and no drive starts
// here.
void requestOtherVehicle(int slot)
{
    serializeLevel();
    const vec3 pos = levelStart.position;
    const vec3 rot = levelStart.rotation;
    if (editorHooks.vehicleSlotMatches && editorHooks.vehicleSlotMatches(slot, pos, rot)) {
        selectedVehicle = slot;
        if (editorHooks.playTestVehicleSlot)
            editorHooks.playTestVehicleSlot(slot);
        return;
    }
    // Once the claim succeeds, each way out must publish or abandon, or the send path stays
    // claimed.
    if (!sendClaim())
        return;
    const float p[3] = {pos.x, pos.y, pos.z};
    const float r[3] = {rot.x, rot.y, rot.z};
    outMessage.clear();
    if (composePosePackage(outMessage, slot, p, r))
        sendPublish(SendComposed);
    else
        sendAbandon();
}

void replayFromEditor()
{
    // These fields are set ahead of the empty-log test, so they change even when the function
    // returns there.
    hardMode = currentRun.difficulty;
    currentRun.playIndex = 0;
    replayState = 1;
    currentLevelId = currentRun.levelId;
    if (editorOps.size() == 0)
        return;
    lockWorld();
    testDrive = 1;
    serializeLevel();
    selectedVehicle = currentRun.vehicle;
    if (editorHooks.playTestVehicleSlot)
        editorHooks.playTestVehicleSlot(currentRun.vehicle);
    pageText.clear();
    unlockWorld();
}

bool loadLevelPath(const char* path)
{
    if (!path || !path[0])
        return false;
    // A path of exactly LevelFileNameBytes characters is refused too, since its terminator needs
    // one more byte.
    if (strlen(path) >= (size_t)LevelFileNameBytes) {
        showMessage("File name too long", EditorMessageTicks);
        return false;
    }
    lockWorld();
    bool ok = loadLevelFile(path);
    loadingProgress = 0;
    unlockWorld();
    if (!ok) {
        char text[LevelFileNameBytes + 32];
        snprintf(text, sizeof text, "Could not read %s", path);
        showMessage(text, EditorMessageTicks);
        return false;
    }
    // Reached on success alone; after a failed read the drags and per-level state are kept.
    resetEditorState();
    return true;
}

bool saveLevel()
{
    if (!levelFileName[0])
        return false;
    return saveEditorOps(levelFileName);
}

void undoEditorOp()
{
    if (opCount == 0)
        return;
    lockWorld();
    undoLastOp();
    unlockWorld();
    resetEditorState();
}

void newLevel()
{
    // Without a name saveLevel returns false and the Save button is disabled, so the blank level
    // can't overwrite the file edited before.
    levelFileName[0] = 0;
    editorOps.resize(0);
    uint8_t empty[12];
    // The version is patched into a local copy, leaving the emptyLevel template unchanged.
    memcpy(empty, emptyLevel, sizeof empty);
    empty[4] = (uint8_t)LevelVersion;
    lockWorld();
    loadLevelOps(empty, (int)sizeof empty, 0);
    unlockWorld();
    ed_selectedObjIndex = 0;
    pick.secondId = 0;
    resetEditorState();
}

void quitEditor()
{
    saveEditorBackup();
    uiMode.store(UiMenu);
    if (runHooks.startMenuMusic)
        runHooks.startMenuMusic();
    currentRun.levelId = -1;
    currentRun.resultPending = 0;
    newsText[0] = 0;
}
