#pragma once
// One road of a level: its control dots with per-dot shape and bumps, as the level log stores
// them, and the meshes built from them. The mesh builder and the road editing live with the
// road code; this is the record the level log reads and writes.

#include <cstdint>

#include "foundation/mathtypes.h"
#include "foundation/pelvector.h"
#include "geometry/pmesh.h"

struct Bridge {
    uint8_t dirty;                 // meshes must be rebuilt before the road is next drawn
    uint8_t fromBlock;             // read from a road block (ops 14 and 25)
    pelvector<vec3> dots;          // control dot positions
    pelvector<vec3> shape;         // x width, y legacy bump height (0 once read), z slant
    pelvector<vec3> bumps;         // left, middle and right bump heights
    pelvector<uint8_t> dotSelected;
    pelvector<pmesh> meshes;
    float buildShare;

    // Clears both flags and empties dots, shape and bumps.
    void reset();
    int dotCount() const { return dots.size(); }
    // Rebuilds the meshes from the dots (roads.cpp); the game passes 1024 samples at most.
    void buildMeshes(int maxSamples, bool preview);
    // Editor views (roadsdraw.cpp): the road's dots and, when selected, its curve; the curve's
    // samples with width and bump marks; the built meshes.
    void drawEditor(int road);
    void drawCurve(uint32_t argb);
    void draw();
};

template <>
struct pelRelocatable<Bridge> {
    static constexpr bool value = true;
};

// The level's roads; new slots are empty roads.
extern pelvector<Bridge> bridges;
