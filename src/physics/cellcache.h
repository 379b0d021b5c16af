#pragma once
// Heights of the static objects per cell of a coarse grid, for small dynamic objects. A cell
// lists, once computed, every static object overlapping its box with the highest point of that
// overlap. Cells fill lazily and are flushed together when 1024 exist.

#include <cstdint>

#include "foundation/mathtypes.h"

struct Scene;

struct CacheEntry {
    int32_t object;
    float top;
};

struct CacheCell {
    CacheEntry* entries; // malloc'd, kept across flushes
    int32_t entryCount;
    int32_t entryCapacity;
    // Cell coordinates kept in 32 bits so far-away cells still compare equal to themselves.
    int32_t x, y, z;
    uint16_t next; // next cell in the same hash chain, 65535 ends
};

constexpr int MaxCacheCells = 1024;
constexpr int CellHashSize = 32768;
constexpr uint16_t NoCell = 65535;

struct CellCache {
    float positionScale; // cell index = round(position * positionScale)
    float cellSize;      // objects with a radius below it use the cache
    CacheCell cells[MaxCacheCells];
    int32_t cellCount;
    uint16_t heads[CellHashSize];
    int32_t meshGroupCount; // list kept only to be cleared and copied

    CellCache();
    ~CellCache();
    CellCache(const CellCache&) = delete;
    CellCache& operator=(const CellCache&) = delete;

    // A deep copy of src's cells (a scene copy).
    void copyFrom(const CellCache& src);
    void clear();
    void reset();
    void clearAll();
    void flushCells();
    // The cell that p falls in; builds it when new. The reference is valid until the next call.
    CacheCell& getCell(const vec3& p, Scene& scene);
    void fillCell(const vec3& boxMin, const vec3& boxMax, CacheCell& cell, Scene& scene);

    static uint32_t hashKey(int32_t x, int32_t y, int32_t z);
};
