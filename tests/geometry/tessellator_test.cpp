#include "geometry/tessellator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "meshfixtures.h"

namespace {

// A loop in the z = 0 plane, counter-clockwise seen from +z. With N = -z the region lies on the
// positive side of each edge plane, as for the cap of a cut by a plane with normal +z.
void loopFront(Tessellator& t, const std::vector<vec3>& pts) {
  int n = (int)pts.size();
  for (int i = 0; i < n; i++) t.front.push_back({i, (i + 1) % n});
  t.vertices = pts.data();
  t.normal = vec3(0, 0, -1);
}

double cross2(const vec3& a, const vec3& b, const vec3& c) {
  return ((double)b.x - a.x) * ((double)c.y - a.y) - ((double)b.y - a.y) * ((double)c.x - a.x);
}

bool strictlyInside(const vec3& a, const vec3& b, const vec3& c, const vec3& p) {
  const double eps = 1e-9;
  return cross2(a, b, p) > eps && cross2(b, c, p) > eps && cross2(c, a, p) > eps;
}

bool properlyCross(const vec3& p, const vec3& q, const vec3& r, const vec3& s) {
  const double eps = 1e-9;
  double d1 = cross2(p, q, r), d2 = cross2(p, q, s), d3 = cross2(r, s, p), d4 = cross2(r, s, q);
  return ((d1 > eps && d2 < -eps) || (d1 < -eps && d2 > eps)) &&
         ((d3 > eps && d4 < -eps) || (d3 < -eps && d4 > eps));
}

TEST(Tessellator, TriangleLoop) {
  std::vector<vec3> pts = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0)};
  Tessellator t;
  loopFront(t, pts);
  ASSERT_TRUE(t.tessellate());
  EXPECT_TRUE(t.front.empty());
  ASSERT_EQ(t.triangles.size(), 3);
  EXPECT_EQ(t.triangles[0], 0);
  EXPECT_EQ(t.triangles[1], 1);
  EXPECT_EQ(t.triangles[2], 2);
}

TEST(Tessellator, ScoresOfKnownShapes) {
  std::vector<vec3> pts = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0.5f, std::sqrt(3.0f) / 2, 0),
                           vec3(1, 1, 0), vec3(0, 1, 0), vec3(2, 0, 0)};
  Tessellator t;
  t.vertices = pts.data();
  t.normal = vec3(0, 0, -1);
  EXPECT_NEAR(t.triangleScore(0, 1, 2), 0.1875, 1e-6);  // equilateral
  EXPECT_NEAR(t.triangleScore(0, 1, 3), 0.5, 1e-6);     // right isosceles
  EXPECT_NEAR(t.triangleScore(0, 1, 5), 3.0, 1e-6);     // collinear sliver
}

// Every edge's best triangle scores the same, so the first edge wins, and of the equal
// candidates c and d the heap yields c first.
TEST(Tessellator, SymmetricSquare) {
  std::vector<vec3> pts = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0), vec3(0, 1, 0)};
  Tessellator t;
  loopFront(t, pts);
  ASSERT_TRUE(t.tessellate());
  ASSERT_EQ(t.triangles.size(), 6);
  const int expected[6] = {0, 1, 2, 2, 3, 0};
  for (int i = 0; i < 6; i++) EXPECT_EQ(t.triangles[i], expected[i]) << i;
  EXPECT_EQ(t.score, t.triangleScore(0, 1, 2) + t.triangleScore(2, 3, 0));
}

TEST(Tessellator, RandomStarPolygons) {
  TestRandom r(5);
  for (int trial = 0; trial < 40; trial++) {
    SCOPED_TRACE(trial);
    int n = 4 + trial % 9;
    std::vector<vec3> pts;
    for (int i = 0; i < n; i++) {
      double a = 2 * M_PI * (i + r.range(0.1f, 0.9f)) / n;
      float rad = r.range(0.3f, 1.0f);
      pts.push_back(vec3((float)(rad * std::cos(a)), (float)(rad * std::sin(a)), 0));
    }
    double area = 0;
    for (int i = 0; i < n; i++) area += cross2(vec3(), pts[i], pts[(i + 1) % n]) / 2;
    Tessellator t;
    loopFront(t, pts);
    ASSERT_TRUE(t.tessellate());
    EXPECT_TRUE(t.front.empty());
    ASSERT_EQ(t.triangles.size(), 3 * (n - 2));
    double sum = 0, score = 0;
    for (int k = 0; k < t.triangles.size(); k += 3) {
      const vec3 &a = pts[t.triangles[k]], &b = pts[t.triangles[k + 1]], &c = pts[t.triangles[k + 2]];
      double twice = cross2(a, b, c);
      EXPECT_GT(twice, 0) << "wound along -N";
      sum += twice / 2;
      score += t.triangleScore(t.triangles[k], t.triangles[k + 1], t.triangles[k + 2]);
      for (int i = 0; i < n; i++) {
        EXPECT_FALSE(strictlyInside(a, b, c, pts[i])) << i;
        const vec3* tri[3] = {&a, &b, &c};
        for (int e = 0; e < 3; e++)
          EXPECT_FALSE(properlyCross(*tri[e], *tri[(e + 1) % 3], pts[i], pts[(i + 1) % n]));
      }
    }
    EXPECT_NEAR(sum, area, 1e-5);
    EXPECT_NEAR(t.score, score, 1e-12);
  }
}

TEST(Tessellator, SelfCrossingLoopFailsAndEnds) {
  // A bow tie: the edges (0,1) and (2,3) cross.
  std::vector<vec3> pts = {vec3(0, 0, 0), vec3(1, 1, 0), vec3(1, 0, 0), vec3(0, 1, 0)};
  Tessellator t;
  loopFront(t, pts);
  EXPECT_FALSE(t.tessellate());
  // A loop wound the wrong way round has no triangle on its region's side.
  std::vector<vec3> cw = {vec3(0, 0, 0), vec3(0, 1, 0), vec3(1, 1, 0), vec3(1, 0, 0)};
  Tessellator w;
  loopFront(w, cw);
  EXPECT_FALSE(w.tessellate());
}

}  // namespace
