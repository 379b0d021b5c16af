/*
 * Checks the cache that answers which static objects lie near a position and how high they reach.
 * getCell turns a position into cell coordinates, returns the cell if the table has it, and
 * otherwise builds it from the scene's current static objects. A built cell is not refreshed when
 * the scene changes, so the cache has to be cleared or reset after a static object is removed or
 * moved. When the table is full, the next new cell empties it first, so a reference from getCell
 * must not be relied on across later calls.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fixture.h"

TEST(CellCache, PositionsMapToCellsRoundingToEven)
{
    auto s = newScene();
    struct Case { float x; int cell; } cases[] = {
        {0.9f, 0}, {1.1f, 1}, {1.0f, 0}, {3.0f, 2}, {-1.0f, 0}, {-1.1f, -1}, {-3.0f, -2}};
    for (const Case& c : cases) {
        // The coordinate is halved and rounded, with ties going to the even number: 1.0 gives 0.5
        // and cell 0, 3.0 gives 1.5 and cell 2, -3.0 gives cell -2.
        CacheCell& cell = s->cellCache.getCell(vec3(c.x, 0, 0), *s);
        EXPECT_EQ(cell.x, c.cell) << c.x;
        EXPECT_EQ(cell.y, 0);
    }
    // The same cell is found again, not rebuilt.
    int count = s->cellCache.cellCount;
    s->cellCache.getCell(vec3(0.2f, 0.3f, -0.4f), *s);
    EXPECT_EQ(s->cellCache.cellCount, count);
}

TEST(CellCache, ListsEachStaticObjectOnceWithItsHighestTop)
{
    auto s = newScene();
    // Three parts of one static object at different heights, all inside the cell box.
    SceneObject* rack = s->addObject();
    frame at;
    at.setIdentity();
    // The highest top is in the middle, so neither the first nor the last part wins by its place
    // in the list.
    float tops[3] = {0.2f, 0.9f, 0.5f};
    for (float top : tops) {
        at.position = vec3(0.3f, top - 0.1f, 0);
        pmesh& part = rack->parts.push_back();
        part.makeBox(0.1f, 0.1f, 0.1f, at);
        part.finalize();
    }
    rack->finalize(nullptr, true, false);
    // A long thin bar whose bounding sphere misses the box although the bar points at it.
    addBox(*s, vec3(40, 0, 0), vec3(35, 0.05f, 0.05f), true);
    // A dynamic box is never listed.
    addBox(*s, vec3(0, 0, 0), vec3(0.3f, 0.3f, 0.3f));

    CacheCell& cell = s->cellCache.getCell(vec3(0, 0, 0), *s);
    ASSERT_EQ(cell.entryCount, 1);
    EXPECT_EQ(cell.entries[0].object, 0);
    EXPECT_NEAR(cell.entries[0].top, 0.9f, 1e-5);
}

TEST(CellCache, FlushAtCapacityAndRebuildTheSameEntries)
{
    auto s = newScene();
    addBox(*s, vec3(0, -0.5f, 0), vec3(3, 0.5f, 3), true);
    CacheCell& first = s->cellCache.getCell(vec3(0, 0, 0), *s);
    ASSERT_EQ(first.entryCount, 1);
    // Copied by value, because the flush below reuses the table that first refers to.
    CacheEntry entry = first.entries[0];
    // Steps of 2.0 in y are one cell each. Starting at 1, the loop adds MaxCacheCells - 1 cells to
    // the one above and fills the table exactly.
    for (int i = 1; i < MaxCacheCells; i++)
        s->cellCache.getCell(vec3(0, 1000.0f + 2.0f * (float)i, 0), *s);
    EXPECT_EQ(s->cellCache.cellCount, MaxCacheCells);
    s->cellCache.getCell(vec3(0, -1000, 0), *s); // the 1025th distinct cell
    EXPECT_EQ(s->cellCache.cellCount, 1);
    CacheCell& again = s->cellCache.getCell(vec3(0, 0, 0), *s);
    EXPECT_EQ(s->cellCache.cellCount, 2);
    ASSERT_EQ(again.entryCount, 1);
    EXPECT_EQ(again.entries[0].object, entry.object);
    EXPECT_EQ(again.entries[0].top, entry.top);
}

TEST(CellCache, RemovedStaticObjectsStayInOldCellsOnly)
{
    auto s = newScene();
    addBox(*s, vec3(0, -0.5f, 0), vec3(20, 0.5f, 20), true);
    EXPECT_EQ(s->cellCache.getCell(vec3(0, 0, 0), *s).entryCount, 1);
    s->objs[0].remove();
    EXPECT_EQ(s->cellCache.getCell(vec3(0, 0, 0), *s).entryCount, 1);
    // x = 4 falls in cell 2, which is built after the removal and so does not list the object,
    // while cell 0 still does.
    EXPECT_EQ(s->cellCache.getCell(vec3(4, 0, 0), *s).entryCount, 0);
    s->cellCache.clearAll();
    EXPECT_EQ(s->cellCache.getCell(vec3(0, 0, 0), *s).entryCount, 0);
}

TEST(CellCache, StartingALevelRebuildsCellsFromTheMovedStaticObjects)
{
    auto s = newScene();
    SceneObject* ramp = addBox(*s, vec3(0, -0.5f, 0), vec3(1.5f, 0.5f, 1.5f), true);
    EXPECT_NEAR(s->cellCache.getCell(vec3(0, 0, 0), *s).entries[0].top, 0.0f, 1e-6);
    // Only the frame is changed here. The reset must recompute the world vertices before cells are
    // built again, giving a top of 0.2 + 0.5 = 0.7.
    ramp->frame.position.y = 0.2f; // an edit raises it
    s->resetCellCacheAndTransforms();
    CacheCell& cell = s->cellCache.getCell(vec3(0, 0, 0), *s);
    ASSERT_EQ(cell.entryCount, 1);
    EXPECT_NEAR(cell.entries[0].top, 0.7f, 1e-6);
    EXPECT_EQ(s->cellCache.positionScale, 0.5f);
    EXPECT_EQ(s->cellCache.cellSize, 1.0f);
}

TEST(CellCache, FarAndUndefinedPositionsStayInTheTable)
{
    auto s = newScene();
    addBox(*s, vec3(0, -0.5f, 0), vec3(20, 0.5f, 20), true);
    vec3 odd[] = {vec3(1e6f, -1e6f, 1e6f), vec3(NAN, 0, 0), vec3(INFINITY, -INFINITY, NAN),
                  vec3(3e9f, 3e9f, 3e9f), vec3(-2e5f, 0, 2e5f)};
    for (const vec3& p : odd) {
        CacheCell& c = s->cellCache.getCell(p, *s);
        // The slab lies around the origin, so a NaN or infinite coordinate treated as cell 0 would
        // list it and give 1.
        EXPECT_EQ(c.entryCount, 0);
        // Found again rather than rebuilt.
        int count = s->cellCache.cellCount;
        // NaN is unequal even to itself, so a lookup that compared raw positions would add a new
        // cell on each call.
        s->cellCache.getCell(p, *s);
        EXPECT_EQ(s->cellCache.cellCount, count);
    }
}
