// The overlay and the debug lists drawn on a headless context, checked by reading pixels back.
#include "platform/media/egl.h"
#include "platform/media/gfx.h"
#include "render/debugdraw.h"
#include "render/device.h"
#include "render/fontatlas.h"
#include "render/overlay.h"
#include "render/overlaydraw.h"
#include "render/textcodes.h"
#include "render/textures.h"
#include "render/view.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

const int W = 200, H = 150; // 4:3, so overlayTop is 0.75
const uint32_t BACKGROUND = 0xFF000000u;

gfx::Texture* redTexture;

// The lookup receives only the code, so the texture has to be a global. Null for other codes lets
// a test cover an icon without a picture.
gfx::Texture* redIcon(int32_t code)
{
    return code == 7 ? redTexture : nullptr;
}

struct OverlayDrawTest : ::testing::Test {
    void SetUp() override
    {
        if (!eglCreateHeadlessContext())
            GTEST_SKIP() << "no headless GL context: " << eglContextError();
        ASSERT_TRUE(gfx::createDevice(W, H, W, H)) << gfx::lastError();
        screenAspect = (float)W / H;
        clientWidth = W;
        clientHeight = H;
        setOverlayExtents(1.0f, 0.0f);
        buildFontAtlas();
        gfx::clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, BACKGROUND, 1.0f, 0);
        // Drawing calls append to these global lists, so what an earlier test left would be drawn
        // again here.
        mt.textVertices.resize(0);
        mt.icons.resize(0);
    }
    // The pixel under an overlay point.
    static uint32_t at(float x, float y)
    {
        // Maps x from -1..1 to columns 0..200 and y from overlayTop downwards to rows 0..150. The
        // point (-0.25, 0.375) gives column 75 and row 37, cut from 37.5.
        int px = (int)((x + 1) * 0.5f * W);
        int py = (int)((overlayTop - y) / (2 * overlayTop) * H);
        uint32_t p = 0;
        gfx::readPixels(px, py, 1, 1, &p);
        return p;
    }
    static void draw()
    {
        // A test fills the mt lists, and publishing must come first for the drawing to see them.
        publishOverlay();
        drawOverlay();
    }
};

bool near(uint32_t a, uint32_t b, int tolerance)
{
    // Channels are compared one by one, as a difference of the whole words would let a small error
    // in red look huge.
    for (int s = 0; s < 32; s += 8)
        if (abs((int)((a >> s) & 255) - (int)((b >> s) & 255)) > tolerance)
            return false;
    return true;
}

TEST_F(OverlayDrawTest, RectanglesLandOnTheirPixelsAndBlend)
{
    // addRect takes a corner and a size, and a negative height goes down: this one covers x -0.5
    // to 0 and y 0.5 to 0.25. The three background points lie just left, below and right of it.
    addRect(-0.5f, 0.5f, 0.5f, -0.25f, 0xFFFF0000u);
    addRect(0.2f, 0.2f, 0.4f, -0.4f, 0x80FFFFFFu);
    draw();
    EXPECT_EQ(at(-0.25f, 0.375f), 0xFFFF0000u);
    EXPECT_EQ(at(-0.55f, 0.375f), BACKGROUND);
    EXPECT_EQ(at(-0.25f, 0.2f), BACKGROUND);
    EXPECT_EQ(at(0.05f, 0.375f), BACKGROUND);
    // White at alpha 0x80 over black gives about 128 per channel; the tolerance allows for
    // rounding in the blend.
    EXPECT_TRUE(near(at(0.4f, 0.0f), 0xFF808080u, 2)) << std::hex << at(0.4f, 0.0f);
}

TEST_F(OverlayDrawTest, GlyphsInkOnlyTheirCell)
{
    drawString(-0.1f, 0.1f, "W", TEXT_WHITE, 4.0f); // a cell 0.08 x 0.12
    draw();
    int lit = 0;
    // A pixel is 0.01 wide and high, so steps of 0.005 meet a pixel up to four times. The count is
    // of sample points, not of lit pixels.
    for (float x = -0.1f; x < -0.02f; x += 0.005f)
        for (float y = 0.1f; y > -0.02f; y -= 0.005f)
            lit += at(x, y) != BACKGROUND;
    EXPECT_GT(lit, 10);
    EXPECT_EQ(at(-0.12f, 0.05f), BACKGROUND);
    EXPECT_EQ(at(0.0f, 0.05f), BACKGROUND);
}

TEST_F(OverlayDrawTest, LongListsAreDrawnInBatches)
{
    // 1100 invisible rectangles push the last, visible one past the first batch.
    for (int i = 0; i < 1100; i++)
        addRect(-1, 0.75f, 2, -1.5f, 0x00FFFFFFu);
    addRect(0.5f, -0.5f, 0.2f, -0.2f, 0xFF00FF00u);
    // Guards the test itself: 1101 rectangles make 6606 vertices, and should the batch grow past
    // that, the test would no longer reach a second one.
    ASSERT_GT(mt.textVertices.size(), OVERLAY_BATCH_VERTICES);
    draw();
    EXPECT_EQ(at(0.6f, -0.6f), 0xFF00FF00u);
}

TEST_F(OverlayDrawTest, IconsAndLoadingBarNeedText)
{
    uint32_t red[4] = {0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u};
    redTexture = createTexture(red, 2, 2, 1);
    textIconTexture = redIcon;
    // An icon is given by two corners, so this one spans x -0.9 to -0.5 and y 0.7 to 0.5, and
    // (-0.7, 0.6) is its middle.
    TextIcon shown = {-0.9f, 0.7f, 1, -0.5f, 0.5f, 1, 7};
    TextIcon missing = {0.5f, 0.7f, 1, 0.9f, 0.5f, 1, 8};
    loadingProgress = 0.5f;

    // No text vertices: nothing at all.
    mt.icons.push_back(shown);
    mt.icons.push_back(missing);
    draw();
    EXPECT_EQ(at(-0.7f, 0.6f), BACKGROUND);
    EXPECT_EQ(at(-0.25f, 0.0f), BACKGROUND);

    // A rectangle without size still adds six vertices, which is enough to make the text list
    // non-empty. The icons pushed above are still in mt.
    addRect(0, 0, 0, 0, 0); // one invisible rectangle
    draw();
    EXPECT_EQ(at(-0.7f, 0.6f), 0xFFFF0000u);
    EXPECT_EQ(at(0.7f, 0.6f), BACKGROUND);
    EXPECT_EQ(at(-0.25f, -0.005f), 0xFFC0C0C0u); // the bar, half filled
    EXPECT_EQ(at(0.25f, -0.01f), BACKGROUND);
    EXPECT_EQ(at(0.25f, -0.035f), 0xFFC0C0C0u); // the lower rule
    // The progress is global, and a value left here would put the bar into later overlay tests.
    loadingProgress = 0;
}

TEST_F(OverlayDrawTest, DebugFlushDrawsTrianglesAndLeavesStateAloneWhenEmpty)
{
    debugReset();
    uint32_t before[gfx::RS_COUNT];
    // Every render state is recorded, so an empty flush that sets even one of them to a new value
    // is caught.
    for (int s = 0; s < gfx::RS_COUNT; s++)
        before[s] = gfx::getRenderState((gfx::RenderState)s);
    debugFlush();
    for (int s = 0; s < gfx::RS_COUNT; s++)
        EXPECT_EQ(gfx::getRenderState((gfx::RenderState)s), before[s]) << s;

    setProjection(1.0f, 0.0f, 0.1f);
    setIdentityView();
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    gfx::setTransform(gfx::TS_WORLD, identity);
    // Clockwise on screen: the winding that counter-clockwise culling keeps.
    debugTriangle(vec3(-0.5f, -0.5f, 2), vec3(0, 0.5f, 2), vec3(0.5f, -0.5f, 2), 0xFF0000FFu);
    debugFlush();
    EXPECT_EQ(at(0, -0.1f), 0xFF0000FFu);
    EXPECT_EQ(gfx::getRenderState(gfx::RS_CULLMODE), (uint32_t)gfx::CULL_CCW);
}

} // namespace
