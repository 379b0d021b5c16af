// Device creation and release, render targets, display modes and the system text.
#include "render/device.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <SDL.h>

#include "foundation/detmath.h"
#include "foundation/pelassert.h"
#include "render/shaders.h"
#include "render/textures.h"
#include "render/view.h"

bool direct3d;
// True from a successful createDevice until shutdownDirect3D, which does nothing when it is false.
bool device;
gfx::Texture* backBufferSurface;
DepthPlan depthSurface;
int targetWidth, targetHeight;
float screenAspect = 4.0f / 3.0f;
bool portraitMode;
float cursorYScale = 1.0f;
bool needsPow2Textures;
RenderTarget renderTargets[MAX_RENDER_TARGETS];
int renderTargetCount;

static int sdlDisplayModes(int display, WindowDisplayMode* out, int capacity) {
  return windowListDisplayModes(display, out, capacity);
}
// findAdapterByGuid and enumDisplayModes reach the display list only through this pointer, so
// replacing it redirects both.
DisplayModeSource displayModeSource = sdlDisplayModes;

void renderTargetSpecs(int w, int h, RenderTargetSpec out[RENDER_TARGET_ROWS]) {
  // The preview rows follow a fifth of the width. At 1024 wide, r is 205 (204.8 rounded) and hr is
  // 102, so RT_PREVIEW is 410x204, exactly twice the 205x102 result each way.
  int r = roundToInt((float)((double)w * 0.2));
  int hr = r / 2;
  const gfx::Format rgba = gfx::FORMAT_A8R8G8B8;
  const gfx::TextureKind rt = gfx::TEXTURE_RENDERTARGET;
  out[RT_LIGHT] = {w / 2, h / 2, gfx::FORMAT_G16R16F, rt};
  out[RT_NORMALDEPTH] = {w / 2, h / 2, rgba, rt};
  out[RT_SCENE] = {w, h, rgba, rt};
  out[RT_MIRROR_NEAR0] = {384, 384, rgba, rt};
  out[RT_MIRROR_NEAR1] = {384, 384, rgba, rt};
  out[RT_MIRROR_FAR0] = {128, 128, rgba, rt};
  out[RT_MIRROR_FAR1] = {128, 128, rgba, rt};
  out[RT_MIRROR_FOCUSED] = {1024, 1024, rgba, rt};
  out[RT_PREVIEW] = {2 * r, 2 * hr, rgba, rt};
  out[RT_PREVIEW_RESULT] = {r, hr, rgba, rt};
  out[RT_PREVIEW_READBACK] = {r, hr, rgba, gfx::TEXTURE_READBACK};
}

DepthPlan depthPlan(int width, int height, bool shadersOff) {
  DepthPlan p;
  // The depth buffer has the window's size when both sides reach 1024 or shaders are off.
  // Otherwise each side is raised to at least 1024, so 1280x720 gives 1280x1024. With shaders on
  // it is therefore never smaller than the 1024x1024 RT_MIRROR_FOCUSED.
  p.automatic = (height >= 1024 && width >= 1024) || shadersOff;
  p.width = p.automatic ? width : (width > 1024 ? width : 1024);
  p.height = p.automatic ? height : (height > 1024 ? height : 1024);
  return p;
}

void fatalNoShaderModel2() {
  // The player sees the same text as ever; the exit code says the start failed.
  static const char text[] = "Please get a video card, that supports at least Shader Model 2.0, and latest DirectX.";
  fprintf(stderr, "%s\n%s\n", text, gfx::lastError());
  if (windowedMode) {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Error: cannot initialize DirectX", text, nullptr);
    exit(ASSERT_EXIT_CODE);
  }
  assertFailed("0==\"Please get a video card, that supports at least Shader Model 2.0, and latest DirectX\"",
               "dxinit", 250, 0, 0);
}

void createRenderTargets() {
  RenderTargetSpec specs[RENDER_TARGET_ROWS];
  renderTargetSpecs(targetWidth, targetHeight, specs);
  renderTargetCount = 0;
  for (int i = 0; i < RENDER_TARGET_ROWS; i++) {
    const RenderTargetSpec& s = specs[i];
    gfx::Texture* t = (s.width > 0 && s.height > 0) ? gfx::createTexture(s.width, s.height, 1, s.format, s.kind) : nullptr;
    // A row that cannot be made stays empty: its pass draws to the back buffer (which the
    // frame's last pass covers) and samples nothing.
    renderTargets[i] = t ? RenderTarget{t, t, s.width, s.height} : RenderTarget{nullptr, nullptr, 0, 0};
    // Empty rows count too, so releaseRenderTargets walks the whole table.
    renderTargetCount++;
  }
}

void releaseRenderTargets() {
  for (int i = 0; i < renderTargetCount; i++) {
    if (renderTargets[i].texture) gfx::releaseTexture(renderTargets[i].texture);
    renderTargets[i] = {nullptr, nullptr, 0, 0};
  }
  renderTargetCount = 0;
}

void setRenderTarget(int index) {
  if (index < 0) {
    gfx::setRenderTarget(backBufferSurface);
    if (portraitMode) {
      gfx::clear(gfx::CLEAR_TARGET, 0x202000, 1.0f, 0);
      gfx::Viewport v;
      v.x = 0;
      v.width = screenWidth;
      // Portrait shows a landscape picture as a band in the middle. For 768x1024, screenAspect is
      // 4/3, so the band is 576 high and starts at 512 - 288 = 224.
      v.height = roundToInt((float)((double)screenWidth / screenAspect));
      v.y = roundToInt((float)((double)(screenHeight / 2) - v.height * 0.5));
      v.minZ = 0.0f;
      v.maxZ = 1.0f;
      gfx::setViewport(v);
    }
    return;
  }
  // An index past the table leaves the current target bound.
  if (index < MAX_RENDER_TARGETS) gfx::setRenderTarget(renderTargets[index].surface);
}

void bindRenderTarget(int stage, int index) {
  gfx::setTexture(stage, index >= 0 && index < MAX_RENDER_TARGETS ? renderTargets[index].texture : nullptr);
  // Point sampling returns the stored texels without mixing in their neighbours.
  gfx::setSamplerState(stage, gfx::SAMP_MAGFILTER, gfx::TEXF_POINT);
  gfx::setSamplerState(stage, gfx::SAMP_MINFILTER, gfx::TEXF_POINT);
  gfx::setSamplerState(stage, gfx::SAMP_MIPFILTER, gfx::TEXF_POINT);
}

// Works in order of dependency: the screen size first, since aspect, depth plan and targets derive
// from it, then the device, then what is made on it. Run shutdownDirect3D before calling this
// again, as recreateDirect3D does, or the earlier targets and queries are overwritten without
// being released.
void initDirect3D() {
  direct3d = gfx::contextReady();
  if (!direct3d) fatalNoShaderModel2();
  if (screenWidth * screenHeight == 0) {
    screenWidth = 1024;
    screenHeight = 768;
  }
  // In a window the client area decides the screen size; in full screen the screen size decides
  // the client area. An empty client area is ignored, which keeps the size from above.
  if (windowedMode) {
    if (clientWidth > 0 && clientHeight > 0) {
      screenWidth = clientWidth;
      screenHeight = clientHeight;
    }
  } else {
    clientWidth = screenWidth;
    clientHeight = screenHeight;
  }
  screenAspect = (float)((double)screenWidth / screenHeight);
  depthSurface = depthPlan(screenWidth, screenHeight, noShaders);
  portraitMode = screenHeight > screenWidth;
  // From here screenAspect is at least 1 in both orientations: 768x1024 gives 0.75 and then 1.333.
  // The depth plan above still uses the real width and height.
  if (portraitMode) screenAspect = (float)(1.0 / screenAspect);
  targetWidth = screenWidth;
  targetHeight = screenHeight;
  cursorYScale = 1.0f;
  device = gfx::createDevice(screenWidth, screenHeight, depthSurface.width, depthSurface.height);
  if (!device) fatalNoShaderModel2();
  backBufferSurface = nullptr;
  if (portraitMode) {
    for (int i = 0; i < 4; i++) {
      gfx::beginScene();
      gfx::clear(gfx::CLEAR_TARGET, 0, 0.0f, 0);
      gfx::endScene();
      gfx::present();
    }
    // For 768x1024 this is 1.333 squared, about 1.78.
    cursorYScale = screenAspect * screenAspect;
  }
  if (!noShaders) {
    createRenderTargets();
    if (createShaders() != 0) fatalNoShaderModel2();
  }
  initRenderTables();
  // OpenGL 3.3 samples textures of any size.
  needsPow2Textures = false;
  loadTextures();
  setOverlayExtents(1.0f, 0.0f);
  for (int i = 0; i < 2; i++) {
    eventQueries[i] = gfx::createEventQuery();
    // Issued once right away, so the wait in shutdownDirect3D does not poll a query that was never
    // issued.
    if (eventQueries[i]) gfx::issueQuery(eventQueries[i]);
  }
  if (!eventQueries[1]) stepsPerPass = 8;
  resetPreviewCache();
}

void shutdownDirect3D() {
  if (!device) return;
  framePresented = false;
  // Waits for the graphics work behind each query to finish, polling every millisecond, before the
  // resources it may use are released.
  for (int i = 0; i < 2; i++) {
    if (!eventQueries[i]) continue;
    while (!gfx::queryDone(eventQueries[i], true)) usleep(1000);
    gfx::releaseQuery(eventQueries[i]);
    eventQueries[i] = nullptr;
  }
  releaseSceneSlots();
  releaseCachedMeshes();
  releaseRenderTargets();
  releaseShaders();
  releaseTextures();
  backBufferSurface = nullptr;
  // Everything made on the device must have been released with it.
  int hres = gfx::liveObjectCount();
  gfx::destroyDevice();
  device = false;
  // The count is taken before destroyDevice but checked only here, so the device is torn down and
  // marked as gone even when objects were left over.
  PELASSERT(hres == 0, hres, 0);
}

void recreateDirect3D() {
  shutdownDirect3D();
  initDirect3D();
}

// Owned here and reused by enumDisplayModes, whose realloc may move it. A list handed out earlier
// is valid only until the next call.
static DisplayMode* modeList;

static int bitsOf(DisplayFormat f) {
  switch (f) {
    case DISPLAYFORMAT_R8G8B8: return 24;
    case DISPLAYFORMAT_X8R8G8B8: return 32;
    case DISPLAYFORMAT_A8R8G8B8: return 32;
    case DISPLAYFORMAT_R5G6B5: return 16;
    case DISPLAYFORMAT_X1R5G5B5: return 15;
    default: return 0;
  }
}

int findAdapterByGuid(const uint8_t* guid) {
  if (!guid) return -1;
  WindowDisplayMode probe;
  for (int display = 0; display < 64; display++) {
    // Capacity 0 asks only whether the display exists; the first missing one ends the search.
    if (displayModeSource(display, &probe, 0) < 0) return -1;
    uint8_t id[16] = {};
    // Ids are built from the display number, not read from hardware: display 2 has 3 in the first
    // byte and zeros after it.
    id[0] = (uint8_t)(display + 1);
    if (memcmp(id, guid, 16) == 0) return display;
  }
  return -1;
}

void enumDisplayModes(const uint8_t* adapterGuid, DisplayMode** list, int* count) {
  const int capacity = 1024;
  static WindowDisplayMode modes[capacity];
  // No id means display 0. An unknown id leaves n at 0, so the caller gets a count of 0.
  int adapter = adapterGuid ? findAdapterByGuid(adapterGuid) : 0;
  int n = adapter >= 0 ? displayModeSource(adapter, modes, capacity) : 0;
  if (n < 0) n = 0;
  static const DisplayFormat order[5] = {DISPLAYFORMAT_X8R8G8B8, DISPLAYFORMAT_A8R8G8B8, DISPLAYFORMAT_X8R8G8B8,
                                         DISPLAYFORMAT_R8G8B8, DISPLAYFORMAT_R5G6B5};
  DisplayFormat format = order[4];
  // The first format in this order that the display offers wins, and modes in other formats are
  // dropped. A display with only R8G8B8 and R5G6B5 modes lists just the 24-bit ones.
  for (DisplayFormat f : order) {
    int k = 0;
    for (int i = 0; i < n; i++) k += modes[i].format == f;
    if (k) {
      format = f;
      break;
    }
  }
  int rows = 0;
  for (int i = 0; i < n; i++) rows += modes[i].format == format;
  // rows still includes duplicates, so it is an upper bound for the entries written. At least one
  // element is requested because realloc with size 0 may return null, which would look like a
  // failure. If it does fail, the old block is kept and the count is 0.
  DisplayMode* grown = (DisplayMode*)realloc(modeList, (size_t)(rows > 0 ? rows : 1) * sizeof(DisplayMode));
  if (grown) modeList = grown;
  int written = 0;
  for (int i = 0; grown && i < n; i++) {
    if (modes[i].format != format) continue;
    bool seen = false;
    // Modes that differ only in refresh rate collapse into the first one listed: 1920x1080 at 144
    // and then at 60 Hz leaves one row with 144.
    for (int j = 0; j < written && !seen; j++)
      seen = modeList[j].width == modes[i].width && modeList[j].height == modes[i].height;
    if (!seen) modeList[written++] = {modes[i].width, modes[i].height, bitsOf(format), modes[i].refreshRate};
  }
  *list = modeList;
  *count = written;
}

const char* systemInfoString() {
  static char text[1400];
  if (!direct3d) {
    text[0] = 0;
    return text;
  }
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  // The two names are cut at 512 bytes each, which leaves 376 of the 1400 for the numbers and
  // separators. The buffer is static, so the next call overwrites the text returned before.
  snprintf(text, sizeof text, "%.512s;%.512s;cores:%d;%dx%d;detail:%d;", gfx::rendererName(), gfx::driverName(),
           (int)(cores > 0 ? cores : 1), screenWidth, windowHeight, detailLevel);
  return text;
}
