/*
 * Files boxes under the grid cells they cover, so that a query looks only at items sharing a cell
 * with its box. insertOrQuery turns coordinates into cell ranges, cellIterator walks them, and
 * visitCells either links entries into bucket chains or follows those chains. heads gives each
 * bucket's first entry by index, and itemStamps lets a query report an item once however many
 * cells it shares. Call init first; clear empties the space but keeps its grid.
 */
#include "foundation/hashspace.h"

#include "foundation/detmath.h"

namespace {

// Beyond this a corner's cell index could not be held in 32 bits.
const float MaxCellIndex = 1073741824.0f;

} // namespace

hashspace::cellIterator::cellIterator(const hashspace& h, const int32_t cellMin[3], const int32_t cellMax[3])
{
    key = 0;
    done = false;
    for (int a = 0; a < 3; a++) {
        lo[a] = cellMin[a];
        hi[a] = cellMax[a];
        cell[a] = cellMin[a];
        stride[a] = (uint32_t)h.stride[a];
        // The key is x + y * dimX + z * dimX * dimY in wrapping unsigned arithmetic, so negative
        // cells are allowed. In a 10 by 10 by 10 grid, cell (2, 3, 1) has key 132.
        key += (uint32_t)cellMin[a] * stride[a];
        if (cellMax[a] < cellMin[a])
            done = true;
    }
}

// Counts like an odometer with x fastest: with dimX 10, a box from (0, 0, 0) to (1, 1, 0) yields
// keys 0, 1, 10 and 11.
void hashspace::cellIterator::advance()
{
    for (int a = 0; a < 3; a++) {
        if (cell[a] < hi[a]) {
            cell[a]++;
            key += stride[a];
            return;
        }
        // Carry: back to the start of this axis, one step along the next.
        key -= (uint32_t)(hi[a] - lo[a]) * stride[a];
        cell[a] = lo[a];
    }
    done = true;
}

uint32_t hashspace::bucketsFor(int64_t n)
{
    // Zero would make the mask computed in init wrap to 0xFFFFFFFF.
    if (n < 1)
        n = 1;
    if (n > (1 << 30))
        n = 1 << 30;
    uint32_t m = (uint32_t)n;
    m |= m >> 1;
    m |= m >> 2;
    m |= m >> 4;
    m |= m >> 8;
    m |= m >> 16;
    return m;
}

void hashspace::init(int dimX, int dimY, int dimZ, float cellSize)
{
    stride[0] = 1;
    stride[1] = dimX;
    stride[2] = (int32_t)((uint32_t)dimX * (uint32_t)dimY);
    mask = bucketsFor((int64_t)dimX * dimY * dimZ) - 1;
    float inv = (float)(1.0 / (double)cellSize);
    invCellSize[0] = inv;
    invCellSize[1] = inv;
    // In a flat grid every finite z scales to 0, so height is ignored.
    invCellSize[2] = dimZ < 2 ? 0.0f : inv;
    clear();
}

void hashspace::clear()
{
    itemStamps.resize(0);
    entries.resize(0);
    results.resize(0);
    // key & mask never exceeds mask, so mask + 1 heads cover every bucket.
    heads.resize((size_t)mask + 1);
    for (int i = 0; i < heads.size(); i++)
        heads[i] = -1;
    queryStamp = 1;
}

int32_t hashspace::insertOrQuery(const vec3& boxMin, const vec3& boxMax, int mode)
{
    const float lo[3] = {boxMin.x, boxMin.y, boxMin.z};
    const float hi[3] = {boxMax.x, boxMax.y, boxMax.z};
    int32_t cellMin[3], cellMax[3];
    bool usable = true;
    for (int a = 0; a < 3; a++) {
        float p = lo[a] * invCellSize[a];
        float q = hi[a] * invCellSize[a];
        // Written as a negated range test so that NaN fails it too.
        if (!(p > -MaxCellIndex && p < MaxCellIndex && q > -MaxCellIndex && q < MaxCellIndex)) {
            usable = false;
            cellMin[a] = 0;
            cellMax[a] = -1;
            continue;
        }
        // Rounds to the nearest cell: with cellSize 2, an extent from 1.2 to 4.4 scales to 0.6 and
        // 2.2 and covers cells 1 to 2. Inserts and queries must round alike, or overlapping boxes
        // could miss each other.
        cellMin[a] = roundToInt(p);
        cellMax[a] = roundToInt(q);
    }
    if (!usable) {
        // An empty box: inserts still number the item, queries find nothing.
        cellMin[0] = 0;
        cellMax[0] = -1;
    }
    return visitCells(cellMin, cellMax, mode);
}

int32_t hashspace::visitCells(const int32_t cellMin[3], const int32_t cellMax[3], int mode)
{
    if (mode != Insert && mode != Query && mode != Collect)
        return -1;
    if (heads.size() == 0)
        clear(); // never initialised: one bucket

    int64_t cells = 1;
    for (int a = 0; a < 3; a++) {
        int64_t span = (int64_t)cellMax[a] - cellMin[a] + 1;
        if (span < 0)
            span = 0;
        cells *= span;
        // Leaving at once keeps the product from overflowing on the next axis.
        if (cells > MaxCellsPerBox)
            break;
    }
    bool refused = cells > MaxCellsPerBox;

    if (mode == Insert) {
        uint32_t item = (uint32_t)itemStamps.size();
        // Differs from the current stamp and from the next query's, so a new item starts out
        // unreported.
        itemStamps.push_back(queryStamp - 1);
        // The item keeps its number, but with no entries no query can find it.
        if (refused)
            return (int32_t)item;
        for (cellIterator it(*this, cellMin, cellMax); !it.done; it.advance()) {
            hashspaceEntry& e = entries.push_back();
            uint32_t bucket = it.key & mask;
            e.item = item;
            e.next = heads[(int)bucket];
            e.cellKey = (int32_t)it.key;
            e.spare = 0;
            // The new entry goes to the front of its chain, so chains run from newest to oldest.
            heads[(int)bucket] = entries.size() - 1;
        }
        return (int32_t)item;
    }

    // A new stamp outdates the marks of earlier queries without touching the items.
    queryStamp++;
    results.resize(0);
    if (refused)
        return 0;
    for (cellIterator it(*this, cellMin, cellMax); !it.done; it.advance()) {
        int32_t key = (int32_t)it.key;
        for (int32_t e = heads[(int)(it.key & mask)]; e != -1; e = entries[e].next) {
            const hashspaceEntry& entry = entries[e];
            // A bucket can hold several cells, so the full key is compared; the stamp skips items
            // already reported.
            if (entry.cellKey != key || itemStamps[(int)entry.item] == queryStamp)
                continue;
            itemStamps[(int)entry.item] = queryStamp;
            results.push_back(entry.item);
        }
    }
    return results.size();
}
