// The glyph atlas: its per-pixel transform and what the cells hold.
#include <gtest/gtest.h>

#include "render/fontatlas.h"
#include "render/textures.h"

namespace {

// The atlas is a grid of 16 x 16 cells, each 16 texels square: the high four bits of c choose the
// row, the low four the column. 'A' is 0x41, so its cell starts at x = 16, y = 64.
uint32_t texel(int c, int x, int y) { return atlasPixels[(16 * (c >> 4) + y) * FONT_ATLAS_SIZE + 16 * (c & 15) + x]; }

// Looks at columns x0 up to but not including x1. Empty ground has alpha 127, so only a higher
// value counts as ink.
bool cellHasInk(int c, int x0, int x1) {
  for (int y = 0; y < 16; y++)
    for (int x = x0; x < x1; x++)
      if ((texel(c, x, y) >> 24) > 127) return true;
  return false;
}

TEST(FontAtlas, CoverageMapsToHalfTransparentGroundAndNearlyOpaqueInk) {
  uint32_t blank = atlasTexelForCoverage(0), full = atlasTexelForCoverage(255);
  EXPECT_EQ(blank >> 24, 127u);
  EXPECT_EQ(full >> 24, 254u);
  for (int k : {0, 64, 128, 200, 255}) {
    uint32_t t = atlasTexelForCoverage(k);
    EXPECT_NEAR((int)(t & 255), k, 2);
    EXPECT_EQ(t & 255, (t >> 8) & 255);
    EXPECT_EQ(t & 255, (t >> 16) & 255);
  }
  // More coverage may never lower the alpha, or glyph edges would show dips.
  for (int k = 1; k < 256; k++) EXPECT_GE(atlasTexelForCoverage(k) >> 24, atlasTexelForCoverage(k - 1) >> 24);
}

TEST(FontAtlas, CellsHoldTheirGlyphsInsideTheTwelveColumnWindow) {
  // Has to run before texel is used, since that reads atlasPixels.
  buildFontAtlas();
  // Byte 0: an empty cell except the opaque white texel that rectangles sample.
  EXPECT_EQ(texel(0, 0, 0), 0xFFFFFFFFu);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++)
      if (x || y) {
        EXPECT_EQ(texel(0, x, y) >> 24, 127u) << x << "," << y;
      }
  const int drawn[] = {'A', 'W', 'g', '0', '|', 0x80 /* euro */, 0xE9 /* e acute */, 0xD6};
  for (int c : drawn) {
    EXPECT_TRUE(cellHasInk(c, 0, 12)) << c;
    EXPECT_FALSE(cellHasInk(c, 12, 16)) << c;
  }
  // A space, two bytes with no character in Windows-1252, and two control codes.
  const int blank[] = {' ', 0x81, 0x8D, 0x0A, 0x1F};
  for (int c : blank) EXPECT_FALSE(cellHasInk(c, 0, 16)) << c;
  // Descenders reach below the baseline, capitals stay above it.
  bool gLow = false, aLow = false;
  for (int x = 0; x < 12; x++) {
    gLow |= (texel('g', x, 15) >> 24) > 127 || (texel('g', x, 14) >> 24) > 127;
    aLow |= (texel('A', x, 15) >> 24) > 127;
  }
  EXPECT_TRUE(gLow);
  EXPECT_FALSE(aLow);
}

TEST(FontAtlas, Windows1252BytesMapToTheirCharacters) {
  EXPECT_EQ(cp1252ToUnicode('A'), (uint32_t)'A');
  // Bytes 0x80 to 0x9F need a table, while 0xE9 equals its Unicode value.
  EXPECT_EQ(cp1252ToUnicode(0x80), 0x20ACu);
  EXPECT_EQ(cp1252ToUnicode(0x9F), 0x0178u);
  EXPECT_EQ(cp1252ToUnicode(0xE9), 0xE9u);
  // Zero means that the byte has no character to draw.
  EXPECT_EQ(cp1252ToUnicode(0x81), 0u);
  EXPECT_EQ(cp1252ToUnicode(0x07), 0u);
}

}  // namespace
