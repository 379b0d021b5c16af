/*
 * Drives the truck scene for a number of scripted steps, then times how long the chase view of its
 * final state takes to draw. The simulation finishes before the graphics context is made, so the
 * returned hash depends on the driven steps and not on drawing. Scene or context failure returns 0
 * early with a problem text.
 */
#include "renderdrive.h"

#include <unistd.h>

#include <cstring>

#include "gameplay/drivingcamera.h"
#include "gameplay/tick.h"
#include "measure.h"
#include "physics/scene.h"
#include "platform/locks.h"
#include "platform/media/egl.h"
#include "platform/media/gfx.h"
#include "platform/platform.h"
#include "render/device.h"
#include "render/renderframe.h"
#include "render/sceneslots.h"
#include "render/uiinput.h"
#include "truckdrive.h"

namespace {

// Installed as uiModeSource, so mode 0 is reported throughout the run.
int drivingMode() { return 0; }

// Behind and above the cab, looking at it, as the outside driving view does.
frame chaseView(const frame& cab) {
  // Row 2 of the rotation serves as the forward axis: the eye sits 9 behind the cab along it and 4
  // higher.
  vec3 forward = cab.rotation.row(2);
  vec3 eye = cab.position - forward * 9.0f + vec3(0, 4.0f, 0);
  vec3 z = (cab.position - eye).normalized();
  vec3 x = vec3(0, 1, 0).cross(z).normalized();
  frame f;
  f.rotation = mat3(x, z.cross(x), z);
  f.position = eye;
  return f;
}

}  // namespace

uint64_t renderDriveFrames(int steps, int frames, int width, int height, int detail, std::vector<double>* frameMs,
                           const char** problem) {
  *problem = nullptr;
  plat::setupSimulationFpu();
  Scene* s = buildTruckScene();
  if (!s || s->cars.size() < 1 || !s->cars[0].bodies[0]) {
    *problem = "FAIL: the truck scene cannot be built";
    return 0;
  }
  runhash h;
  for (int i = 0; i < steps; i++) {
    truckScriptInput(i, s->inputRows[0]);
    plat::setupSimulationFpu();
    s->step();
    // Each step's checksum goes in, so a difference in the middle of the drive changes the result
    // too.
    h.word(s->stateChecksum);
  }
  if (!eglCreateHeadlessContext()) {
    *problem = "FAIL: no headless GL context";
    return 0;
  }
  // Textures come from the build's assets, as the game reads them from its folder.
  char here[2048];
  // The folder is changed only while the renderer starts up, then restored.
  bool back = getcwd(here, sizeof here) != nullptr;
  if (chdir(HB_ASSET_DIR) != 0) *problem = "textures missing (no asset folder)";
  detailLevel = detail;
  noShaders = detail == 0;
  clientWidth = screenWidth = width;
  clientHeight = screenHeight = height;
  windowedMode = true;
  // The multi-core draw path: no event-query frame skipping, every frame is drawn.
  createLocks();
  multiCore = true;
  initDirect3D();
  installRenderSinks();
  uiModeSource = drivingMode;
  drawWorldHook = drawWorld;
  uiMode.store(0);
  if (back && chdir(here) != 0) *problem = "FAIL: lost the working folder";

  // The cab frame is taken once after the last step, so every frame draws the same view.
  const frame cab = s->cars[0].bodies[0]->frame;
  CameraSet camera;
  camera.view = chaseView(cab);
  camera.drivingFrame = camera.view;
  camera.carFrame = cab;
  camera.focal = 0.9f;
  camera.nearPlane = 0.1f;
  uint32_t pixel;
  // Frames -5 to -1 are drawn but not recorded, which keeps first-use costs out of the times.
  for (int f = -5; f < frames; f++) {
    publishCamera(camera);
    double t0 = nowMs();
    renderFrame(false);
    // Reading a pixel back waits for the whole frame.
    gfx::readPixels(0, 0, 1, 1, &pixel);
    double t1 = nowMs();
    if (f >= 0) frameMs->push_back(t1 - t0);
  }
  shutdownDirect3D();
  eglDestroyHeadlessContext();
  multiCore = false;
  return h.h;
}
