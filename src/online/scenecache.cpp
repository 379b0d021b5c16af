// Online level loading through the scene cache.
#include "online/scenecache.h"

#include "gameplay/runstart.h"
#include "levels/levelfile.h"
#include "levels/roads.h"
#include "online/levelinfo.h"
#include "online/vehicleslots.h"
#include "platform/locks.h"
#include "physics/scene.h"
#include "render/lruorder.h"

int32_t sceneSlotLevel[SceneCacheSlots + 1];
void (*showLoadingPage)();
void (*setLoadingProgress)(float share);
void (*releaseRenderMeshes)();

static Scene* sceneCache[SceneCacheSlots + 1];
static LruOrder sceneCacheLru;

static void placeVehicleAndStart(levelinfo& info) {
    setVehicleStart(info.start);
    const pelvector<uint8_t>& data = info.vehicleData[selectedVehicle & (MaxVehicleSlots - 1)];
    if (selectedVehicle == 0 || data.empty()) applyVehiclePackage(nullptr, 0);
    else applyVehiclePackage(data.data(), data.size());
    startLevel();
}

bool loadSelectedOnlineLevel() {
    physicsVersion = 25;
    lockWorld();
    if (!sceneCacheLru.ready()) {
        sceneCacheLru.init(SceneCacheSlots);
        for (int i = 1; i <= SceneCacheSlots; i++) sceneSlotLevel[i] = -1;
    }
    levelinfo& info = levelMapGet(currentLevelId);
    if (info.sceneSlot != 0) {
        unlockWorld();
        // The renderer never sees a half-copied scene.
        lockRender();
        mainScene->copyFrom(*sceneCache[info.sceneSlot]);
        placeVehicleAndStart(info);
        unlockRender();
        return true;
    }
    if (releaseRenderMeshes) releaseRenderMeshes();
    if (setLoadingProgress) setLoadingProgress(0.001f);
    if (showLoadingPage) showLoadingPage();
    unlockWorld();
    // Lets a frame in progress finish.
    lockRender();
    unlockRender();

    // Built under the world lock: after Tab this runs on the simulation thread while the draw
    // loop goes on drawing, and the renderer must never see a half-built scene. The progress
    // frames let it in between two building steps.
    lockWorld();
    const pelvector<uint8_t>* ops = packageOps(currentLevelId);
    // A level without ops builds the empty base scene.
    static const uint8_t emptyOps[4] = {0, 0, 0, 0};
    if (ops && ops->size() > 4) loadLevelOps(ops->data() + 4, ops->size() - 4, 0);
    else loadLevelOps(emptyOps, 0, 0);
    finishLevelLoad();

    int index = sceneCacheLru.oldest();
    int slot = index + 1;
    info.sceneSlot = slot;
    int32_t previous = sceneSlotLevel[slot];
    // Cleared after the new slot is recorded: a level that gets its own old slot back ends
    // with none and is built again next time.
    if (previous >= 0) levelMapGet(previous).sceneSlot = 0;
    sceneCacheLru.touch(index);
    if (!sceneCache[slot]) sceneCache[slot] = new Scene();
    sceneCache[slot]->copyFrom(*mainScene);
    sceneSlotLevel[slot] = currentLevelId;
    unlockWorld();

    lockRender();
    placeVehicleAndStart(info);
    unlockRender();
    if (setLoadingProgress) setLoadingProgress(0);
    return false;
}

void freeSceneCache() {
    for (int i = 1; i <= SceneCacheSlots; i++) {
        delete sceneCache[i];
        sceneCache[i] = nullptr;
        sceneSlotLevel[i] = -1;
    }
    sceneCacheLru = LruOrder();
}
