#pragma once
// Coloured 3-D lines and triangles queued for the current frame (editor highlights, handles,
// outlines) and drawn inside the main pass: lines faintly through everything and again
// depth-tested, triangles see-through. Full lists drop further primitives.

#include "foundation/mathtypes.h"

#include <cstdint>

struct DebugVertex {
    float x, y, z;
    uint32_t colour; // ARGB
};
static_assert(sizeof(DebugVertex) == 16);

constexpr int DEBUG_MAX_LINES = 16384;
constexpr int DEBUG_MAX_TRIANGLES = 65536;

void debugLine(const vec3& a, const vec3& b, uint32_t colour);
void debugTriangle(const vec3& a, const vec3& b, const vec3& c, uint32_t colour);
// Three short lines through p along the world axes.
void debugAxes(const vec3& p, uint32_t colour);
// A wire ellipsoid of 128 lines: 16 meridians of 8 segments.
void debugEllipsoid(const vec3& axis0, const vec3& axis1, const vec3& axis2, const vec3& centre,
                    uint32_t colour);
void debugEllipsoidAt(const vec3& p, float r, uint32_t colour);
void debugReset();

// Read access for the flush and for tests. Callers of the views must not queue at the same
// time; debugLock/debugUnlock bracket a flush.
int debugLineCount();
int debugTriangleCount();
const DebugVertex* debugLineVertices();     // 2 per line
const DebugVertex* debugTriangleVertices(); // 3 per triangle
void debugLock();
void debugUnlock();

// Render side: draws both lists (nothing, and no state change, when both are empty).
void debugFlush();
