#pragma once
// polyloops: directed edges lying in one plane, linked into closed loops, split until every
// loop is fan-shaped, and fanned into triangles. Loops run clockwise seen from the side the
// normal points to; a corner where a loop turns counter-clockwise is reflex. A hole is a loop
// of the opposite sense inside an outer one; the splitting bridges it to the outer loop.
//
// The caller fills edges (from, to), vertices and normal, calls build, then fanTriangulate, and
// reads triangles. A failed build leaves no loops, so the fan then makes no triangles.

#include <cstdint>

#include "foundation/mathtypes.h"
#include "foundation/pelvector.h"

struct PolyEdge {
  int32_t from;
  int32_t to;
  int32_t next;   // edge that follows in its loop; -1 when none
};

struct polyloops {
  pelvector<PolyEdge> edges;     // the splitting step appends diagonal pairs
  pelvector<int32_t> loops;      // vertex indices of each loop, each loop followed by -1
  pelvector<int32_t> triangles;  // three vertex indices per triangle
  const vec3* vertices = nullptr;
  vec3 normal;

  // 0 on success; -1 when the edges do not link into loops or the splitting does not settle.
  int32_t build();
  // 0 linked, 1 failed: a degenerate edge, an edge without successor, or an edge that follows
  // no edge or several.
  int32_t linkEdges();
  // False when more splits were needed than there were edges (degenerate input).
  bool splitLoops();
  int32_t extractLoops();
  void fanTriangulate();
};
