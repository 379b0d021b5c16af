// The generated assets of the build: every table texture, the sounds and the music.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <vorbis/vorbisfile.h>

#include "render/image.h"
#include "render/textures.h"

namespace {

std::string assetPath(const char* name) { return std::string(HB_ASSET_DIR) + "/" + name; }

// A power of two has one set bit, which n & (n - 1) clears: 64 & 63 is 0, but 96 & 95 is 64. Zero
// would pass that test too, hence n > 0.
bool powerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// Averages each channel over the image on a 0 to 255 scale, reading red from bits 16 to 23, green
// from 8 to 15 and blue from 0 to 7. The image needs at least one pixel, or the means are not
// numbers.
void meanColour(const Image& image, double* r, double* g, double* b) {
  double sr = 0, sg = 0, sb = 0;
  size_t n = (size_t)image.width * image.height;
  for (size_t i = 0; i < n; i++) {
    sr += (image.pixels[i] >> 16) & 255;
    sg += (image.pixels[i] >> 8) & 255;
    sb += image.pixels[i] & 255;
  }
  *r = sr / n;
  *g = sg / n;
  *b = sb / n;
}

TEST(Assets, EveryTableTextureIsThereAtItsDensity) {
  for (int i = 0; i < TEXTURE_COUNT; i++) {
    Image image;
    ASSERT_EQ(decodeJpegFile(assetPath(textureTable[i].name).c_str(), &image), 1) << textureTable[i].name;
    if (i == 29) {
      // The sky is a cross of 4 x 3 square cells.
      EXPECT_EQ(image.width, 1024);
      EXPECT_EQ(image.height, 768);
    } else if (i == 10 || i == 11) {
      // Signs show once per unit: their pixel size is their texel density.
      EXPECT_EQ(image.width, (int)textureTable[i].sizeU) << textureTable[i].name;
      EXPECT_EQ(image.height, (int)textureTable[i].sizeV) << textureTable[i].name;
    } else {
      EXPECT_TRUE(powerOfTwo(image.width) && image.width == image.height) << textureTable[i].name;
      // The width asked for is capped at 512: a sizeU of 256 needs 256 pixels, one of 1024 needs
      // only 512.
      EXPECT_GE(image.width, (int)textureTable[i].sizeU > 512 ? 512 : (int)textureTable[i].sizeU) << textureTable[i].name;
    }
  }
}

// Rows index textureTable, so reordering the table changes which textures are checked. Colours are
// judged mostly by ratios of the means: (200, 190, 100) passes as yellow because both red and
// green exceed 1.8 x 100.
TEST(Assets, CargoColoursAreTellApart) {
  struct Case {
    int row;
    const char* colour;
  } cases[] = {{3, "red"}, {19, "yellow"}, {18, "green"}, {22, "green"}, {17, "green"}, {20, "pink"}, {8, "green"}};
  for (const Case& c : cases) {
    Image image;
    ASSERT_EQ(decodeJpegFile(assetPath(textureTable[c.row].name).c_str(), &image), 1);
    double r, g, b;
    meanColour(image, &r, &g, &b);
    std::string what = c.colour;
    if (what == "red") {
      EXPECT_TRUE(r > 2 * g && r > 2 * b) << textureTable[c.row].name;
    }
    if (what == "yellow") {
      EXPECT_TRUE(r > 1.8 * b && g > 1.8 * b && r > 120 && g > 100) << textureTable[c.row].name;
    }
    if (what == "green") {
      EXPECT_TRUE(g > 1.3 * r && g > 1.3 * b) << textureTable[c.row].name;
    }
    if (what == "pink") {
      EXPECT_TRUE(r > 1.2 * g && b > g && r > 180) << textureTable[c.row].name;
    }
  }
}

// A file that cannot be opened gives an empty vector, which the caller's size check then reports.
std::vector<unsigned char> readAll(const std::string& path) {
  std::vector<unsigned char> data;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return data;
  int c;
  while ((c = fgetc(f)) != EOF) data.push_back((unsigned char)c);
  fclose(f);
  return data;
}

// Joins bytes with the lowest first: 0x44, 0xAC gives 68 + 172 x 256 = 44100. There is no bounds
// check, so at + bytes must not pass the end of d, and bytes may be 4 at most.
uint32_t le(const std::vector<unsigned char>& d, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; i++) v |= (uint32_t)d[at + i] << (8 * i);
  return v;
}

TEST(Assets, SoundsHaveTheCanonicalHeaderAndLoopsJoinSmoothly) {
  const char* sounds[] = {"engine_idle.wav", "engine_accelerate.wav", "engine4_idle.wav", "engine4_accelerate.wav",
                          "skid.wav", "friction.wav", "mission_failed.wav", "win.wav", "crack.wav", "front.wav",
                          "back.wav", "wheelbreakoff.wav", "truckfart.wav", "woodbreak.wav", "smallwood.wav",
                          "breaksign.wav", "activator.wav", "fallapart.wav"};
  for (int k = 0; k < 18; k++) {
    std::vector<unsigned char> d = readAll(assetPath(sounds[k]));
    // Has to stop the test, because the reads below use fixed offsets in the 44-byte header.
    ASSERT_GT(d.size(), 44u) << sounds[k];
    EXPECT_EQ(std::string(d.begin(), d.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(d.begin() + 8, d.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(std::string(d.begin() + 36, d.begin() + 40), "data");
    // Format tag 1 is plain PCM; the next two fields are the channel count and the bits per
    // sample.
    EXPECT_EQ(le(d, 20, 2), 1u);
    EXPECT_EQ(le(d, 22, 2), 1u) << sounds[k];
    EXPECT_EQ(le(d, 34, 2), 16u) << sounds[k];
    EXPECT_EQ(le(d, 40, 4), d.size() - 44) << sounds[k];
    size_t n = (d.size() - 44) / 2;
    std::vector<int> s(n);
    int peak = 0, step = 0;
    for (size_t i = 0; i < n; i++) {
      // The cast restores the sign: 0xFFFF becomes -1.
      s[i] = (int16_t)le(d, 44 + 2 * i, 2);
      peak = std::max(peak, std::abs(s[i]));
      if (i) step = std::max(step, std::abs(s[i] - s[i - 1]));
    }
    EXPECT_GT(peak, 8000) << sounds[k];
    // The first six names are the loops, so their place in the list matters. The jump from last
    // sample to first may be no larger than the biggest step between neighbours inside the sound.
    if (k < 6) {
      EXPECT_LE(std::abs(s[0] - s[n - 1]), step) << sounds[k] << " clicks where it loops";
    }
  }
}

TEST(Assets, MusicIsAStereoVorbisLoop) {
  OggVorbis_File file;
  ASSERT_EQ(ov_fopen(assetPath("music.ogg").c_str(), &file), 0);
  vorbis_info* info = ov_info(&file, -1);
  EXPECT_EQ(info->channels, 2);
  EXPECT_EQ(info->rate, 44100);
  // The total counts samples per channel, so this asks for at least 20 seconds.
  EXPECT_GE(ov_pcm_total(&file, -1), 20 * 44100);
  char buffer[8192];
  int section = 0;
  long total = 0, loud = 0;
  // A stereo 16-bit sample pair takes 4 bytes, so the limit is two seconds, or 352800 bytes.
  while (total < 44100 * 4 * 2) {
    long got = ov_read(&file, buffer, sizeof buffer, 0, 2, 1, &section);
    if (got <= 0) break;
    // Rebuilds each sample from two bytes. The low byte is masked because a signed char would
    // otherwise spread its sign over the high byte.
    for (long i = 0; i + 1 < got; i += 2)
      if (std::abs((int16_t)((buffer[i] & 255) | (buffer[i + 1] << 8))) > 2000) loud++;
    total += got;
  }
  EXPECT_GE(total, 44100 * 4 * 2);
  EXPECT_GT(loud, 1000);
  ov_clear(&file);
}

}  // namespace
