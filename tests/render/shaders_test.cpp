// Each shader pair drawn on a tiny target and compared with its formula.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/media/gfx.h"
#include "render/device.h"
#include "render/shaders.h"
#include "render/view.h"
#include "rendertest.h"

namespace {

// Must match the vertex format set in slotQuad: position, normal and one texture coordinate pair,
// 8 floats or 32 bytes without gaps.
struct SlotVertex {
  float x, y, z, nx, ny, nz, u, v;
};

const float IDENTITY[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

class ShaderPairs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!eglCreateHeadlessContext()) GTEST_SKIP() << "no headless GL context: " << eglContextError();
    ASSERT_TRUE(gfx::createDevice(64, 64, 1024, 1024)) << gfx::lastError();
    ASSERT_EQ(createShaders(), 0) << gfx::lastError();
    // With identity matrices vertex positions are already clip coordinates, so a test can place a
    // quad directly. Tests that need perspective replace them through setProjection and
    // setIdentityView.
    gfx::setVertexShaderConstantF(VS_WORLD_VIEW_PROJECTION, IDENTITY, 4);
    gfx::setVertexShaderConstantF(VS_VIEW, IDENTITY, 4);
    // Quads are drawn whatever their winding or depth, so a test sees just the result of its
    // shader pair.
    gfx::setRenderState(gfx::RS_CULLMODE, gfx::CULL_NONE);
    gfx::setRenderState(gfx::RS_ZENABLE, 0);
  }
  void TearDown() override {
    // Shaders and textures go before the device, and the count in between shows any object that a
    // test or the shader code left behind.
    releaseShaders();
    for (gfx::Texture* t : made) gfx::releaseTexture(t);
    EXPECT_EQ(gfx::liveObjectCount(), 0);
    gfx::destroyDevice();
  }

  gfx::Texture* target(int w, int h, gfx::Format f = gfx::FORMAT_A8R8G8B8) {
    gfx::Texture* t = gfx::createTexture(w, h, 1, f, gfx::TEXTURE_RENDERTARGET);
    // Registering the texture here is what gets it released in TearDown, so tests need not do it.
    made.push_back(t);
    return t;
  }

  // Paints one rectangle of the current target through a viewport-limited clear.
  static void paint(int x, int y, int w, int h, uint32_t argb) {
    // The old viewport is put back, since a draw that follows would otherwise be confined to the
    // small rectangle.
    gfx::Viewport saved = gfx::getViewport();
    gfx::setViewport({x, y, w, h, 0.0f, 1.0f});
    gfx::clear(gfx::CLEAR_TARGET, argb, 1.0f, 0);
    gfx::setViewport(saved);
  }

  static uint32_t pixel(int x, int y) {
    uint32_t p = 0;
    // Reads from the render target set at that moment, so a test reads before switching to
    // another.
    gfx::readPixels(x, y, 1, 1, &p);
    return p;
  }

  static void fullScreenQuad() {
    const float v[6][3] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {1, -1, 0.5f}, {1, -1, 0.5f}, {-1, -1, 0.5f}, {-1, 1, 0.5f}};
    gfx::setFvf(gfx::FVF_XYZ);
    gfx::drawPrimitiveUP(gfx::PT_TRIANGLELIST, 2, v, 12);
  }

  // A quad from (x0, y0) to (x1, y1) at z with one normal for all corners.
  static void slotQuad(float x0, float y0, float x1, float y1, float z, float nx, float ny, float nz) {
    // The corners go round from the top left, as a triangle fan needs, and V grows downwards.
    SlotVertex v[4] = {{x0, y1, z, nx, ny, nz, 0, 0}, {x1, y1, z, nx, ny, nz, 1, 0},
                       {x1, y0, z, nx, ny, nz, 1, 1}, {x0, y0, z, nx, ny, nz, 0, 1}};
    gfx::setFvf(gfx::FVF_XYZ | gfx::FVF_NORMAL | gfx::FVF_TEX1);
    gfx::drawPrimitiveUP(gfx::PT_TRIANGLEFAN, 2, v, sizeof(SlotVertex));
  }

  // Without filtering a sample is exactly one texel, so the expected values need no blending
  // between neighbours.
  static void pointSampling(int stage) {
    gfx::setSamplerState(stage, gfx::SAMP_MAGFILTER, gfx::TEXF_POINT);
    gfx::setSamplerState(stage, gfx::SAMP_MINFILTER, gfx::TEXF_POINT);
    gfx::setSamplerState(stage, gfx::SAMP_MIPFILTER, gfx::TEXF_POINT);
  }

  std::vector<gfx::Texture*> made;
};

int channel(uint32_t p, int shift) { return (int)((p >> shift) & 255); }

TEST_F(ShaderPairs, DownsampleIsTheMeanOfEachTwoByTwoBlock) {
  gfx::Texture* source = target(4, 2);
  gfx::Texture* result = target(2, 1);
  gfx::setRenderTarget(source);
  // Red differs in every texel and blue only between the rows, so skipping a column or a row would
  // change a mean. The first block gives (0 + 64 + 32 + 96) / 4 = 48.
  const int reds[2][4] = {{0x00, 0x40, 0x80, 0xC0}, {0x20, 0x60, 0xA0, 0xE0}};
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 4; x++) paint(x, y, 1, 1, 0xFF000000u | (uint32_t)reds[y][x] << 16 | (uint32_t)(y * 0x80));
  gfx::setRenderTarget(result);
  gfx::setTexture(0, source);
  pointSampling(0);
  // Half of v_resolution is one source texel.
  const float resolution[4] = {2.0f / 4, 2.0f / 2, 0, 0};
  gfx::setVertexShaderConstantF(VS_RESOLUTION, resolution, 1);
  setShaderPair(downsamplePair);
  fullScreenQuad();
  EXPECT_NEAR(channel(pixel(0, 0), 16), (0x00 + 0x40 + 0x20 + 0x60) / 4, 1);
  EXPECT_NEAR(channel(pixel(1, 0), 16), (0x80 + 0xC0 + 0xA0 + 0xE0) / 4, 1);
  EXPECT_NEAR(channel(pixel(0, 0), 0), 0x40, 1);
}

TEST_F(ShaderPairs, NormalDepthCodesTheNormalAndTheViewDepth) {
  gfx::Texture* t = target(16, 16);
  gfx::setRenderTarget(t);
  gfx::clear(gfx::CLEAR_TARGET, 0, 1.0f, 0);
  screenAspect = 1.0f;
  setProjection(1.0f, 1.0f, 0.1f);
  setIdentityView();
  setShaderPair(normalDepthPair);
  // Alpha holds the fraction of 0.2 z, which repeats every 5 units: 3.7 gives 0.74, 1.2 gives
  // 0.24, and 9.0 gives 1.8, which wraps to 0.8.
  const float depths[] = {3.7f, 1.2f, 9.0f};
  for (float z : depths) {
    // The quad grows with its depth, so it covers the centre pixel each time.
    slotQuad(-z, -z, z, z, z, 0, 1, 0);
    uint32_t p = pixel(8, 8);
    // Each normal component n is stored as 0.5 n + 0.5, so 0 becomes 128 and 1 becomes 255.
    EXPECT_NEAR(channel(p, 16), 128, 1);
    EXPECT_EQ(channel(p, 8), 255);
    EXPECT_NEAR(channel(p, 0), 128, 1);
    double code = 0.2 * z - std::floor(0.2 * z);
    EXPECT_NEAR(channel(p, 24), code * 255, 1.5) << z;
  }
}

TEST_F(ShaderPairs, LightTermIsTheClampedNormalDotPlusOffset) {
  gfx::Texture* t = target(8, 8, gfx::FORMAT_G16R16F);
  gfx::setRenderTarget(t);
  setShaderPair(lightPair);
  struct Case {
    float normal[3];
    float light[4];
    double expected;
  } cases[] = {{{0, 0, -1}, {0, 0, 0.5f, 0.1f}, 0.6},
               {{0, 0, 1}, {0, 0, 0.5f, 0.1f}, 0.0},
               {{0, 1, 0}, {0, -0.25f, 0, 0.25f}, 0.5}};  // the sky term (1 + n.y) / n with n = 4
  // The term is the offset minus the dot product of normal and light vector, not below zero. The
  // first case gives 0.5 + 0.1 = 0.6, the second -0.5 + 0.1, clamped to 0, and the third 0.25 +
  // 0.25 = 0.5.
  for (const Case& c : cases) {
    gfx::clear(gfx::CLEAR_TARGET, 0, 1.0f, 0);
    gfx::setVertexShaderConstantF(VS_LIGHT_POS, c.light, 1);
    slotQuad(-1, -1, 1, 1, 0.5f, c.normal[0], c.normal[1], c.normal[2]);
    EXPECT_NEAR(channel(pixel(4, 4), 16) / 255.0, c.expected, 1.0 / 255);
  }
}

TEST_F(ShaderPairs, ShadowVolumeMovesOnlyCornersFacingAwayFromTheLight) {
  gfx::Texture* t = target(16, 16);
  gfx::setRenderTarget(t);
  gfx::clear(gfx::CLEAR_TARGET, 0xFF000000, 1.0f, 0);
  // A corner that moves is shifted by this whole vector, so x from -1 to -0.5 becomes 0 to 0.5.
  const float light[4] = {1.0f, 0, 0, 0};
  const float colour[4] = {0, 1, 0, 1};
  gfx::setVertexShaderConstantF(VS_LIGHT_POS, light, 1);
  gfx::setPixelShaderConstantF(PS_PARAM, colour, 1);
  setShaderPair(shadowVolumePair);
  slotQuad(-1, 0, -0.5f, 1, 0.5f, 1, 0, 0);    // faces along the light: moved to x 0 .. 0.5
  slotQuad(-1, -1, -0.5f, 0, 0.5f, -1, 0, 0);  // faces the light: stays
  // Column 2 is at x -0.69 and column 10 at 0.31. In the upper half the quad has left the first
  // and reached the second; in the lower half it is the other way round.
  EXPECT_EQ(pixel(2, 4), 0xFF000000u);
  EXPECT_EQ(pixel(10, 4), 0xFF00FF00u);
  EXPECT_EQ(pixel(2, 12), 0xFF00FF00u);
  EXPECT_EQ(pixel(10, 12), 0xFF000000u);
}

TEST_F(ShaderPairs, SceneFilterOfUniformLightGivesLightTimesTexture) {
  gfx::Texture* light = target(32, 32, gfx::FORMAT_G16R16F);
  gfx::Texture* codes = target(32, 32);
  gfx::Texture* out = target(64, 64);
  gfx::setRenderTarget(light);
  gfx::clear(gfx::CLEAR_TARGET, 0xFF800000, 1.0f, 0);  // 0.502 in the light channel
  // Codes next to the quad's own (normal (0, 0, -1), depth 2.5: code (0.5, 0.5, 0, 0.5)).
  gfx::setRenderTarget(codes);
  // The codes are the same everywhere, so the filter meets no edge and the light must come through
  // unchanged.
  gfx::clear(gfx::CLEAR_TARGET, 0x80808000, 1.0f, 0);
  gfx::Texture* diffuse = gfx::createTexture(1, 1, 1, gfx::FORMAT_A8R8G8B8, gfx::TEXTURE_MANAGED);
  made.push_back(diffuse);
  *(uint32_t*)gfx::lockTexture(diffuse, nullptr) = 0xFFC86432;
  gfx::unlockTexture(diffuse);

  gfx::setRenderTarget(out);
  gfx::clear(gfx::CLEAR_TARGET, 0, 1.0f, 0);
  screenAspect = 1.0f;
  setProjection(1.0f, 1.0f, 0.1f);
  setIdentityView();
  const float resolution[4] = {1.0f / 64, 1.0f / 64, 0, 0};
  gfx::setVertexShaderConstantF(VS_RESOLUTION, resolution, 1);
  gfx::setTexture(SAMPLER_SHADOW, light);
  gfx::setTexture(SAMPLER_NORMAL, codes);
  gfx::setTexture(SAMPLER_DIFFUSE, diffuse);
  pointSampling(SAMPLER_SHADOW);
  pointSampling(SAMPLER_NORMAL);
  setShaderPair(scenePair);
  // At depth 2.5 a half size of 2.5 fills the view, so every spot below lies on the quad.
  slotQuad(-2.5f, -2.5f, 2.5f, 2.5f, 2.5f, 0, 0, -1);
  // Spots near the edges are included because there the filter's neighbours can fall outside the
  // light texture.
  const int spots[][2] = {{1, 1}, {32, 32}, {62, 5}, {7, 60}};
  double l = 128.0 / 255;
  for (const auto& s : spots) {
    uint32_t p = pixel(s[0], s[1]);
    // The texel's red is 200 and the light 128 / 255, so about 100 is expected.
    EXPECT_NEAR(channel(p, 16), l * 0xC8, 1.5) << s[0] << "," << s[1];
    EXPECT_NEAR(channel(p, 8), l * 0x64, 1.5);
    EXPECT_NEAR(channel(p, 0), l * 0x32, 1.5);
    EXPECT_NEAR(channel(p, 24), 128, 1);
  }
}

TEST_F(ShaderPairs, LensKeepsTheCentreAndStaysInsideTheImage) {
  gfx::Texture* scene = target(64, 64);
  gfx::setRenderTarget(scene);
  gfx::clear(gfx::CLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  paint(0, 0, 64, 16, 0xFFFFFF00);  // the top band
  // The patch covers pixels 30 to 33, so both pixels next to the middle, 31 and 32, must show it.
  paint(30, 30, 4, 4, 0xFFFF0000);  // the centre
  gfx::Texture* out = target(64, 64);
  gfx::setRenderTarget(out);
  gfx::setTexture(0, scene);
  gfx::setSamplerState(0, gfx::SAMP_ADDRESSU, gfx::TADDRESS_BORDER);
  gfx::setSamplerState(0, gfx::SAMP_ADDRESSV, gfx::TADDRESS_BORDER);
  // Green occurs nowhere in the scene, so a sample taken outside the image would show up in the
  // exact comparisons.
  gfx::setSamplerState(0, gfx::SAMP_BORDERCOLOR, 0xFF00FF00);
  const float e = 0.6f, q = 1.0f, r = 1.0f;
  const float angle[4] = {e, e / r, 0, 0};
  const float param[4] = {0.5f * q, -0.5f * q * r, 0, 0};
  gfx::setVertexShaderConstantF(VS_LIGHT_POS, angle, 1);
  gfx::setPixelShaderConstantF(PS_PARAM, param, 1);
  setShaderPair(lensPair);
  fullScreenQuad();
  EXPECT_EQ(pixel(32, 32), 0xFFFF0000u);
  EXPECT_EQ(pixel(31, 31), 0xFFFF0000u);
  EXPECT_EQ(pixel(32, 1), 0xFFFFFF00u);   // the top of the screen shows the top of the image
  EXPECT_EQ(pixel(32, 62), 0xFF0000FFu);
  EXPECT_EQ(pixel(0, 0), 0xFFFFFF00u);    // corners stay inside the picture
  EXPECT_EQ(pixel(63, 63), 0xFF0000FFu);
}

TEST_F(ShaderPairs, MirrorRayAlongTheMirrorAxisSamplesTheImageCentre) {
  gfx::Texture* image = target(16, 16);
  gfx::setRenderTarget(image);
  gfx::clear(gfx::CLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  // The image centre is the border between texels 7 and 8, so the patch covers both and rounding
  // either way finds red.
  paint(7, 7, 2, 2, 0xFFFF0000);
  // An odd size puts a pixel centre exactly on the axis.
  gfx::Texture* out = target(15, 15);
  // Pixel 7 of 15 has its centre at 7.5 / 15 = 0.5, the middle of the screen.
  gfx::setRenderTarget(out);
  gfx::clear(gfx::CLEAR_TARGET, 0, 1.0f, 0);
  screenAspect = 1.0f;
  setProjection(1.0f, 1.0f, 0.1f);
  setIdentityView();  // the eye at the origin
  const float mirrorNormal[4] = {0, 0, -1, 0}, centre[4] = {0, 0, 2, 0};
  // The mirror camera looks back along -z: (s, t, q) = (0.5, 0.5, 1) for that ray.
  const float rows[12] = {0.5f, 0, -0.5f, 0, 0, -0.5f, -0.5f, 0, 0, 0, -1, 0};
  gfx::setPixelShaderConstantF(PS_PARAM2, mirrorNormal, 1);
  gfx::setPixelShaderConstantF(PS_PARAM, centre, 1);
  gfx::setPixelShaderConstantF(PS_MIRROR_MAT_X, rows, 3);
  gfx::setTexture(0, image);
  pointSampling(0);
  // Rays that leave the image read its blue edge instead of wrapping round to the other side.
  gfx::setSamplerState(0, gfx::SAMP_ADDRESSU, gfx::TADDRESS_CLAMP);
  gfx::setSamplerState(0, gfx::SAMP_ADDRESSV, gfx::TADDRESS_CLAMP);
  setShaderPair(mirrorPair);
  slotQuad(-2, -2, 2, 2, 2.0f, 0, 0, -1);
  uint32_t p = pixel(7, 7);
  // The mirror returns 0.8 of the image's brightness, so full red comes back as 204.
  EXPECT_NEAR(channel(p, 16), 0.8 * 255, 1);
  EXPECT_EQ(channel(p, 8), 0);
  EXPECT_EQ(channel(p, 0), 0);
  // One pixel off the axis the bent normal already looks well away from the centre: blue.
  uint32_t beside = pixel(8, 7);
  EXPECT_EQ(channel(beside, 16), 0);
  EXPECT_EQ(channel(beside, 0), 255);
}

}  // namespace
