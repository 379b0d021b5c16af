// The planar-polygon builder: linking, splitting at reflex corners, holes, fans and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/planarpoly.h"
#include "meshfixtures.h"

namespace {

// The normal given to every builder here. The test polygons lie in z = 0, with outer rings
// clockwise seen from +z and holes counter-clockwise, so area that counts as covered comes out
// negative.
const vec3 Up(0, 0, 1);

// What one build left behind, copied into plain vectors for comparison: result is 0 on success and
// -1 on failure, and loops holds the vertex indices without their -1 terminators.
struct Built {
  int result;
  std::vector<std::vector<int>> loops;
  std::vector<int> triangles;
};

// Edges given as loops of vertex indices (each closed back to its first vertex).
Built buildLoops(const std::vector<vec3>& v, const std::vector<std::vector<int>>& rings) {
  polyloops p;
  p.vertices = v.data();
  p.normal = Up;
  for (const auto& ring : rings)
    for (size_t i = 0; i < ring.size(); i++) p.edges.push_back({ring[i], ring[(i + 1) % ring.size()], -1});
  // Fanning runs whatever build() returned, so a test can also check that a failed build yields no
  // triangles.
  Built b;
  b.result = p.build();
  p.fanTriangulate();
  std::vector<int> cur;
  // Each loop in the flat list ends with -1. Indices after the last -1 would be dropped, since cur
  // is stored only at a terminator.
  for (int x : p.loops) {
    if (x == -1) {
      b.loops.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(x);
    }
  }
  b.triangles.assign(p.triangles.begin(), p.triangles.end());
  return b;
}

// Negative for a clockwise triangle: (0,0), (0,1), (1,0) gives 0.5 * (0 * 0 - 1 * 1) = -0.5. The
// differences are taken in double to keep float rounding out of the sums.
double signedArea(const vec3& a, const vec3& b, const vec3& c) {
  return 0.5 * (((double)b.x - a.x) * ((double)c.y - a.y) - ((double)b.y - a.y) * ((double)c.x - a.x));
}

// Shoelace sum with the same sign rule, so a hole subtracts itself: the 4 x 4 square gives -16,
// its 2 x 2 hole +4, and the expected cover is -12.
double ringArea(const std::vector<vec3>& v, const std::vector<int>& ring) {
  double s = 0;
  for (size_t i = 0; i < ring.size(); i++) {
    const vec3 &a = v[ring[i]], &b = v[ring[(i + 1) % ring.size()]];
    s += 0.5 * ((double)a.x * b.y - (double)b.x * a.y);
  }
  return s;
}

// Triangles all wound clockwise about +z, covering exactly the rings' area, none holding
// another vertex strictly inside. A loop through one vertex twice fans into flat triangles there.
void expectCover(const std::vector<vec3>& v, const std::vector<std::vector<int>>& rings, const Built& b,
                 bool flatAllowed = false) {
  double expected = 0;
  for (const auto& r : rings) expected += ringArea(v, r);
  double sum = 0;
  ASSERT_EQ(b.triangles.size() % 3, 0u);
  for (size_t t = 0; t < b.triangles.size(); t += 3) {
    const vec3 &A = v[b.triangles[t]], &B = v[b.triangles[t + 1]], &C = v[b.triangles[t + 2]];
    // With no triangle allowed a positive area, a wrongly wound one cannot cancel an overlap in
    // the sum below.
    double a = signedArea(A, B, C);
    if (flatAllowed)
      EXPECT_LE(a, 0) << "triangle " << t / 3;
    else
      EXPECT_LT(a, 0) << "triangle " << t / 3;
    sum += a;
    for (size_t k = 0; k < v.size(); k++) {
      // Corners are skipped by index. Another vertex at the same position, or one on an edge, has
      // a zero area with some side and does not count as inside.
      if ((int)k == b.triangles[t] || (int)k == b.triangles[t + 1] || (int)k == b.triangles[t + 2]) continue;
      bool inside = signedArea(A, B, v[k]) < -1e-9 && signedArea(B, C, v[k]) < -1e-9 &&
                    signedArea(C, A, v[k]) < -1e-9;
      EXPECT_FALSE(inside) << "vertex " << k << " in triangle " << t / 3;
    }
  }
  // The tolerance grows with the area: for -12 it is 1e-5 * 13.
  EXPECT_NEAR(sum, expected, 1e-5 * (1 + std::fabs(expected)));
}

TEST(PlanarPoly, TableOfLoops) {
  struct Case {
    const char* name;
    std::vector<vec3> v;
    std::vector<std::vector<int>> rings;
    // -1 leaves the number of loops unchecked, where only the cover matters.
    int loops;
    std::vector<int> triangles;  // exact fan when given
  } cases[] = {
      {"triangle", {vec3(0, 0, 0), vec3(0, 1, 0), vec3(1, 0, 0)}, {{0, 1, 2}}, 1, {0, 1, 2}},
      {"convex quad", {vec3(0, 0, 0), vec3(0, 1, 0), vec3(1, 1, 0), vec3(1, 0, 0)}, {{0, 1, 2, 3}}, 1,
       {0, 1, 2, 0, 2, 3}},
      {"L hexagon",
       {vec3(0, 0, 0), vec3(0, 2, 0), vec3(1, 2, 0), vec3(1, 1, 0), vec3(2, 1, 0), vec3(2, 0, 0)},
       {{0, 1, 2, 3, 4, 5}}, 2, {}},
      {"square with a hole",
       {vec3(0, 0, 0), vec3(0, 4, 0), vec3(4, 4, 0), vec3(4, 0, 0), vec3(1, 1, 0), vec3(3, 1, 0),
        vec3(3, 3, 0), vec3(1, 3, 0)},
       {{0, 1, 2, 3}, {4, 5, 6, 7}}, -1, {}},
      {"comb",
       {vec3(0, 0, 0), vec3(0, 3, 0), vec3(1, 3, 0), vec3(1, 1, 0), vec3(2, 1, 0), vec3(2, 3, 0),
        vec3(3, 3, 0), vec3(3, 1, 0), vec3(4, 1, 0), vec3(4, 3, 0), vec3(5, 3, 0), vec3(5, 0, 0)},
       {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b = buildLoops(c.v, c.rings);
    ASSERT_EQ(b.result, 0);
    if (c.loops >= 0) EXPECT_EQ((int)b.loops.size(), c.loops);
    if (!c.triangles.empty()) EXPECT_EQ(b.triangles, c.triangles);
    expectCover(c.v, c.rings, b);
  }
}

TEST(PlanarPoly, LHexagonSplitsOnceFromItsReflexCorner) {
  std::vector<vec3> v = {vec3(0, 0, 0), vec3(0, 2, 0), vec3(1, 2, 0), vec3(1, 1, 0), vec3(2, 1, 0), vec3(2, 0, 0)};
  Built b = buildLoops(v, {{0, 1, 2, 3, 4, 5}});
  ASSERT_EQ(b.loops.size(), 2u);
  // The diagonal cuts the six corners into two quads, and each quad fans into two triangles.
  EXPECT_EQ(b.triangles.size(), 4u * 3);
  // Edge 2 -> 3 ends at the reflex corner 3; straight ahead of it lies vertex 0.
  auto hasDiagonal = [&](const std::vector<int>& loop) {
    // The two loops run along the shared diagonal in opposite directions, so either direction
    // counts.
    for (size_t i = 0; i < loop.size(); i++) {
      int a = loop[i], c = loop[(i + 1) % loop.size()];
      if ((a == 3 && c == 0) || (a == 0 && c == 3)) return true;
    }
    return false;
  };
  EXPECT_TRUE(hasDiagonal(b.loops[0]));
  EXPECT_TRUE(hasDiagonal(b.loops[1]));
}

TEST(PlanarPoly, TwoSuccessorsLinkByTheLargerTurn) {
  // Two clockwise triangles meeting at vertex 0.
  std::vector<vec3> v = {vec3(0, 0, 0), vec3(-1, -1, 0), vec3(-1, 1, 0), vec3(1, 1, 0), vec3(1, -1, 0)};
  polyloops p;
  p.vertices = v.data();
  p.normal = Up;
  for (auto e : std::vector<std::pair<int, int>>{{0, 1}, {1, 2}, {2, 0}, {0, 3}, {3, 4}, {4, 0}})
    p.edges.push_back({e.first, e.second, -1});
  // Linking is run alone here because next, which starts at -1, is what the test inspects.
  ASSERT_EQ(p.linkEdges(), 0);
  // 2 -> 0 runs down-right: turning left onto 0 -> 3 beats turning right onto 0 -> 1.
  EXPECT_EQ(p.edges[2].next, 3);
  // Likewise 4 -> 0 runs up-left, and 0 -> 1 is its left turn. The six edges therefore form one
  // loop that passes vertex 0 twice, which is why flat triangles are allowed below.
  EXPECT_EQ(p.edges[5].next, 0);
  Built b = buildLoops(v, {{0, 1, 2}, {0, 3, 4}});
  ASSERT_EQ(b.result, 0);
  expectCover(v, {{0, 1, 2}, {0, 3, 4}}, b, true);
}

TEST(PlanarPoly, RandomClockwiseStarPolygonsAreCovered) {
  TestRandom r(21);
  for (int trial = 0; trial < 60; trial++) {
    int n = 4 + (int)(r.next() * 12);
    std::vector<vec3> v;
    std::vector<int> ring;
    for (int k = 0; k < n; k++) {
      // Each vertex stays within 0.2 to 0.8 of its own slot, so angles strictly decrease and
      // neighbours are at most 1.6 slots apart. Even with n = 4 that is 0.4 of a turn, less than
      // half, so the ring goes round the origin without crossing itself.
      double a = -2 * 3.14159265358979 * (k + 0.2 + 0.6 * r.next()) / n;  // clockwise
      // Radii from 0.5 to 2.5 are what produce reflex corners.
      double rad = 0.5 + 2.0 * r.next();
      v.push_back(vec3((float)(rad * std::cos(a)), (float)(rad * std::sin(a)), 0));
      ring.push_back(k);
    }
    SCOPED_TRACE(trial);
    Built b = buildLoops(v, {ring});
    ASSERT_EQ(b.result, 0);
    expectCover(v, {ring}, b);
  }
}

TEST(PlanarPoly, BrokenEdgeSetsFailWithoutTriangles) {
  std::vector<vec3> v = {vec3(0, 0, 0), vec3(0, 1, 0), vec3(1, 1, 0), vec3(1, 0, 0)};
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> edges;
  } cases[] = {
      {"dangling end", {{0, 1}, {1, 2}}},
      {"degenerate edge", {{0, 1}, {1, 1}, {1, 0}}},
      {"two edges into one", {{0, 1}, {2, 1}, {1, 0}}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    polyloops p;
    p.vertices = v.data();
    p.normal = Up;
    for (auto e : c.edges) p.edges.push_back({e.first, e.second, -1});
    // Loops left from an earlier use must not be fanned after a failure.
    for (int x : {0, 1, 2, -1}) p.loops.push_back(x);
    // No edges is a success with nothing to build, yet the leftover loop must still go, or it
    // would fan into the triangle 0, 1, 2.
    if (c.edges.empty()) {
      EXPECT_EQ(p.build(), 0);
    } else {
      EXPECT_EQ(p.build(), -1);
    }
    p.fanTriangulate();
    EXPECT_EQ(p.triangles.size(), 0);
  }
}

TEST(PlanarPoly, DegenerateRoadRingsTerminate) {
  // Seven dots of a road cross-section with zero width (all on one line) or all in one place.
  std::vector<std::vector<vec3>> rings = {
      {vec3(0, 0, 0), vec3(0, 0, 0), vec3(0, 0, 0), vec3(0, 0, 0), vec3(0, 0, 0), vec3(0, 0, 0), vec3(0, 0, 0)},
      {vec3(0, 0, 0), vec3(1, 0, 0), vec3(2, 0, 0), vec3(3, 0, 0), vec3(2, 0, 0), vec3(1, 0, 0), vec3(0, 0, 0)},
      {vec3(0, 0, 0), vec3(0, 1, 0), vec3(0, 1, 0), vec3(1, 1, 0), vec3(1, 1, 0), vec3(1, 0, 0), vec3(0, 0, 0)},
  };
  for (const auto& v : rings) {
    // Coinciding dots keep different indices, so these edges have zero length without being an
    // index joined to itself.
    Built b = buildLoops(v, {{0, 1, 2, 3, 4, 5, 6}});
    // Success is not required, only that the build returns and any triangle uses real indices; a
    // -1 here would be a loop terminator taken for a vertex.
    for (int t : b.triangles) {
      EXPECT_GE(t, 0);
      EXPECT_LT(t, 7);
    }
    if (b.result != 0) EXPECT_TRUE(b.triangles.empty());
  }
}

}  // namespace
