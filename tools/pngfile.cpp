/*
 * Packs pixels held in memory into 8-bit RGB PNG files, with writePngArgb converting its words to
 * bytes and leaving the file work, and the result, to writePngRgb.
 */
#include "pngfile.h"

#include <png.h>
#include <stdio.h>

#include <vector>

// Writes through libpng; a failure inside libpng jumps back here and leaves no half file.
bool writePngRgb(const char* path, int width, int height, const uint8_t* rgb) {
  if (width <= 0 || height <= 0) return false;
  FILE* f = fopen(path, "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    fclose(f);
    remove(path);
    return false;
  }
  // Built before setjmp, so a jump back from libpng doesn't skip the vector's construction.
  std::vector<png_bytep> rows((size_t)height);
  // The rows point into the caller's buffer without copying: at width 4, row 2 starts at byte 24.
  for (int y = 0; y < height; y++) rows[(size_t)y] = (png_bytep)(rgb + (size_t)y * width * 3);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    remove(path);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes buffered data, so a full disk may show up only here.
  if (fclose(f) != 0) {
    remove(path);
    return false;
  }
  return true;
}

bool writePngArgb(const char* path, int width, int height, const uint32_t* argb) {
  if (width <= 0 || height <= 0) return false;
  std::vector<uint8_t> rgb((size_t)width * height * 3);
  for (size_t i = 0; i < (size_t)width * height; i++) {
    // Shifts make this independent of byte order: 0xFF304050 gives 0x30, 0x40, 0x50.
    rgb[3 * i] = (uint8_t)(argb[i] >> 16);
    rgb[3 * i + 1] = (uint8_t)(argb[i] >> 8);
    rgb[3 * i + 2] = (uint8_t)argb[i];
  }
  return writePngRgb(path, width, height, rgb.data());
}
