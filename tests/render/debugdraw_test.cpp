/*
 * Fills the debug line and triangle lists past their limits, then checks the geometry that the
 * sphere and axes helpers add. The primitives collect in lists shared by the whole program, so
 * each test starts with debugReset and reads the vertices back through the list pointers.
 */
#include "render/debugdraw.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(DebugDraw, FullListsDropFurtherPrimitives)
{
    debugReset();
    vec3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
    for (int i = 0; i < DEBUG_MAX_LINES; i++)
        debugLine(a, b, 0xFF00FF00u);
    // The colour differs from the rest, so an overwritten last entry would show.
    debugLine(a, c, 0xFFFF0000u);
    EXPECT_EQ(debugLineCount(), DEBUG_MAX_LINES);
    EXPECT_EQ(debugLineVertices()[2 * DEBUG_MAX_LINES - 1].colour, 0xFF00FF00u);

    // Each colour carries its triangle's index, which identifies the last one kept.
    for (int i = 0; i < DEBUG_MAX_TRIANGLES; i++)
        debugTriangle(a, b, c, 0x80000000u + (uint32_t)i);
    debugTriangle(a, b, c, 0x1u);
    EXPECT_EQ(debugTriangleCount(), DEBUG_MAX_TRIANGLES);
    EXPECT_EQ(debugTriangleVertices()[3 * DEBUG_MAX_TRIANGLES - 1].colour,
              0x80000000u + DEBUG_MAX_TRIANGLES - 1);

    debugReset();
    EXPECT_EQ(debugLineCount(), 0);
    EXPECT_EQ(debugTriangleCount(), 0);
}

TEST(DebugDraw, SphereAndAxes)
{
    debugReset();
    const vec3 centre(1, 2, 3);
    debugEllipsoidAt(centre, 0.5f, 0xFF112233u);
    ASSERT_EQ(debugLineCount(), 128);
    // Read again after the next reset, so this relies on the vertex array staying in place.
    const DebugVertex* v = debugLineVertices();
    double minY = 1e9, maxY = -1e9;
    // 128 lines have two vertices each.
    for (int i = 0; i < 256; i++) {
        double dx = v[i].x - 1.0, dy = v[i].y - 2.0, dz = v[i].z - 3.0;
        EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 0.5, 1e-5) << i;
        EXPECT_EQ(v[i].colour, 0xFF112233u);
        minY = std::min(minY, dy);
        maxY = std::max(maxY, dy);
    }
    // Each meridian runs from theta = pi / 8 through the pole at pi to 9 pi / 8.
    EXPECT_NEAR(maxY, 0.5 * std::cos(M_PI / 8), 1e-5);
    // The bottom pole is a vertex, a full radius down; the highest vertices reach only 0.5 x
    // cos(pi / 8) = 0.462.
    EXPECT_NEAR(minY, -0.5, 1e-5);
    // Consecutive segments of a meridian join.
    EXPECT_EQ(v[1].x, v[2].x);
    EXPECT_EQ(v[1].y, v[2].y);

    debugReset();
    debugAxes(centre, 0xFFFFFFFFu);
    ASSERT_EQ(debugLineCount(), 3);
    // Each axis runs 0.03 to both sides of the centre.
    const float want[3][6] = {{0.97f, 2, 3, 1.03f, 2, 3}, {1, 1.97f, 3, 1, 2.03f, 3},
                              {1, 2, 2.97f, 1, 2, 3.03f}};
    for (int l = 0; l < 3; l++) {
        EXPECT_NEAR(v[2 * l].x, want[l][0], 1e-6);
        EXPECT_NEAR(v[2 * l].y, want[l][1], 1e-6);
        EXPECT_NEAR(v[2 * l].z, want[l][2], 1e-6);
        EXPECT_NEAR(v[2 * l + 1].x, want[l][3], 1e-6);
        EXPECT_NEAR(v[2 * l + 1].y, want[l][4], 1e-6);
        EXPECT_NEAR(v[2 * l + 1].z, want[l][5], 1e-6);
    }
}

} // namespace
