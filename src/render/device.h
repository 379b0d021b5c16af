// The graphics device with everything that lives on it: render targets, shaders, textures,
// event queries; display modes and the system text of the login message.
#pragma once

#include <cstdint>

#include "platform/media/gfx.h"
#include "platform/media/input.h"  // framePresented
#include "platform/media/window.h"

// ---- state owned here ----

extern bool direct3d;                  // a GL 3.3 core context is there
extern bool device;                    // the device exists
extern gfx::Texture* backBufferSurface; // null: the layer's back buffer
extern int targetWidth, targetHeight;
extern float screenAspect;
extern bool portraitMode;
extern float cursorYScale;
extern bool needsPow2Textures;

struct RenderTarget {
  gfx::Texture* texture;
  gfx::Texture* surface;  // the texture's level 0: the same object in this layer
  int width;
  int height;
};

enum RenderTargetIndex {
  RT_LIGHT = 0, RT_NORMALDEPTH = 1, RT_SCENE = 2, RT_MIRROR_NEAR0 = 3, RT_MIRROR_NEAR1 = 4,
  RT_MIRROR_FAR0 = 5, RT_MIRROR_FAR1 = 6, RT_MIRROR_FOCUSED = 7, RT_PREVIEW = 8, RT_PREVIEW_RESULT = 9,
  RT_PREVIEW_READBACK = 10, RENDER_TARGET_ROWS = 11, MAX_RENDER_TARGETS = 16
};
extern RenderTarget renderTargets[MAX_RENDER_TARGETS];
extern int renderTargetCount;
#define lightBuffer (renderTargets[RT_LIGHT])
#define normalDepthBuffer (renderTargets[RT_NORMALDEPTH])
#define sceneImage (renderTargets[RT_SCENE])
#define previewImage (renderTargets[RT_PREVIEW])
#define previewResult (renderTargets[RT_PREVIEW_RESULT])
#define previewReadback (renderTargets[RT_PREVIEW_READBACK])

struct RenderTargetSpec {
  int width, height;
  gfx::Format format;
  gfx::TextureKind kind;
};
// The sizes and formats of the target rows for a back buffer of w x h.
void renderTargetSpecs(int w, int h, RenderTargetSpec out[RENDER_TARGET_ROWS]);

// The depth-stencil buffer every target shares: the back buffer's own size when automatic.
struct DepthPlan {
  bool automatic;
  int width, height;
};
DepthPlan depthPlan(int width, int height, bool shadersOff);
extern DepthPlan depthSurface;

struct DisplayMode {
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
  int32_t refreshRate;
};

// ---- interfaces ----

void initDirect3D();
void shutdownDirect3D();
void recreateDirect3D();
void createRenderTargets();
void releaseRenderTargets();
// -1 selects the back buffer (with the portrait letterbox), any other index that row.
void setRenderTarget(int index);
// The row's texture on the stage, with point filtering on that sampler.
void bindRenderTarget(int stage, int index);

// Fills a list of display modes, one per size (the first mode of each size stays). The
// caller keeps the list until the next call, which reallocates it. adapterGuid is 16 bytes or
// null for the first display.
void enumDisplayModes(const uint8_t* adapterGuid, DisplayMode** list, int* count);
// The display whose identifier equals the 16 bytes; -1 when none. Display i is identified by
// i + 1 in its first byte and zeros after it.
int findAdapterByGuid(const uint8_t* guid);
// Where enumDisplayModes reads the modes of a display: -1 for no such display.
typedef int (*DisplayModeSource)(int display, WindowDisplayMode* out, int capacity);
extern DisplayModeSource displayModeSource;

// "renderer;driver;cores:N;WxH;detail:D;" or "" before the context exists.
const char* systemInfoString();

// Ends the program: the device or its shaders cannot be made.
[[noreturn]] void fatalNoShaderModel2();

// ---- state of other parts that the device reads or writes (settings, window, loops) ----

extern int screenWidth, screenHeight, windowWidth, windowHeight;
extern bool windowedMode;
extern int detailLevel;
extern bool noShaders;
extern int clientWidth, clientHeight;
extern int stepsPerPass;
extern gfx::Query* eventQueries[2];

// Work of other parts that the device calls at creation and release; each has a do-nothing
// stand-in until the part that owns it is linked.
void initRenderTables();
void releaseSceneSlots();
void releaseCachedMeshes();
void resetPreviewCache();
