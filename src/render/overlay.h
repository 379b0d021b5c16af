#pragma once
// The text overlay: everything written over the 3-D view, collected each tick into mt on the
// ticking thread, copied to rt under worldLock and drawn from rt at the end of each frame.

#include "foundation/fixedbuffer.h"
#include "foundation/pelvector.h"

#include <cstdint>

struct TextVertex {
    float x, y, z;
    uint32_t colour; // ARGB
    float u, v;
};
static_assert(sizeof(TextVertex) == 24);

// An inline image or plain quad: two opposite corners and the image code (-1 nothing, other
// negative codes a grey quad).
struct TextIcon {
    float x0, y0, z0, x1, y1, z1;
    int32_t code;
};
static_assert(sizeof(TextIcon) == 28);

// Invariant: textVertices.size() is a multiple of 6 (two triangles per glyph or rectangle).
struct TextLayer {
    pelvector<TextVertex> textVertices;
    pelvector<TextIcon> icons;
};

extern TextLayer mt; // built by the ticking thread
extern TextLayer rt; // the published copy the renderer draws

struct ScreenRect {
    float x0, y0, x1, y1;
    uint32_t colour;
};
extern pelvector<ScreenRect> screenRects;
void addScreenRect(float x0, float y0, float x1, float y1, uint32_t colour);
void clearScreenRects();

extern FixedBuffer pageText;   // the current menu page
extern FixedBuffer8k sideText; // the side panel

// 0: no loading bar; otherwise the filled fraction of the bar.
extern float loadingProgress;

// Menu-page state.
constexpr int MENU_PAGES = 16;
extern int menuPage;
extern int pageIndent; // left indent of the page in character cells
extern float pageScroll[MENU_PAGES];
extern float pageScrollMax[MENU_PAGES];
extern float pageHeight; // drawn height of the current page
extern int scrollDragging;
extern int overlayStableCount;
extern int overlayLastPage;

// Empty layers, pages, messages, status log and scroll state: the overlay as at start-up.
void resetOverlay();
// Rebuilds mt for this tick: messages, page text, scroll bar, widget panel, screen
// rectangles, the status log and the side panel.
void buildOverlay();
// Copies mt into rt; the caller holds worldLock.
void publishOverlay();
