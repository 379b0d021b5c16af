// Font atlas rasterised with FreeType.
#include "render/fontatlas.h"

#include <cstdio>
#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "render/textures.h"

// The bold monospaced face that stands in for every font name the game asks for.
static const char* const fontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
    "/usr/share/fonts/TTF/DejaVuSansMono-Bold.ttf",
    "/usr/local/share/fonts/DejaVuSansMono-Bold.ttf",
};

static FT_Library fontLibrary;
static FT_Face fontFace;
// Height the face is set to now; -1 makes the first request set it.
static int fontPixelHeight = -1;

// Opens the library and the face once and keeps them, then resizes the face only when the height
// changes. The height is recorded only after success, so a failed resize is tried again on the
// next call.
static bool loadFont(int pixelHeight) {
  if (!fontLibrary && FT_Init_FreeType(&fontLibrary) != 0) {
    fontLibrary = nullptr;
    return false;
  }
  if (!fontFace) {
    for (const char* path : fontFiles)
      if (FT_New_Face(fontLibrary, path, 0, &fontFace) == 0) break;
      else fontFace = nullptr;
    if (!fontFace) return false;
  }
  if (fontPixelHeight != pixelHeight) {
    // A GDI font height is the whole cell (ascent plus descent), not the em square.
    int cell = fontFace->ascender - fontFace->descender;
    if (cell <= 0) cell = fontFace->units_per_EM;
    // Scales so that the cell fills pixelHeight, in 1/64 pixel. With 2048 units per em and a
    // 2400-unit cell, height 16 gives 16 x 64 x 2048 / 2400 = 873, about 13.6 pixels. At 72 dpi a
    // point is a pixel.
    FT_F26Dot6 em = (FT_F26Dot6)((int64_t)pixelHeight * 64 * fontFace->units_per_EM / cell);
    if (FT_Set_Char_Size(fontFace, 0, em, 72, 72) != 0) return false;
    fontPixelHeight = pixelHeight;
  }
  return true;
}

uint32_t cp1252ToUnicode(unsigned char c) {
  static const uint16_t high[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
                                    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};
  if (c < 0x20 || c == 0x7F) return 0;
  // Only this range differs from Unicode: 0x80 gives 0x20AC, while 0xE9 stays 0xE9.
  if (c >= 0x80 && c < 0xA0) return high[c - 0x80];
  return c;
}

void renderTextCell(uint32_t* pixels, const char* text, int x, int y, int imageWidth, int cellWidth,
                    int cellHeight, int points, uint32_t ink, uint32_t paper, const char* fontName) {
  (void)fontName;
  // The limit matches the fixed coverage buffer. x and y are not checked, so the caller must keep
  // the whole cell inside the picture.
  if (cellWidth <= 0 || cellHeight <= 0 || cellWidth > 256 || cellHeight > 256) return;
  int pixelHeight = (points * 96 + 36) / 72;
  if (!loadFont(pixelHeight)) return;
  // The cell as drawn: the paper colour, then each glyph's coverage mixing in the ink.
  static unsigned char coverage[256 * 256];
  memset(coverage, 0, (size_t)cellWidth * cellHeight);
  int baseline = (int)((fontFace->size->metrics.ascender + 32) >> 6);
  int penX = 0;
  for (const unsigned char* p = (const unsigned char*)text; p && *p; p++) {
    uint32_t code = cp1252ToUnicode(*p);
    FT_UInt glyph = code ? FT_Get_Char_Index(fontFace, code) : 0;
    if (!glyph || FT_Load_Glyph(fontFace, glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0) {
      // A character without a glyph leaves a blank of the widest advance, so later ones still move
      // along.
      penX += (int)((fontFace->size->metrics.max_advance + 32) >> 6);
      continue;
    }
    FT_GlyphSlot slot = fontFace->glyph;
    const FT_Bitmap& b = slot->bitmap;
    for (unsigned row = 0; row < b.rows; row++) {
      int cy = baseline - slot->bitmap_top + (int)row;
      if (cy < 0 || cy >= cellHeight) continue;
      for (unsigned col = 0; col < b.width; col++) {
        int cx = penX + slot->bitmap_left + (int)col;
        if (cx < 0 || cx >= cellWidth) continue;
        unsigned char k = b.buffer[row * b.pitch + col];
        unsigned char& c = coverage[cy * cellWidth + cx];
        // Overlapping glyphs keep the stronger coverage; adding could wrap the byte.
        if (k > c) c = k;
      }
    }
    penX += (int)((slot->advance.x + 32) >> 6);
  }
  // With ink 0 and paper 0xFFFFFF, as the atlas passes them, the drawn colour equals the coverage
  // in every channel.
  uint32_t fg = ink ^ 0xFFFFFF, bg = paper ^ 0xFFFFFF;
  for (int cy = 0; cy < cellHeight; cy++) {
    for (int cx = 0; cx < cellWidth; cx++) {
      unsigned k = coverage[cy * cellWidth + cx];
      unsigned drawn[3];
      for (int ch = 0; ch < 3; ch++) {
        unsigned f = (fg >> (8 * ch)) & 255, g = (bg >> (8 * ch)) & 255;
        drawn[ch] = (g * (255 - k) + f * k + 127) / 255;
      }
      uint32_t& d = pixels[(size_t)(y + cy) * imageWidth + (x + cx)];
      unsigned B = d & 255, G = (d >> 8) & 255, R = (d >> 16) & 255;
      B = (255 - drawn[0]) * B >> 8;
      G = (255 - drawn[1]) * G >> 8;
      R = (255 - drawn[2]) * R >> 8;
      // Uses the red just darkened above, and the old alpha is dropped. A white pixel with no
      // coverage gives red 255 x 255 >> 8 = 254 and alpha 255 x 254 >> 8 = 253.
      unsigned A = (255 - drawn[2]) * R >> 8;
      d = (A << 24) | (R << 16) | (G << 8) | B;
    }
  }
}

static uint32_t finishAtlasTexel(uint32_t p) {
  p = ~p;
  uint32_t a = p >> 24;
  // Squeezes alpha into the upper half of the byte without overflow: 0 gives 126, 255 gives 255 -
  // 127 + 126 = 254.
  a = a - a / 2 + 126;
  return (p & 0x00FFFFFFu) | (a << 24);
}

// Repeats renderTextCell's arithmetic for one white pixel, so the two must change together.
// Coverage 0 gives 0x7F010101, 255 gives 0xFEFFFFFF.
uint32_t atlasTexelForCoverage(int k) {
  unsigned d = 255 - (unsigned)k;
  unsigned c = d * 255 >> 8;      // each colour byte after darkening white
  unsigned a = d * c >> 8;
  return finishAtlasTexel((a << 24) | (c << 16) | (c << 8) | c);
}

void buildFontAtlas() {
  // Cells are darkened by multiplication, so they must start white.
  for (uint32_t& p : atlasPixels) p = 0xFFFFFFFFu;
  for (int c = 0; c < 256; c++) {
    char text[2] = {(char)c, 0};
    renderTextCell(atlasPixels, text, 16 * (c & 15), 16 * (c >> 4), FONT_ATLAS_SIZE, 16, 16, 12, 0, 0xFFFFFF,
                   "Lucida Console");
  }
  for (uint32_t& p : atlasPixels) p = finishAtlasTexel(p);
  // Must follow the finishing pass, which would turn white into 0x7E000000, and precede the
  // upload.
  atlasPixels[0] = 0xFFFFFFFFu;
  fontAtlas = createTexture(atlasPixels, FONT_ATLAS_SIZE, FONT_ATLAS_SIZE, 0);
}
