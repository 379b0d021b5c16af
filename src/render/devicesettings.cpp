// Stand-ins for state and work owned by the settings, window, loop, scene-slot, mirror,
// mesh-cache and preview code. They are weak: the owning part's own definitions replace them
// when it is linked, so the device links and runs on its own (tools, tests).
#include "render/device.h"

__attribute__((weak)) int screenWidth = 1024;
__attribute__((weak)) int screenHeight = 768;
__attribute__((weak)) int windowWidth = 1024;
__attribute__((weak)) int windowHeight = 768;
__attribute__((weak)) bool windowedMode = true;
__attribute__((weak)) int detailLevel = 3;
__attribute__((weak)) bool noShaders = false;
__attribute__((weak)) int clientWidth = 1024;
__attribute__((weak)) int clientHeight = 768;
__attribute__((weak)) int stepsPerPass = 4;
__attribute__((weak)) gfx::Query* eventQueries[2] = {nullptr, nullptr};

__attribute__((weak)) void initRenderTables() {}
__attribute__((weak)) void releaseSceneSlots() {}
__attribute__((weak)) void releaseCachedMeshes() {}
__attribute__((weak)) void resetPreviewCache() {}
