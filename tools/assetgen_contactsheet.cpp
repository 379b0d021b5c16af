// One PNG showing the 30 table textures with their names, for a person to look over.
#include <cstdio>
#include <cstring>

#include <csetjmp>
#include <jpeglib.h>

#include "assetgen.h"

namespace {

// Reads thirty JPEGs, shrinks or enlarges each to fit a cell of a six by five grid, labels it and
// writes the grid as one PNG. A picture's position in this table gives both its cell and the
// number in its label, so reordering the names moves the pictures. A file that can't be read
// leaves a magenta block, and the rest of the sheet is still drawn.
const char* const names[30] = {
    "segment1.jpg", "ground2.jpg", "wheel.jpg", "barrel0.jpg", "brick0.jpg", "ground0.jpg",
    "head.jpg", "parkinglot.jpg", "pcb.jpg", "concrete.jpg", "road_closed.jpg", "construction.jpg",
    "valley.jpg", "wood.jpg", "block.jpg", "stone2.jpg", "strongsquarrel.jpg", "basket.jpg",
    "intobasket.jpg", "barrel2.jpg", "pink.jpg", "pinkok.jpg", "intobasketok.jpg", "pneumatcap.jpg",
    "pneumatcylinder.jpg", "joint.jpg", "trigger.jpg", "segment2.jpg", "segment3.jpg", "skybox.jpg"};

struct Errors {
  // Has to stay the first member, because jump casts libjpeg's pointer to it back to the whole
  // Errors.
  jpeg_error_mgr standard;
  jmp_buf back;
};

void jump(j_common_ptr info) { longjmp(((Errors*)info->err)->back, 1); }

bool readJpeg(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgb) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  jpeg_decompress_struct info;
  Errors errors;
  info.err = jpeg_std_error(&errors.standard);
  // The standard handler would end the program on a damaged file. Ours jumps back to the setjmp
  // below, which then returns 1 and cleans up.
  errors.standard.error_exit = jump;
  if (setjmp(errors.back)) {
    jpeg_destroy_decompress(&info);
    fclose(f);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, f);
  jpeg_read_header(&info, TRUE);
  // Must come after the header, which sets a default, and before decompression starts; the buffer
  // relies on three bytes per pixel.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  *width = (int)info.output_width;
  *height = (int)info.output_height;
  rgb->assign((size_t)*width * *height * 3, 0);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = rgb->data() + (size_t)info.output_scanline * *width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  fclose(f);
  return true;
}

}  // namespace

bool makeContactSheet(const std::string& assetDir, const std::string& pngPath) {
  const int cell = 192, label = 20, columns = 6, rows = 5;
  Canvas sheet(columns * cell, rows * (cell + label), rgb(0x303030));
  for (int i = 0; i < 30; i++) {
    int ox = (i % columns) * cell, oy = (i / columns) * (cell + label);
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    if (!readJpeg(assetDir + "/" + names[i], &w, &h, &px)) {
      fprintf(stderr, "cannot read %s/%s\n", assetDir.c_str(), names[i]);
      sheet.rect(ox + 4, oy + 4, ox + cell - 4, oy + cell - 4, rgb(0xFF00FF));
    } else {
      // Fit the picture into the cell keeping its shape.
      double s = (double)(cell - 8) / (w > h ? w : h);
      int dw = (int)(w * s), dh = (int)(h * s);
      for (int y = 0; y < dh; y++)
        for (int x = 0; x < dw; x++) {
          int sx = (int)(x / s), sy = (int)(y / s);
          const uint8_t* p = &px[((size_t)sy * w + sx) * 3];
          sheet.at(ox + 4 + x, oy + 4 + y) = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
        }
    }
    char text[48];
    snprintf(text, sizeof text, "%d %s", i, names[i]);
    drawText(sheet, text, ox + cell / 2.0f, oy + cell + label / 2.0f, 12, rgb(0xF0F0F0), true);
  }
  std::vector<uint8_t> bytes(sheet.p.size() * 3);
  for (size_t i = 0; i < sheet.p.size(); i++) {
    const Rgb& c = sheet.p[i];
    const float v[3] = {c.r, c.g, c.b};
    for (int k = 0; k < 3; k++) {
      float x = v[k] < 0 ? 0 : v[k] > 1 ? 1 : v[k];
      bytes[i * 3 + k] = (uint8_t)(x * 255.0f + 0.5f);
    }
  }
  // Reports only the writing; unreadable pictures don't make it false.
  return writePng(pngPath, sheet.width, sheet.height, bytes);
}
