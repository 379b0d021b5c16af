// The asset generator's shared pieces: a float canvas, tileable noise, lettering and writers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Rgb {
  float r, g, b;
};

inline Rgb rgb(uint32_t hex) {
  return {((hex >> 16) & 255) / 255.0f, ((hex >> 8) & 255) / 255.0f, (hex & 255) / 255.0f};
}
inline Rgb mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
inline Rgb scale(Rgb a, float s) { return {a.r * s, a.g * s, a.b * s}; }

struct Canvas {
  int width = 0, height = 0;
  std::vector<Rgb> p;
  Canvas(int w, int h, Rgb fill) : width(w), height(h), p((size_t)w * h, fill) {}
  Rgb& at(int x, int y) { return p[(size_t)y * width + x]; }
  // Blends colour over the pixel by alpha, ignoring pixels outside.
  void blend(int x, int y, Rgb c, float alpha);
  void rect(int x0, int y0, int x1, int y1, Rgb c, float alpha = 1.0f);
  void disc(float cx, float cy, float radius, Rgb c, float alpha = 1.0f);
  void ring(float cx, float cy, float r0, float r1, Rgb c, float alpha = 1.0f);
  void line(float x0, float y0, float x1, float y1, float width, Rgb c, float alpha = 1.0f);
  // Multiplies every pixel by 1 + amount x (fbm - 0.5) of the given period (in cells).
  void grain(int period, float amount, uint32_t seed, int octaves = 4);
};

// Value noise in [0, 1] on a lattice that repeats every `period` cells.
float tileNoise(float x, float y, int period, uint32_t seed);
// Sum of octaves of tileNoise, period doubling each octave, normalised to [0, 1].
float tileFbm(float x, float y, int period, uint32_t seed, int octaves);
// Hash of integers to [0, 1).
float hash01(uint32_t a, uint32_t b, uint32_t seed);

// Draws text with the bold sans face, centred on (cx, cy), pixelHeight tall. False when the
// font is not found (the picture then goes without its letters).
bool drawText(Canvas& c, const char* text, float cx, float cy, float pixelHeight, Rgb colour, bool mono = false);

bool writeJpeg(const std::string& path, const Canvas& c, int quality);
bool writePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);
bool writeWav(const std::string& path, int sampleRate, int channels, const std::vector<int16_t>& samples);

// The three kinds of asset; each returns false on a write failure.
bool makeTextures(const std::string& dir);
bool makeSounds(const std::string& dir);
bool makeMusic(const std::string& dir);
bool makeContactSheet(const std::string& assetDir, const std::string& pngPath);
