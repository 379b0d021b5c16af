#pragma once
// Spatial hash: maps integer grid cells to the items that overlap them, so that the faces of a
// large mesh or the pieces of a road can be found near a box without scanning them all. Items
// are numbered in insertion order; the owner keeps its own table from number to object.
//
// Cell keys are x*stride[0] + y*stride[1] + z*stride[2] in wrapping 32-bit arithmetic and the
// bucket is key & mask; the stored key keeps cells of one bucket apart. Entries are only ever
// removed all at once by clear().

#include <cstdint>

#include "foundation/mathtypes.h"
#include "foundation/pelvector.h"

struct hashspaceEntry {
    uint32_t item;
    int32_t next; // next entry of the same bucket, -1 ends
    int32_t cellKey;
    uint32_t spare;
};

struct hashspace {
    enum { Insert = 1, Query = 2, Collect = 3 };
    // A box of more cells than this, or with a non-finite corner, is refused: an insert gets its
    // number but no cells, a query finds nothing.
    static constexpr int64_t MaxCellsPerBox = 1 << 20;

    int32_t stride[3] = {0, 0, 0};
    uint32_t mask = 0;
    uint32_t queryStamp = 0;
    pelvector<uint32_t> itemStamps; // per item: the last query that reported it
    pelvector<uint32_t> results;    // items found by the last query, in the order found
    pelvector<hashspaceEntry> entries;
    pelvector<int32_t> heads; // mask + 1 bucket heads, -1 empty
    float invCellSize[3] = {0, 0, 0};

    // Walks the cells of an inclusive box, x fastest, then y, then z, keeping the running key.
    struct cellIterator {
        int32_t lo[3], hi[3];
        int32_t cell[3];
        uint32_t key;
        uint32_t stride[3];
        bool done;

        cellIterator(const hashspace& h, const int32_t cellMin[3], const int32_t cellMax[3]);
        void advance();
    };

    // Strides (1, dimX, dimX*dimY); mask from the cell count (only even buckets are used);
    // inverse cell sizes, z 0 for a flat grid (dimZ < 2). Owners may adjust strides and inverse
    // sizes afterwards.
    void init(int dimX, int dimY, int dimZ, float cellSize);
    // The bucket heads init makes for a grid of that many cells (clamped to 1 .. 2^30).
    static uint32_t bucketsFor(int64_t cells);
    void clear();
    // Cell box = round-to-nearest of the corners times invCellSize (products taken in float);
    // then visitCells.
    int32_t insertOrQuery(const vec3& boxMin, const vec3& boxMax, int mode);
    // Mode 1 inserts a new item and returns its number; modes 2 and 3 query and return the
    // number of items found (listed in results); any other mode returns -1 and changes nothing.
    int32_t visitCells(const int32_t cellMin[3], const int32_t cellMax[3], int mode);
};
