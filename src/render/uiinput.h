#pragma once
// What the on-screen interface reads besides the input arrays of platform/media/input.h: the
// interface mode, which lives in gameplay (bound at start-up through uiModeSource), and the
// cursor ray (replaceable so that tools and tests can place the cursor).

#include "foundation/mathtypes.h"

// 0 driving, 1 editor, 2 menu. Until gameplay binds its mode the interface acts as in the menu.
extern int (*uiModeSource)();
// View-space direction through the mouse cursor; (x/z, y/z) is the point on the overlay.
extern void (*uiCursorRay)(vec3* out);

int currentUiMode();
// The cursor as a point on the overlay plane.
void uiCursorPoint(float* cx, float* cy);
// The scan codes of the arrow keys that scroll menu pages.
constexpr int SCAN_UP = 72;
constexpr int SCAN_DOWN = 80;
