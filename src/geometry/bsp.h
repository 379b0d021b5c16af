#pragma once
// Solid-leaf BSP trees of concave meshes and the search that intersects a convex mesh with
// one. The tree is built once in the mesh's world coordinates (pmesh::buildBsp) and only read
// afterwards; the pair test reaches the search through pmesh.h's bspSearch.
//
// Building, searching and verifying use the calling thread's query, scratch meshes and cut
// tables, so threads may search their own trees at once. The search recurses along outside children, up to 4096 levels
// deep: run it on a thread with a stack of 8 MB or more.

#include <cstdint>

#include "geometry/pmesh.h"

// Building work item: the piece of space a node will split.
struct meshpiece {
  pmesh mesh;
  int32_t node;   // node this piece splits; 0 for the root piece, which stands for the mesh
  int32_t done;
  int32_t depth;
};

// The one query of a search or a verification.
struct bspquery {
  pmesh result;          // pieces that reached solid cells (search mode)
  pmesh* mesh;           // the mesh being verified
  vec3 centre;           // bounding sphere of the mesh pushed down the tree
  float radius;
  bspnode* nodes;
  uint8_t verify;        // 1 checks solid pieces instead of collecting them
};

// The calling thread's query.
bspquery& threadBspQuery();

// Verification probe: true when a tiny probe at p touches `mesh`'s surface (the physics' wheel
// test without a holder returns 1.0 then, 0.0 when it does not touch). A vertex of a solid
// cell's piece that the probe does not touch must lie inside the mesh, so an upward cast from it
// leaves through some face; a vertex with no face to leave through lies outside, and its cell is
// marked bad. Installed by the road code (levels); while null, verification marks nothing.
extern bool (*bspProbe)(pmesh& mesh, const vec3& p);

// Pushes a box round the whole mesh through its tree and marks every solid cell that holds a
// point outside the mesh bad (-2). pmesh::buildBsp ends with it.
void verifyBsp(pmesh& mesh);

// Debug colours of the verification.
constexpr uint32_t BspBadVertexColour = 0x00FF0000u;
constexpr uint32_t BspBadCellColour = 0x3000FF00u;

// The search behind bspSearch: resets the query's result, pushes `convex` through the tree of
// `concave` and returns the collected pieces.
pmesh* searchBsp(pmesh& concave, pmesh& convex);

// Points pmesh.h's bspSearch at searchBsp (buildBsp does so too).
void installBspSearch();
