// JPEG decoding into 32-bit images.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/image.h"
#include "rendertest.h"

namespace {

// The colour index is 2 for the lower half plus 1 for the right half. In a 32x16 picture, column
// 28 of row 2 gives 0 + 1, which is green.
std::vector<uint32_t> blocks(int width, int height) {
  // Four flat quadrants: red, green, blue, white. JPEG keeps flat areas close.
  const uint32_t colours[4] = {0xE01010, 0x10E010, 0x1010E0, 0xF0F0F0};
  std::vector<uint32_t> p((size_t)width * height);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) p[(size_t)y * width + x] = colours[(y >= height / 2) * 2 + (x >= width / 2)];
  return p;
}

// A file that cannot be opened gives an empty vector. The character is kept as an int so that a
// byte of 255 is not taken for EOF.
std::vector<unsigned char> readAll(const char* path) {
  std::vector<unsigned char> data;
  FILE* f = fopen(path, "rb");
  if (!f) return data;
  int c;
  while ((c = fgetc(f)) != EOF) data.push_back((unsigned char)c);
  fclose(f);
  return data;
}

void writeAll(const char* path, const unsigned char* data, size_t n) {
  FILE* f = fopen(path, "wb");
  // With n = 0 nothing is written and data may be null; opening the file has already left it
  // empty.
  if (n > 0) fwrite(data, 1, n, f);
  fclose(f);
}

// Alpha must be exactly zero, while each colour channel may differ by the tolerance because JPEG
// is lossy.
void expectNear(uint32_t got, uint32_t rgb, int tolerance) {
  EXPECT_EQ(got >> 24, 0u) << "alpha";
  for (int shift = 0; shift < 24; shift += 8)
    EXPECT_NEAR((int)((got >> shift) & 255), (int)((rgb >> shift) & 255), tolerance) << std::hex << got;
}

TEST(Image, ColourJpegDecodesToBlueGreenRedBytesWithAlphaZero) {
  TempDirectory dir;
  std::vector<uint32_t> p = blocks(32, 16);
  ASSERT_TRUE(writeJpeg("rgb.jpg", 32, 16, 3, p.data()));
  Image image;
  ASSERT_TRUE(image.loadJpeg("rgb.jpg"));
  ASSERT_EQ(image.width, 32);
  ASSERT_EQ(image.height, 16);
  // The samples are at rows 2 and 13 and columns 3 and 28, well away from the quadrant borders at
  // row 8 and column 16, where compression blurs the colours.
  expectNear(image.pixels[2 * 32 + 3], 0xE01010, 12);
  expectNear(image.pixels[2 * 32 + 28], 0x10E010, 12);
  expectNear(image.pixels[13 * 32 + 3], 0x1010E0, 12);
  expectNear(image.pixels[13 * 32 + 28], 0xF0F0F0, 12);
  // The same bytes from memory, as server images arrive.
  std::vector<unsigned char> bytes = readAll("rgb.jpg");
  Image fromMemory;
  ASSERT_EQ(decodeJpegMemory(bytes.data(), bytes.size(), &fromMemory), 1);
  EXPECT_EQ(memcmp(fromMemory.pixels, image.pixels, 32 * 16 * 4), 0);
}

TEST(Image, GreyscaleJpegGivesThreeEqualChannels) {
  TempDirectory dir;
  std::vector<uint32_t> p(24 * 8);
  // The step at column 12 falls inside the middle 8x8 JPEG block. Columns 2 and 20, checked at the
  // end, lie in the flat blocks on either side.
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 24; x++) p[y * 24 + x] = x < 12 ? 40 : 200;
  ASSERT_TRUE(writeJpeg("grey.jpg", 24, 8, 1, p.data()));
  Image image;
  ASSERT_EQ(decodeJpegFile("grey.jpg", &image), 1);
  ASSERT_EQ(image.width, 24);
  for (int i = 0; i < 24 * 8; i++) {
    uint32_t px = image.pixels[i];
    EXPECT_EQ(px & 255, (px >> 8) & 255);
    EXPECT_EQ(px & 255, (px >> 16) & 255);
    EXPECT_EQ(px >> 24, 0u);
  }
  EXPECT_NEAR((int)(image.pixels[2] & 255), 40, 8);
  EXPECT_NEAR((int)(image.pixels[20] & 255), 200, 8);
}

TEST(Image, DamagedFilesFollowTheTableAndOutsideRules) {
  TempDirectory dir;
  // Noise below the first rows makes the scan data most of the file.
  std::vector<uint32_t> p = blocks(128, 128);
  // A fixed seed gives the same noise, and so the same file, on every run.
  uint32_t seed = 12345;
  // Rows 0 to 15 keep their flat colours, so the top left pixel can still be checked after the
  // file is cut.
  for (size_t i = 128 * 16; i < p.size(); i++) {
    seed = seed * 1103515245u + 12345u;
    p[i] = seed >> 8;
  }
  ASSERT_TRUE(writeJpeg("whole.jpg", 128, 128, 3, p.data()));
  std::vector<unsigned char> bytes = readAll("whole.jpg");
  ASSERT_GT(bytes.size(), 200u);
  writeAll("half.jpg", bytes.data(), bytes.size() / 2);
  // Ten bytes end before the picture size is known.
  writeAll("head.jpg", bytes.data(), 10);
  std::vector<unsigned char> garbage(bytes.size(), 0x5A);
  writeAll("garbage.jpg", garbage.data(), garbage.size());

  // Cut in the middle: the table keeps the full size with the rows it has; outside data is refused.
  Image table;
  EXPECT_EQ(decodeJpegFile("half.jpg", &table), 1);
  ASSERT_EQ(table.width, 128);
  ASSERT_EQ(table.height, 128);
  // Row 0 comes before the cut, so it must hold real picture data and not just an allocated
  // buffer.
  expectNear(table.pixels[3], 0xE01010, 12);
  Image outside;
  EXPECT_EQ(decodeJpegFileStrict("half.jpg", &outside), 0);
  EXPECT_EQ(outside.width, 0);
  EXPECT_EQ(outside.pixels, nullptr);
  // Decoding from memory is as strict as decodeJpegFileStrict: the same half that the table
  // decoder accepts is refused.
  EXPECT_EQ(decodeJpegMemory(bytes.data(), bytes.size() / 2, &outside), 0);
  EXPECT_EQ(outside.pixels, nullptr);

  // Nothing usable before the size is known: empty either way.
  const char* broken[] = {"head.jpg", "garbage.jpg", "missing.jpg"};
  for (const char* name : broken) {
    Image a, b;
    EXPECT_EQ(decodeJpegFile(name, &a), 0) << name;
    EXPECT_EQ(a.width, 0) << name;
    EXPECT_EQ(decodeJpegFileStrict(name, &b), 0) << name;
    EXPECT_EQ(b.pixels, nullptr) << name;
  }
}

TEST(Image, PicturesFromOutsideFailQuietly) {
  TempDirectory dir;
  // The server answers a picture it does not have with no bytes.
  writeAll("image0.dat", nullptr, 0);
  // These are the first bytes of a genuine JPEG with nothing behind them, so the failure comes
  // after the start marker has been read.
  writeAll("head.dat", (const unsigned char*)"\xFF\xD8\xFF", 3);
  for (const char* name : {"image0.dat", "head.dat", "missing.dat"}) {
    Image image;
    // stderr is captured anew for each file, so a message is reported against the name that caused
    // it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(decodeJpegFileStrict(name, &image), 0) << name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << name;
  }
  // The game's own textures still say what went wrong.
  Image table;
  testing::internal::CaptureStderr();
  EXPECT_EQ(decodeJpegFile("image0.dat", &table), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
}

TEST(Image, OversizedPicturesAreRefused) {
  TempDirectory dir;
  // Only the width breaks the limit. At 8 rows the picture is small in total, so the side check
  // itself has to refuse it.
  const int wide = IMAGE_MAX_SIDE + 8;
  std::vector<uint32_t> p((size_t)wide * 8, 128);
  ASSERT_TRUE(writeJpeg("wide.jpg", wide, 8, 1, p.data(), 50));
  Image image;
  EXPECT_EQ(decodeJpegFile("wide.jpg", &image), 0);
  EXPECT_EQ(image.width, 0);
  EXPECT_EQ(decodeJpegFileStrict("wide.jpg", &image), 0);
  EXPECT_EQ(image.pixels, nullptr);
}

TEST(Image, ResizeGivesZeroedPixelsWithinTheCaps) {
  Image image;
  ASSERT_TRUE(image.resize(7, 3));
  for (int i = 0; i < 21; i++) EXPECT_EQ(image.pixels[i], 0u);
  // Besides zero, negative and one past the side limit there are two large squares. 65536 * 65536
  // is 2^32, which becomes 0 in 32-bit arithmetic and would slip past an area check done that way.
  struct Case {
    int w, h;
  } refused[] = {{0, 5}, {-3, 5}, {IMAGE_MAX_SIDE + 1, 1}, {8192, 8192}, {65536, 65536}};
  for (const Case& c : refused) {
    EXPECT_FALSE(image.resize(c.w, c.h)) << c.w << "x" << c.h;
    // A refused resize also drops the pixels held before: the 7x3 image is gone after the first
    // case.
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.pixels, nullptr);
  }
}

}  // namespace
