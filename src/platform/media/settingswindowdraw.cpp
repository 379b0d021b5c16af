/*
 * Draws filled boxes, borders and text into a plain pixel array and shows it as a textured quad. A
 * canvas goes through canvasInit, the drawing calls, canvasPresent as often as needed, and
 * canvasFree. The font, the upload texture and the note of who made the device are shared by all
 * canvases through file-level variables. canvasReleaseDevice gives back the texture and a device
 * made here, but not the font or the canvas pixels.
 */
#include "platform/media/settingswindowdraw.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <stdlib.h>
#include <string.h>

#include <SDL2/SDL.h>

#include "platform/media/gfx.h"
#include "platform/media/window.h"

namespace {

// Tried in order; the first file that opens is used.
const char* const fontPaths[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
    "/usr/local/share/fonts/DejaVuSans.ttf",
};

FT_Library library = nullptr;
FT_Face face = nullptr;
bool fontTried = false;

// Looks for the font once per run. The outcome is remembered in face, so after a failure each
// later text call returns quickly without touching the disk again.
bool loadFont() {
  if (fontTried) return face != nullptr;
  fontTried = true;
  if (FT_Init_FreeType(&library) != 0) return false;
  for (const char* p : fontPaths)
    if (FT_New_Face(library, p, 0, &face) == 0) return true;
  face = nullptr;
  return false;
}

// Mixes each colour channel by coverage from 0 to 255, with 127 added to round to nearest.
// Coverage 0 gives under and 255 gives over exactly; 100 under 200 at coverage 64 gives 32027 /
// 255 = 125. The top byte of the result is 0.
uint32_t blend(uint32_t under, uint32_t over, int coverage) {
  uint32_t out = 0;
  for (int s = 0; s < 24; s += 8) {
    int a = (int)(under >> s & 255), b = (int)(over >> s & 255);
    out |= (uint32_t)((a * (255 - coverage) + b * coverage + 127) / 255) << s;
  }
  return out;
}

// Kept between presents and replaced only when the canvas size changes.
gfx::Texture* texture = nullptr;
bool deviceMade = false;  // made here, not the game's own device

void windowDrawableSize(void* user, int* width, int* height) { SDL_GL_GetDrawableSize((SDL_Window*)user, width, height); }
void windowSwap(void* user) { SDL_GL_SwapWindow((SDL_Window*)user); }

}  // namespace

void restoreWindowPresent() {
  if (windowHandle()) gfx::setPresentHook(windowDrawableSize, windowSwap, windowHandle());
}

bool canvasInit(Canvas* c, int width, int height) {
  c->width = width;
  c->height = height;
  // calloc makes the canvas start black. The pixels belong to the canvas until canvasFree.
  c->pixels = (uint32_t*)calloc((size_t)width * height, 4);
  return c->pixels != nullptr;
}

void canvasFree(Canvas* c) {
  free(c->pixels);
  // Cleared so that a second canvasFree does nothing.
  c->pixels = nullptr;
}

void canvasFill(Canvas* c, int x, int y, int w, int h, uint32_t rgb) {
  // Clips the box to the canvas: x = -5 with w = 20 fills columns 0 to 14. A box wholly outside
  // ends up with its start at or past its end, and the loops do not run.
  int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  int x1 = x + w > c->width ? c->width : x + w, y1 = y + h > c->height ? c->height : y + h;
  for (int j = y0; j < y1; j++)
    for (int i = x0; i < x1; i++) c->pixels[(size_t)j * c->width + i] = rgb;
}

// The one-pixel lines lie inside the box, on its outermost rows and columns.
void canvasBorder(Canvas* c, int x, int y, int w, int h, uint32_t rgb) {
  canvasFill(c, x, y, w, 1, rgb);
  canvasFill(c, x, y + h - 1, w, 1, rgb);
  canvasFill(c, x, y, 1, h, rgb);
  canvasFill(c, x + w - 1, y, 1, h, rgb);
}

// With a null canvas nothing is drawn and only the advance is added up, which is how
// canvasTextWidth measures with the same rules as drawing.
int canvasText(Canvas* c, int x, int y, const char* text, int pixelSize, uint32_t rgb, int maxWidth) {
  if (!loadFont() || FT_Set_Pixel_Sizes(face, 0, (FT_UInt)pixelSize) != 0) return 0;
  int right = maxWidth > 0 ? x + maxWidth : (c ? c->width : 1 << 30);
  // FreeType gives metrics in 1/64 pixel, so shifting by 6 yields whole pixels. The ascender moves
  // the pen from the cell's top to the baseline.
  int baseline = y + (int)(face->size->metrics.ascender >> 6);
  int pen = x;
  // Read as unsigned so that bytes from 128 up become character codes 128 to 255, not negative
  // values.
  for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
    if (FT_Load_Char(face, *p, FT_LOAD_RENDER) != 0) continue;
    FT_GlyphSlot g = face->glyph;
    int advance = (int)(g->advance.x >> 6);
    // Stops before the first character that does not fit whole, so no later, narrower one is drawn
    // after a gap.
    if (pen + advance > right) break;
    if (c) {
      for (unsigned row = 0; row < g->bitmap.rows; row++) {
        int py = baseline - g->bitmap_top + (int)row;
        if (py < 0 || py >= c->height) continue;
        for (unsigned col = 0; col < g->bitmap.width; col++) {
          int px = pen + g->bitmap_left + (int)col;
          // A glyph's bitmap can reach beyond its advance or start left of the pen, so each pixel
          // is checked as well.
          if (px < 0 || px >= c->width || px >= right) continue;
          int k = g->bitmap.buffer[row * g->bitmap.pitch + col];
          if (k) {
            uint32_t& d = c->pixels[(size_t)py * c->width + px];
            d = blend(d, rgb, k);
          }
        }
      }
    }
    pen += advance;
  }
  return pen - x;
}

int canvasTextWidth(const char* text, int pixelSize) { return canvasText(nullptr, 0, 0, text, pixelSize, 0, 0); }

bool canvasPresent(Canvas* c) {
  if (!gfx::contextReady()) return false;
  // An existing device is used as it is, whatever its size; the quad then stretches the canvas
  // over its back buffer.
  if (!gfx::deviceExists()) {
    if (!gfx::createDevice(c->width, c->height, c->width, c->height)) return false;
    deviceMade = true;
    restoreWindowPresent();
  }
  if (texture && (gfx::textureWidth(texture) != c->width || gfx::textureHeight(texture) != c->height)) {
    gfx::releaseTexture(texture);
    texture = nullptr;
  }
  if (!texture) texture = gfx::createTexture(c->width, c->height, 1, gfx::FORMAT_A8R8G8B8, gfx::TEXTURE_MANAGED);
  if (!texture) return false;
  int pitch = 0;
  uint8_t* dst = (uint8_t*)gfx::lockTexture(texture, &pitch);
  if (!dst) return false;
  for (int j = 0; j < c->height; j++) {
    // Rows are stepped by the pitch the lock returned, in bytes, which need not equal width * 4.
    uint32_t* row = (uint32_t*)(dst + (size_t)j * pitch);
    // Canvas pixels have a zero top byte, so full alpha is added here.
    for (int i = 0; i < c->width; i++) row[i] = 0xFF000000u | c->pixels[(size_t)j * c->width + i];
  }
  gfx::unlockTexture(texture);

  static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The device may be the game's own, with its state left as the last drawing set it, so
  // everything the quad depends on is set here. It is not put back afterwards.
  gfx::setRenderTarget(nullptr);
  gfx::setViewport({0, 0, gfx::backBufferWidth(), gfx::backBufferHeight(), 0.0f, 1.0f});
  gfx::beginScene();
  gfx::clear(1, 0xFF000000u, 1.0f, 0);
  gfx::setVertexShader(nullptr);
  gfx::setPixelShader(nullptr);
  gfx::setTransform(gfx::TS_WORLD, identity);
  gfx::setTransform(gfx::TS_VIEW, identity);
  gfx::setTransform(gfx::TS_PROJECTION, identity);
  gfx::setRenderState(gfx::RS_ZENABLE, 0);
  gfx::setRenderState(gfx::RS_ZWRITEENABLE, 0);
  gfx::setRenderState(gfx::RS_LIGHTING, 0);
  gfx::setRenderState(gfx::RS_ALPHABLENDENABLE, 0);
  gfx::setRenderState(gfx::RS_CULLMODE, gfx::CULL_NONE);
  gfx::setRenderState(gfx::RS_STENCILENABLE, 0);
  gfx::setTexture(0, texture);
  gfx::setSamplerState(0, gfx::SAMP_MAGFILTER, gfx::TEXF_POINT);
  gfx::setSamplerState(0, gfx::SAMP_MINFILTER, gfx::TEXF_POINT);
  gfx::setSamplerState(0, gfx::SAMP_MIPFILTER, gfx::TEXF_NONE);
  gfx::setTextureStageState(0, gfx::TSS_COLOROP, gfx::TOP_SELECTARG1);
  gfx::setTextureStageState(0, gfx::TSS_COLORARG1, gfx::TA_TEXTURE);
  gfx::setTextureStageState(0, gfx::TSS_ALPHAOP, gfx::TOP_SELECTARG1);
  gfx::setTextureStageState(0, gfx::TSS_ALPHAARG1, gfx::TA_TEXTURE);
  struct V {
    float x, y, z;
    uint32_t colour;
    float u, v;
  };
  // Clip space straight through; texture v = 0 is the top row.
  V quad[4] = {{-1, 1, 0.5f, 0xFFFFFFFFu, 0, 0}, {1, 1, 0.5f, 0xFFFFFFFFu, 1, 0},
               {1, -1, 0.5f, 0xFFFFFFFFu, 1, 1}, {-1, -1, 0.5f, 0xFFFFFFFFu, 0, 1}};
  gfx::setFvf(gfx::FVF_XYZ | gfx::FVF_DIFFUSE | gfx::FVF_TEX1);
  gfx::drawPrimitiveUP(gfx::PT_TRIANGLEFAN, 2, quad, sizeof(V));
  // Unbound so that the device no longer refers to a texture that may be released later.
  gfx::setTexture(0, nullptr);
  gfx::endScene();
  gfx::present();
  return true;
}

void canvasReleaseDevice() {
  // The texture goes before the device it was made on. Clearing both variables makes a repeated
  // call harmless.
  if (texture) gfx::releaseTexture(texture);
  texture = nullptr;
  if (deviceMade && gfx::deviceExists()) gfx::destroyDevice();
  deviceMade = false;
}
