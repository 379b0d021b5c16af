#pragma once
// Input for the interface tests: the real input arrays, a cursor placed by the test and the
// interface mode the test chooses.

#include "platform/media/input.h"
#include "render/uiinput.h"

#include <cstring>

inline vec3 testCursor(0, 0, 1);
inline int testUiMode = 2;

inline void testCursorRay(vec3* out)
{
    *out = testCursor;
}

inline int testMode()
{
    return testUiMode;
}

inline void resetTestInput()
{
    memset(keyHit, 0, sizeof keyHit);
    memset(keyDown, 0, sizeof keyDown);
    clickLatchLeft = 0;
    heldLeft = 0;
    wheel = 0;
    testCursor = vec3(0, 0, 1);
    testUiMode = 2;
    uiCursorRay = testCursorRay;
    uiModeSource = testMode;
}
