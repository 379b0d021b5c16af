/*
 * Collects coloured lines and triangles in two fixed arrays until debugReset empties them.
 * debugAxes and the ellipsoid calls break down into debugLine, so each segment takes the lock and
 * the capacity check by itself. The count and vertex getters do not lock; a reader holds debugLock
 * while it uses them.
 */
#include "render/debugdraw.h"

#include "foundation/detmath.h"

#include <mutex>

namespace {

DebugVertex lineVerts[DEBUG_MAX_LINES * 2];
DebugVertex triVerts[DEBUG_MAX_TRIANGLES * 3];
int lineCount;
int triCount;

// The simulation thread may queue diagnostic outlines while the main thread flushes; one small
// lock keeps the lists whole.
std::mutex debugMutex;

void put(DebugVertex* v, const vec3& p, uint32_t colour)
{
    v->x = p.x;
    v->y = p.y;
    v->z = p.z;
    v->colour = colour;
}

} // namespace

void debugLine(const vec3& a, const vec3& b, uint32_t colour)
{
    std::lock_guard<std::mutex> hold(debugMutex);
    if (lineCount >= DEBUG_MAX_LINES)
        return;
    // With lineCount at 5 the two ends go into slots 10 and 11.
    put(&lineVerts[lineCount * 2], a, colour);
    put(&lineVerts[lineCount * 2 + 1], b, colour);
    lineCount++;
}

void debugTriangle(const vec3& a, const vec3& b, const vec3& c, uint32_t colour)
{
    std::lock_guard<std::mutex> hold(debugMutex);
    if (triCount >= DEBUG_MAX_TRIANGLES)
        return;
    put(&triVerts[triCount * 3], a, colour);
    put(&triVerts[triCount * 3 + 1], b, colour);
    put(&triVerts[triCount * 3 + 2], c, colour);
    triCount++;
}

void debugAxes(const vec3& p, uint32_t colour)
{
    // Half the length, so each line spans 0.06 units.
    const float d = 0.03f;
    debugLine(vec3(p.x - d, p.y, p.z), vec3(p.x + d, p.y, p.z), colour);
    debugLine(vec3(p.x, p.y - d, p.z), vec3(p.x, p.y + d, p.z), colour);
    debugLine(vec3(p.x, p.y, p.z - d), vec3(p.x, p.y, p.z + d), colour);
}

void debugEllipsoid(const vec3& axis0, const vec3& axis1, const vec3& axis2, const vec3& centre,
                    uint32_t colour)
{
    const double step = 0.39269909; // pi / 8
    for (int k = 1; k <= 16; k++) {
        double phi = k * step;
        double sp = detSin(phi), cp = detCos(phi);
        vec3 prev;
        for (int j = 0; j <= 8; j++) {
            double theta = (j + 1) * step;
            double st = detSin(theta), ct = detCos(theta);
            // (a, b, c) lies on the unit sphere and is carried through the axis vectors, so their
            // lengths are the radii and their directions may be tilted. theta is measured from
            // axis1.
            double a = st * cp, b = ct, c = st * sp;
            vec3 pt((float)(axis0.x * a + axis1.x * b + axis2.x * c + centre.x),
                    (float)(axis0.y * a + axis1.y * b + axis2.y * c + centre.y),
                    (float)(axis0.z * a + axis1.z * b + axis2.z * c + centre.z));
            // The first point only fills prev, so nine points make eight segments.
            if (j > 0)
                debugLine(prev, pt, colour);
            prev = pt;
        }
    }
}

void debugEllipsoidAt(const vec3& p, float r, uint32_t colour)
{
    debugEllipsoid(vec3(r, 0, 0), vec3(0, r, 0), vec3(0, 0, r), p, colour);
}

void debugReset()
{
    std::lock_guard<std::mutex> hold(debugMutex);
    lineCount = 0;
    triCount = 0;
}

int debugLineCount()
{
    return lineCount;
}

int debugTriangleCount()
{
    return triCount;
}

const DebugVertex* debugLineVertices()
{
    return lineVerts;
}

const DebugVertex* debugTriangleVertices()
{
    return triVerts;
}

// The mutex is not recursive: a thread holding it must not call debugLine, debugTriangle or
// debugReset before debugUnlock, or it deadlocks.
void debugLock()
{
    debugMutex.lock();
}

void debugUnlock()
{
    debugMutex.unlock();
}
