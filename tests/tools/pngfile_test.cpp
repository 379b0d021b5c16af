// The tools' PNG writer, read back through libpng's own reader.
#include "pngfile.h"

#include <gtest/gtest.h>
#include <png.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Writes small images through the tools' writer, reads them back with libpng and compares them
// channel by channel, then checks two refusals. The process id in the file name keeps test
// processes that run at the same time apart.
std::string tempPath(const char* stem) { return "/tmp/" + std::string(stem) + "-" + std::to_string(getpid()) + ".png"; }

bool readRgb(const std::string& path, int* w, int* h, std::vector<uint8_t>* rgb) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // The format must be set between the two libpng calls: the first fills in the file's own format,
  // and both the buffer size and the conversion follow the one set here.
  image.format = PNG_FORMAT_RGB;
  rgb->resize(PNG_IMAGE_SIZE(image));
  bool ok = png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr) != 0;
  *w = (int)image.width;
  *h = (int)image.height;
  return ok;
}

TEST(PngFile, ArgbPixelsReadBackAsWritten) {
  // Odd width and a tall image: rows of several deflate blocks and no row padding.
  const int w = 37, h = 301;
  std::vector<uint32_t> argb((size_t)w * h);
  // Red reaches 36 * 7 = 252 and fits its byte. The expected bytes below are taken from argb
  // itself, not from x and y.
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) argb[(size_t)y * w + x] = 0xFF000000u | (uint32_t)(x * 7) << 16 | (uint32_t)y << 8 | (uint32_t)((x ^ y) & 255);
  std::string path = tempPath("hb-png");
  ASSERT_TRUE(writePngArgb(path.c_str(), w, h, argb.data()));
  int rw = 0, rh = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(readRgb(path, &rw, &rh, &rgb));
  // Removed before the size and pixel asserts, so a mismatch there leaves no file behind.
  remove(path.c_str());
  ASSERT_EQ(rw, w);
  ASSERT_EQ(rh, h);
  for (size_t i = 0; i < (size_t)w * h; i++) {
    ASSERT_EQ(rgb[3 * i], (uint8_t)(argb[i] >> 16)) << i;
    ASSERT_EQ(rgb[3 * i + 1], (uint8_t)(argb[i] >> 8)) << i;
    ASSERT_EQ(rgb[3 * i + 2], (uint8_t)argb[i]) << i;
  }
}

TEST(PngFile, RefusesWhatItCannotWrite) {
  uint8_t pixel[3] = {1, 2, 3};
  EXPECT_FALSE(writePngRgb("/nonexistent-folder/x.png", 1, 1, pixel));
  std::string path = tempPath("hb-png-empty");
  EXPECT_FALSE(writePngRgb(path.c_str(), 0, 5, pixel));
  // The refusal must come before the file is created, not leave an empty one.
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

}  // namespace
