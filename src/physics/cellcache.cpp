// Static-object heights per cell, filled lazily.

#include <cstdlib>
#include <cstring>

#include "foundation/detmath.h"
#include "foundation/pelassert.h"
#include "geometry/threadscratch.h"
#include "physics/scene.h"

// Caches, per grid cell, which static objects reach into the cell's box and how high they rise
// there. getCell rounds a position to a cell, searches its hash chain and, on a miss, takes the
// next slot and has fillCell test the scene's static objects. Entries hold indices into
// scene.objs, so cells go stale when static objects change, until reset drops them. Cells are
// discarded only all together, and their entry buffers are kept for reuse.
CellCache::CellCache()
{
    // Null entry pointers and zero capacities let realloc and free work on slots that were never
    // filled.
    memset((void*)cells, 0, sizeof(cells));
    cellCount = 0;
    meshGroupCount = 0;
    positionScale = 0.5f;
    for (int i = 0; i < CellHashSize; i++)
        heads[i] = NoCell;
    clear();
}

CellCache::~CellCache()
{
    // Runs over every slot, not just cellCount, because flushed cells still own their buffers.
    for (int i = 0; i < MaxCacheCells; i++)
        free(cells[i].entries);
}

void CellCache::copyFrom(const CellCache& src)
{
    if (&src == this)
        return;
    positionScale = src.positionScale;
    cellSize = src.cellSize;
    for (int i = 0; i < src.cellCount; i++) {
        CacheCell& c = cells[i];
        const CacheCell& o = src.cells[i];
        if (c.entryCapacity < o.entryCount) {
            CacheEntry* grown = (CacheEntry*)realloc(c.entries, sizeof(CacheEntry) * o.entryCount);
            PELASSERT(grown != nullptr, 0, 0);
            c.entries = grown;
            c.entryCapacity = o.entryCount;
        }
        if (o.entryCount > 0)
            memcpy(c.entries, o.entries, sizeof(CacheEntry) * o.entryCount);
        c.entryCount = o.entryCount;
        c.x = o.x;
        c.y = o.y;
        c.z = o.z;
        // Chains link by index, not by pointer, so next and heads stay valid when copied as they
        // are.
        c.next = o.next;
    }
    cellCount = src.cellCount;
    memcpy(heads, src.heads, sizeof(heads));
    meshGroupCount = src.meshGroupCount;
}

// Leaves the cells themselves in place; clearAll is the one that drops them.
void CellCache::clear()
{
    meshGroupCount = 0;
    cellSize = 1.0f;
}

// Starting a level drops the cells too, so that they are rebuilt from the static objects as
// they are now: heights cached before an edit would be stale.
void CellCache::reset()
{
    clearAll();
    positionScale = 0.5f;
}

void CellCache::clearAll()
{
    clear();
    for (int i = 0; i < CellHashSize; i++)
        heads[i] = NoCell;
    for (int i = 0; i < cellCount; i++)
        cells[i].entryCount = 0;
    cellCount = 0;
}

// Unsigned, so that huge or NaN coordinates cannot overflow.
uint32_t CellCache::hashKey(int32_t x, int32_t y, int32_t z)
{
    // Cell (1, 2, 3) gives 1 + 128 + 1536 = 1665. Different cells can share a key, as (64, 0, 0)
    // and (0, 1, 0) do, which is why getCell compares the coordinates too.
    uint32_t key = (uint32_t)x + 64u * ((uint32_t)y + 8u * (uint32_t)z);
    return key & 0x7FFF;
}

void CellCache::flushCells()
{
    for (int i = 0; i < cellCount; i++) {
        // Resets just the heads in use instead of all 32768. Cells sharing a chain clear the same
        // head again, which does no harm.
        heads[hashKey(cells[i].x, cells[i].y, cells[i].z)] = NoCell;
        cells[i].entryCount = 0;
    }
    cellCount = 0;
}

CacheCell& CellCache::getCell(const vec3& p, Scene& scene)
{
    int32_t x = roundToInt((double)p.x * positionScale);
    int32_t y = roundToInt((double)p.y * positionScale);
    int32_t z = roundToInt((double)p.z * positionScale);
    uint32_t key = hashKey(x, y, z);
    for (uint16_t c = heads[key]; c != NoCell; c = cells[c].next) {
        CacheCell& cell = cells[c];
        if (cell.x == x && cell.y == y && cell.z == z)
            return cell;
    }
    // Must come before the slot is taken and the chain head read, since flushing resets both.
    if (cellCount == MaxCacheCells)
        flushCells();
    int index = cellCount++;
    CacheCell& cell = cells[index];
    cell.entryCount = 0;
    cell.x = x;
    cell.y = y;
    cell.z = z;
    cell.next = heads[key];
    heads[key] = (uint16_t)index;

    // Boxes of neighbouring cells overlap, so an object of radius below cellSize whose
    // centre maps to this cell lies inside its box.
    double span = 2.0 * cellSize;
    // With cellSize 1 and positionScale 0.5, x = 3.2 falls in cell 2, whose box runs from 1.98 to
    // 6.02. Positions in that cell lie between 3 and 5, so a radius of 1 still fits. Changing one
    // of the two values without the other breaks this.
    vec3 lo((float)(((double)x - 1.01f) * span), (float)(((double)y - 1.01f) * span), (float)(((double)z - 1.01f) * span));
    vec3 hi((float)(((double)x + 1.01f) * span), (float)(((double)y + 1.01f) * span), (float)(((double)z + 1.01f) * span));
    fillCell(lo, hi, cell, scene);
    return cell;
}

namespace {
// The box of the cell being filled, per thread.
struct CellBox {
    pmesh mesh;
};
}  // namespace

static void appendEntry(CacheCell& cell, int32_t object, float top)
{
    if (cell.entryCount == cell.entryCapacity) {
        // Capacity grows 0, 2, 6, 14, so the first entry already allocates.
        int cap = cell.entryCapacity * 2 + 2;
        CacheEntry* grown = (CacheEntry*)realloc(cell.entries, sizeof(CacheEntry) * cap);
        PELASSERT(grown != nullptr, 0, 0);
        cell.entries = grown;
        cell.entryCapacity = cap;
    }
    cell.entries[cell.entryCount].object = object;
    cell.entries[cell.entryCount].top = top;
    cell.entryCount++;
}

void CellCache::fillCell(const vec3& boxMin, const vec3& boxMax, CacheCell& cell, Scene& scene)
{
    pmesh& box = threadScratch<CellBox>().mesh;
    vec3 centre = (boxMax + boxMin) * 0.5f;
    vec3 half = (boxMax - boxMin) * 0.5f;
    ::frame at;
    at.setIdentity();
    at.position = centre;
    box.makeBox(half.x, half.y, half.z, at);
    ::frame identity;
    identity.setIdentity();
    box.setTransform(identity);
    box.topHeight = boxMax.y;
    // Half the diagonal, the radius of the sphere around the box, for a cheap distance test before
    // the mesh test.
    float r = (float)((double)(boxMax - boxMin).length() * 0.5f);
    const CollideBody none = {};

    int n = scene.objs.size();
    for (int i = 0; i < n; i++) {
        SceneObject& o = scene.objs[i];
        if (o.kind != KindStatic)
            continue;
        double reach = (double)r + o.radius;
        // Written as a negated comparison so that an object with a NaN position is skipped.
        if (!((o.frame.position - centre).lengthSq() < reach * reach))
            continue;
        float best = -1e35f;
        for (int p = 0; p < (int)o.parts.size(); p++) {
            // Top-height mode: the cell box is A, so a concave part goes through its BSP.
            if (box.collide(o.parts[p], nullptr, none, none, nullptr) == 0 && box.topHeight > best)
                best = box.topHeight;
        }
        // Still at the start value when no part overlapped the box; such an object gets no entry.
        if (best > -1e35f)
            appendEntry(cell, i, best);
    }
}
