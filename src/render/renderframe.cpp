// Frame rendering, the camera hand-over and level preview images.
#include "render/renderframe.h"

#include <cstdlib>
#include <cstring>

#include "foundation/pelassert.h"
#include "physics/scene.h"
#include "platform/locks.h"
#include "platform/media/input.h"
#include "platform/platform.h"
#include "render/debugdraw.h"
#include "render/device.h"
#include "render/mirrors.h"
#include "render/overlaydraw.h"
#include "render/passes.h"
#include "render/sceneslots.h"
#include "render/shaders.h"
#include "render/staticmesh.h"
#include "render/textures.h"
#include "render/uiinput.h"
#include "render/view.h"
#include "vehicles/mirrors.h"

// Draws a frame in stages: decide whether to skip it, take the camera under the world lock, build
// or draw the views, then add the overlay and present. With shaders on, the mirror and main views
// are first copied into scene slots, and the world lock is dropped before those slots are drawn.
// With shaders off, the world is drawn directly while the lock is held. The preview path reuses
// the slot builder with its own target and lens, then reads the picture back into a texture.
CameraSet publishedCamera;
CameraSet renderCamera;
int currentQuery;
int frameCounter;
float framesPerSecond;
float smoothedFrameTime = 16.0f;
uint32_t lastFrameTime;
bool mirrorPanelPass;
// The tick and the run start own these where they are linked; alone the renderer draws with
// full grey and no test drive.
__attribute__((weak)) int clearGrey = 255;
__attribute__((weak)) int32_t testDrive = 0;

// Indexed by detailRow(). A zero in row 0 still yields one light sample, because buildSceneSlot
// raises counts below 1. The largest entry, 256, equals MAX_LIGHT_SAMPLES, the limit it cuts to.
const DetailSamples detailSamples[5] = {{0, 0, 1}, {2, 1, 2}, {12, 8, 16}, {32, 16, 64}, {128, 64, 256}};
const float sunStrength[5] = {0.1f, 2.4f, 2.1f, 2.5f, 2.7f};

frame followedMirrorFrame(int mirror, const frame& carFrame) {
  return playerMirrorFrame(*mainScene, carFrame, mirror);
}
frame (*playerMirrorFrameHook)(int mirror, const frame& carFrame) = followedMirrorFrame;

// The cast keeps the low 32 bits, so the value wraps after about 49.7 days of milliseconds; use it
// for differences, not as an absolute time.
static uint32_t monotonicMs() { return (uint32_t)(plat::perfCounter() / 1000000); }
uint32_t (*frameClockMs)() = monotonicMs;

void publishCamera(const CameraSet& set) { publishedCamera = set; }

// The camera copy and the saved transforms are taken under one lock, so both belong to the same
// moment. Splitting them could draw objects one step away from the eye that views them.
void takeCamera() {
  lockSnapshot();
  renderCamera = publishedCamera;
  if (mainScene) mainScene->savePreviousTransforms();
  unlockSnapshot();
}

static int detailRow() { return detailLevel < 0 ? 0 : detailLevel > 4 ? 4 : detailLevel; }

// Clamps clearGrey to a byte and repeats it in red, green and blue: 80 becomes 0x505050, and 300
// becomes 0xFFFFFF.
static uint32_t greyWord() {
  uint32_t g = (uint32_t)(clearGrey < 0 ? 0 : clearGrey > 255 ? 255 : clearGrey);
  return (g << 16) | (g << 8) | g;
}

// Level 0: every mesh the world pass queues is drawn at once through the static-mesh cache.
static void fixedFunctionFrame() {
  setRenderTarget(-1);
  gfx::clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER | gfx::CLEAR_STENCIL, greyWord(), 1.0f, 0);
  setProjection((float)((double)renderCamera.focal * 0.76), 0.0f, renderCamera.nearPlane);
  storeCameraFrame(renderCamera.view);
  applyStoredCamera();
  gfx::beginScene();
  setShaderPair(-1);
  if (currentUiMode() != 2) drawSky();
  gfx::setTextureStageState(0, gfx::TSS_COLOROP, gfx::TOP_MODULATE);
  gfx::setTextureStageState(0, gfx::TSS_COLORARG1, gfx::TA_DIFFUSE);
  gfx::setTextureStageState(0, gfx::TSS_COLORARG2, gfx::TA_TEXTURE);
  gfx::setTextureStageState(1, gfx::TSS_COLOROP, gfx::TOP_DISABLE);
  resetDrawQueue();
  resetMeshCacheTexture();
  gfx::setRenderState(gfx::RS_ALPHABLENDENABLE, 0);
  gfx::setRenderState(gfx::RS_ZWRITEENABLE, 1);
  gfx::setRenderState(gfx::RS_ZENABLE, 1);
  gfx::setRenderState(gfx::RS_ZFUNC, gfx::CMP_LESSEQUAL);
  gfx::setRenderState(gfx::RS_CULLMODE, gfx::CULL_CCW);
  gfx::setRenderState(gfx::RS_STENCILENABLE, 0);
  gfx::setRenderState(gfx::RS_SPECULARENABLE, 1);
  gfx::setRenderState(gfx::RS_LIGHTING, 1);
  gfx::setRenderState(gfx::RS_AMBIENT, 0x808080);
  gfx::setRenderState(gfx::RS_NORMALIZENORMALS, 1);
  gfx::lightEnable(0, true);
  gfx::lightEnable(1, true);
  gfx::setSamplerState(0, gfx::SAMP_MAGFILTER, gfx::TEXF_LINEAR);
  gfx::setSamplerState(0, gfx::SAMP_MINFILTER, gfx::TEXF_LINEAR);
  gfx::setSamplerState(0, gfx::SAMP_MIPFILTER, gfx::TEXF_LINEAR);
  // Full grey gives 1.2 and the menu value 80 gives about 0.38, so the material darkens along with
  // the background.
  float g = (float)(clearGrey * 1.2 / 255.0);
  gfx::Material material = {{g, g, g, 1}, {g, g, g, 1}, {g, g, g, 1}, {0, 0, 0, 0}, 10.0f};
  gfx::setMaterial(material);
  mirrorPanelPass = true;
  if (drawWorldHook) drawWorldHook(0);
  gfx::setRenderState(gfx::RS_LIGHTING, 0);
  gfx::setTexture(0, nullptr);
  applyStoredCamera();
  // Releases the lock taken in renderFrame. It has to stay held through the world hook, since in
  // this mode meshes are drawn straight from live data.
  unlockWorldForRender();
  frameCounter++;
}

static void shaderFrame(bool waitForGpu) {
  const int ui = currentUiMode();
  // In UI mode 0 the main view goes to RT_SCENE and drawLensPass brings it to the back buffer; in
  // other modes it is drawn to the back buffer directly (-1).
  const bool lensPass = ui == 0;
  const DetailSamples& samples = detailSamples[detailRow()];
  frameCounter++;
  gfx::beginScene();
  // Slots are refilled from index 0 in each frame while their buffers are kept.
  builtSlotCount = 0;

  lightSampleCount = samples.mirror;
  for (int m = 0; m < 2; m++) {
    if (!playerMirrorFrameHook) {
      mirrorViews[m].drawn = false;
      continue;
    }
    buildMirrorView(m, playerMirrorFrameHook(m, renderCamera.carFrame));
  }
  lightSampleCount = samples.mainView;
  mirrorPanelPass = true;
  buildSceneSlot(lensPass ? RT_SCENE : -1, renderCamera.view, renderCamera.focal, 0.0f, renderCamera.nearPlane);
  // The slots now hold their own world-space vertices, so the simulation may continue while they
  // are drawn. Anything that reads live meshes must come before this line.
  unlockWorldForRender();

  // Build order puts the mirror views ahead of the main view, which shows the mirror panels.
  for (int s = 0; s < builtSlotCount; s++) drawSceneSlot(s);
  mirrorPanelPass = false;
  if (!waitForGpu && (ui == 1 || testDrive != 0)) debugFlush();
  if (lensPass) drawLensPass();
}

void renderFrame(bool waitForGpu) {
  if (!windowedMode && !windowActive.load()) return;
  // GL contexts are not lost the way the old device was; a context that reports anything but
  // usable draws nothing.
  if (gfx::cooperativeLevel() != 0) return;

  // Two queries take turns: 0, 1, 0, 1. A skipped frame returns before the flip, so the next call
  // tests the same query again.
  if (!multiCore) {
    gfx::Query* q = eventQueries[currentQuery];
    if (q) {
      // The card still works on the frame before last: skip this one.
      if (!gfx::queryDone(q, true)) return;
      gfx::issueQuery(q);
    }
    currentQuery ^= 1;
  }
  // On a single core the flip above has already happened, so this waits for the query issued one
  // drawn frame earlier and leaves no older frame pending.
  if (waitForGpu) {
    gfx::Query* q = eventQueries[currentQuery];
    if (q) {
      while (!gfx::queryDone(q, true)) waitFrameEvent(1);
      gfx::issueQuery(q);
    }
  }

  // A release asked for by a thread without the graphics context happens here.
  releaseDueMeshes();
  PELASSERT(mainScene, 0, 0);
  // World lock first, snapshot lock (inside takeCamera) second; taking both in the opposite order
  // elsewhere could deadlock. The frame function called below releases the world lock, so each of
  // its paths must do so exactly once.
  lockWorldForRender();
  takeCamera();
  mainScene->renderedStep = mainScene->publishedStep;

  uint32_t t = frameClockMs();
  // Unsigned subtraction stays correct when the clock wraps: 5 minus 0xFFFFFFFB is 10 ms.
  uint32_t dt = t - lastFrameTime;
  lastFrameTime = t;
  // Moves a tenth of the way to the newest frame time: from 16 ms, a 26 ms frame gives 17 ms, or
  // about 59 frames per second.
  smoothedFrameTime = (float)(smoothedFrameTime + ((double)dt - smoothedFrameTime) * 0.1);
  framesPerSecond = smoothedFrameTime > 0 ? (float)(1000.0 / smoothedFrameTime) : 0.0f;

  if (shadersOff()) {
    fixedFunctionFrame();
  } else {
    shaderFrame(waitForGpu);
  }

  // The overlay needs the world lock again. It is dropped before present, so a present that blocks
  // does not hold up the simulation.
  lockWorldForRender();
  drawOverlay();
  unlockWorldForRender();
  gfx::endScene();
  gfx::present();
  framePresented = true;
  countFrameShown();
}

void renderPreviewTexture(gfx::Texture** texture) {
  // Runs before the device check, so renderCamera and the saved transforms are refreshed even if
  // no image is made. No world lock is taken here, though building a slot requires it: the caller
  // must hold it.
  takeCamera();
  if (gfx::cooperativeLevel() != 0) return;
  gfx::beginScene();
  builtSlotCount = 0;
  // Also widens the culling margin in queueMesh, so it must be set before the slot is built and
  // put back after drawing.
  shadowLength = 48.0f;
  // The surface textures show their coarsest levels in the small image.
  gfx::setSamplerState(SAMPLER_DIFFUSE, gfx::SAMP_MAXMIPLEVEL, 9);
  lightSampleCount = detailSamples[detailRow()].preview;
  buildSceneSlot(RT_PREVIEW, renderCamera.view, 0.5f, 2.0f, 10.0f);
  drawSceneSlot(0);
  // Sampler state outlives the draw, so without this line the live frames would also show coarse
  // textures.
  gfx::setSamplerState(SAMPLER_DIFFUSE, gfx::SAMP_MAXMIPLEVEL, 0);
  shadowLength = 10.0f;

  // Each result pixel is the mean of 2 x 2 pixels of the preview image.
  setRenderTarget(RT_PREVIEW_RESULT);
  bindRenderTarget(0, RT_PREVIEW);
  gfx::setSamplerState(0, gfx::SAMP_ADDRESSU, gfx::TADDRESS_WRAP);
  gfx::setSamplerState(0, gfx::SAMP_ADDRESSV, gfx::TADDRESS_WRAP);
  setShaderPair(downsamplePair);
  float W = (float)gfx::backBufferWidth();
  float resolution[4] = {5.0f / W, 10.0f / W, 0, 0};
  gfx::setVertexShaderConstantF(VS_RESOLUTION, resolution, 1);
  drawFullScreenQuad();
  gfx::setTexture(0, nullptr);

  if (gfx::getRenderTargetData(previewResult.texture, previewReadback.texture)) {
    int pitch = 0;
    const uint8_t* pixels = (const uint8_t*)gfx::lockTexture(previewReadback.texture, &pitch);
    if (pixels) {
      int w = previewReadback.width, h = previewReadback.height;
      uint32_t* packed = (uint32_t*)malloc((size_t)w * h * 4);
      if (packed) {
        // Rows are copied one by one because the locked pitch may exceed w * 4; the packed copy
        // has no gaps between rows.
        for (int y = 0; y < h; y++) memcpy(packed + (size_t)y * w, pixels + (size_t)y * pitch, (size_t)w * 4);
        if (!*texture) {
          *texture = createTexture(packed, w, h, 0);
        } else {
          uploadTexture(*texture, packed, w, h);
        }
        free(packed);
      }
      gfx::unlockTexture(previewReadback.texture);
    }
  }
  gfx::endScene();
  setProjection(1.0f, 0.0f, 0.1f);
}
