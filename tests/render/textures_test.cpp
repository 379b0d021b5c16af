// The texture table, texture creation with the power-of-two resample, and uploads.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/media/gfx.h"
#include "render/device.h"
#include "render/textures.h"
#include "rendertest.h"

namespace {

// Draws the texture over the whole back buffer and reads one pixel.
uint32_t sampledColour(gfx::Texture* t, int x, int y) {
  // The member order has to match FVF_XYZ | FVF_TEX1: three position floats, then one u, v pair.
  // sizeof(V) is passed as the stride.
  struct V {
    float x, y, z, u, v;
  } v[4] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {1, -1, 0.5f, 1, 1}, {-1, -1, 0.5f, 0, 1}};
  gfx::setRenderTarget(nullptr);
  // Opaque black underneath means a draw that fails reads back as black, not as the colour of an
  // earlier draw.
  gfx::clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  // With lighting off and stage 0 passing only the texture, the pixel read is the texel itself.
  // Culling is off so the winding of the fan does not matter.
  gfx::setRenderState(gfx::RS_LIGHTING, 0);
  gfx::setRenderState(gfx::RS_CULLMODE, gfx::CULL_NONE);
  gfx::setTextureStageState(0, gfx::TSS_COLOROP, gfx::TOP_SELECTARG1);
  gfx::setTextureStageState(0, gfx::TSS_COLORARG1, gfx::TA_TEXTURE);
  gfx::setTexture(0, t);
  gfx::setFvf(gfx::FVF_XYZ | gfx::FVF_TEX1);
  gfx::drawPrimitiveUP(gfx::PT_TRIANGLEFAN, 2, v, sizeof(V));
  uint32_t p = 0;
  gfx::readPixels(x, y, 1, 1, &p);
  return p;
}

TEST(Textures, NearestResampleToPowersOfTwo) {
  EXPECT_EQ(largestPowerOfTwoAtMost(300), 256);
  EXPECT_EQ(largestPowerOfTwoAtMost(200), 128);
  EXPECT_EQ(largestPowerOfTwoAtMost(256), 256);
  EXPECT_EQ(largestPowerOfTwoAtMost(1), 1);
  std::vector<uint32_t> src(300 * 200);
  // Each source pixel holds its own position, y in the upper 16 bits and x in the lower, so a
  // resampled pixel tells where it was taken from.
  for (int y = 0; y < 200; y++)
    for (int x = 0; x < 300; x++) src[y * 300 + x] = (uint32_t)(y << 16 | x);
  std::vector<uint32_t> dst(256 * 128);
  resampleNearest(src.data(), 300, 200, dst.data(), 256, 128);
  // i and j are the destination pixel, x and y the source pixel it must hold. Column 255 falls on
  // 255 * 300 / 256 = 298.8 and takes 299, while row 1 falls on 1.56 and takes 1, and row 127 on
  // 198.4 and takes 198. The cases thus fit columns rounded to nearest and rows rounded down.
  struct Case {
    int i, j, x, y;
  } cases[] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {2, 1, 2, 1}, {255, 0, 299, 0}, {0, 127, 0, 198}, {128, 64, 150, 100}};
  for (const Case& c : cases) {
    uint32_t p = dst[c.j * 256 + c.i];
    EXPECT_EQ((int)(p & 0xFFFF), c.x) << c.i << "," << c.j;
    EXPECT_EQ((int)(p >> 16), c.y) << c.i << "," << c.j;
  }
}

TEST(Textures, DevicesThatNeedPowersOfTwoGetResampledTextures) {
  REQUIRE_GL_CONTEXT();
  ASSERT_TRUE(gfx::createDevice(64, 64, 64, 64));
  std::vector<uint32_t> p(300 * 256, 0x00336699);  // room for every case below
  for (int x = 0; x < 300 * 4; x++) p[x] = 0x00FF0000;  // red top rows
  struct Case {
    bool pow2;
    int w, h, expectW, expectH;
  } cases[] = {{true, 300, 200, 256, 128}, {false, 300, 200, 300, 200}, {true, 256, 256, 256, 256}};
  for (const Case& c : cases) {
    needsPow2Textures = c.pow2;
    gfx::Texture* t = createTexture(p.data(), c.w, c.h, 0);
    ASSERT_TRUE(t);
    EXPECT_EQ(gfx::textureWidth(t), c.expectW);
    EXPECT_EQ(gfx::textureHeight(t), c.expectH);
  }
  // A later upload of the full-size pixels into the resampled texture is resampled too.
  needsPow2Textures = true;
  std::vector<uint32_t> blue(300 * 200, 0x000000FF);
  gfx::Texture* t = createTexture(p.data(), 300, 200, 0);
  // The source pixels have a zero top byte, yet the back buffer reads 0xFF there.
  EXPECT_EQ(sampledColour(t, 32, 0), 0xFFFF0000u);
  // The caller passes the full 300 by 200 size although the texture is 256 by 128. Reading the top
  // and the bottom row shows that the whole picture was replaced.
  uploadTexture(t, blue.data(), 300, 200);
  EXPECT_EQ(sampledColour(t, 32, 0), 0xFF0000FFu);
  EXPECT_EQ(sampledColour(t, 32, 63), 0xFF0000FFu);
  // Three textures from the loop and the one just made. Creation enters them in the list, so
  // releaseTextures can free them all before the device goes.
  EXPECT_EQ(textureListCount(), 4);
  releaseTextures();
  EXPECT_EQ(textureListCount(), 0);
  EXPECT_EQ(gfx::liveObjectCount(), 0);
  gfx::destroyDevice();
}

TEST(Textures, MissingFilesGiveYellowPixelsAndSizesAreDividedOnce) {
  REQUIRE_GL_CONTEXT();
  TempDirectory dir;
  ASSERT_FALSE(dir.path().empty());
  std::vector<uint32_t> p(64 * 32, 0x204060);
  ASSERT_TRUE(writeJpeg("barrel0.jpg", 64, 32, 3, p.data()));
  ASSERT_TRUE(gfx::createDevice(64, 64, 64, 64));
  // This global outlives a test, and the one above leaves it true.
  needsPow2Textures = false;
  // Loading again must start from the undivided sizes. Dividing the already divided value would
  // leave 4 / 64 = 0.0625 in entry 3 on the second round.
  for (int creation = 0; creation < 2; creation++) {
    loadTextures();
    // wheel.jpg is missing: one yellow texel, sizes undivided.
    EXPECT_EQ(gfx::textureWidth(textureHandles[2]), 1);
    EXPECT_EQ(sampledColour(textureHandles[2], 5, 5), 0xFF000000u | MISSING_TEXTURE_PIXEL);
    EXPECT_FLOAT_EQ(textureTable[2].sizeU, 128.0f);
    EXPECT_FLOAT_EQ(textureTable[2].sizeV, 128.0f);
    // barrel0.jpg is 64 x 32: 256 texels per unit become 4 and 8 image lengths.
    EXPECT_EQ(gfx::textureWidth(textureHandles[3]), 64);
    EXPECT_FLOAT_EQ(textureTable[3].sizeU, 4.0f);
    EXPECT_FLOAT_EQ(textureTable[3].sizeV, 8.0f);
    EXPECT_FLOAT_EQ(textureTable[7].sizeU, 182.857147f);
    EXPECT_TRUE(fontAtlas != nullptr);
    EXPECT_EQ(textureListCount(), TEXTURE_COUNT + 1);
    releaseTextures();
  }
  gfx::destroyDevice();
}

}  // namespace
