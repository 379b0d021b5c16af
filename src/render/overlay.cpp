/*
 * Gathers the tick's overlay content into mt, then copies it to rt. buildOverlay empties mt and
 * refills it in painting order, since later vertices cover earlier ones. The page's drawn height
 * feeds the scroll bar, which sets the scroll range and stability count of the current page. Page
 * text, side text and screen rectangles outlive a build, so they stay until rewritten or cleared.
 */
#include "render/overlay.h"

#include "render/gui.h"
#include "render/messages.h"
#include "render/scrolling.h"
#include "render/statuslog.h"
#include "render/textcodes.h"
#include "render/uiinput.h"
#include "render/view.h"

#include <cstring>

TextLayer mt;
TextLayer rt;
pelvector<ScreenRect> screenRects;
FixedBuffer pageText;
FixedBuffer8k sideText;
float loadingProgress;

int menuPage;
int pageIndent;
// Indexed by menuPage, so a page keeps its offset while another is shown.
float pageScroll[MENU_PAGES];
float pageScrollMax[MENU_PAGES];
float pageHeight;
int scrollDragging;
int overlayStableCount;
int overlayLastPage;

void resetOverlay()
{
    mt.textVertices.resize(0);
    mt.icons.resize(0);
    rt.textVertices.resize(0);
    rt.icons.resize(0);
    screenRects.resize(0);
    pageText.clear();
    sideText.clear();
    loadingProgress = 0;
    menuPage = 0;
    pageIndent = 0;
    for (int p = 0; p < MENU_PAGES; p++)
        pageScroll[p] = pageScrollMax[p] = 0;
    pageHeight = 0;
    scrollDragging = 0;
    overlayStableCount = 0;
    overlayLastPage = 0;
    clearMessages();
    resetScrolling();
    logReset();
    statusEnabled = 1;
}

void addScreenRect(float x0, float y0, float x1, float y1, uint32_t colour)
{
    ScreenRect& r = screenRects.push_back();
    r.x0 = x0;
    r.y0 = y0;
    r.x1 = x1;
    r.y1 = y1;
    r.colour = colour;
}

void clearScreenRects()
{
    screenRects.resize(0);
}

namespace {

void drawScrollBar(float s, float cx, float cy)
{
    const double T = overlayTop;
    const double visible = 2 * T / pageHeight;
    float oldMax = pageScrollMax[menuPage];
    if (visible < 1) {
        const double position = s / (pageHeight - 2 * T);
        pageScrollMax[menuPage] = (float)(pageHeight - 2 * T);
        float frameX = (float)(-overlayLeft - 4 * (double)charAdvance);
        addRect(frameX, (float)(0.95 * T), 2 * charAdvance, (float)(-1.9 * T), 0x8FFF9010u);
        float x0 = (float)(-overlayLeft - 3.7 * (double)charAdvance);
        float w = (float)(1.4 * (double)charAdvance);
        addRect(x0, (float)(0.94 * T), w, (float)(-1.88 * T), 0x8F000000u);
        float h = (float)(-1.88 * T * visible);
        double travel = -1.88 * T - h;
        float top = (float)(0.94 * T + position * travel);
        uint32_t colour = 0xCFFFFF00u;
        if (scrollDragging)
            colour = 0xFFFFFFFFu;
        else if (x0 < cx && cx < x0 + w && top + h < cy && cy < top)
            colour = 0xCFFF8000u;
        addRect(x0, top, w, h, colour);
    } else {
        pageScrollMax[menuPage] = 0;
    }
    // Counted first and cancelled after, so a changed page, empty text or changed range gives 0 in
    // this same build.
    overlayStableCount += 1;
    if (menuPage != overlayLastPage || pageText.length == 0 || pageScrollMax[menuPage] != oldMax)
        overlayStableCount = 0;
    overlayLastPage = menuPage;
}

} // namespace

void buildOverlay()
{
    mt.textVertices.resize(0);
    mt.icons.resize(0);

    drawMessages();

    pageText.terminate();
    float s = pageScroll[menuPage];
    // Such a page is drawn from its top while its saved offset stays untouched. The length test
    // keeps memcmp off stale bytes.
    if (pageText.length >= 5 && memcmp(pageText.data, "Loadi", 5) == 0)
        s = 0;
    int lines = drawStringN((float)((double)overlayLeft + (double)pageIndent * charAdvance),
                            (float)((double)overlayTop + s), (const char*)pageText.data,
                            pageText.length, TEXT_WHITE, 1.0f);
    // Must be set before drawScrollBar, which divides by it.
    pageHeight = (float)(lines * (double)lineHeight);

    float cx, cy;
    uiCursorPoint(&cx, &cy);
    drawScrollBar(s, cx, cy);

    drawGui();

    for (int i = 0; i < screenRects.size(); i++) {
        const ScreenRect& r = screenRects[i];
        addRect(r.x0, r.y0, (float)((double)r.x1 - r.x0), (float)((double)r.y1 - r.y0), r.colour);
    }

    drawString(overlayLeft, overlayTop, statusText, 0xFFFFFF00u, 1.0f);

    sideText.terminate();
    drawStringN(overlayLeft, overlayTop, (const char*)sideText.data, sideText.length, TEXT_WHITE,
                1.0f);
}

void publishOverlay()
{
    size_t nv = mt.textVertices.size();
    rt.textVertices.resize(nv);
    // An empty layer has no element 0 to take the address of.
    if (nv)
        memcpy(&rt.textVertices[0], &mt.textVertices[0], nv * sizeof(TextVertex));
    size_t ni = mt.icons.size();
    rt.icons.resize(ni);
    if (ni)
        memcpy(&rt.icons[0], &mt.icons[0], ni * sizeof(TextIcon));
}
