// Draws a small physics scene (a floor, a ramp, a pile of boxes, a ball and two mirrors in
// front of the camera) through the real frame path on a headless context and writes the back
// buffer as a PNG, so that the renderer's output can be looked at.
//   hb-frameshot <out.png> [detail 0..4] [width height] [ui mode 0..2]
// Run from anywhere: the textures are read from the build's asset folder.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "physics/scene.h"
#include "platform/media/egl.h"
#include "platform/media/gfx.h"
#include "render/device.h"
#include "render/mirrors.h"
#include "render/renderframe.h"
#include "render/sceneslots.h"
#include "render/uiinput.h"
#include "pngfile.h"

namespace {

int shotUiMode = 0;
int shotMode() { return shotUiMode; }

// Rows right, up, forward of a camera at eye looking at target.
frame lookAt(const vec3& eye, const vec3& target) {
  vec3 z = (target - eye).normalized();
  vec3 x = vec3(0, 1, 0).cross(z).normalized();
  vec3 y = z.cross(x);
  frame f;
  f.rotation = mat3(x, y, z);
  f.position = eye;
  return f;
}

frame mirrorAt(int m, const frame& car) {
  // Two panels ahead of the camera, turned towards it and a little outwards.
  const frame& cam = renderCamera.view;
  vec3 x = cam.rotation.row(0), y = cam.rotation.row(1), z = cam.rotation.row(2);
  frame f;
  f.position = cam.position + z * 1.6f + x * (m == 0 ? -0.55f : 0.55f) + y * 0.25f;
  vec3 normal = (z * -1.0f + x * (m == 0 ? 0.35f : -0.35f)).normalized();
  vec3 right = y.cross(normal).normalized();
  f.rotation = mat3(right, normal.cross(right), normal);
  (void)car;
  return f;
}

void drawShotWorld(int pass) {
  mainScene->draw(pass);
  if (mirrorPanelPass) {
    for (int m = 0; m < 2; m++) {
      frame f = mirrorAt(m, renderCamera.carFrame);
      queueMesh(mirrorPanelMesh, &f, mirrorPanelMesh.localCentre.length() + mirrorPanelMesh.radius, 0);
    }
  }
}

SceneObject* addBox(Scene& s, vec3 p, vec3 h, bool isStatic, int material, double tiltX = 0) {
  SceneObject* o = s.addObject();
  frame at;
  at.setIdentity();
  if (tiltX != 0) at.rotation.rotateX(tiltX);
  pmesh& part = o->parts.push_back();
  part.makeBox(h.x, h.y, h.z, at);
  part.finalize();
  part.material = material;
  o->frame.position = p;
  o->finalize(nullptr, isStatic, true);
  return o;
}

void buildScene(Scene& s) {
  addBox(s, vec3(0, -0.5f, 0), vec3(30, 0.5f, 30), true, 1);
  addBox(s, vec3(4, 0.6f, 3), vec3(2, 0.2f, 2.5f), true, 9, 0.25);
  const int materials[] = {4, 13, 3, 14, 16};
  for (int i = 0; i < 10; i++) {
    float h = 0.3f + 0.1f * (float)(i % 4);
    vec3 p((float)(i % 4) * 1.1f - 1.8f, 0.6f + (float)i * 0.8f, (float)(i % 3) * 0.9f + 0.5f);
    SceneObject* o = addBox(s, p, vec3(h, h * 0.9f, h * 1.1f), false, materials[i % 5]);
    o->angularVelocity = vec3(0.01f * (float)(i % 3), 0.0f, -0.006f * (float)(i % 2));
  }
  // A ball: an object made of one wheel shape around a small box.
  SceneObject* ball = s.addObject();
  frame core;
  core.setIdentity();
  pmesh& part = ball->parts.push_back();
  part.makeBox(0.1f, 0.1f, 0.1f, core);
  part.finalize();
  WheelShape& w = ball->wheelShapes.push_back();
  w.local.setIdentity();
  w.local.rotation = mat3(vec3(0.5f, 0, 0), vec3(0, 0.5f, 0), vec3(0, 0, 0.5f));
  w.material = 2;
  w.computeRadius();
  ball->frame.position = vec3(-3.0f, 2.0f, -0.5f);
  ball->finalize(nullptr, false, true);
  s.rebuildPairSchedule();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <out.png> [detail 0..4] [width height] [ui mode 0..2]\n", argv[0]);
    return 2;
  }
  char out[4096];
  if (argv[1][0] == '/') {
    snprintf(out, sizeof out, "%s", argv[1]);
  } else {
    char here[2048];
    if (!getcwd(here, sizeof here)) return 1;
    snprintf(out, sizeof out, "%s/%s", here, argv[1]);
  }
  detailLevel = argc > 2 ? atoi(argv[2]) : 3;
  noShaders = detailLevel == 0;
  int w = argc > 4 ? atoi(argv[3]) : 800;
  int h = argc > 4 ? atoi(argv[4]) : 600;
  shotUiMode = argc > 5 ? atoi(argv[5]) : 0;
  clientWidth = screenWidth = w;
  clientHeight = screenHeight = h;
  windowedMode = true;
  if (chdir(HB_ASSET_DIR) != 0) fprintf(stderr, "no asset folder %s: textures show as missing\n", HB_ASSET_DIR);
  if (!eglCreateHeadlessContext()) {
    fprintf(stderr, "no headless GL context: %s\n", eglContextError());
    return 1;
  }
  initDirect3D();
  installRenderSinks();
  uiModeSource = shotMode;
  drawWorldHook = drawShotWorld;
  playerMirrorFrameHook = mirrorAt;

  mainScene = new Scene();
  buildScene(*mainScene);
  for (int i = 0; i < 300; i++) mainScene->step();

  CameraSet camera;
  camera.view = lookAt(vec3(-1.5f, 3.2f, -7.5f), vec3(0.5f, 0.6f, 1.5f));
  camera.drivingFrame = camera.view;
  camera.carFrame.setIdentity();
  camera.focal = 0.9f;
  camera.nearPlane = 0.1f;
  publishCamera(camera);
  // Two frames: far mirrors alternate, and the second shows both.
  renderFrame(false);
  renderFrame(false);

  std::vector<uint32_t> pixels((size_t)w * h);
  gfx::setRenderTarget(nullptr);
  gfx::readPixels(0, 0, w, h, pixels.data());
  bool ok = writePngArgb(out, w, h, pixels.data());
  printf("%s %s (%dx%d, detail %d)\n", ok ? "wrote" : "could not write", out, w, h, detailLevel);
  shutdownDirect3D();
  eglDestroyHeadlessContext();
  return ok ? 0 : 1;
}
