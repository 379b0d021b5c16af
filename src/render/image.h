// 32-bit images decoded from JPEG files.
#pragma once

#include <cstddef>
#include <cstdint>

// Sizes beyond these are refused: a header from outside must not drive a huge allocation.
const int IMAGE_MAX_SIDE = 8192;
const int64_t IMAGE_MAX_PIXELS = 32 * 1024 * 1024;

// Pixels are 0xAARRGGBB words (bytes blue, green, red, alpha in memory); JPEG images carry
// alpha 0. An empty image is 0 x 0 with no pixels.
struct Image {
  int32_t width;
  int32_t height;
  uint32_t* pixels;

  Image();
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // Fresh zero-filled pixels (the old ones are freed). False, leaving the image empty, when the
  // size is not positive, above the caps, or the memory is not there.
  bool resize(int newWidth, int newHeight);
  void clear();
  bool loadJpeg(const char* path);
};

// Decodes a JPEG file as the texture table reads it: 1 on success; 0 when the file cannot be
// opened ("can't open %s" on stderr) or decoded. An error after the size is known leaves the
// image with its size, the rows decoded so far and zeros below them.
int decodeJpegFile(const char* path, Image* image);

// The same for pictures from outside (server images): any warning of the decoder, such as a
// file that ends early, is a failure, and a failure always leaves the image empty.
int decodeJpegFileStrict(const char* path, Image* image);
int decodeJpegMemory(const unsigned char* data, size_t size, Image* image);
