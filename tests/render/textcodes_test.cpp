/*
 * Lays out text into the shared overlay layer mt and checks the vertices and icons that come out.
 * Most tests empty the layer with resetLayer, call drawString or drawStringN, and read the result
 * back through glyphs and corner. Since mt is global and drawing appends to it, a skipped reset
 * would shift every glyph index. The expected values cover cell positions, texture windows, column
 * tabs, colour codes, inline images and cut codes, and the filter for text from outside is checked
 * with the same layout calls.
 */
#include "foundation/pelassert.h"
#include "render/overlay.h"
#include "render/textcodes.h"
#include "render/view.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <cstring>
#include <string>

namespace {

const uint32_t OWN = 0xFF123456u; // a start colour no code produces

// A glyph is two triangles, six vertices. The division rounds down, so a broken layer of five
// vertices counts as none.
size_t glyphs()
{
    return mt.textVertices.size() / 6;
}

// The first of a glyph's six vertices is its top left corner, which is the cursor position it was
// drawn at. The index counts glyphs drawn, not cells, and must be below glyphs().
const TextVertex& corner(size_t glyph)
{
    return mt.textVertices[glyph * 6];
}

void resetLayer()
{
    mt.textVertices.resize(0);
    mt.icons.resize(0);
}

// An inline image is the byte 0xFC and four code bytes, lowest first: 16387 is 0x4003 and becomes
// FC 03 40 00 00. The cast to unsigned gives negative codes a plain bit pattern, so -2 becomes FE
// FF FF FF. Small codes contain zero bytes, so the result needs a call that takes a length.
std::string imageCode(int32_t code)
{
    std::string s(1, (char)0xFC);
    for (int k = 0; k < 4; k++)
        s.push_back((char)((uint32_t)code >> (8 * k)));
    return s;
}

TEST(TextCodes, LineFeedsBlanksAndSpaces)
{
    struct Case {
        const char* text;
        size_t glyphs;
        int lines;
    };
    // The line count starts at 1 even for empty text. A space produces a glyph, while a back-quote
    // and a line feed produce none.
    const Case cases[] = {
        {"", 0, 1}, {"a\nb", 2, 2}, {"`", 0, 1}, {" ", 1, 1}, {"\n\n", 0, 3}, {"ab`c", 3, 1},
    };
    for (const Case& c : cases) {
        resetLayer();
        EXPECT_EQ(drawString(0.1f, 0.2f, c.text, OWN, 1.0f), c.lines) << c.text;
        EXPECT_EQ(glyphs(), c.glyphs) << c.text;
    }
    resetLayer();
    drawString(0.1f, 0.2f, "a\nb", OWN, 1.0f);
    EXPECT_FLOAT_EQ(corner(0).x, 0.1f);
    EXPECT_FLOAT_EQ(corner(0).y, 0.2f);
    EXPECT_FLOAT_EQ(corner(1).x, 0.1f);
    // A line feed returns x to the start and moves down by 0.03 times the scale; y grows upwards.
    EXPECT_FLOAT_EQ(corner(1).y, 0.2f - 0.03f);
    // The back-quote leaves an empty cell: c lands in the fourth cell.
    resetLayer();
    drawString(0, 0, "ab`c", OWN, 2.0f);
    // Glyph 2 stands in cell 3, at 3 * 0.02 * 2 = 0.12.
    EXPECT_FLOAT_EQ(corner(2).x, 3 * 0.02f * 2);
}

TEST(TextCodes, GlyphQuadAndTextureWindow)
{
    resetLayer();
    drawString(0.5f, 0.25f, "\xC1", OWN, 1.5f);
    ASSERT_EQ(mt.textVertices.size(), 6u);
    const float x1 = 0.5f + 0.02f * 1.5f, y1 = 0.25f - 0.03f * 1.5f;
    // 0xC1 is 193 = 12 * 16 + 1, so column 1 and row 12 of a 16 by 16 grid. Read as a signed char
    // it would be negative and give a wrong cell. The window spans the full cell height of 1/16
    // but only 0.046875, three quarters of the cell, in width.
    const float u0 = 1 / 16.0f, v0 = 12 / 16.0f; // cell (1, 12) of the unsigned byte
    const float want[6][4] = {{0.5f, 0.25f, u0, v0},
                              {x1, 0.25f, u0 + 0.046875f, v0},
                              {0.5f, y1, u0, v0 + 0.0625f},
                              {x1, 0.25f, u0 + 0.046875f, v0},
                              {x1, y1, u0 + 0.046875f, v0 + 0.0625f},
                              {0.5f, y1, u0, v0 + 0.0625f}};
    for (int i = 0; i < 6; i++) {
        const TextVertex& v = mt.textVertices[i];
        EXPECT_NEAR(v.x, want[i][0], 1e-6) << i;
        EXPECT_NEAR(v.y, want[i][1], 1e-6) << i;
        EXPECT_FLOAT_EQ(v.u, want[i][2]) << i;
        EXPECT_FLOAT_EQ(v.v, want[i][3]) << i;
        EXPECT_EQ(v.z, 1.0f);
        EXPECT_EQ(v.colour, OWN);
    }
}

TEST(TextCodes, ColumnTabGoesToTheNextColumnTwentyOne)
{
    struct Case {
        int before;    // characters before the tab
        int wantCol;   // column of the character after it
    };
    // Column stops lie at 21, 43 and 65, 22 apart. Three characters are followed by 18 blanks, and
    // 22 by 21 blanks. A cursor already on a stop stays there, so 21 and 43 add none.
    const Case cases[] = {{0, 21}, {3, 21}, {21, 21}, {22, 43}, {43, 43}, {44, 65}};
    const float scale = 0.75f;
    for (const Case& c : cases) {
        resetLayer();
        std::string s(c.before, 'x');
        s += "\xFDy";
        drawString(-0.3f, 0, s.c_str(), OWN, scale);
        // The tab itself fills the gap with blank glyphs.
        ASSERT_EQ(glyphs(), (size_t)c.wantCol + 1) << c.before;
        EXPECT_NEAR(corner(c.wantCol).x, -0.3f + c.wantCol * 0.02f * scale, 1e-5) << c.before;
    }
}

TEST(TextCodes, ColourCodesAndToggles)
{
    struct Case {
        // The literals are split after each code because a, b and c are hex digits and would
        // otherwise be taken into the \x escape.
        const char* text;
        uint32_t colours[3]; // of the glyphs a, b, c in order
    };
    // 0xFF switches orange on, and its second use gives white, not the colour from before. While
    // orange is on, 0x98, 0xFE and 0xB0 change nothing. 0xFE switches yellow on, and its second
    // use gives the start colour, so the red in the fifth row does not come back. 0xB0 also gives
    // the start colour.
    const Case cases[] = {
        {"\x98" "a\xA0" "b\xA6" "c", {TEXT_GREEN, TEXT_LIGHTBLUE, TEXT_GREY}},
        {"\xB2" "a\xB7" "b\xB0" "c", {TEXT_PINK, TEXT_RED, OWN}},
        {"\xFF" "a\x98" "b\xFF" "c", {TEXT_ORANGE, TEXT_ORANGE, TEXT_WHITE}},
        {"\xFE" "a\xFE" "b\xFE" "c", {TEXT_YELLOW, OWN, TEXT_YELLOW}},
        {"\xB7" "a\xFE" "b\xFE" "c", {TEXT_RED, TEXT_YELLOW, OWN}},
        {"\xFF" "a\xFE" "b\xB0" "c", {TEXT_ORANGE, TEXT_ORANGE, TEXT_ORANGE}},
        {"\xA0" "a\xFF" "b\xFF" "c", {TEXT_LIGHTBLUE, TEXT_ORANGE, TEXT_WHITE}},
    };
    for (const Case& c : cases) {
        resetLayer();
        drawString(0, 0, c.text, OWN, 1.0f);
        ASSERT_EQ(glyphs(), 3u);
        for (int g = 0; g < 3; g++)
            for (int k = 0; k < 6; k++)
                EXPECT_EQ(mt.textVertices[g * 6 + k].colour, c.colours[g])
                    << "case " << (&c - cases) << " glyph " << g;
    }
    // Bytes between 0x98 and 0xFB outside the table are glyphs.
    resetLayer();
    drawString(0, 0, "\x99\xA1\xFB", OWN, 1.0f);
    EXPECT_EQ(glyphs(), 3u);
}

TEST(TextCodes, InlineImagesSitAtTheCursorWithoutMovingIt)
{
    struct Case {
        int32_t code;
        bool shown;
        float w, h;
    };
    // The cases sit on both sides of the limits: codes 0 to 999 give a 0.4 by 0.2 image and 16384
    // to 17407 a square of 0.22. Any other code here shows nothing, yet its five bytes are still
    // consumed, so only a, b and c become glyphs.
    const Case cases[] = {
        {16384 + 3, true, 0.22f, 0.22f}, {0, true, 0.4f, 0.2f},      {999, true, 0.4f, 0.2f},
        {1000, false, 0, 0},             {16383, false, 0, 0},       {16384 + 1023, true, 0.22f, 0.22f},
        {16384 + 1024, false, 0, 0},     {-2, false, 0, 0},
    };
    for (const Case& c : cases) {
        resetLayer();
        std::string s = "ab" + imageCode(c.code) + "c";
        // The length is passed because code 0 is four zero bytes, which would end a
        // zero-terminated text before c.
        drawStringN(0.1f, 0.3f, s.data(), (int)s.size(), OWN, 1.0f);
        ASSERT_EQ(glyphs(), 3u) << c.code;
        EXPECT_FLOAT_EQ(corner(2).x, 0.1f + 2 * 0.02f) << c.code;
        ASSERT_EQ(mt.icons.size(), c.shown ? 1u : 0u) << c.code;
        if (!c.shown)
            continue;
        const TextIcon& icon = mt.icons[0];
        EXPECT_EQ(icon.code, c.code);
        EXPECT_FLOAT_EQ(icon.x0, 0.1f + 2 * 0.02f);
        EXPECT_FLOAT_EQ(icon.y0, 0.3f);
        EXPECT_NEAR(icon.x1 - icon.x0, c.w, 1e-6);
        EXPECT_NEAR(icon.y0 - icon.y1, c.h, 1e-6);
        EXPECT_EQ(icon.z0, 1.0f);
        EXPECT_EQ(icon.z1, 1.0f);
    }
}

TEST(TextCodes, CutImageCodeNeverReadsPastTheText)
{
    // Exact-size heap copies, so that a read past the end is caught by the sanitizer build.
    for (int tail = 0; tail < 4; tail++) {
        resetLayer();
        // a, b and 0xFC are followed by 0 to 3 of the four code bytes, so n runs from 3 to 6 and
        // the code is incomplete each time.
        int n = 2 + 1 + tail;
        char* s = (char*)malloc(n);
        memcpy(s, "ab\xFC\x07\x40\x00", n);
        EXPECT_EQ(drawStringN(0, 0, s, n, OWN, 1.0f), 1);
        EXPECT_EQ(glyphs(), 2u);
        EXPECT_EQ(mt.icons.size(), 0u);
        free(s);
    }
    // Zero-terminated: a zero among the code bytes ends the text.
    resetLayer();
    char* z = (char*)malloc(5);
    // The fifth byte is the literal's terminator. A full code would reach offset 6, past this
    // block of five bytes.
    memcpy(z, "ab\xFC\x03", 5);
    drawString(0, 0, z, OWN, 1.0f);
    EXPECT_EQ(glyphs(), 2u);
    EXPECT_EQ(mt.icons.size(), 0u);
    free(z);
}

TEST(TextCodes, RectangleSamplesTheWhiteTexel)
{
    resetLayer();
    // The height is negative, so the rectangle hangs down from y = 0.2 to 0.15.
    addRect(0.1f, 0.2f, 0.3f, -0.05f, 0x80FF0000u);
    ASSERT_EQ(mt.textVertices.size(), 6u);
    const float want[6][2] = {{0.1f, 0.2f}, {0.4f, 0.2f},  {0.4f, 0.15f},
                              {0.1f, 0.2f}, {0.4f, 0.15f}, {0.1f, 0.15f}};
    for (int i = 0; i < 6; i++) {
        const TextVertex& v = mt.textVertices[i];
        EXPECT_NEAR(v.x, want[i][0], 1e-6);
        EXPECT_NEAR(v.y, want[i][1], 1e-6);
        // All six vertices share one texture position, so the fill is even and its colour comes
        // from the vertices. 1/512 is exact in a float, hence the exact comparison.
        EXPECT_EQ(v.u, 0.001953125f);
        EXPECT_EQ(v.v, 0.001953125f);
        EXPECT_EQ(v.colour, 0x80FF0000u);
    }
}

TEST(TextCodes, AGlyphOnABrokenLayerIsFatal)
{
    // The report goes to assert.dat in the working directory: use a directory of our own.
    char dir[] = "/tmp/hb_textcodes_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    resetLayer();
    // Five vertices break the rule that the layer holds whole glyphs: 5 % 6 is 5 where 0 is
    // required, as the end of the message shows. EXPECT_EXIT runs the draw in a child process,
    // which inherits the directory set above.
    mt.textVertices.resize(5);
    EXPECT_EXIT(drawString(0, 0, "a", OWN, 1.0f), ::testing::ExitedWithCode(ASSERT_EXIT_CODE),
                "simplefont: line 294: \\(mt.textVertices.size\\(\\) % 6\\)==0 = 5,0");
    unlink("assert.dat");
    rmdir(dir);
}

TEST(TextCodes, OutsideTextLosesItsControlBytes)
{
    char out[16];
    // The line feed, 0xFF, 0xFC, 0x01, 0xFD, 0x98 and 0x7F are dropped; the back-quote and 0xE9
    // stay. The result 6 is the length without the terminator.
    EXPECT_EQ(copyPrintableText(out, sizeof out, "a\nb\xFF" "c\xFC\x01\xFD\x98\xE9`d\x7F"), 6);
    EXPECT_STREQ(out, "abc\xE9`d");
    // Cut to the destination, always terminated.
    EXPECT_EQ(copyPrintableText(out, 4, "abcdef"), 3);
    EXPECT_STREQ(out, "abc");
    // What is left lays out glyph for glyph.
    resetLayer();
    copyPrintableText(out, sizeof out, "x\xFE\xB0y\nz");
    EXPECT_EQ(drawString(0, 0, out, OWN, 1.0f), 1);
    EXPECT_EQ(glyphs(), 3u);
}

} // namespace
