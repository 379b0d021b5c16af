#pragma once
// A PNG writer for the tools that save pictures for people to look at.
#include <cstdint>

// Writes a truecolour PNG of `width` x `height` pixels, 3 bytes (R, G, B) each, top row first.
bool writePngRgb(const char* path, int width, int height, const uint8_t* rgb);
// The same from 0xAARRGGBB pixels (alpha dropped).
bool writePngArgb(const char* path, int width, int height, const uint32_t* argb);
