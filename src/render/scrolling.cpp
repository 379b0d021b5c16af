/*
 * Moves the current menu page by a velocity fed by the wheel, the arrow keys, two springs and the
 * thumb drag. Each call first applies the velocity left by the call before, then works out the
 * next one, so the wheel acts at once but keys and drags act one call later. The stability counter
 * is updated last, because the spring test compares against the previous call's page.
 */
#include "render/scrolling.h"

#include "render/overlay.h"
#include "render/textcodes.h"
#include "platform/media/input.h"
#include "render/uiinput.h"
#include "render/view.h"

float scrollVelocity;
float scrollDragY;
int scrollStableCount;
int scrollLastPage;

void resetScrolling()
{
    scrollVelocity = 0;
    scrollDragY = 0;
    scrollStableCount = 0;
    scrollLastPage = 0;
}

void scrollMenuPage()
{
    const int p = menuPage;
    const double T = overlayTop;

    float v = (float)((double)scrollVelocity - wheel * 0.00015);
    float s = (float)((double)pageScroll[p] + v);
    pageScroll[p] = s;
    scrollVelocity = (float)(v * 0.81);

    if (s < 0)
        scrollVelocity = (float)(s * -0.1);
    // The bottom spring waits until the page and its height have settled.
    if (s > pageScrollMax[p] && p == overlayLastPage && overlayStableCount > 3 &&
        p == scrollLastPage && scrollStableCount > 3)
        scrollVelocity = (float)(((double)s - pageScrollMax[p]) * -0.1);

    if (keyDown[SCAN_UP])
        scrollVelocity = (float)((double)scrollVelocity - 0.003);
    if (keyDown[SCAN_DOWN])
        scrollVelocity = (float)((double)scrollVelocity + 0.003);

    double visible = 2 * T / pageHeight;
    if (pageHeight > 0 && visible < 1) {
        float cx, cy;
        uiCursorPoint(&cx, &cy);
        // With T = 1 and pageHeight = 4, visible is 0.5, h and travel are both -0.94, and the
        // thumb's top runs from 0.94 at s = 0 to 0 at s = 2.
        double h = -1.88 * T * visible;
        double travel = -1.88 * T - h;
        double position = s / (pageHeight - 2 * T);
        double top = 0.94 * T + position * travel;
        double x0 = -overlayLeft - 3.7 * (double)charAdvance;
        double x1 = x0 + 1.4 * (double)charAdvance;
        if (scrollDragging) {
            if (heldLeft) {
                // travel is negative, so a falling cy scrolls forward. Damping by 0.81 makes one
                // push add up to push / 0.19 over time, which the factor 0.19 cancels, so the page
                // follows the thumb in proportion.
                scrollVelocity = (float)(scrollVelocity +
                                         (cy - scrollDragY) / travel * (pageHeight - 2 * T) * 0.19);
                scrollDragY = cy;
            } else {
                scrollDragging = 0;
            }
        }
        if (!scrollDragging && heldLeft && x0 < cx && cx < x1 && top + h < cy &&
            cy < top) {
            scrollDragging = 1;
            scrollDragY = cy;
        }
    }

    scrollStableCount += 1;
    if (p != scrollLastPage)
        scrollStableCount = 0;
    scrollLastPage = p;
}
