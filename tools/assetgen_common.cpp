// Canvas drawing, noise, lettering and the JPEG, PNG and WAV writers of the asset generator.
#include <cmath>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "assetgen.h"
#include "pngfile.h"

// Paints shapes, noise and text on a float canvas and writes pictures and sound to disk.
// Rectangles, rings, lines and glyphs all reach the pixels through blend, which drops those
// outside the canvas and caps alpha at 1, so callers may draw over the edges. Grain instead scales
// pixels directly, with noise built up from hash01 through tileNoise and tileFbm. Colours may
// leave the range 0 to 1 until toByte clamps them for the JPEG. The font library and faces are
// loaded on first use and kept in statics.
void Canvas::blend(int x, int y, Rgb c, float alpha) {
  if (x < 0 || y < 0 || x >= width || y >= height || alpha <= 0.0f) return;
  Rgb& d = at(x, y);
  d = mix(d, c, alpha > 1.0f ? 1.0f : alpha);
}

void Canvas::rect(int x0, int y0, int x1, int y1, Rgb c, float alpha) {
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) blend(x, y, c, alpha);
}

// The negative inner radius switches off the inner edge. With 0 instead, a pixel centred on the
// disc would get only 0.5 coverage and leave a faint hole.
void Canvas::disc(float cx, float cy, float radius, Rgb c, float alpha) { ring(cx, cy, -1.0f, radius, c, alpha); }

void Canvas::ring(float cx, float cy, float r0, float r1, Rgb c, float alpha) {
  int x0 = (int)std::floor(cx - r1 - 1), x1 = (int)std::ceil(cx + r1 + 1);
  int y0 = (int)std::floor(cy - r1 - 1), y1 = (int)std::ceil(cy + r1 + 1);
  for (int y = y0; y <= y1; y++)
    for (int x = x0; x <= x1; x++) {
      float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
      // One pixel of soft edge on both sides of the ring.
      float inner = r0 < 0 ? 1.0f : std::fmin(std::fmax(d - r0 + 0.5f, 0.0f), 1.0f);
      // Coverage falls over one pixel around r1: for a radius of 10 it is 1 at distance 9.5, 0.5
      // at 10 and 0 at 10.5.
      float outer = std::fmin(std::fmax(r1 - d + 0.5f, 0.0f), 1.0f);
      blend(x, y, c, alpha * inner * outer);
    }
}

void Canvas::line(float x0, float y0, float x1, float y1, float w, Rgb c, float alpha) {
  float dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
  int bx0 = (int)std::floor(std::fmin(x0, x1) - w), bx1 = (int)std::ceil(std::fmax(x0, x1) + w);
  int by0 = (int)std::floor(std::fmin(y0, y1) - w), by1 = (int)std::ceil(std::fmax(y0, y1) + w);
  for (int y = by0; y <= by1; y++)
    for (int x = bx0; x <= bx1; x++) {
      float px = x + 0.5f - x0, py = y + 0.5f - y0;
      // Clamping the nearest point to the segment gives round ends. A line of zero length keeps t
      // at 0, which avoids a division by zero and draws a dot.
      float t = len2 > 0 ? std::fmin(std::fmax((px * dx + py * dy) / len2, 0.0f), 1.0f) : 0.0f;
      float d = std::hypot(px - t * dx, py - t * dy);
      blend(x, y, c, alpha * std::fmin(std::fmax(w * 0.5f - d + 0.5f, 0.0f), 1.0f));
    }
}

void Canvas::grain(int period, float amount, uint32_t seed, int octaves) {
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      // The coordinates span exactly one period across the canvas in each direction, so the grain
      // meets itself at opposite edges and the picture can be tiled.
      float n = tileFbm((x + 0.5f) * period / width, (y + 0.5f) * period / height, period, seed, octaves);
      at(x, y) = scale(at(x, y), 1.0f + amount * (n - 0.5f));
    }
}

float hash01(uint32_t a, uint32_t b, uint32_t seed) {
  uint32_t h = a * 0x8DA6B343u ^ b * 0xD8163841u ^ seed * 0xCB1AB31Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  // Only 24 bits are kept because a float holds them exactly: the largest result is 16777215 /
  // 16777216, so rounding can't produce 1.
  return (h >> 8) * (1.0f / 16777216.0f);
}

float tileNoise(float x, float y, int period, uint32_t seed) {
  float fx = std::floor(x), fy = std::floor(y);
  int ix = (int)fx, iy = (int)fy;
  float tx = x - fx, ty = y - fy;
  // This curve is flat at 0 and 1, so neighbouring cells join without a crease; 0.25 becomes
  // 0.15625.
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  auto corner = [&](int cx, int cy) {
    // The remainder keeps the sign of cx, hence the second step: with period 8, -1 becomes 7 and 8
    // becomes 0. The period must be positive.
    int px = ((cx % period) + period) % period, py = ((cy % period) + period) % period;
    return hash01((uint32_t)px, (uint32_t)py, seed);
  };
  float a = corner(ix, iy), b = corner(ix + 1, iy), c = corner(ix, iy + 1), d = corner(ix + 1, iy + 1);
  return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

float tileFbm(float x, float y, int period, uint32_t seed, int octaves) {
  float sum = 0, weight = 1, total = 0;
  for (int o = 0; o < octaves; o++) {
    sum += weight * tileNoise(x, y, period, seed + 977u * o);
    total += weight;
    weight *= 0.5f;
    x *= 2;
    y *= 2;
    // The period has to grow with the coordinates, or finer octaves would repeat too early: 4
    // cells become 8, then 16, over the same distance.
    period *= 2;
  }
  return sum / total;
}

static FT_Library fontLibrary;
static FT_Face sansFace, monoFace;

static FT_Face face(bool mono) {
  FT_Face& f = mono ? monoFace : sansFace;
  if (f) return f;
  if (!fontLibrary && FT_Init_FreeType(&fontLibrary) != 0) return nullptr;
  const char* path = mono ? "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"
                          : "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  // Resetting the cached pointer makes the next call try again instead of taking a failed load for
  // a face.
  if (FT_New_Face(fontLibrary, path, 0, &f) != 0) f = nullptr;
  return f;
}

bool drawText(Canvas& c, const char* text, float cx, float cy, float pixelHeight, Rgb colour, bool mono) {
  FT_Face f = face(mono);
  if (!f || FT_Set_Pixel_Sizes(f, 0, (FT_UInt)pixelHeight) != 0) return false;
  // First pass measures, second draws.
  int width = 0;
  // Advances are in 1/64 pixel, and both passes drop the fraction alike, so the measured width
  // matches the drawn one. The cast keeps bytes above 127 from turning into negative character
  // codes.
  for (const char* p = text; *p; p++)
    if (FT_Load_Char(f, (unsigned char)*p, FT_LOAD_DEFAULT) == 0) width += (int)(f->glyph->advance.x >> 6);
  // Centre the capitals: their height is about 0.72 of the ascent.
  int ascent = (int)(f->size->metrics.ascender >> 6);
  int penX = (int)std::lround(cx - width * 0.5f);
  // The y axis points down, so the baseline lies below the centre: an ascent of 12 around cy = 100
  // puts it at 104.
  int baseline = (int)std::lround(cy + ascent * 0.72f * 0.5f);
  for (const char* p = text; *p; p++) {
    if (FT_Load_Char(f, (unsigned char)*p, FT_LOAD_RENDER) != 0) continue;
    FT_GlyphSlot g = f->glyph;
    for (unsigned row = 0; row < g->bitmap.rows; row++)
      for (unsigned col = 0; col < g->bitmap.width; col++) {
        // Rows are pitch bytes apart, which can be more than the glyph's width.
        float k = g->bitmap.buffer[row * g->bitmap.pitch + col] / 255.0f;
        c.blend(penX + g->bitmap_left + (int)col, baseline - g->bitmap_top + (int)row, colour, k);
      }
    penX += (int)(g->advance.x >> 6);
  }
  return true;
}

static uint8_t toByte(float v) {
  int i = (int)std::lround(v * 255.0f);
  return (uint8_t)(i < 0 ? 0 : i > 255 ? 255 : i);
}

bool writeJpeg(const std::string& path, const Canvas& c, int quality) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, f);
  info.image_width = c.width;
  info.image_height = c.height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so it is set before this, and the quality after it, or
  // the defaults would overwrite it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row((size_t)c.width * 3);
  while (info.next_scanline < info.image_height) {
    const Rgb* s = &c.p[(size_t)info.next_scanline * c.width];
    for (int x = 0; x < c.width; x++) {
      row[3 * x] = toByte(s[x].r);
      row[3 * x + 1] = toByte(s[x].g);
      row[3 * x + 2] = toByte(s[x].b);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&info, &r, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // Closing flushes buffered bytes, so a full disk may show up only here.
  return fclose(f) == 0;
}

// Through the tools' shared PNG writer.
bool writePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb) {
  return writePngRgb(path.c_str(), width, height, rgb.data());
}

static void putLe(std::vector<uint8_t>& v, uint32_t x, int bytes) {
  for (int i = 0; i < bytes; i++) v.push_back((uint8_t)(x >> (8 * i)));
}

// The canonical 44-byte header: the game reads it at fixed offsets and searches no chunks.
bool writeWav(const std::string& path, int sampleRate, int channels, const std::vector<int16_t>& samples) {
  std::vector<uint8_t> h;
  uint32_t dataBytes = (uint32_t)(samples.size() * 2);
  h.insert(h.end(), {'R', 'I', 'F', 'F'});
  // The size leaves out the first 8 of the 44 header bytes: 1000 samples give 2000 data bytes and
  // 2036 here.
  putLe(h, 36 + dataBytes, 4);
  h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  putLe(h, 16, 4);
  putLe(h, 1, 2);  // PCM
  putLe(h, (uint32_t)channels, 2);
  putLe(h, (uint32_t)sampleRate, 4);
  putLe(h, (uint32_t)(sampleRate * channels * 2), 4);
  putLe(h, (uint32_t)(channels * 2), 2);
  putLe(h, 16, 2);
  h.insert(h.end(), {'d', 'a', 't', 'a'});
  putLe(h, dataBytes, 4);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  fwrite(h.data(), 1, h.size(), f);
  for (int16_t s : samples) {
    // The unsigned cast before the shift gives the plain high byte of a negative sample: -2 is
    // written as FE FF.
    uint8_t le[2] = {(uint8_t)(s & 255), (uint8_t)((uint16_t)s >> 8)};
    fwrite(le, 1, 2, f);
  }
  return fclose(f) == 0;
}
