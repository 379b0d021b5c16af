/*
 * These tests check where text links can be hit and how the menu page scrolls. textLink and
 * sideTextLink append a link to pageText or sideText, work out its cells from the bytes already in
 * that buffer, and return whether the pending click landed on it. The text in front must therefore
 * be in the buffer before the link is added. The scroll tests call scrollMenuPage once per tick
 * and follow pageScroll and scrollVelocity, which carry over from call to call. SetUp resets the
 * overlay, the gui, the input and both buffers, since they are all global.
 */
#include "render/links.h"
#include "render/gui.h"
#include "render/overlay.h"
#include "render/scrolling.h"
#include "render/textcodes.h"
#include "uitestinput.h"
#include "render/view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

struct LinkTest : ::testing::Test {
    void SetUp() override
    {
        resetOverlay();
        resetGui();
        overlayLeft = -1.0f;
        overlayTop = 0.75f;
        resetTestInput();
        pageText.clear();
        sideText.clear();
        // Page text starts at screen column 2, which is why the expected columns below are written
        // as 2 plus an offset.
        pageIndent = 2;
        menuPage = 0;
    }
    // Puts the cursor in the middle of a text cell.
    static void cursorAt(int column, int line, float scroll = 0)
    {
        testCursor =
            vec3(-1.0f + (column + 0.5f) * 0.02f, 0.75f + scroll - (line + 0.5f) * 0.03f, 1);
    }
    static std::string page()
    {
        return std::string((const char*)pageText.data, pageText.length);
    }
};

TEST_F(LinkTest, HoverCoversExactlyTheLinkCells)
{
    // "Hello " fills cells 2..7 after the indent of 2; the link covers 8 and 9.
    struct Case {
        int column, line;
        bool hovered;
    };
    const Case cases[] = {{7, 0, false}, {8, 0, true},  {9, 0, true},
                          {10, 0, false}, {8, 1, false}, {8, -1, false}};
    for (const Case& c : cases) {
        pageText.clear();
        pageText.putString("Hello ");
        cursorAt(c.column, c.line);
        // Set again for each case, because a hit uses the click up.
        clickLatchLeft = 1;
        bool clicked = textLink("Go", true);
        EXPECT_EQ(clicked, c.hovered) << c.column << "," << c.line;
        // The markers around the label show the state: 0xFF when hovered, 0xFE when not.
        EXPECT_EQ(page(), c.hovered ? "Hello \xFFGo\xFF" : "Hello \xFEGo\xFE");
        EXPECT_EQ(clickLatchLeft, c.hovered ? 0 : 1);
    }
    // Just inside the left edge of the first cell, and just outside it.
    for (float dx : {0.001f, -0.001f}) {
        pageText.clear();
        pageText.putString("Hello ");
        testCursor = vec3(-1.0f + 8 * 0.02f + dx, 0.75f - 0.015f, 1);
        clickLatchLeft = 1;
        EXPECT_EQ(textLink("Go", true), dx > 0) << dx;
    }
}

TEST_F(LinkTest, TwoLinksOnALineAndTheFirstClickWins)
{
    // "One" fills cells 2 to 4 and the space cell 5, so "Two" starts at 6. The marker bytes around
    // a link take up no cells.
    cursorAt(2 + 4, 0); // over "Two"
    clickLatchLeft = 1;
    EXPECT_FALSE(textLink("One", true));
    pageText.putString(" ");
    EXPECT_TRUE(textLink("Two", true));
    EXPECT_EQ(page(), "\xFEOne\xFE \xFFTwo\xFF");
    // A second link at the same place finds the click taken.
    pageText.putString("\n");
    cursorAt(2, 1);
    EXPECT_FALSE(textLink("Three", true));
    // The last seven bytes are five letters and two markers. The link is still drawn as hovered
    // although it got no click.
    EXPECT_EQ(page().substr(page().size() - 7), "\xFFThree\xFF");
}

TEST_F(LinkTest, DisabledAndOutsideTheMenu)
{
    cursorAt(2, 0);
    clickLatchLeft = 1;
    EXPECT_FALSE(textLink("Off", false));
    // A disabled link has its own pair of markers and leaves the click alone, even with the cursor
    // over it.
    EXPECT_EQ(page(), "\xA6Off\xB0");
    EXPECT_EQ(clickLatchLeft, 1);

    pageText.clear();
    // In this mode neither function appends anything, so not even the label text appears.
    testUiMode = 1;
    EXPECT_FALSE(textLink("Edit", true));
    EXPECT_FALSE(sideTextLink("Edit", true));
    EXPECT_EQ(pageText.length, 0);
    EXPECT_EQ(sideText.length, 0);
}

TEST_F(LinkTest, CellsFollowTabsImagesAndColourCodes)
{
    struct Case {
        std::string before;
        int column; // first cell of the link, from the screen edge
        int line;
    };
    // The length is given because the four bytes after 0xFC include zeros, which would end a C
    // string early.
    std::string image = std::string("\xFC") + std::string("\x03\x40\x00\x00", 4);
    // A tab moves to cell 21, or to 43 when the text is already past 21. Image and colour codes
    // take no cells, and a newline goes back to the indent. In the fourth case only g, r and y
    // count, giving 2 + 3.
    const Case cases[] = {
        {"ab\xFD", 2 + 21, 0},
        {std::string(22, 'x') + "\xFD", 2 + 43, 0},
        {"ab" + image, 2 + 2, 0},
        {"\x98g\xB7r\xFEy\xFE\xA0\xA6\xB0\xB2", 2 + 3, 0},
        {"`\xC1\xA1", 2 + 3, 0},
        {"first\nab", 2 + 2, 1},
        {"a\n\nb", 2 + 1, 2},
    };
    for (const Case& c : cases) {
        // The cell just before the link must miss and its first cell must hit, which pins down the
        // left edge exactly.
        for (int dx : {-1, 0}) {
            pageText.clear();
            pageText.putBytes(c.before.data(), (int)c.before.size());
            cursorAt(c.column + dx, c.line);
            clickLatchLeft = 1;
            EXPECT_EQ(textLink("L", true), dx == 0) << (&c - cases) << " dx " << dx;
        }
    }
}

TEST_F(LinkTest, ScanFollowsTheBufferAcrossLinksAndRestartsOnANewPage)
{
    cursorAt(2 + 10 + 3, 0);
    clickLatchLeft = 1;
    pageText.putString("0123456789");
    EXPECT_FALSE(textLink("abc", true)); // cells 12..14
    EXPECT_TRUE(textLink("d", true));    // cell 15, after the first link's bytes

    // The next page is longer before its first link than the last page was in all.
    pageText.clear();
    // The last page ended at 10 + 5 + 3 = 18 bytes and this text has 21, so a shrinking length
    // cannot reveal the new page. A scan continued from the old place would miss the newline and
    // get the line wrong.
    pageText.putString("\nyyyyyyyyyyyyyyyyyyyy");
    cursorAt(2 + 20, 1);
    clickLatchLeft = 1;
    EXPECT_TRUE(textLink("z", true));
}

TEST_F(LinkTest, PageScrollMovesTheHitLinesButNotTheSidePanel)
{
    pageScroll[0] = 0.06f; // two lines up
    pageText.putString("\n\n\n");
    cursorAt(2, 1, 0.06f);
    clickLatchLeft = 1;
    EXPECT_FALSE(textLink("x", true));
    cursorAt(3, 3, 0.06f);
    EXPECT_TRUE(textLink("y", true));

    // The side panel starts at the screen edge and does not scroll.
    sideText.putString("ab\ncd");
    cursorAt(2, 1);
    clickLatchLeft = 1;
    EXPECT_TRUE(sideTextLink("s", true));
    EXPECT_EQ(std::string((const char*)sideText.data, sideText.length), "ab\ncd\xFFs\xFF");
}

TEST_F(LinkTest, OverlongLinksAndFullPagesAppendNothing)
{
    std::string longText(LINK_LINE_SIZE, 'x');
    EXPECT_FALSE(textLink(longText.c_str(), true));
    EXPECT_EQ(pageText.length, 0);
    // Leaves three bytes free. The link needs two letters and two markers, so it is left out
    // whole, and "abc" then shows that the three bytes are still usable.
    std::string fill(FixedBuffer::LIMIT - 3, 'f');
    pageText.putBytes(fill.data(), (int)fill.size());
    EXPECT_FALSE(textLink("ab", true)); // needs 4 bytes
    EXPECT_EQ(pageText.length, FixedBuffer::LIMIT - 3);
    EXPECT_TRUE(pageText.putString("abc"));
}

struct ScrollTest : LinkTest {
    void SetUp() override
    {
        LinkTest::SetUp();
        scrollVelocity = 0;
        pageHeight = 0.6f; // fits: no bar
        // A bottom far out of reach keeps the lower spring out of the tests that do not set their
        // own.
        pageScrollMax[0] = 100;
    }
};

TEST_F(ScrollTest, OneWheelNotchMovesThePageAbout0_0947)
{
    wheel = -120;
    scrollMenuPage();
    EXPECT_NEAR(pageScroll[0], 0.018f, 1e-7);
    // The test clears the wheel itself, so the notch counts once and the remaining calls only let
    // the page coast.
    wheel = 0;
    for (int i = 0; i < 400; i++)
        scrollMenuPage();
    // The speed keeps 0.81 of itself per call, so the total way is 0.018 / (1 - 0.81), about
    // 0.0947.
    EXPECT_NEAR(pageScroll[0], 0.018 / 0.19, 1e-5);
    EXPECT_NEAR(scrollVelocity, 0.0f, 1e-9);
}

TEST_F(ScrollTest, SpringsAtBothEnds)
{
    pageScroll[0] = -0.2f;
    scrollMenuPage();
    // The spring adds a tenth of the overshoot: 0.2 beyond the end gives 0.02, pointing back to
    // the page.
    EXPECT_NEAR(scrollVelocity, 0.02f, 1e-7);

    // Below the bottom the spring waits until page and height have settled.
    scrollVelocity = 0;
    pageScroll[0] = 0.7f;
    pageScrollMax[0] = 0.5f;
    overlayLastPage = 0;
    overlayStableCount = 4;
    scrollLastPage = 0;
    scrollStableCount = 0;
    for (int i = 0; i < 4; i++) {
        scrollMenuPage();
        EXPECT_EQ(scrollVelocity, 0.0f) << i;
    }
    scrollMenuPage(); // scrollStableCount is now 4
    EXPECT_NEAR(scrollVelocity, -0.02f, 1e-7);
    // Both counters have to reach 4. With this one at 3 the spring stays off, although the page is
    // still past its bottom.
    overlayStableCount = 3;
    scrollVelocity = 0;
    scrollMenuPage();
    EXPECT_EQ(scrollVelocity, 0.0f);
}

TEST_F(ScrollTest, ArrowKeysPushThePage)
{
    keyDown[SCAN_DOWN] = true;
    scrollMenuPage();
    EXPECT_NEAR(scrollVelocity, 0.003f, 1e-9);
    keyDown[SCAN_DOWN] = false;
    keyDown[SCAN_UP] = true;
    scrollMenuPage();
    // The old speed is damped before the new push is added: 0.00243 - 0.003 = -0.00057.
    EXPECT_NEAR(scrollVelocity, 0.003f * 0.81f - 0.003f, 1e-8);
}

TEST_F(ScrollTest, ThumbDragFollowsTheCursorOneToOne)
{
    const float T = 0.75f;
    pageHeight = 6.0f; // visible 0.25
    const double visible = 2 * T / pageHeight;
    // Both are negative because the thumb extends and moves downwards. Here h is -0.3525 and
    // travel -1.0575, and at scroll 0 the thumb's top is at 0.705.
    const double h = -1.88 * T * visible, travel = -1.88 * T - h;
    auto thumbTop = [&] { return 0.94 * T + pageScroll[0] / (pageHeight - 2 * T) * travel; };
    const float x = 1.0f - 3.0f * 0.02f;

    // Pressing outside the thumb starts nothing.
    testCursor = vec3(0, 0, 1);
    heldLeft = 1;
    scrollMenuPage();
    EXPECT_EQ(scrollDragging, 0);

    const double top0 = thumbTop();
    testCursor = vec3(x, (float)(top0 + h / 2), 1);
    scrollMenuPage();
    ASSERT_EQ(scrollDragging, 1);
    // Twenty steps of 0.01 take the cursor down by 0.2, and the thumb has to end up lower by the
    // same amount.
    for (int i = 1; i <= 20; i++) {
        testCursor = vec3(x, (float)(top0 + h / 2 - 0.01 * i), 1);
        scrollMenuPage();
    }
    heldLeft = 0;
    // Lets the remaining speed die out, so the thumb is compared at rest.
    for (int i = 0; i < 300; i++)
        scrollMenuPage();
    EXPECT_EQ(scrollDragging, 0);
    EXPECT_NEAR(thumbTop() - top0, -0.2, 1e-3);
}

TEST_F(ScrollTest, APageThatFitsCannotBeDragged)
{
    // Exactly the visible height of 2 * 0.75, the limit at which a page still fits.
    pageHeight = 1.5f;
    heldLeft = 1;
    testCursor = vec3(1.0f - 3.0f * 0.02f, 0.5f, 1);
    scrollMenuPage();
    EXPECT_EQ(scrollDragging, 0);
}

} // namespace
