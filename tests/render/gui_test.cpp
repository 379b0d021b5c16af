/*
 * These tests drive the global gui through whole ticks and check item state, button and slider
 * results, and the vertices the last draw produced. A tick runs update, beginLayout, the test's
 * own layout code and draw, in that order, so an item exists only after a tick has laid it out.
 * Input is faked through globals such as testCursor, clickLatchLeft, heldLeft and keyHit, which
 * SetUp resets together with the gui. Mouse tests run one tick to place the items, then aim the
 * cursor at a position read back from them, and run another tick before setting the click.
 */
#include "render/gui.h"
#include "render/overlay.h"
#include "render/textcodes.h"
#include "uitestinput.h"
#include "render/view.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace {

struct GuiTest : ::testing::Test {
    void SetUp() override
    {
        resetOverlay();
        resetGui();
        overlayLeft = -1.0f;
        overlayTop = 0.75f;
        resetTestInput();
        testCursor = vec3(5, 5, 1); // off screen
    }
    static GuiItem* item(const char* label, int value = 0)
    {
        // An item's key is its label hash plus its value. The sum is done unsigned so that it
        // wraps in a defined way, and a negative value is sign-extended first, which lowers the
        // key.
        auto it = gui.items.find((int64_t)((uint64_t)guiHash(label) + (uint64_t)(int64_t)value));
        return it == gui.items.end() ? nullptr : &it->second;
    }
    // One tick of the panel: update, layout, draw.
    template <class F> static void tick(F&& layout)
    {
        gui.update();
        gui.beginLayout();
        layout();
        // Emptied before each draw, so that a test reading textVertices sees the last tick only.
        mt.textVertices.resize(0);
        gui.draw();
    }
    // The cursor over the middle of an item's first cell row.
    static void cursorOver(const GuiItem* it, float along = 0.5f)
    {
        // The width is the label plus two cells of 0.015 each: "Mode" gives 6 * 0.015 = 0.09, so
        // along 0.5 lands 0.045 right of the item's left edge.
        float w = (strlen(it->label) + 2) * 0.02f * 0.75f;
        testCursor = vec3(it->position.x + w * along, it->position.y - 0.015f, 1);
    }
};

TEST_F(GuiTest, HashOfLabels)
{
    EXPECT_EQ(guiHash(""), 1911);
    // Each step multiplies by 7778 and adds the byte as a signed value, so 0xFF counts as -1.
    EXPECT_EQ(guiHash("\xFF"), 1911LL * 7778 - 1);
    EXPECT_EQ(guiHash("ab"), (1911LL * 7778 + 'a') * 7778 + 'b');
    // Long labels wrap modulo 2^64 rather than saturate: adding a byte changes the key.
    std::string a(40, 'q');
    EXPECT_NE(guiHash(a.c_str()), guiHash((a + "q").c_str()));
}

TEST_F(GuiTest, ItemsFadeInAndOutAndAreRemoved)
{
    // The first tick already leaves fade at 2. It reaches 60 at t = 59 and stays there for the
    // remaining ticks.
    for (int t = 1; t <= 70; t++) {
        tick([] { gui.button("A", nullptr, 0, 0, true); });
        EXPECT_EQ(item("A")->fade, std::min(t + 1, 60)) << t;
    }
    // An item that is not laid out loses one step per tick: 59 after the first empty tick, 1 after
    // the 59th. The 60th removes it from the map.
    for (int t = 1; t < 60; t++) {
        tick([] {});
        ASSERT_NE(item("A"), nullptr) << t;
        EXPECT_EQ(item("A")->fade, 60 - t);
    }
    tick([] {});
    EXPECT_EQ(item("A"), nullptr);
    EXPECT_TRUE(gui.items.empty());
}

TEST_F(GuiTest, ItemsGlideShortDistancesAndJumpLongOnes)
{
    struct Case {
        float move;
        int ticks; // until the item stands at its new place
    };
    const Case cases[] = {{0.2f, 67}, {0.5f, 1}, {0.002f, 1}, {0.0031f, 2}};
    for (const Case& c : cases) {
        // Without the old item the button counts as new and is placed at once, so each case starts
        // from rest.
        gui.items.clear();
        float y = 0.3f;
        auto layout = [&] {
            gui.setCursor(0.5f, y);
            gui.button("Move", nullptr, 0, 0, true);
        };
        tick(layout);
        // Layout y grows downwards while screen y grows upwards: 0.75 - 0.0456 - 0.3 = 0.4044, and
        // adding c.move to y lowers the target by the same amount.
        const float target0 = 0.75f - 0.0456f - 0.3f;
        EXPECT_NEAR(item("Move")->position.y, target0, 1e-6); // a new item is placed at once
        EXPECT_EQ(item("Move")->position.x, 0.0f);
        y += c.move;
        int t = 0;
        while (std::fabs(item("Move")->position.y - (target0 - c.move)) > 1e-5 && t < 1000) {
            tick(layout);
            t++;
        }
        EXPECT_EQ(t, c.ticks) << c.move;
    }
}

TEST_F(GuiTest, ButtonsAndRadioItems)
{
    int sel = 1;
    tick([&] {
        gui.button("Mode", &sel, 1, 0, true);
        gui.button("Mode", &sel, 2, 0, true);
    });
    ASSERT_NE(item("Mode", 1), nullptr);
    ASSERT_NE(item("Mode", 2), nullptr);
    EXPECT_EQ(gui.items.size(), 2u);
    EXPECT_TRUE(item("Mode", 1)->selected);

    // Click the second item: it takes the selection in the next tick.
    cursorOver(item("Mode", 2));
    // This tick only lets the item become hovered; the click is set after it.
    tick([&] {
        gui.button("Mode", &sel, 1, 0, true);
        gui.button("Mode", &sel, 2, 0, true);
    });
    clickLatchLeft = 1;
    bool r1 = false, r2 = false;
    tick([&] {
        r1 = gui.button("Mode", &sel, 1, 0, true);
        r2 = gui.button("Mode", &sel, 2, 0, true);
    });
    EXPECT_EQ(clickLatchLeft, 0);
    EXPECT_EQ(sel, 2);
    EXPECT_TRUE(r2);
    // With a selection pointer the return value tells whether the item is selected, not whether it
    // was clicked, so r2 stays true in a tick without a click.
    tick([&] {
        r1 = gui.button("Mode", &sel, 1, 0, true);
        r2 = gui.button("Mode", &sel, 2, 0, true);
    });
    EXPECT_FALSE(r1);
    EXPECT_TRUE(r2);
    EXPECT_FALSE(item("Mode", 1)->selected);
    // A plain button reports its click for exactly one tick.
    int clicks = 0;
    cursorOver(item("Mode", 2));
    for (int t = 0; t < 5; t++) {
        // The click comes after two ticks of hovering, and the two ticks after it would show a
        // repeated report.
        if (t == 2)
            clickLatchLeft = 1;
        tick([&] {
            gui.button("Other", nullptr, 0, 0, true);
            // Same label and value as the radio item above, hence the same key and the same item,
            // now without a selection pointer.
            clicks += gui.button("Mode", nullptr, 2, 0, true);
        });
    }
    EXPECT_EQ(clicks, 1);
}

TEST_F(GuiTest, AClickOnOverlappingItemsGoesToTheSmallerKey)
{
    int sel = 0;
    vec3 spot(-0.5f, 0.5f, 1);
    auto layout = [&] {
        // Set before each button, because both must stand on the same spot.
        gui.nextPos = spot;
        gui.button("Same", &sel, 5, 0, true);
        gui.nextPos = spot;
        // INT_MIN puts this key 2^31 below the bare label hash, while the other lies 5 above it.
        // It wins although it is laid out second.
        gui.button("Same", &sel, INT_MIN, 0, true); // the negative key
    };
    tick(layout);
    cursorOver(item("Same", 5));
    tick(layout);
    EXPECT_TRUE(item("Same", 5)->hovered);
    EXPECT_TRUE(item("Same", INT_MIN)->hovered);
    clickLatchLeft = 1;
    tick(layout);
    EXPECT_EQ(sel, INT_MIN);
}

TEST_F(GuiTest, HotkeysAreConsumedEvenWhenRefused)
{
    struct Case {
        bool enabled;
        bool held;
        bool fires;
    };
    // The key fires the button only when the button is enabled and the left mouse button is up.
    const Case cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
    for (const Case& c : cases) {
        gui.items.clear();
        heldLeft = c.held;
        keyHit[31] = 1;
        bool fired = false;
        tick([&] { fired = gui.button("Save", nullptr, 0, 31, c.enabled); });
        EXPECT_EQ(fired, c.fires) << (&c - cases);
        // The hit is cleared in all three cases, so a refused key cannot fire in a later tick.
        EXPECT_EQ(keyHit[31], 0);
        EXPECT_EQ(item("Save")->clicks, c.fires ? 28 : 0);
    }
}

TEST_F(GuiTest, SliderFollowsWhileHeldAndCommitsOnceAfterRelease)
{
    float value = 3.0f;
    int commits = 0, commitTick = -1;
    auto layout = [&](int t) {
        // t is captured by value because the outer call has returned by the time tick runs the
        // inner lambda.
        return [&, t] {
            if (gui.slider("Size", &value, 2.0f, 6.0f, true)) {
                commits++;
                commitTick = t;
            }
        };
    };
    tick(layout(0));
    // The item stores the position within the range, not the value itself: (3 - 2) / (6 - 2) =
    // 0.25.
    EXPECT_FLOAT_EQ(item("Size")->value, 0.25f);
    cursorOver(item("Size"), 0.75f);
    tick(layout(1)); // hovered from here on
    clickLatchLeft = 1;
    heldLeft = 1;
    for (int t = 2; t < 8; t++)
        tick(layout(t));
    EXPECT_NEAR(value, 2.0f + 4.0f * 0.75f, 1e-5);
    EXPECT_EQ(commits, 0);
    // Released before tick 8, so the commit is due in that very tick and in none of the eleven
    // after it.
    heldLeft = 0;
    for (int t = 8; t < 20; t++)
        tick(layout(t));
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(commitTick, 8);

    // Equal ends: no division by zero.
    float flat = 1.0f;
    tick([&] { gui.slider("Flat", &flat, 1.0f, 1.0f, true); });
    EXPECT_EQ(item("Flat")->value, 0.0f);
}

TEST_F(GuiTest, DisabledItemsAreFaintAndNeverHovered)
{
    // More than the 60 steps of a full fade, so the alpha limit below is tested on an item that
    // has finished fading in.
    for (int t = 0; t < 80; t++)
        tick([] { gui.button("Off", nullptr, 0, 0, false); });
    cursorOver(item("Off"));
    clickLatchLeft = 1;
    bool fired = false;
    for (int t = 0; t < 3; t++)
        tick([&] { fired |= gui.button("Off", nullptr, 0, 0, false); });
    EXPECT_FALSE(fired);
    EXPECT_FALSE(item("Off")->hovered);
    // A disabled item leaves the click in the latch for others.
    EXPECT_EQ(clickLatchLeft, 1);
    ASSERT_GT(mt.textVertices.size(), 0u);
    for (int i = 0; i < mt.textVertices.size(); i++)
        EXPECT_LE(mt.textVertices[i].colour >> 24, 60u) << i;
}

TEST_F(GuiTest, DrawnColoursFollowTheItemState)
{
    int sel = 0;
    // After 60 ticks both items are fully faded in, which the alpha of 0xFF in the colours below
    // depends on.
    for (int t = 0; t < 60; t++)
        tick([&] {
            gui.button("Plain", nullptr, 0, 0, true);
            gui.button("Pick", &sel, 0, 0, true);
        });
    // Label "Plain": background, 5 glyphs, flash rectangle.
    const GuiItem* plain = item("Plain");
    const GuiItem* pick = item("Pick");
    // Steps by one quad of six vertices. If nothing matches, the zeroed vertex makes the colour
    // checks fail.
    auto first = [&](const GuiItem* it) {
        // Items are drawn in key order; find the background by position.
        for (int i = 0; i < mt.textVertices.size(); i += 6)
            if (std::fabs(mt.textVertices[i].y - it->position.y) < 1e-6 &&
                mt.textVertices[i].u == 0.001953125f)
                return mt.textVertices[i];
        return TextVertex{};
    };
    EXPECT_EQ(first(plain).colour, 0xFF007F00u);
    EXPECT_FLOAT_EQ(first(plain).x, plain->position.x);
    // sel equals this button's value 0, so it is drawn as selected: another colour and a shift of
    // 0.006 to the right. Hovering shifts by 0.003.
    EXPECT_EQ(first(pick).colour, 0xFFFF0020u);
    EXPECT_FLOAT_EQ(first(pick).x, pick->position.x + 0.006f);
    cursorOver(plain);
    tick([&] {
        gui.button("Plain", nullptr, 0, 0, true);
        gui.button("Pick", &sel, 0, 0, true);
    });
    EXPECT_EQ(first(plain).colour, 0xFFFF8F00u);
    EXPECT_FLOAT_EQ(first(plain).x, plain->position.x + 0.003f);
}

TEST_F(GuiTest, LongLabelsAreCut)
{
    std::string label(300, 'w');
    tick([&] { gui.button(label.c_str(), nullptr, 0, 0, true); });
    // The item is found under the uncut label, so the key comes from all 300 characters and only
    // the stored copy is shortened.
    const GuiItem* it = item(label.c_str());
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(strlen(it->label), (size_t)GUI_LABEL_SIZE - 1);
}

} // namespace
