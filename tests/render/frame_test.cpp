// Whole frames on the headless context, read back as pixels: where a queued box lands, the
// shadow a box casts, the fixed-function frame, the mirror images, previews and the lens.
#include <gtest/gtest.h>

#include <cmath>

#include "framefixture.h"
#include "render/passes.h"

namespace {

using namespace framefixture;

TEST_F(FrameTest, QueuedBoxAppearsWhereTheViewSays) {
  REQUIRE_GL_CONTEXT();
  startDevice(3);
  fixtureUiMode = 1;  // the editor: the main view goes straight to the back buffer
  addBox(*mainScene, vec3(1.5f, 0, 6), vec3(0.5f, 0.5f, 0.5f), RED);
  placeScene();
  publish(lookAt(vec3(0, 0, 0), vec3(0, 0, 1)));
  renderFrame(false);
  // x / z = 0.25 with focal 1.
  EXPECT_TRUE(reddish(backPixel(0.25f, 0))) << std::hex << backPixel(0.25f, 0);
  EXPECT_TRUE(bluish(backPixel(-0.25f, 0))) << std::hex << backPixel(-0.25f, 0);
  EXPECT_TRUE(bluish(backPixel(0.25f, 0.6f))) << std::hex << backPixel(0.25f, 0.6f);
  EXPECT_TRUE(framePresented.load());
  EXPECT_EQ(mainScene->renderedStep, mainScene->publishedStep);

  // Turning the camera moves the box to the other side.
  publish(lookAt(vec3(0, 0, 0), vec3(3, 0, 6)));
  renderFrame(false);
  EXPECT_TRUE(reddish(backPixel(-0.25f, 0))) << std::hex << backPixel(-0.25f, 0);
  EXPECT_FALSE(reddish(backPixel(0.25f, 0)));
}

TEST_F(FrameTest, InactiveFullScreenWindowDrawsNothing) {
  REQUIRE_GL_CONTEXT();
  startDevice(3);
  publish(lookAt(vec3(0, 0, 0), vec3(0, 0, 1)));
  windowedMode = false;
  windowActive = false;
  framePresented = false;
  int frames = frameCounter;
  renderFrame(false);
  EXPECT_EQ(frameCounter, frames);
  EXPECT_FALSE(framePresented.load());
  windowActive = true;
  renderFrame(false);
  EXPECT_EQ(frameCounter, frames + 1);
  EXPECT_TRUE(framePresented.load());
  windowedMode = true;
}

TEST_F(FrameTest, ShadowVolumeDarkensTheFloorBehindTheBox) {
  REQUIRE_GL_CONTEXT();
  startDevice(1);  // two samples: the sky term and one directional light
  fixtureUiMode = 1;
  lightDirections[0] = vec3(1, -1, 0).normalized();
  addBox(*mainScene, vec3(0, -0.5f, 0), vec3(20, 0.5f, 20), FLOOR);
  addBox(*mainScene, vec3(0, 2, 0), vec3(0.5f, 0.5f, 0.5f), RED);
  placeScene();
  publish(lookAt(vec3(0, 10, 0), vec3(0, 0, 0)));
  renderFrame(false);
  // The box hangs over the origin; its shadow falls 1.5 to 2.5 along +x.
  uint32_t shadowed = backPixel(0.2f, 0), lit = backPixel(-0.2f, 0);
  EXPECT_GT(brightness(lit), brightness(shadowed) * 13 / 10) << std::hex << lit << " " << shadowed;
  EXPECT_GT(brightness(shadowed), 100) << "the sky term still lights the shadow";
  EXPECT_TRUE(reddish(backPixel(0, 0)));

  // Shadows point away from the light: with the light from the other side they swap.
  lightDirections[0] = vec3(-1, -1, 0).normalized();
  renderFrame(false);
  EXPECT_GT(brightness(backPixel(0.2f, 0)), brightness(backPixel(-0.2f, 0)) * 13 / 10);
}

TEST_F(FrameTest, SingleSampleSlotGetsOnlyTheSkyTermHalved) {
  REQUIRE_GL_CONTEXT();
  startDevice(1);
  fixtureUiMode = 1;
  addBox(*mainScene, vec3(0, -0.5f, 0), vec3(20, 0.5f, 20), FLOOR);
  addBox(*mainScene, vec3(0, 1, 4), vec3(1, 1, 1), FLOOR);
  placeScene();
  publish(lookAt(vec3(0, 1.5f, 0), vec3(0, 1.5f, 1)));
  takeCamera();
  // (1 + normal.y) / n, then x clearGrey / 255 x n / (n + 1): 1.0 on the floor, 0.5 on the
  // box's side facing the eye.
  builtSlotCount = 0;
  lightSampleCount = 1;
  gfx::beginScene();
  buildSceneSlot(-1, renderCamera.view, 1.0f, 0.0f, 0.1f);
  drawSceneSlot(0);
  gfx::endScene();
  Rgb side = rgb(backPixel(0, 0)), floor = rgb(backPixel(0, -0.8f));
  EXPECT_NEAR(side.r, 128, 6);
  EXPECT_NEAR(side.b, 128, 6);
  EXPECT_GE(floor.g, 248);
  clearGrey = 128;
  builtSlotCount = 0;
  buildSceneSlot(-1, renderCamera.view, 1.0f, 0.0f, 0.1f);
  drawSceneSlot(0);
  clearGrey = 255;
  EXPECT_NEAR(rgb(backPixel(0, 0)).r, 64, 5);
}

TEST_F(FrameTest, FixedFunctionFrameDrawsTheSceneWithoutShaders) {
  REQUIRE_GL_CONTEXT();
  startDevice(0);
  fixtureUiMode = 1;
  addBox(*mainScene, vec3(1.5f, 0, 6), vec3(0.5f, 0.5f, 0.5f), RED);
  addBox(*mainScene, vec3(-1.5f, 0, 6), vec3(0.5f, 0.5f, 0.5f), RED);
  placeScene();
  publish(lookAt(vec3(0, 0, 0), vec3(0, 0, 1)));
  int frames = frameCounter;
  renderFrame(false);
  EXPECT_EQ(frameCounter, frames + 1);
  // The field is narrowed by 0.76: x / z = 0.25 lands at 0.329.
  EXPECT_TRUE(reddish(backPixel(0.329f, 0))) << std::hex << backPixel(0.329f, 0);
  EXPECT_TRUE(reddish(backPixel(-0.329f, 0)));
  EXPECT_TRUE(bluish(backPixel(0.1f, 0))) << "sky between the boxes";
  EXPECT_TRUE(bluish(backPixel(0.329f, 0.5f)));
  // Light 0 comes from above: the top face is brighter than the front face.
  publish(lookAt(vec3(1.5f, 3, 3), vec3(1.5f, 0, 6)));
  renderFrame(false);
  uint32_t top = backPixel(0, 0.15f), front = backPixel(0, -0.15f);
  EXPECT_TRUE(reddish(top) && reddish(front)) << std::hex << top << " " << front;
  EXPECT_GT(rgb(top).r, rgb(front).r);
}

TEST_F(FrameTest, FixedFunctionSkyOnlyOutsideTheMenu) {
  REQUIRE_GL_CONTEXT();
  startDevice(0);
  fixtureUiMode = 2;
  clearGrey = 80;
  publish(lookAt(vec3(0, 0, 0), vec3(0, 0, 1)));
  renderFrame(false);
  clearGrey = 255;
  Rgb c = rgb(backPixel(0, 0));
  EXPECT_EQ(c.r, 80);
  EXPECT_EQ(c.g, 80);
  EXPECT_EQ(c.b, 80);
}

frame facingMirror(int m, const frame& car) {
  (void)car;
  frame f;
  f.setIdentity();
  // Mirror 0 hangs 2 ahead of the eye, facing it; mirror 1 is out of reach.
  f.rotation = mat3(vec3(-1, 0, 0), vec3(0, 1, 0), vec3(0, 0, -1));
  f.position = vec3(0, 0, m == 0 ? 2.0f : 50.0f);
  return f;
}

TEST_F(FrameTest, MirrorTargetHoldsTheRearView) {
  REQUIRE_GL_CONTEXT();
  startDevice(2);
  fixtureUiMode = 0;
  playerMirrorFrameHook = facingMirror;
  addBox(*mainScene, vec3(0, 0, -6), vec3(1, 1, 1), GREEN);  // behind the eye
  addBox(*mainScene, vec3(2.5f, 0, 8), vec3(0.5f, 0.5f, 0.5f), RED);  // ahead, beside the mirror
  placeScene();
  publish(lookAt(vec3(0, 0, 0), vec3(0, 0, 1)));
  renderFrame(false);
  ASSERT_TRUE(mirrorViews[0].drawn);
  EXPECT_FALSE(mirrorViews[1].drawn);
  ASSERT_EQ(mirrorViews[0].target, RT_MIRROR_NEAR0);
  EXPECT_TRUE(greenish(targetPixel(RT_MIRROR_NEAR0, 0, 0))) << std::hex << targetPixel(RT_MIRROR_NEAR0, 0, 0);
  EXPECT_FALSE(reddish(targetPixel(RT_MIRROR_NEAR0, 0, 0)));
  // The driving view shows the mirror's surface with that image, through the lens.
  EXPECT_TRUE(greenish(targetPixel(RT_SCENE, 0, 0))) << std::hex << targetPixel(RT_SCENE, 0, 0);
  EXPECT_TRUE(greenish(backPixel(0, 0))) << std::hex << backPixel(0, 0);
  EXPECT_FALSE(greenish(backPixel(0.6f, 0.6f)));

  // The editor builds no mirror and paints no surface.
  fixtureUiMode = 1;
  renderFrame(false);
  EXPECT_FALSE(mirrorViews[0].drawn);
  EXPECT_FALSE(greenish(backPixel(0, 0)));
}

TEST_F(FrameTest, MirrorsAreDrawnOnlyNearAndInFront) {
  REQUIRE_GL_CONTEXT();
  startDevice(2);
  fixtureUiMode = 0;
  publish(lookAt(vec3(0, 0, 0), vec3(0, 0, 1)));
  takeCamera();
  const struct {
    float distance;
    bool facing;
    int mirror, focused;
    bool drawn;
    int target;
  } cases[] = {
      {6.0f, true, 0, -1, true, RT_MIRROR_FAR0},   {6.01f, true, 0, -1, false, 0},
      {4.0f, true, 0, -1, true, RT_MIRROR_NEAR0},  {4.01f, true, 1, -1, true, RT_MIRROR_FAR1},
      {2.0f, false, 0, -1, false, 0},              {5.0f, true, 1, 1, true, RT_MIRROR_FOCUSED},
      {2.0f, true, 1, 1, true, RT_MIRROR_FOCUSED}, {3.0f, true, 1, -1, true, RT_MIRROR_NEAR1},
  };
  for (const auto& c : cases) {
    frame f;
    f.setIdentity();
    if (c.facing) f.rotation = mat3(vec3(-1, 0, 0), vec3(0, 1, 0), vec3(0, 0, -1));
    f.position = vec3(0, 0, c.distance);
    focusedMirror = c.focused;
    builtSlotCount = 0;
    buildMirrorView(c.mirror, f);
    EXPECT_EQ(mirrorViews[c.mirror].drawn, c.drawn) << c.distance;
    if (c.drawn) EXPECT_EQ(mirrorViews[c.mirror].target, c.target) << c.distance;
  }
  // A far mirror is redrawn on alternate frames: mirror 1 on even ones.
  frame f;
  f.setIdentity();
  f.rotation = mat3(vec3(-1, 0, 0), vec3(0, 1, 0), vec3(0, 0, -1));
  f.position = vec3(0, 0, 5);
  focusedMirror = 1;
  for (int frameNumber = 2; frameNumber <= 3; frameNumber++) {
    frameCounter = frameNumber;
    builtSlotCount = 0;
    buildMirrorView(1, f);
    EXPECT_TRUE(mirrorViews[1].drawn);
    EXPECT_EQ(builtSlotCount, frameNumber == 2 ? 1 : 0) << frameNumber;
  }
  // Outside driving nothing is built.
  fixtureUiMode = 2;
  builtSlotCount = 0;
  buildMirrorView(1, f);
  EXPECT_FALSE(mirrorViews[1].drawn);
  EXPECT_EQ(builtSlotCount, 0);
  focusedMirror = -1;
}

TEST_F(FrameTest, PreviewImageIsCreatedThenUpdated) {
  REQUIRE_GL_CONTEXT();
  startDevice(3);
  fixtureUiMode = 1;
  SceneObject* box = addBox(*mainScene, vec3(0, 0, 20), vec3(5, 5, 5), RED);
  placeScene();
  publish(lookAt(vec3(0, 0, 0), vec3(0, 0, 1)));
  gfx::Texture* preview = nullptr;
  renderPreviewTexture(&preview);
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(shadowLength, 10.0f);
  EXPECT_EQ(gfx::textureWidth(preview), previewResult.width);
  EXPECT_EQ(gfx::textureHeight(preview), previewResult.height);
  // The readback copy holds what was stored in the texture.
  auto centreAndCorner = [&](uint32_t* centre, uint32_t* corner) {
    int pitch = 0;
    const uint32_t* p = (const uint32_t*)gfx::lockTexture(previewReadback.texture, &pitch);
    ASSERT_NE(p, nullptr);
    int w = previewReadback.width, h = previewReadback.height;
    *centre = p[(h / 2) * (pitch / 4) + w / 2];
    *corner = p[1 * (pitch / 4) + 1];
    gfx::unlockTexture(previewReadback.texture);
  };
  uint32_t centre, corner;
  centreAndCorner(&centre, &corner);
  EXPECT_TRUE(reddish(centre)) << std::hex << centre;
  EXPECT_TRUE(bluish(corner)) << std::hex << corner;
  // The next preview writes into the same texture.
  box->frame.position = vec3(0, 40, 20);
  placeScene();
  gfx::Texture* before = preview;
  renderPreviewTexture(&preview);
  EXPECT_EQ(preview, before);
  centreAndCorner(&centre, &corner);
  EXPECT_TRUE(bluish(centre)) << std::hex << centre;
}

TEST(Lens, ExtentKeepsTheScreenCornerInsideTheImage) {
  const struct {
    float focal, aspect;
  } cases[] = {{1.0f, 4.0f / 3}, {0.9f, 16.0f / 9}, {1.4f, 1.25f}, {0.5f, 4.0f / 3}, {8.0f, 4.0f / 3}};
  for (const auto& c : cases) {
    float e = lensExtent(c.focal, c.aspect);
    EXPECT_LE(e, 1.5f);
    EXPECT_GT(e, 0.0f);
    double q = 1.0 / (c.focal * 0.65), r = c.aspect;
    auto inside = [&](double x) {
      double vx = x, vy = x / r, l = std::sqrt(vx * vx + vy * vy);
      double f = std::tan(l) / l;
      return q * vx * f <= 1.0 + 1e-6 && q * vy * f * r <= 1.0 + 1e-6;
    };
    EXPECT_TRUE(inside(e)) << c.focal;
    if (e < 1.4999f) EXPECT_FALSE(inside(e + 1e-3)) << c.focal;
  }
}

}  // namespace
