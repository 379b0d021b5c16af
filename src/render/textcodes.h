#pragma once
// Text layout: strings with control bytes become glyph quads (and inline images) in the text
// layer mt, all sampling the one font atlas.
//
// Control bytes: 0x0A line feed, 0x60 blank cell, 0xFD column tab, 0xFC + i32 inline image,
// colour codes 0x98 green, 0xA0 light blue, 0xA6 grey, 0xB0 back to the string's colour,
// 0xB2 pink, 0xB7 red, and the toggles 0xFE (yellow) and 0xFF (orange highlight). While the
// orange highlight is on only 0xFF changes the colour. Every other byte draws its glyph.

#include <cstdint>

constexpr float charAdvance = 0.02f; // cell width at scale 1, in overlay units
constexpr float lineHeight = 0.03f;  // line height at scale 1

constexpr uint32_t TEXT_WHITE = 0xFFFFFFFFu;
constexpr uint32_t TEXT_YELLOW = 0xFFFFDF00u;
constexpr uint32_t TEXT_RED = 0xFFFF0000u;
constexpr uint32_t TEXT_LIGHTBLUE = 0xFF80C0FFu;
constexpr uint32_t TEXT_PINK = 0xFFFF60A0u;
constexpr uint32_t TEXT_GREY = 0xFF909090u;
constexpr uint32_t TEXT_GREEN = 0xFF60C000u;
constexpr uint32_t TEXT_ORANGE = 0xFFFF7F00u;

enum : unsigned char {
    TC_NEWLINE = 0x0A,
    TC_BLANK = 0x60,
    TC_GREEN = 0x98,
    TC_LIGHTBLUE = 0xA0,
    TC_GREY = 0xA6,
    TC_OWN = 0xB0,
    TC_PINK = 0xB2,
    TC_RED = 0xB7,
    TC_IMAGE = 0xFC,
    TC_TAB = 0xFD,
    TC_YELLOW = 0xFE,
    TC_ORANGE = 0xFF,
};

// Inline image codes: 0 .. 16383 name level previews, 16384 and up server images. Only the
// slots that exist are drawn; any other code in a string shows nothing.
constexpr int32_t ICON_IMAGE_BASE = 16384;
constexpr int32_t ICON_PREVIEW_SLOTS = 1000;
constexpr int32_t ICON_IMAGE_SLOTS = 1024;
bool iconCodeInRange(int32_t code);

// Size of an inline image on screen. The image tables bind their own function at start-up;
// the default gives previews 0.4 x 0.2 and server images 0.22 x 0.22.
extern void (*textIconExtent)(int32_t code, float* width, float* height);
void defaultIconExtent(int32_t code, float* width, float* height);

// Lays out text with its top-left corner at (x, y) (y grows upward) and returns its line count.
// The text ends at its first zero byte; the bytes of an inline image code are data, so a text
// that carries images must be drawn with its length (drawStringN), and in the zero-terminated
// form a zero inside an image code ends the text.
int drawString(float x, float y, const char* text, uint32_t colour, float scale);
int drawStringN(float x, float y, const char* text, int length, uint32_t colour, float scale);

// Outside text (typed names, texts from the server) must not carry control bytes into a page:
// copies src into dst (size bytes with the terminator) without line feeds, other bytes below
// 0x20 and the code bytes of the table above. Returns the length copied.
bool isTextCodeByte(unsigned char c);
int copyPrintableText(char* dst, int size, const char* src);

// A filled rectangle from (x, y) spanning width and height (negative height draws downward),
// sampling the atlas's white texel.
void addRect(float x, float y, float width, float height, uint32_t colour);
