/*
 * Exercises a spatial hash that files boxes of integer cells under keys built from per-axis
 * strides and later finds them by cell. visitCells works on cell coordinates, while insertOrQuery
 * turns float corners into cells first; the mode argument selects whether the box is added or
 * looked up. An insert returns the item's number, counted from 0 in order of insertion, and a
 * lookup returns how many items it found and leaves their numbers in results. init sets the
 * strides, mask and buckets that both operations depend on. The random test compares the results
 * and their order with a slow model that uses the same strides.
 */
#include "foundation/hashspace.h"
#include "foundation/ranmar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace {

std::vector<uint32_t> resultsOf(const hashspace& h) { return std::vector<uint32_t>(h.results.begin(), h.results.end()); }

// Mode 1 inserts and returns the item number; modes 2 and 3 look up and return the number of hits.
int32_t visit(hashspace& h, int x0, int y0, int z0, int x1, int y1, int z1, int mode)
{
    const int32_t lo[3] = {x0, y0, z0}, hi[3] = {x1, y1, z1};
    return h.visitCells(lo, hi, mode);
}

// Both corners are inclusive, so lo == hi is a box of one cell.
struct Box {
    int32_t lo[3], hi[3];
};

// The sum is done in uint32_t so that negative coordinates wrap modulo 2^32 instead of overflowing
// a signed int. With strides 1, 4, 16 the cell (0, 0, 2) gets key 32, and so does (0, 8, 0).
uint32_t keyOf(const hashspace& h, int x, int y, int z)
{
    return (uint32_t)x * (uint32_t)h.stride[0] + (uint32_t)y * (uint32_t)h.stride[1] + (uint32_t)z * (uint32_t)h.stride[2];
}

std::set<uint32_t> keysOf(const hashspace& h, const Box& b)
{
    std::set<uint32_t> k;
    for (int z = b.lo[2]; z <= b.hi[2]; z++)
        for (int y = b.lo[1]; y <= b.hi[1]; y++)
            for (int x = b.lo[0]; x <= b.hi[0]; x++)
                k.insert(keyOf(h, x, y, z));
    return k;
}

// What the hash guarantees: an item is found when one of its cells has the key of a queried
// cell; it is listed once, at the first such cell in x-fastest order, newest item first.
std::vector<uint32_t> oracle(const hashspace& h, const std::vector<Box>& items, const Box& q)
{
    std::vector<std::set<uint32_t>> itemKeys;
    for (const Box& b : items)
        itemKeys.push_back(keysOf(h, b));
    std::vector<uint32_t> found;
    std::vector<bool> seen(items.size(), false);
    for (int z = q.lo[2]; z <= q.hi[2]; z++)
        for (int y = q.lo[1]; y <= q.hi[1]; y++)
            for (int x = q.lo[0]; x <= q.hi[0]; x++) {
                uint32_t k = keyOf(h, x, y, z);
                // Counting down gives newest first within a cell, and seen keeps an item at the
                // first cell that matched it.
                for (int i = (int)items.size() - 1; i >= 0; i--)
                    if (!seen[i] && itemKeys[i].count(k)) {
                        seen[i] = true;
                        found.push_back((uint32_t)i);
                    }
            }
    return found;
}

// With next() in [0, 1), range 12 and maxSize 3, lo runs from -12 to 11 and the box covers 1 to 4
// cells on each axis.
Box randomBox(ranmar& r, int range, int maxSize)
{
    Box b;
    for (int a = 0; a < 3; a++) {
        b.lo[a] = (int)(r.next() * 2 * range) - range;
        b.hi[a] = b.lo[a] + (int)(r.next() * (maxSize + 1));
    }
    return b;
}

bool overlaps(const Box& a, const Box& b)
{
    for (int k = 0; k < 3; k++)
        if (a.hi[k] < b.lo[k] || b.hi[k] < a.lo[k])
            return false;
    return true;
}

} // namespace

TEST(Hashspace, InitSetsStridesMaskAndCellSizes)
{
    hashspace h;
    h.init(4, 4, 1, 2.0f);
    EXPECT_EQ(h.stride[0], 1);
    EXPECT_EQ(h.stride[1], 4);
    EXPECT_EQ(h.stride[2], 16);
    // The expected masks are twice the largest power of two not above the cell count, minus 2: 16
    // cells give 2 * 16 - 2 = 30, and 5 cells give 2 * 4 - 2 = 6. Bit 0 is therefore clear, and
    // there is one head for each value from 0 to mask.
    EXPECT_EQ(h.mask, 30u);
    EXPECT_EQ(h.heads.size(), 31);
    EXPECT_EQ(h.invCellSize[0], 0.5f);
    EXPECT_EQ(h.invCellSize[1], 0.5f);
    // With a z dimension of 1 the inverse size is 0, so finite z coordinates scale to cell 0 and
    // the grid is flat.
    EXPECT_EQ(h.invCellSize[2], 0.0f);
    EXPECT_EQ(h.queryStamp, 1u);

    // Three dimensions, then the expected mask. A zero dimension still leaves one bucket.
    const int dims[][4] = {{5, 1, 1, 6}, {2, 2, 2, 14}, {1, 1, 1, 0}, {3, 3, 3, 30}, {0, 4, 4, 0}};
    for (const auto& d : dims) {
        hashspace g;
        g.init(d[0], d[1], d[2], 1.0f);
        EXPECT_EQ(g.mask, (uint32_t)d[3]) << d[0] << "x" << d[1] << "x" << d[2];
        EXPECT_EQ(g.heads.size(), d[3] + 1);
    }
    hashspace deep;
    deep.init(2, 2, 2, 4.0f);
    EXPECT_EQ(deep.invCellSize[2], 0.25f);
}

// Random boxes against a brute-force oracle, once on a grid whose keys are unique over the
// range used (so the result is plain box overlap) and once on a small grid where many cells
// share keys and buckets.
TEST(Hashspace, QueriesMatchBruteForce)
{
    struct Grid {
        int dim;
        int range;
        bool uniqueKeys;
    };
    // The first grid is shifted by its range to start at 0; the longest query then ends at 23 + 4
    // = 27, below 64, so no two cells share a key. With dimension 3, cells (3, 0, 0) and (0, 1, 0)
    // both have key 3.
    const Grid grids[] = {{64, 12, true}, {3, 6, false}};
    ranmar r;
    for (const Grid& g : grids) {
        hashspace h;
        h.init(g.dim, g.dim, g.dim, 1.0f);
        std::vector<Box> items;
        for (int i = 0; i < 150; i++) {
            Box b = randomBox(r, g.range, 3);
            if (g.uniqueKeys)
                for (int a = 0; a < 3; a++) {
                    b.lo[a] += g.range;
                    b.hi[a] += g.range;
                }
            // The oracle uses the index in items as the item number, so a different number here
            // would make the later comparisons meaningless.
            ASSERT_EQ(h.visitCells(b.lo, b.hi, hashspace::Insert), i);
            items.push_back(b);
        }
        for (int i = 0; i < 300; i++) {
            Box q = randomBox(r, g.range, 4);
            if (g.uniqueKeys)
                for (int a = 0; a < 3; a++) {
                    q.lo[a] += g.range;
                    q.hi[a] += g.range;
                }
            // Both lookup modes must give the same items in the same order.
            int mode = i % 2 ? hashspace::Query : hashspace::Collect;
            int32_t n = h.visitCells(q.lo, q.hi, mode);
            std::vector<uint32_t> got = resultsOf(h);
            ASSERT_EQ(n, (int32_t)got.size());
            ASSERT_EQ(got, oracle(h, items, q)) << "query " << i << " grid " << g.dim;
            // This check uses the boxes alone, so it would also catch a mistake in the keys that
            // the hash and the oracle have in common.
            if (g.uniqueKeys) {
                std::set<uint32_t> expected;
                for (size_t k = 0; k < items.size(); k++)
                    if (overlaps(items[k], q))
                        expected.insert((uint32_t)k);
                ASSERT_EQ(std::set<uint32_t>(got.begin(), got.end()), expected);
            }
        }
    }
}

// Mask 30: keys 0 and 1 (adjacent x cells) share bucket 0, and so do keys 0 and 32.
TEST(Hashspace, SharedBucketsKeepCellsApart)
{
    hashspace h;
    h.init(4, 4, 1, 1.0f);
    EXPECT_EQ(visit(h, 0, 0, 0, 0, 0, 0, 1), 0);
    EXPECT_EQ(visit(h, 1, 0, 0, 1, 0, 0, 1), 1);
    EXPECT_EQ(visit(h, 0, 0, 2, 0, 0, 2, 1), 2); // key 32
    // All three items share bucket 0, so a single hit shows that the full key is compared and not
    // just the bucket.
    EXPECT_EQ(visit(h, 0, 0, 0, 0, 0, 0, 2), 1);
    EXPECT_EQ(resultsOf(h), std::vector<uint32_t>{0});
    EXPECT_EQ(visit(h, 1, 0, 0, 1, 0, 0, 2), 1);
    EXPECT_EQ(resultsOf(h), std::vector<uint32_t>{1});
    EXPECT_EQ(visit(h, 0, 0, 2, 0, 0, 2, 3), 1);
    EXPECT_EQ(resultsOf(h), std::vector<uint32_t>{2});
    EXPECT_EQ(visit(h, 0, 0, 0, 1, 0, 0, 2), 2);
    EXPECT_EQ(resultsOf(h), (std::vector<uint32_t>{0, 1}));

    // An item over several queried cells is reported once, at its first cell.
    hashspace g;
    g.init(8, 8, 8, 1.0f);
    EXPECT_EQ(visit(g, 0, 0, 0, 1, 0, 0, 1), 0);
    EXPECT_EQ(visit(g, 1, 0, 0, 1, 0, 0, 1), 1);
    // Item 0 is reported at cell 0; at cell 1 the newer item 1 comes first and item 0 is skipped
    // as already seen.
    EXPECT_EQ(visit(g, 0, 0, 0, 1, 0, 0, 2), 2);
    EXPECT_EQ(resultsOf(g), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(visit(g, 1, 0, 0, 1, 0, 0, 2), 2);
    EXPECT_EQ(resultsOf(g), (std::vector<uint32_t>{1, 0})); // newest first within a cell
}

TEST(Hashspace, CornersRoundToNearestCell)
{
    struct Case {
        float lo, hi;
        int cellLo, cellHi;
    };
    // Halves go to the even cell: 0.5 becomes 0, 1.5 and 2.5 become 2, and -0.5 becomes 0.
    const Case cases[] = {
        {-0.6f, 0.4f, -1, 0}, {0.5f, 1.5f, 0, 2}, {2.5f, 2.5f, 2, 2}, {-1.5f, -0.5f, -2, 0}, {0.49f, 0.51f, 0, 1},
    };
    for (const Case& c : cases) {
        hashspace h;
        h.init(16, 16, 16, 1.0f);
        int item = h.insertOrQuery(vec3(c.lo, 3, 3), vec3(c.hi, 3, 3), hashspace::Insert);
        ASSERT_EQ(item, 0);
        // Probes one cell beyond each end as well, so a box that is too wide fails like one that
        // is too narrow.
        for (int x = c.cellLo - 1; x <= c.cellHi + 1; x++) {
            bool inside = x >= c.cellLo && x <= c.cellHi;
            EXPECT_EQ(visit(h, x, 3, 3, x, 3, 3, 2), inside ? 1 : 0) << c.lo << ".." << c.hi << " cell " << x;
        }
    }
    // Cell size 2 halves the coordinates first: 2.9 * 0.5 = 1.45 is cell 1.
    hashspace h;
    h.init(16, 16, 16, 2.0f);
    h.insertOrQuery(vec3(2.9f, 0, 0), vec3(2.9f, 0, 0), hashspace::Insert);
    EXPECT_EQ(visit(h, 1, 0, 0, 1, 0, 0, 2), 1);
}

TEST(Hashspace, UnknownModeChangesNothing)
{
    hashspace h;
    h.init(4, 4, 4, 1.0f);
    visit(h, 0, 0, 0, 1, 1, 1, 1);
    visit(h, 0, 0, 0, 0, 0, 0, 2);
    uint32_t stamp = h.queryStamp;
    for (int mode : {0, 4, -1}) {
        EXPECT_EQ(visit(h, 0, 0, 0, 1, 1, 1, mode), -1);
        EXPECT_EQ(h.queryStamp, stamp);
        // One item in 2 x 2 x 2 = 8 cells; results also still hold the answer of the earlier valid
        // query.
        EXPECT_EQ(h.itemStamps.size(), 1);
        EXPECT_EQ(h.entries.size(), 8);
        EXPECT_EQ(resultsOf(h), std::vector<uint32_t>{0});
        EXPECT_EQ(h.insertOrQuery(vec3(0, 0, 0), vec3(1, 1, 1), mode), -1);
    }
}

// Non-finite or enormous boxes: the item keeps its number but holds no cell; a query finds
// nothing; later items are unaffected.
TEST(Hashspace, RefusesUnboundedBoxes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    hashspace h;
    h.init(8, 8, 8, 1.0f);
    EXPECT_EQ(h.insertOrQuery(vec3(nan, 0, 0), vec3(1, 1, 1), 1), 0);
    EXPECT_EQ(h.insertOrQuery(vec3(0, 0, 0), vec3(1, inf, 1), 1), 1);
    EXPECT_EQ(h.insertOrQuery(vec3(-1e12f, 0, 0), vec3(1e12f, 0, 0), 1), 2);
    // 2097153 cells in a row. The refusal also applies to direct cell coordinates, not just to
    // float corners.
    EXPECT_EQ(visit(h, -(1 << 20), 0, 0, 1 << 20, 0, 0, 1), 3);
    EXPECT_EQ(h.entries.size(), 0);
    // Numbers 0 to 3 went to the refused boxes, so this one is 4 and adds the first entry.
    EXPECT_EQ(h.insertOrQuery(vec3(0, 0, 0), vec3(0, 0, 0), 1), 4);
    EXPECT_EQ(h.entries.size(), 1);

    EXPECT_EQ(h.insertOrQuery(vec3(0, 0, 0), vec3(nan, 0, 0), 2), 0);
    EXPECT_EQ(h.insertOrQuery(vec3(-1e12f, -1e12f, -1e12f), vec3(1e12f, 1e12f, 1e12f), 2), 0);
    EXPECT_EQ(visit(h, -2000, -2000, 0, 2000, 2000, 0, 2), 0); // 16 million cells
    EXPECT_EQ(h.insertOrQuery(vec3(-1, -1, -1), vec3(1, 1, 1), 2), 1);
    EXPECT_EQ(resultsOf(h), std::vector<uint32_t>{4});
}

TEST(Hashspace, CopiesAreIndependent)
{
    hashspace a;
    a.init(8, 8, 8, 1.0f);
    visit(a, 0, 0, 0, 2, 2, 2, 1);
    visit(a, 3, 3, 3, 3, 3, 3, 1);
    hashspace b;
    b = a;
    hashspace c(a);
    // This becomes item 2 in b alone; a must still find just item 0 in that cell.
    visit(b, 1, 1, 1, 1, 1, 1, 1);
    EXPECT_EQ(visit(a, 1, 1, 1, 1, 1, 1, 2), 1);
    EXPECT_EQ(visit(b, 1, 1, 1, 1, 1, 1, 2), 2);
    EXPECT_EQ(resultsOf(b), (std::vector<uint32_t>{2, 0}));
    EXPECT_EQ(visit(c, 0, 0, 0, 3, 3, 3, 2), 2);
    a.clear();
    EXPECT_EQ(visit(a, 0, 0, 0, 3, 3, 3, 2), 0);
    EXPECT_EQ(visit(c, 3, 3, 3, 3, 3, 3, 2), 1);
}
