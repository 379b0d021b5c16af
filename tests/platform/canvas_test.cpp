#include <gtest/gtest.h>

#include "platform/media/egl.h"
#include "platform/media/gfx.h"
#include "platform/media/settingswindowdraw.h"

// What the canvas holds is what the window shows: same size, top row first, 0xRRGGBB.
TEST(Canvas, PresentShowsThePixelsTopRowFirst) {
  if (!eglCreateHeadlessContext()) GTEST_SKIP() << eglContextError();
  Canvas c;
  ASSERT_TRUE(canvasInit(&c, 64, 32));
  canvasFill(&c, 0, 0, 64, 32, 0x102030);
  canvasFill(&c, 0, 0, 64, 4, 0xFF0000);    // top band red
  canvasFill(&c, 60, 28, 4, 4, 0x00FF00);   // bottom-right corner green
  canvasBorder(&c, 20, 10, 10, 10, 0x0000FF);
  ASSERT_TRUE(canvasPresent(&c));
  uint32_t shown[64 * 32];
  gfx::readPixels(0, 0, 64, 32, shown);
  EXPECT_EQ(shown[0] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(shown[31 * 64 + 63] & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(shown[15 * 64 + 40] & 0xFFFFFF, 0x102030u);
  EXPECT_EQ(shown[10 * 64 + 25] & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(shown[15 * 64 + 25] & 0xFFFFFF, 0x102030u);  // inside the border stays
  canvasReleaseDevice();
  EXPECT_FALSE(gfx::deviceExists());
  canvasFree(&c);
}

TEST(Canvas, TextInksWithinItsClipAndMeasuresItsWidth) {
  Canvas c;
  ASSERT_TRUE(canvasInit(&c, 200, 40));
  int width = canvasTextWidth("PLAY GAME", 14);
  if (width == 0) GTEST_SKIP() << "no font";
  EXPECT_GT(canvasTextWidth("PLAY GAME WIDE", 14), width);
  int drawn = canvasText(&c, 10, 5, "PLAY GAME", 14, 0xFFFFFF, 0);
  EXPECT_EQ(drawn, width);
  int inked = 0, outside = 0;
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 200; x++)
      if (c.pixels[y * 200 + x]) (x >= 10 && x < 10 + width + 2 ? inked : outside)++;
  EXPECT_GT(inked, 20);
  EXPECT_EQ(outside, 0);
  // A clip narrower than the text stops at a glyph boundary inside it.
  Canvas d;
  ASSERT_TRUE(canvasInit(&d, 200, 40));
  int clipped = canvasText(&d, 0, 5, "PLAY GAME", 14, 0xFFFFFF, 30);
  EXPECT_LE(clipped, 30);
  for (int y = 0; y < 40; y++)
    for (int x = 30; x < 200; x++) EXPECT_EQ(d.pixels[y * 200 + x], 0u);
  canvasFree(&c);
  canvasFree(&d);
}
