// Draws a sample overlay page (text codes, links, side panel, widgets, a message and the status
// log) on a headless context and writes it as a PNG, so that the layout can be looked at.
//   hb-overlayshot <out.png> [width height]
#include "platform/media/egl.h"
#include "platform/media/gfx.h"
#include "platform/media/input.h"
#include "render/device.h"
#include "render/fontatlas.h"
#include "render/gui.h"
#include "render/links.h"
#include "render/messages.h"
#include "render/overlay.h"
#include "render/overlaydraw.h"
#include "render/statuslog.h"
#include "render/textcodes.h"
#include "render/textures.h"
#include "render/uiinput.h"
#include "pngfile.h"
#include "render/view.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Where the pretend mouse points: main moves it between calls so that different items count as
// hovered, and z stays 1 throughout.
vec3 shotCursor(0, 0, 1);

void fixedCursor(vec3* out)
{
    *out = shotCursor;
}

// Clears both texts before refilling them, so the repeated calls from main don't pile up copies of
// the page.
void buildPage()
{
    pageText.clear();
    sideText.clear();
    pageIndent = 30;
    pageText.putString("\n\n\xFEHAULBECK\xFE   \xA6level browser\xB0\n\n");
    pageText.putString("Level\xFDOwner\xFDTime\n");
    // The literal is split after \xB2 because a hex escape takes in every hex digit that follows:
    // unsplit, it would run on into "01". The next row splits before "anna" and "failed" for the
    // same reason.
    pageText.putString("\x98Quarry run\xB0\xFDpeldrin\xFD\xB2" "01:23.45\xB0\n");
    pageText.putString("\xA0Harbour\xB0\xFD" "anna\xFD\xB7" "failed\xB0\n\n");
    // The newlines above (2, 2, 1, 1 and 2) put the links on row 8, counting from 0. "easy" and
    // three spaces put "hard" in columns 7 to 10, so main aims at column 30 + 8.5 and row 8.5.
    // Changing the text above or the indent means changing that aim.
    textLink("easy", true);
    pageText.putString("   ");
    textLink("hard", true);
    pageText.putString("   ");
    textLink("watch replay", false);
    pageText.putString("\n\n");
    textLink("back to the main menu", true);
    pageText.putString("\n\nBack`quotes leave a blank cell; \xFForange\xFF and \xFEyellow\xFE toggles.\n");
    // Enough rows to need the scroll bar.
    for (int i = 1; i <= 40; i++) {
        char row[64];
        snprintf(row, sizeof row, "\nrow %d\xFD\xA6grey column\xB0", i);
        pageText.putString(row);
    }
    sideText.putString("\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n");
    sideTextLink("quit", true);
}

// The three tool buttons share one int and differ in the value they pass, 0 to 2; main starts it
// at 2, the value for "Road".
void layoutPanel(int* tool, float* size)
{
    gui.beginLayout();
    gui.button("Select", tool, 0, 0, true);
    gui.button("Move", tool, 1, 0, true);
    gui.button("Road", tool, 2, 0, true);
    gui.halfLine();
    gui.slider("Road width", size, 2.0f, 12.0f, true);
    gui.button("Undo", nullptr, 0, 0, true);
    gui.button("Publish", nullptr, 0, 0, false);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s out.png [width height]\n", argv[0]);
        return 2;
    }
    // A width without a height is ignored, and both defaults apply.
    int w = argc >= 4 ? atoi(argv[2]) : 1024;
    int h = argc >= 4 ? atoi(argv[3]) : 768;
    if (!eglCreateHeadlessContext()) {
        fprintf(stderr, "no headless GL context: %s\n", eglContextError());
        return 1;
    }
    if (!gfx::createDevice(w, h, w, h)) {
        fprintf(stderr, "no device: %s\n", gfx::lastError());
        return 1;
    }
    // The cast keeps the fraction: 1024 / 768 in integers would give 1.
    screenAspect = (float)w / h;
    clientWidth = w;
    clientHeight = h;
    setOverlayExtents(1.0f, 0.0f);
    buildFontAtlas();
    uiCursorRay = fixedCursor;

    // Hover the "hard" link and the "Move" button.
    shotCursor = vec3(overlayLeft + (30 + 8.5f) * charAdvance, overlayTop - 8.5f * lineHeight, 1);
    int tool = 2;
    float size = 5.0f;
    for (int t = 0; t < 70; t++) {
        gui.update();
        layoutPanel(&tool, &size);
        buildPage();
        // Emptied on each pass so that text vertices don't build up over the 70 draws.
        mt.textVertices.resize(0);
        gui.draw();
    }
    const GuiItem& move = gui.items[guiHash("Move") + 1];
    // There is one cursor but two items to hover, so it sits on the button during the widget
    // layout and goes back to the link for buildPage.
    vec3 linkCursor = shotCursor;
    shotCursor = vec3(move.position.x + 0.02f, move.position.y - 0.015f, 1);
    gui.update();
    layoutPanel(&tool, &size);
    shotCursor = linkCursor;
    buildPage();
    showMessage("Level saved.", 100);
    logReset();
    logPrintf("fps %d  tick %.1f us\n", 60, 812.5);
    // Draw the hovered button once more with the cursor over it.
    shotCursor = vec3(move.position.x + 0.02f, move.position.y - 0.015f, 1);
    buildOverlay();
    publishOverlay();

    gfx::beginScene();
    gfx::clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, 0xFF304050u, 1.0f, 0);
    drawOverlay();
    gfx::endScene();
    // Widening w first makes the product size_t rather than int.
    std::vector<uint32_t> pixels((size_t)w * h);
    gfx::readPixels(0, 0, w, h, pixels.data());
    if (!writePngArgb(argv[1], w, h, pixels.data())) {
        fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    printf("wrote %s (%dx%d)\n", argv[1], w, h);
    return 0;
}
