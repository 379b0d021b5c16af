// Registration of the online level handlers, pages and hooks.
#include "online/onlinelevels.h"

#include <cstring>

#include "gameplay/levelpreview.h"
#include "gameplay/menupages.h"
#include "gameplay/tick.h"
#include "online/levelinfo.h"
#include "online/levellists.h"
#include "online/levelpages.h"
#include "online/netconnection.h"
#include "online/runtransfer.h"
#include "online/scenecache.h"
#include "online/scoretable.h"
#include "online/sendpath.h"
#include "online/serverimages.h"
#include "online/users.h"
#include "platform/locks.h"
#include "platform/media/input.h"
#include "platform/threads.h"
#include "render/device.h"
#include "render/overlay.h"
#include "render/staticmesh.h"
#include "render/scrolling.h"
#include "render/textures.h"

static bool levelInfoReady(int32_t levelId) { return levelId >= 0 && levelMapFind(levelId).hasPackage(); }

static bool levelHasVehicle(int32_t levelId, int slot) {
    if (slot == 0) return true;
    return slot > 0 && slot < MaxVehicleSlots && !levelMapFind(levelId).vehicleData[slot].empty();
}

static void loadSelected() { loadSelectedOnlineLevel(); }

static bool levelListOpen() { return menuPage == PageChallenges; }

// Only the thread that owns the graphics context can draw a preview. The first menu tick after
// a run may still run on the simulation thread (it hands the simulation back as it starts);
// drawing there leaves a black image that would be kept for the level.
static bool previewCanRender() { return !noShaders && framePresented.load() && isMainThread(); }

static bool previewMenuStill() {
    return uiMode.load() == 2 && (double)scrollVelocity * scrollVelocity < 0.000001 && !heldLeft;
}

static bool previewRender(levelinfo& info, gfx::Texture** texture) {
    const pelvector<uint8_t>& ops = info.unpack();
    if (ops.size() <= 4) return false;
    frame camera;
    static_assert(sizeof(frame) == 48, "the package head holds the camera as 12 floats");
    memcpy(&camera, info.head.overview, sizeof camera);
    lockRender();
    renderLevelPreview(ops.data() + 4, ops.size() - 4, info.start, camera, texture);
    unlockRender();
    return true;
}

static gfx::Texture* makeImageTexture(const uint32_t* pixels, int width, int height) {
    return createTexture(pixels, width, height, 1);
}

static void stopScrolling() { scrollVelocity = 0; }

// The next frame shows the page while the level is built (the caller holds the world lock).
static void showLoading() {
    pageText.clear();
    pageText.putString("Loading....");
    buildOverlay();
    buildOverlay();
    publishOverlay();
}

static void setLoadingBar(float share) { loadingProgress = share; }

// Only the graphics thread can free the meshes' buffers; after Tab the loader runs on the
// simulation thread and leaves the release to the renderer's next frame.
static void releaseMeshes() {
    if (isMainThread()) releaseCachedMeshes();
    else releaseCachedMeshesLater();
}

void installOnlineLevels() {
    serverMessageHandlers[SK_LevelInfo] = handleLevelInfo;
    serverMessageHandlers[SK_LevelListPage] = handleListPage;
    serverMessageHandlers[SK_UsersOnline] = handleUsersOnline;
    serverMessageHandlers[SK_RatingGrant] = handleRatingGrant;
    serverMessageHandlers[SK_VehicleData] = handleVehicleData;
    serverMessageHandlers[SK_VehicleNames] = handleVehicleNames;
    serverMessageHandlers[SK_ServerImage] = handleServerImage;
    vehicleDataRequest = requestLevelVehicleData;
    replayStartHooks.levelInfoReady = levelInfoReady;
    replayStartHooks.levelHasVehicle = levelHasVehicle;
    replayStartHooks.loadSelectedOnlineLevel = loadSelected;
    menuHooks.drawLevelBrowser = drawLevelBrowser;
    menuHooks.drawLevelScoresScreen = drawLevelScoresScreen;
    menuHooks.drawUsersOnlinePage = drawUsersOnlinePage;
    menuHooks.drawVehicleMenu = drawVehicleMenu;
    menuHooks.levelListOpen = levelListOpen;
    previewHooks.canRender = previewCanRender;
    previewHooks.menuStill = previewMenuStill;
    previewHooks.render = previewRender;
    previewHooks.makeTexture = makeImageTexture;
    previewHooks.stopScrolling = stopScrolling;
    installIconSource();
    showLoadingPage = showLoading;
    setLoadingProgress = setLoadingBar;
    releaseRenderMeshes = releaseMeshes;
}
