// A device on the headless context with solid-colour textures, a small scene of boxes drawn
// through the real world pass, and a camera; for the frame, slot, mirror and cache tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "physics/scene.h"
#include "platform/media/gfx.h"
#include "render/device.h"
#include "render/mirrors.h"
#include "render/renderframe.h"
#include "render/sceneslots.h"
#include "render/staticmesh.h"
#include "render/textures.h"
#include "render/uiinput.h"
#include "render/view.h"
#include "rendertest.h"

namespace framefixture {

// Materials of the fixture and their colours.
enum { FLOOR = 1, RED = 4, GREEN = 13, SKY = 29 };

inline int fixtureUiMode = 1;
inline int fixtureMode() { return fixtureUiMode; }
inline void drawScene(int pass) {
  if (mainScene) mainScene->draw(pass);
}

inline SceneObject* addBox(Scene& s, vec3 p, vec3 h, int material) {
  SceneObject* o = s.addObject();
  frame at;
  at.setIdentity();
  pmesh& part = o->parts.push_back();
  part.makeBox(h.x, h.y, h.z, at);
  part.finalize();
  part.material = material;
  o->frame.position = p;
  o->finalize(nullptr, true, true);
  return o;
}

// Rows right, up, forward of a camera at eye looking at target (up hint y, or z when looking
// straight down).
inline frame lookAt(const vec3& eye, const vec3& target) {
  vec3 z = (target - eye).normalized();
  vec3 up = (z.y < -0.99f || z.y > 0.99f) ? vec3(0, 0, 1) : vec3(0, 1, 0);
  vec3 x = up.cross(z).normalized();
  frame f;
  f.rotation = mat3(x, z.cross(x), z);
  f.position = eye;
  return f;
}

inline void solidTexture(int row, uint32_t argb) {
  std::vector<uint32_t> p(16, argb);
  uploadTexture(textureHandles[row], p.data(), 4, 4);
}

struct Rgb {
  int r, g, b;
};
inline Rgb rgb(uint32_t p) { return {(int)(p >> 16) & 255, (int)(p >> 8) & 255, (int)p & 255}; }
inline int brightness(uint32_t p) {
  Rgb c = rgb(p);
  return c.r + c.g + c.b;
}
inline bool reddish(uint32_t p) {
  Rgb c = rgb(p);
  return c.r > 60 && c.r > 2 * c.g && c.r > 2 * c.b;
}
inline bool greenish(uint32_t p) {
  Rgb c = rgb(p);
  return c.g > 60 && c.g > 2 * c.r && c.g > 2 * c.b;
}
inline bool bluish(uint32_t p) {
  Rgb c = rgb(p);
  return c.b > 60 && c.b > 2 * c.r && c.b > c.g;
}

class FrameTest : public ::testing::Test {
 protected:
  void startDevice(int detail, int width = 160, int height = 120) {
    detailLevel = detail;
    noShaders = detail == 0;
    windowedMode = true;
    clientWidth = screenWidth = width;
    clientHeight = screenHeight = height;
    lightSampleCount = 32;
    clearMeshCache();
    initDirect3D();
    started = true;
    installRenderSinks();
    solidTexture(FLOOR, 0xFFFFFFFF);
    solidTexture(RED, 0xFFFF0000);
    solidTexture(GREEN, 0xFF00FF00);
    solidTexture(SKY, 0xFF0000FF);
    // Materials the mirror panel and wheel spheres use.
    solidTexture(0, 0xFF808080);
    uiModeSource = fixtureMode;
    drawWorldHook = drawScene;
    playerMirrorFrameHook = nullptr;
    focusedMirror = -1;
    mainScene = new Scene();
  }
  void TearDown() override {
    if (started) shutdownDirect3D();
    delete mainScene;
    mainScene = nullptr;
    drawWorldHook = nullptr;
    playerMirrorFrameHook = nullptr;
  }
  // Static objects are placed once; the renderer then draws their saved transforms.
  void placeScene() { mainScene->resetCellCacheAndTransforms(); }
  void publish(const frame& view, float focal = 1.0f) {
    CameraSet c;
    c.view = view;
    c.drivingFrame = view;
    c.carFrame.setIdentity();
    c.focal = focal;
    c.nearPlane = 0.1f;
    publishCamera(c);
  }
  // Pixel at normalised device coordinates (x right, y up, -1..1) of the back buffer.
  uint32_t backPixel(float nx, float ny) {
    gfx::setRenderTarget(nullptr);
    int x = (int)((nx * 0.5f + 0.5f) * (screenWidth - 1) + 0.5f);
    int y = (int)((0.5f - ny * 0.5f) * (screenHeight - 1) + 0.5f);
    uint32_t p = 0;
    gfx::readPixels(x, y, 1, 1, &p);
    return p;
  }
  uint32_t targetPixel(int row, float nx, float ny) {
    gfx::setRenderTarget(renderTargets[row].texture);
    int x = (int)((nx * 0.5f + 0.5f) * (renderTargets[row].width - 1) + 0.5f);
    int y = (int)((0.5f - ny * 0.5f) * (renderTargets[row].height - 1) + 0.5f);
    uint32_t p = 0;
    gfx::readPixels(x, y, 1, 1, &p);
    return p;
  }
  bool started = false;
};

}  // namespace framefixture
