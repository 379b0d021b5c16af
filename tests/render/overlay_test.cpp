/*
 * Checks the text side of the overlay without a graphics device: message rows, the status log, the
 * page with its scroll bar, and the hand-over of the finished lists. Tests fill the global texts,
 * buildOverlay turns them into vertices in mt, and publishOverlay copies these to rt. Since each
 * glyph or rectangle takes six vertices, a piece is found by its vertex index, and the order of
 * building is part of what is tested. All this state is global, so the fixture resets it before
 * each test.
 */
#include "render/messages.h"
#include "render/gui.h"
#include "render/overlay.h"
#include "render/statuslog.h"
#include "render/textcodes.h"
#include "uitestinput.h"
#include "render/view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct OverlayTest : ::testing::Test {
    void SetUp() override
    {
        resetOverlay();
        resetGui();
        // The expected positions derive from these extents: page text starts at x -1, and message
        // row 1 lies at y 0.75 - 0.03 = 0.72.
        overlayLeft = -1.0f;
        overlayTop = 0.75f;
        resetTestInput();
        testCursor = vec3(5, 5, 1); // off screen
        pageText.clear();
        sideText.clear();
        logReset();
    }
};

TEST_F(OverlayTest, MessageRowsCountDownAndAreReused)
{
    // Zero ticks behaves as one: the next countdown removes the message.
    showMessage("zero", 0);
    // Rows count from 1, so a slot of 0 means that the message is not shown.
    EXPECT_EQ(messageSlot("zero"), 1);
    updateMessages();
    EXPECT_EQ(messageSlot("zero"), 0);

    showMessage("first", 5);
    showMessage("second", 3);
    EXPECT_EQ(messageSlot("first"), 1);
    EXPECT_EQ(messageSlot("second"), 2);
    updateMessages();
    showMessage("first", 2); // keeps its row, count restarts
    EXPECT_EQ(messageSlot("first"), 1);
    // The counts run 5 and 3, then 4 and 2 after one update. The restart sets the first to 2, so
    // two more updates end both together.
    EXPECT_EQ(messageFrames[1], 2);
    updateMessages();
    updateMessages();
    EXPECT_EQ(messageSlot("first"), 0);
    EXPECT_EQ(messageSlot("second"), 0);
    EXPECT_EQ(messageFrames[2], 0);
    showMessage("third", 10);
    showMessage("fourth", 10);
    EXPECT_EQ(messageSlot("third"), 1);
    EXPECT_EQ(messageSlot("fourth"), 2);

    // The expired first row goes to the next new message while others keep theirs.
    for (int i = 0; i < 10; i++)
        updateMessages();
    // Both earlier messages ran out during the ten updates, so "a" gets row 1 and "b" row 2. Four
    // updates then end "a" and leave "b" with 4.
    showMessage("a", 4);
    showMessage("b", 8);
    for (int i = 0; i < 4; i++)
        updateMessages();
    showMessage("c", 8);
    EXPECT_EQ(messageSlot("c"), 1);
    EXPECT_EQ(messageSlot("b"), 2);
}

TEST_F(OverlayTest, AFullMessageTableDropsNewMessages)
{
    // Row 0 is not handed out, so MESSAGE_SLOTS - 1 messages fill the table and message "mN" lands
    // in row N.
    for (int i = 1; i < MESSAGE_SLOTS; i++)
        showMessage(("m" + std::to_string(i)).c_str(), 50);
    EXPECT_EQ(messageSlot("m127"), 127);
    showMessage("overflow", 50);
    EXPECT_EQ(messageSlot("overflow"), 0);
    for (int k = 1; k < MESSAGE_SLOTS; k++)
        EXPECT_EQ(messageFrames[k], 50);
    // Once a row frees up a new message gets it.
    showMessage("m5", 1);
    // "m5" kept row 5 when its count was cut to 1, so this single update frees exactly that row
    // while the others drop to 49.
    updateMessages();
    showMessage("overflow", 50);
    EXPECT_EQ(messageSlot("overflow"), 5);
}

TEST_F(OverlayTest, MessagesAreDrawnOnTheirRowsInTextOrder)
{
    showMessage("b", 10); // slot 1
    showMessage("a", 10); // slot 2
    mt.textVertices.resize(0);
    drawMessages();
    ASSERT_EQ(mt.textVertices.size(), 12u);
    // Text order: "a" first, on the second row.
    EXPECT_FLOAT_EQ(mt.textVertices[0].x, -0.5f);
    // Height follows the slot and not the drawing order: "a" is drawn first but sits in slot 2, at
    // 0.75 - 0.06 = 0.69.
    EXPECT_NEAR(mt.textVertices[0].y, 0.75f - 2 * 0.03f, 1e-6);
    EXPECT_NEAR(mt.textVertices[6].y, 0.75f - 1 * 0.03f, 1e-6);
    EXPECT_EQ(mt.textVertices[0].colour, 0xFFFFFFFFu);
}

TEST_F(OverlayTest, StatusLogCommandsAndBound)
{
    // The return value is the number of characters stored. A command must match the whole text and
    // stores nothing, and text sent between "turnoff" and "turnon" is dropped.
    EXPECT_EQ(logPrintf("x=%d;", 42), 5);
    EXPECT_EQ(logPrintf("turnoff"), 0);
    EXPECT_EQ(logPrintf("hidden %d", 1), 0);
    EXPECT_EQ(logPrintf("turnon"), 0);
    EXPECT_EQ(logPrintf("turnon\n"), 7); // not a command
    EXPECT_STREQ(statusText, "x=42;turnon\n");
    // The cursor rests on the terminating zero, so the next text overwrites it and the log stays
    // one string.
    EXPECT_EQ(statusCursor, statusText + strlen(statusText));

    logReset();
    EXPECT_STREQ(statusText, "");
    std::string line(1000, 'y');
    int total = 0;
    for (int i = 0; i < 100; i++)
        total += logPrintf("%s", line.c_str());
    // 100000 characters are offered, but the returns add up to what fitted: a line cut at the end
    // counts only its stored part.
    EXPECT_EQ(total, STATUS_TEXT_SIZE - 1);
    EXPECT_EQ(strlen(statusText), (size_t)STATUS_TEXT_SIZE - 1);
    EXPECT_EQ(statusText[STATUS_TEXT_SIZE - 1], 0);
    EXPECT_EQ(logPrintf("more"), 0);

    // A ready text is never expanded, and obeys the same commands.
    logReset();
    EXPECT_EQ(logText("100%s done"), 10);
    EXPECT_EQ(logText("turnoff"), 0);
    EXPECT_EQ(logText("x"), 0);
    EXPECT_EQ(logText("turnon"), 0);
    EXPECT_EQ(logText("!"), 1);
    EXPECT_STREQ(statusText, "100%s done!");
}

// The page text is built from lines of one glyph each.
void setPage(int lines)
{
    pageText.clear();
    // The last line gets no newline, so n lines are n rows high and give 6n vertices.
    for (int i = 0; i < lines; i++)
        pageText.putString(i + 1 < lines ? "x\n" : "x");
}

TEST_F(OverlayTest, ScrollBarOnlyForPagesTallerThanTheScreen)
{
    // overlayTop 0.75: the screen is 1.5 high, 50 lines.
    for (int lines : {10, 50}) {
        setPage(lines);
        // A stale limit is planted to show that buildOverlay writes the zero itself. Fifty lines
        // are the edge case: 50 * 0.03 is exactly the screen height, and still no bar appears.
        pageScrollMax[0] = 9;
        buildOverlay();
        EXPECT_EQ(mt.textVertices.size(), (size_t)lines * 6) << lines;
        EXPECT_EQ(pageScrollMax[0], 0.0f) << lines;
        EXPECT_NEAR(pageHeight, lines * 0.03f, 1e-5);
    }
    setPage(100);
    pageScroll[0] = 0.75f; // half of the scroll range of 1.5
    buildOverlay();
    // The bar adds three rectangles after the 600 page vertices: frame at 600, channel at 606,
    // thumb at 612.
    ASSERT_EQ(mt.textVertices.size(), 100u * 6 + 18);
    EXPECT_NEAR(pageScrollMax[0], 3.0f - 1.5f, 1e-5);
    const TextVertex* frame = &mt.textVertices[600];
    EXPECT_NEAR(frame[0].x, 1.0f - 0.08f, 1e-6);
    EXPECT_NEAR(frame[0].y, 0.95f * 0.75f, 1e-6);
    EXPECT_EQ(frame[0].colour, 0x8FFF9010u);
    EXPECT_EQ(frame[6].colour, 0x8F000000u);
    const TextVertex* thumb = frame + 12;
    // visible 0.5: the thumb is half the channel and sits half-way down its travel.
    float h = -1.88f * 0.75f * 0.5f;
    // Heights are negative because y points up. Here h is -0.705 and top is 0.705 - 0.3525 =
    // 0.3525, so the thumb ends at -0.3525.
    float top = 0.94f * 0.75f + 0.5f * (-1.88f * 0.75f - h);
    EXPECT_NEAR(thumb[0].y, top, 1e-5);
    EXPECT_NEAR(thumb[2].y, top + h, 1e-5);
    EXPECT_NEAR(thumb[0].x, 1.0f - 3.7f * 0.02f, 1e-6);
    EXPECT_EQ(thumb[0].colour, 0xCFFFFF00u);
    // The page itself is drawn scrolled.
    EXPECT_NEAR(mt.textVertices[0].y, 0.75f + 0.75f, 1e-6);

    struct Case {
        float cx, cy;
        int dragging;
        uint32_t colour;
    };
    const float midX = 1.0f - 3.0f * 0.02f;
    const Case cases[] = {
        {midX, top + h / 2, 0, 0xCFFF8000u},  // inside
        {midX, top + 0.001f, 0, 0xCFFFFF00u}, // just above
        {midX, top + h / 2, 1, 0xFFFFFFFFu},  // dragged
        {0.0f, 0.0f, 1, 0xFFFFFFFFu},         // dragged, cursor elsewhere
    };
    // Dragging decides the colour before the cursor position does, so a drag stays highlighted
    // when the cursor leaves the bar.
    for (const Case& c : cases) {
        testCursor = vec3(c.cx, c.cy, 1);
        scrollDragging = c.dragging;
        buildOverlay();
        EXPECT_EQ(mt.textVertices[600 + 12].colour, c.colour) << (&c - cases);
    }
}

TEST_F(OverlayTest, LoadingPageIgnoresTheScroll)
{
    pageText.putString("Loading....");
    // The scroll stays at 0.5 for both builds, so only the text makes the difference: "Load" moves
    // up to 0.75 + 0.5 = 1.25.
    pageScroll[0] = 0.5f;
    buildOverlay();
    EXPECT_FLOAT_EQ(mt.textVertices[0].y, 0.75f);
    pageText.clear();
    pageText.putString("Load");
    buildOverlay();
    EXPECT_FLOAT_EQ(mt.textVertices[0].y, 1.25f);
}

TEST_F(OverlayTest, StableCountResetsOnPageChangeEmptyPageOrNewHeight)
{
    setPage(3);
    for (int i = 0; i < 5; i++)
        buildOverlay();
    // Three lines fit the screen, so the scroll limit stays 0 and even the first build counts as
    // stable.
    EXPECT_EQ(overlayStableCount, 5);
    menuPage = 2;
    buildOverlay();
    EXPECT_EQ(overlayStableCount, 0);
    buildOverlay();
    EXPECT_EQ(overlayStableCount, 1);
    setPage(80); // the scroll limit changes
    buildOverlay();
    EXPECT_EQ(overlayStableCount, 0);
    buildOverlay();
    EXPECT_EQ(overlayStableCount, 1);
    pageText.clear();
    buildOverlay();
    EXPECT_EQ(overlayStableCount, 0);
}

TEST_F(OverlayTest, BuildOrderAndPublish)
{
    showMessage("m", 5);
    pageText.putString("p");
    addScreenRect(0.1f, 0.2f, 0.3f, 0.5f, 0x11223344u);
    logPrintf("s");
    sideText.putString("q");
    buildOverlay();
    // message, page, rectangle, status log, side panel
    ASSERT_EQ(mt.textVertices.size(), 5u * 6);
    EXPECT_EQ(mt.textVertices[0].x, -0.5f);
    EXPECT_EQ(mt.textVertices[6].x, -1.0f);
    EXPECT_EQ(mt.textVertices[12].colour, 0x11223344u);
    // The last two arguments are the opposite corner, not a size; as a size they would put this
    // vertex at (0.4, 0.7).
    EXPECT_NEAR(mt.textVertices[12 + 4].x, 0.3f, 1e-6);
    EXPECT_NEAR(mt.textVertices[12 + 4].y, 0.5f, 1e-6);
    EXPECT_EQ(mt.textVertices[18].colour, 0xFFFFFF00u);
    EXPECT_EQ(mt.textVertices[24].colour, 0xFFFFFFFFu);

    std::string img = "\xFC";
    // The code follows the 0xFC byte as four bytes, lowest first. The explicit length is needed
    // because the zero bytes would otherwise end the string.
    img += std::string("\x05\x00\x00\x00", 4);
    pageText.putBytes(img.data(), (int)img.size());
    buildOverlay();
    publishOverlay();
    ASSERT_EQ(rt.textVertices.size(), mt.textVertices.size());
    ASSERT_EQ(rt.icons.size(), 1u);
    EXPECT_EQ(rt.icons[0].code, 5);
    EXPECT_EQ(0, memcmp(&rt.textVertices[0], &mt.textVertices[0],
                        mt.textVertices.size() * sizeof(TextVertex)));
    // Rebuilding mt leaves rt alone until the next publish.
    clearScreenRects();
    buildOverlay();
    EXPECT_EQ(rt.textVertices.size(), mt.textVertices.size() + 6);
}

TEST_F(OverlayTest, ASteadyOverlayKeepsItsStorage)
{
    setPage(30);
    showMessage("steady", 100);
    buildOverlay();
    publishOverlay();
    buildOverlay();
    publishOverlay();
    // The addresses are taken after two full rounds, when both lists have reached their size. The
    // ten ticks leave "steady" visible, so the vertex count stays the same and no list may
    // reallocate.
    const TextVertex* built = mt.textVertices.data();
    const TextVertex* published = rt.textVertices.data();
    for (int i = 0; i < 10; i++) {
        updateMessages();
        buildOverlay();
        publishOverlay();
        EXPECT_EQ(mt.textVertices.data(), built);
        EXPECT_EQ(rt.textVertices.data(), published);
    }
}

} // namespace
