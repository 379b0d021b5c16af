#pragma once
// Advancing-front triangulation of a closed, oriented loop of edges in one plane: cuts one
// triangle at a time off the region enclosed by the front, the front edge chosen
// most-constrained first and the triangle by a shape score. Which triangles come out, and in
// which order, becomes faces of new bodies, so the scores and tie-breaks are fixed.
//
// The caller fills front, vertices and normal (score 0, triangles empty). The region lies on the
// positive side of each front edge's edge plane; triangles come out wound with their normal
// along -normal.

#include <cstdint>

#include "foundation/mathtypes.h"
#include "foundation/pelvector.h"

struct FrontEdge {
  int32_t from;
  int32_t to;
};

// Edge planes of vertex pairs, made once per tessellation (they depend only on the vertices
// and N); see tessellator.cpp.
struct TessellatorPairs;

struct Tessellator {
  pelvector<FrontEdge> front;    // oriented edges of the region still to fill
  pelvector<int32_t> triangles;  // three vertex indices per triangle, in the order made
  const vec3* vertices;          // not owned
  vec3 normal;                   // reference normal N of the loop's plane
  double score;                  // sum of the scores of the triangles made
  uint8_t relaxed;               // skip the crossing and containment tests
  TessellatorPairs* pairs;       // set by tessellate for its own states; null computes afresh

  Tessellator() : vertices(nullptr), score(0), relaxed(0), pairs(nullptr) {}

  // Empties the front and fills triangles and score. False when the loop cannot be filled
  // (degenerate or self-crossing): the front is left as it stood and the triangles so far are
  // not a valid cover.
  bool tessellate();
  bool tessellateWith(int iterationsLeft);

  plane edgePlane(int a, int b) const;
  vec3 edgeDirection(int a, int b) const;  // edgePlane's normal, normalized
  double triangleScore(int a, int b, int c) const;
  bool pointInTriangle(int a, int b, int c, int p) const;
  bool edgesCross(const FrontEdge& e1, const FrontEdge& e2) const;
  bool applyCandidate(Tessellator& target, int a, int b, int c) const;
  double bestTriangle(Tessellator& target, int a, int b) const;
  double relaxedBest(Tessellator& target, int a, int b) const;
};
