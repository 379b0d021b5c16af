/*
 * Turns text with embedded control bytes into vertices and icon records for the overlay. Both
 * drawString forms share one layout loop, which keeps a pen position and a colour, and appends six
 * vertices per glyph to mt.textVertices or one record per icon to mt.icons. Rectangles go into the
 * same vertex list, so additions to it must stay multiples of six. Separate helpers check icon
 * codes and filter control bytes out of text.
 */
#include "render/textcodes.h"

#include "foundation/detmath.h"
#include "foundation/pelassert.h"
#include "render/overlay.h"

#include <climits>

void (*textIconExtent)(int32_t code, float* width, float* height) = defaultIconExtent;

bool iconCodeInRange(int32_t code)
{
    if (code >= 0 && code < ICON_PREVIEW_SLOTS)
        return true;
    // The first comparison keeps the subtraction from going negative; a negative code fails both
    // range tests.
    return code >= ICON_IMAGE_BASE && code - ICON_IMAGE_BASE < ICON_IMAGE_SLOTS;
}

void defaultIconExtent(int32_t code, float* width, float* height)
{
    if (code >= ICON_IMAGE_BASE) {
        *width = 0.22f;
        *height = 0.22f;
    } else {
        *width = 0.4f;
        *height = 0.2f;
    }
}

namespace {

const float WHITE_TEXEL = 0.001953125f; // centre of the atlas's white pixel (0, 0)

// Use the pointer only until the next append, which may move the storage.
TextVertex* appendVertices(int n)
{
    size_t old = mt.textVertices.size();
    mt.textVertices.resize(old + n);
    return &mt.textVertices[old];
}

void setVertex(TextVertex* v, float x, float y, uint32_t colour, float u, float tv)
{
    v->x = x;
    v->y = y;
    v->z = 1.0f;
    v->colour = colour;
    v->u = u;
    v->v = tv;
}

void addGlyph(float x, float y, unsigned char c, uint32_t colour, float scale)
{
    if (mt.textVertices.size() % 6 != 0)
        assertFailed("(mt.textVertices.size() % 6)==0", "simplefont", 294,
                     (int)mt.textVertices.size(), 0);
    float x1 = (float)((double)x + (double)charAdvance * scale);
    float y1 = (float)((double)y - (double)lineHeight * scale);
    // The atlas has 16 x 16 cells: the low four bits pick the column, the high four the row. 'A'
    // (0x41) is column 1, row 4, so uMin = 0.0625 and vMin = 0.25.
    float uMin = (float)(c & 15) / 16.0f;
    float vMin = (float)(c >> 4) / 16.0f;
    float uMax = uMin + 0.046875f; // 12 of the cell's 16 pixel columns
    float vMax = vMin + 0.0625f;
    TextVertex* v = appendVertices(6);
    setVertex(v + 0, x, y, colour, uMin, vMin);
    setVertex(v + 1, x1, y, colour, uMax, vMin);
    setVertex(v + 2, x, y1, colour, uMin, vMax);
    setVertex(v + 3, x1, y, colour, uMax, vMin);
    setVertex(v + 4, x1, y1, colour, uMax, vMax);
    setVertex(v + 5, x, y1, colour, uMin, vMax);
}

// Shared by both forms; bounded says whether length is the real end of the text.
int layout(float x, float y, const unsigned char* s, int length, bool bounded, uint32_t colour0,
           float scale)
{
    const float x0 = x;
    const float advance = (float)((double)charAdvance * scale);
    uint32_t colour = colour0;
    int lines = 1;
    for (int i = 0; i < length; i++) {
        unsigned char c = s[i];
        if (c == 0)
            break;
        // Orange locks the colour: the other colour codes are swallowed until a second TC_ORANGE,
        // which goes to white and not back to the starting colour. Text whose starting colour is
        // orange is locked from the first byte.
        bool orange = colour == TEXT_ORANGE;
        switch (c) {
        case TC_NEWLINE:
            x = x0;
            y = (float)((double)y - (double)lineHeight * scale);
            lines++;
            continue;
        case TC_BLANK:
            x = (float)((double)x + advance);
            continue;
        case TC_GREEN:
            if (!orange)
                colour = TEXT_GREEN;
            continue;
        case TC_LIGHTBLUE:
            if (!orange)
                colour = TEXT_LIGHTBLUE;
            continue;
        case TC_GREY:
            if (!orange)
                colour = TEXT_GREY;
            continue;
        case TC_OWN:
            if (!orange)
                colour = colour0;
            continue;
        case TC_PINK:
            if (!orange)
                colour = TEXT_PINK;
            continue;
        case TC_RED:
            if (!orange)
                colour = TEXT_RED;
            continue;
        case TC_YELLOW:
            // A second yellow code returns to the starting colour, not to the colour in use before
            // the first.
            if (!orange)
                colour = colour == TEXT_YELLOW ? colour0 : TEXT_YELLOW;
            continue;
        case TC_ORANGE:
            colour = orange ? TEXT_WHITE : TEXT_ORANGE;
            continue;
        case TC_IMAGE: {
            // Never read past the text: a cut code ends it.
            if (length - i - 1 < 4)
                return lines;
            uint32_t u = 0;
            // Lowest byte first: 2C 01 00 00 gives 300. With a known length, zero bytes are part
            // of the number; without one, a zero is the end of the string and reading on would
            // pass it.
            for (int k = 0; k < 4; k++) {
                unsigned char b = s[i + 1 + k];
                if (b == 0 && !bounded)
                    return lines;
                u |= (uint32_t)b << (8 * k);
            }
            i += 4;
            int32_t code = (int32_t)u;
            // The four bytes are already skipped, so a code out of range vanishes instead of being
            // printed as letters.
            if (!iconCodeInRange(code))
                continue;
            float w, h;
            textIconExtent(code, &w, &h);
            // The pen does not move, so text after the icon starts at its left edge unless the
            // string makes room itself.
            TextIcon* icon = &mt.icons.push_back();
            icon->x0 = x;
            icon->y0 = y;
            icon->z0 = 1.0f;
            icon->x1 = (float)((double)x + w);
            icon->y1 = (float)((double)y - h);
            icon->z1 = 1.0f;
            icon->code = code;
            continue;
        }
        case TC_TAB: {
            // Continue at the next column whose number mod 22 is 21.
            int col = roundToInt(((double)x - x0) / advance);
            // Column 5 gives 16 spaces, column 22 gives 21 and ends at 43, and column 21 gives
            // none. These spaces are real glyphs, unlike TC_BLANK, which only moves the pen.
            int n = 21 - (col % 22);
            for (int k = 0; k < n; k++) {
                addGlyph(x, y, ' ', colour, scale);
                x = (float)((double)x + advance);
            }
            continue;
        }
        default:
            addGlyph(x, y, c, colour, scale);
            x = (float)((double)x + advance);
            continue;
        }
    }
    return lines;
}

} // namespace

int drawString(float x, float y, const char* text, uint32_t colour, float scale)
{
    // INT_MAX leaves the end to the terminating zero, which the text must have.
    return layout(x, y, (const unsigned char*)text, INT_MAX, false, colour, scale);
}

int drawStringN(float x, float y, const char* text, int length, uint32_t colour, float scale)
{
    // A zero byte still ends the text before length is reached, except inside an icon code.
    return layout(x, y, (const unsigned char*)text, length, true, colour, scale);
}

bool isTextCodeByte(unsigned char c)
{
    switch (c) {
    case TC_NEWLINE:
    case TC_GREEN:
    case TC_LIGHTBLUE:
    case TC_GREY:
    case TC_OWN:
    case TC_PINK:
    case TC_RED:
    case TC_IMAGE:
    case TC_TAB:
    case TC_YELLOW:
    case TC_ORANGE:
        return true;
    default:
        return false;
    }
}

int copyPrintableText(char* dst, int size, const char* src)
{
    if (size <= 0)
        return 0;
    int n = 0;
    // Dropped bytes use no room: size = 4 keeps the first three accepted characters and the zero.
    for (const unsigned char* p = (const unsigned char*)src; *p && n < size - 1; p++)
        if (*p >= 0x20 && *p != 0x7F && !isTextCodeByte(*p))
            dst[n++] = (char)*p;
    dst[n] = 0;
    return n;
}

// The rectangle extends from y towards larger y, while a glyph extends towards smaller y. Its
// corners share one white texel, so the colour is even across it.
void addRect(float x, float y, float width, float height, uint32_t colour)
{
    float x1 = (float)((double)x + width);
    float y1 = (float)((double)y + height);
    TextVertex* v = appendVertices(6);
    setVertex(v + 0, x, y, colour, WHITE_TEXEL, WHITE_TEXEL);
    setVertex(v + 1, x1, y, colour, WHITE_TEXEL, WHITE_TEXEL);
    setVertex(v + 2, x1, y1, colour, WHITE_TEXEL, WHITE_TEXEL);
    setVertex(v + 3, x, y, colour, WHITE_TEXEL, WHITE_TEXEL);
    setVertex(v + 4, x1, y1, colour, WHITE_TEXEL, WHITE_TEXEL);
    setVertex(v + 5, x, y1, colour, WHITE_TEXEL, WHITE_TEXEL);
}
