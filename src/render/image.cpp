// JPEG decoding through libjpeg, one scanline per call, errors jumping back to the caller.
#include "render/image.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

Image::Image() : width(0), height(0), pixels(nullptr) {}

Image::~Image() { free(pixels); }

void Image::clear() {
  free(pixels);
  pixels = nullptr;
  width = 0;
  height = 0;
}

bool Image::resize(int newWidth, int newHeight) {
  clear();
  if (newWidth <= 0 || newHeight <= 0 || newWidth > IMAGE_MAX_SIDE || newHeight > IMAGE_MAX_SIDE ||
      (int64_t)newWidth * newHeight > IMAGE_MAX_PIXELS)
    return false;
  pixels = (uint32_t*)calloc((size_t)newWidth * (size_t)newHeight, sizeof(uint32_t));
  if (!pixels) return false;
  width = newWidth;
  height = newHeight;
  return true;
}

bool Image::loadJpeg(const char* path) { return decodeJpegFile(path, this) != 0; }

namespace {

struct JumpingErrors {
  jpeg_error_mgr standard;
  jmp_buf back;
};

void jumpBack(j_common_ptr info) {
  (*info->err->output_message)(info);
  longjmp(((JumpingErrors*)info->err)->back, 1);
}

// Pictures from outside (server images) fail quietly: the caller refuses them and says so
// where it matters; an empty or cut file is no news for the terminal.
void keepQuiet(j_common_ptr) {}

// Decodes from whatever source the caller has attached in `attach`. Kept apart from the
// setjmp frame's locals so that nothing the jump could clobber is read after it.
int decode(FILE* file, const unsigned char* data, size_t size, Image* image, bool strict) {
  jpeg_decompress_struct info;
  JumpingErrors errors;
  info.err = jpeg_std_error(&errors.standard);
  errors.standard.error_exit = jumpBack;
  if (strict) errors.standard.output_message = keepQuiet;
  if (setjmp(errors.back)) {
    jpeg_destroy_decompress(&info);
    if (strict) image->clear();
    return 0;
  }
  jpeg_create_decompress(&info);
  if (file) jpeg_stdio_src(&info, file);
  else jpeg_mem_src(&info, data, (unsigned long)size);
  jpeg_read_header(&info, TRUE);
  if (info.image_width == 0 || info.image_height == 0 || info.image_width > (JDIMENSION)IMAGE_MAX_SIDE ||
      info.image_height > (JDIMENSION)IMAGE_MAX_SIDE ||
      (int64_t)info.image_width * info.image_height > IMAGE_MAX_PIXELS) {
    jpeg_destroy_decompress(&info);
    image->clear();
    return 0;
  }
  // Greyscale and other layouts come out as three components too.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  if (info.output_components != 3 || !image->resize((int)info.output_width, (int)info.output_height)) {
    jpeg_destroy_decompress(&info);
    image->clear();
    return 0;
  }
  JSAMPARRAY row = (*info.mem->alloc_sarray)((j_common_ptr)&info, JPOOL_IMAGE,
                                             info.output_width * info.output_components, 1);
  while (info.output_scanline < info.output_height) {
    JDIMENSION y = info.output_scanline;
    if (jpeg_read_scanlines(&info, row, 1) != 1) break;
    const unsigned char* s = row[0];
    uint32_t* d = image->pixels + (size_t)y * image->width;
    for (JDIMENSION x = 0; x < info.output_width; x++, s += 3)
      d[x] = ((uint32_t)s[0] << 16) | ((uint32_t)s[1] << 8) | s[2];
  }
  jpeg_finish_decompress(&info);
  bool warned = errors.standard.num_warnings != 0;
  jpeg_destroy_decompress(&info);
  if (strict && warned) {
    image->clear();
    return 0;
  }
  return 1;
}

}  // namespace

static int decodePath(const char* path, Image* image, bool strict) {
  FILE* file = fopen(path, "rb");
  if (!file) {
    if (!strict) fprintf(stderr, "can't open %s\n", path);
    if (strict) image->clear();
    return 0;
  }
  int ok = decode(file, nullptr, 0, image, strict);
  fclose(file);
  return ok;
}

int decodeJpegFile(const char* path, Image* image) { return decodePath(path, image, false); }

int decodeJpegFileStrict(const char* path, Image* image) { return decodePath(path, image, true); }

int decodeJpegMemory(const unsigned char* data, size_t size, Image* image) {
  if (!data || size == 0) {
    image->clear();
    return 0;
  }
  return decode(nullptr, data, size, image, true);
}
