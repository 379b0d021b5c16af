// Texture table, texture list and the power-of-two resample.
#include "render/textures.h"

#include <cstdlib>
#include <cstring>

#include "foundation/pelvector.h"
#include "render/device.h"
#include "render/fontatlas.h"
#include "render/image.h"

TextureInfo textureTable[TEXTURE_COUNT + 1] = {
    {"segment1.jpg", 0, 256, 256},
    {"ground2.jpg", 1, 64, 64},
    {"wheel.jpg", 0, 128, 128},
    {"barrel0.jpg", 0, 256, 256},
    {"brick0.jpg", 0, 64, 64},
    {"ground0.jpg", 1, 128, 128},
    {"head.jpg", 1, 128, 128},
    {"parkinglot.jpg", 0, 182.857147f, 512},
    {"pcb.jpg", 1, 256, 256},
    {"concrete.jpg", 1, 256, 256},
    {"road_closed.jpg", 0, 512, 512},
    {"construction.jpg", 0, 173, 154},
    {"valley.jpg", 1, 40, 40},
    {"wood.jpg", 1, 128, 128},
    {"block.jpg", 1, 128, 128},
    {"stone2.jpg", 1, 256, 256},
    {"strongsquarrel.jpg", 1, 128, 128},
    {"basket.jpg", 0, 64, 64},
    {"intobasket.jpg", 0, 128, 128},
    {"barrel2.jpg", 0, 128, 128},
    {"pink.jpg", 0, 256, 256},
    {"pinkok.jpg", 0, 256, 256},
    {"intobasketok.jpg", 0, 128, 128},
    {"pneumatcap.jpg", 1, 256, 256},
    {"pneumatcylinder.jpg", 1, 256, 256},
    {"joint.jpg", 1, 64, 64},
    {"trigger.jpg", 0, 256, 256},
    {"segment2.jpg", 1, 256, 256},
    {"segment3.jpg", 1, 256, 256},
    {"skybox.jpg", 0, 1, 1},
    {"", 0, 0, 0},
};

gfx::Texture* textureHandles[TEXTURE_COUNT];
gfx::Texture* fontAtlas;
uint32_t atlasPixels[FONT_ATLAS_SIZE * FONT_ATLAS_SIZE];
// True only until the first loadTextures. The table is rescaled in place, so dividing again when a
// new device reloads the textures would shrink every size a second time.
bool normaliseTextureSizes = true;

// Every texture made through createTexture, released together with the device.
pelvector<gfx::Texture*> textureList;

int textureListCount() { return textureList.size(); }

// Doubles p while it is at most half of n; comparing with n / 2 keeps p from overflowing for a
// large n. For n = 100, p climbs to 64 and stops because 64 > 50.
int largestPowerOfTwoAtMost(int n) {
  int p = 1;
  while (p <= n / 2) p *= 2;
  return p;
}

void resampleNearest(const uint32_t* src, int width, int height, uint32_t* dst, int dstWidth, int dstHeight) {
  // The product is taken in 64 bits because width * 65536 passes 32 bits from width 65536 on.
  // Shrinking 100 texels to 64 gives step 102400 (1.5625 texels), so the first three outputs read
  // source columns 0, 2 and 3.
  uint32_t step = (uint32_t)(((uint64_t)width * 65536u) / (uint64_t)dstWidth);
  for (int j = 0; j < dstHeight; j++) {
    const uint32_t* row = src + (size_t)((int64_t)j * height / dstHeight) * width;
    uint32_t* out = dst + (size_t)j * dstWidth;
    uint32_t at = 0x8000;
    for (int i = 0; i < dstWidth; i++, at += step) {
      uint32_t x = at >> 16;
      // The half-texel start can carry the position past the row when enlarging. One texel spread
      // over two gives positions 0.5 and 1.0, and the second must be held at column 0.
      out[i] = row[x < (uint32_t)width ? x : (uint32_t)width - 1];
    }
  }
}

gfx::Texture* createTexture(const uint32_t* pixels, int width, int height, int levels) {
  if (!pixels || width <= 0 || height <= 0) return nullptr;
  if (needsPow2Textures) {
    int pw = largestPowerOfTwoAtMost(width), ph = largestPowerOfTwoAtMost(height);
    if (pw != width || ph != height) {
      uint32_t* resampled = (uint32_t*)malloc((size_t)pw * ph * 4);
      if (!resampled) return nullptr;
      resampleNearest(pixels, width, height, resampled, pw, ph);
      // Both sides are now powers of two, so the nested call skips this branch and goes no deeper.
      // It also enters the texture in textureList, and its upload has finished reading the buffer
      // before the free.
      gfx::Texture* t = createTexture(resampled, pw, ph, levels);
      free(resampled);
      return t;
    }
  }
  // Only levels == 1 asks for a single level; any other value is passed on as 0, the full
  // automatic chain.
  gfx::Texture* t = gfx::createTexture(width, height, levels == 1 ? 1 : 0, gfx::FORMAT_A8R8G8B8, gfx::TEXTURE_MANAGED);
  if (!t) return nullptr;
  textureList.push_back(t);
  uploadTexture(t, pixels, width, height);
  return t;
}

void uploadTexture(gfx::Texture* texture, const uint32_t* pixels, int width, int height) {
  if (!texture || !pixels || width <= 0 || height <= 0) return;
  int tw = gfx::textureWidth(texture), th = gfx::textureHeight(texture);
  int pitch = 0;
  unsigned char* d = (unsigned char*)gfx::lockTexture(texture, &pitch);
  if (!d) return;
  // Equal sizes are copied row by row because the locked pitch may exceed width * 4. The resampler
  // writes its rows back to back, so it is used only when the pitch has no padding; otherwise the
  // texture keeps its contents.
  if (tw == width && th == height) {
    for (int y = 0; y < height; y++) memcpy(d + (size_t)y * pitch, pixels + (size_t)y * width, (size_t)width * 4);
  } else if (pitch == tw * 4) {
    // A texture made resampled takes later uploads resampled the same way, never overrun.
    resampleNearest(pixels, width, height, (uint32_t*)d, tw, th);
  }
  gfx::unlockTexture(texture);
}

void setTexture(int stage, gfx::Texture* texture) { gfx::setTexture(stage, texture); }

void releaseTextures() {
  // The handles in textureHandles are also in this list, so they are only cleared below; releasing
  // them there too would free them twice.
  for (gfx::Texture* t : textureList) gfx::releaseTexture(t);
  textureList.resize(0);
  for (int i = 0; i < TEXTURE_COUNT; i++) textureHandles[i] = nullptr;
  fontAtlas = nullptr;
}

void loadTextures() {
  for (int i = 0; i < TEXTURE_COUNT && textureTable[i].name[0]; i++) {
    Image image;
    image.loadJpeg(textureTable[i].name);
    // A failed load becomes a single pixel, which gives the entry a drawable texture and keeps the
    // divisions below from dividing by zero.
    if (image.width == 0 || image.height == 0) {
      image.resize(1, 1);
      image.pixels[0] = MISSING_TEXTURE_PIXEL;
    }
    textureHandles[i] = createTexture(image.pixels, image.width, image.height, 0);
    if (normaliseTextureSizes) {
      // Divides by the size of the decoded image, not of the texture, so the mapping stays the
      // same when the device forces a resample. A size of 64 on an image 128 wide becomes 0.5.
      textureTable[i].sizeU = (float)((double)textureTable[i].sizeU / image.width);
      textureTable[i].sizeV = (float)((double)textureTable[i].sizeV / image.height);
    }
  }
  normaliseTextureSizes = false;
  buildFontAtlas();
}
