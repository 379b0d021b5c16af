// Helpers of the render tests: a headless context and a private working directory.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <jpeglib.h>

#include "platform/media/egl.h"

// Every test that writes files works in its own directory under /tmp.
class TempDirectory {
 public:
  // mkdtemp fills in the X characters in place, so the pattern must be a writable array. The old
  // directory is saved before the change so that the destructor can return to it. An empty path()
  // means the directory could not be made or entered.
  TempDirectory() {
    char pattern[] = "/tmp/hb_render_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made) path_ = made;
    char here[PATH_MAX];
    if (getcwd(here, sizeof here)) previous_ = here;
    if (!path_.empty() && chdir(path_.c_str()) != 0) path_.clear();
  }
  ~TempDirectory() {
    // Leaves the directory before deleting it, so the process is not left in a removed one.
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) {
    }
    if (!path_.empty()) {
      std::string command = "rm -rf '" + path_ + "'";
      if (system(command.c_str()) != 0) {
      }
    }
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_, previous_;
};

// Writes a JPEG of the given pixels (0xRRGGBB, or grey levels when components is 1).
inline bool writeJpeg(const char* path, int width, int height, int components, const uint32_t* pixels, int quality = 95) {
  FILE* f = fopen(path, "wb");
  if (!f) return false;
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  // The standard libjpeg error handler ends the process, so a false result only ever means that
  // the file could not be opened.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, f);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  // The defaults depend on in_color_space, so that is set before, and the quality comes after
  // because the defaults would overwrite it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  unsigned char* row = (unsigned char*)malloc((size_t)width * components);
  // jpeg_write_scanlines advances next_scanline, which ends this loop.
  while (info.next_scanline < info.image_height) {
    const uint32_t* s = pixels + (size_t)info.next_scanline * width;
    for (int x = 0; x < width; x++) {
      if (components == 3) {
        row[3 * x] = (s[x] >> 16) & 255;
        row[3 * x + 1] = (s[x] >> 8) & 255;
        row[3 * x + 2] = s[x] & 255;
      } else {
        row[x] = s[x] & 255;
      }
    }
    JSAMPROW r = row;
    jpeg_write_scanlines(&info, &r, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  free(row);
  fclose(f);
  return true;
}

// GTEST_SKIP returns from the function it stands in, so this must be a macro used directly in the
// test body.
#define REQUIRE_GL_CONTEXT()                                                                       \
  do {                                                                                             \
    if (!eglCreateHeadlessContext()) GTEST_SKIP() << "no headless GL context: " << eglContextError(); \
  } while (0)
