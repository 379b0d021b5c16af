/*
 * Answers the interface's questions about mode and cursor through two rebindable function
 * pointers, with working defaults until they are replaced.
 */
#include "render/uiinput.h"

#include "render/view.h"

namespace {

int menuMode()
{
    return 2;
}

} // namespace

int (*uiModeSource)() = menuMode;
void (*uiCursorRay)(vec3* out) = cursorRay;

int currentUiMode()
{
    return uiModeSource();
}

void uiCursorPoint(float* cx, float* cy)
{
    vec3 r;
    uiCursorRay(&r);
    // A zero z counts as 1 to keep the division finite.
    float z = r.z != 0 ? r.z : 1.0f;
    *cx = r.x / z;
    *cy = r.y / z;
}
