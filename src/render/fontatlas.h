// The 256 x 256 glyph atlas: 16 x 16 cells, byte value c in column c & 15, row c >> 4.
#pragma once

#include <cstdint>

// Draws every byte value into atlasPixels and makes fontAtlas from it.
void buildFontAtlas();

// Draws text into a cellWidth x cellHeight cell at (x, y) of an imageWidth-wide picture and
// darkens the picture by the drawn colour: each colour byte becomes (255 - drawn) x byte >> 8,
// then alpha becomes (255 - drawn red) x new red >> 8. points is the size at 96 dots per inch;
// ink and paper are 0xRRGGBB and are drawn inverted. Bytes are Windows-1252 characters.
// Nothing happens when the font cannot be loaded.
void renderTextCell(uint32_t* pixels, const char* text, int x, int y, int imageWidth, int cellWidth,
                    int cellHeight, int points, uint32_t ink, uint32_t paper, const char* fontName);

// The atlas texel for a glyph coverage k (0 to 255) after the atlas's darken-and-invert steps.
uint32_t atlasTexelForCoverage(int k);

// The Unicode character of a Windows-1252 byte, 0 for bytes with no character.
uint32_t cp1252ToUnicode(unsigned char c);
