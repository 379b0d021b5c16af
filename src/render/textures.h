// The texture table, texture creation through the graphics layer and the font atlas.
#pragma once

#include <cstdint>

#include "foundation/pelvector.h"
#include "platform/media/gfx.h"

struct TextureInfo {
  char name[32];  // file name in the working directory; empty ends the table
  int32_t mirror; // 0 repeats, 1 repeats mirrored
  float sizeU;    // texels per mapping unit, then image lengths per unit after loadTextures
  float sizeV;
};

const int TEXTURE_COUNT = 30;
const int FONT_ATLAS_SIZE = 256;
// The colour of a table texture whose file is missing or unreadable (yellow).
const uint32_t MISSING_TEXTURE_PIXEL = 0x00FFFF30;

extern TextureInfo textureTable[TEXTURE_COUNT + 1];
extern gfx::Texture* textureHandles[TEXTURE_COUNT];
extern gfx::Texture* fontAtlas;
extern uint32_t atlasPixels[FONT_ATLAS_SIZE * FONT_ATLAS_SIZE];
extern bool normaliseTextureSizes;
extern pelvector<gfx::Texture*> textureList;

// Loads every table texture and builds the font atlas; called at each device creation.
void loadTextures();
// A texture of level 0 = pixels (0xAARRGGBB, top row first); levels 0 gives automatic
// mipmaps. Resampled to powers of two when the device needs them. Null when refused.
gfx::Texture* createTexture(const uint32_t* pixels, int width, int height, int levels);
// Replaces level 0. Pixels of another size than the texture's are resampled to it.
void uploadTexture(gfx::Texture* texture, const uint32_t* pixels, int width, int height);
void setTexture(int stage, gfx::Texture* texture);
// Releases every texture made by createTexture.
void releaseTextures();
int textureListCount();

// The largest power of two not above n (1 for n below 2).
int largestPowerOfTwoAtMost(int n);
// Nearest-neighbour resample into dst (dstWidth x dstHeight): row j takes source row
// floor(j * h / dstHeight); along a row a 16.16 position starts at 0x8000 and steps by
// floor(w * 65536 / dstWidth).
void resampleNearest(const uint32_t* src, int width, int height, uint32_t* dst, int dstWidth, int dstHeight);
