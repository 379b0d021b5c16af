// BSP trees of concave meshes: the search against convex meshes, the contacts made through it,
// the split choice, the descent boundaries, the piece-pool bound and the verification.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/bsp.h"
#include "geometry/meshdraw.h"
#include "meshfixtures.h"

namespace {

pmesh boxAt(const vec3& half, const vec3& c, const mat3& rotation = mat3()) {
  frame f;
  f.rotation = rotation;
  f.position = c;
  pmesh m;
  m.makeBox(half.x, half.y, half.z, f);
  m.setTransform(frame());
  return m;
}

// The L-prism (the unit squares [0,2]x[0,1] and [0,1]x[0,2], z in [-0.5, 0.5]) with its tree.
void preparedL(pmesh& m) {
  makeLPrism(m);
  m.finalize();
  m.setTransform(frame());
  m.buildFaceHash();
  m.buildBsp();
}

double searchVolume(pmesh& concave, pmesh& convex) {
  convex.ownFaceLength = convex.faces.size();
  pmesh* result = searchBsp(concave, convex);
  if (result->wverts.empty()) return 0;
  result->ownFaceLength = 0;
  return volumeOfWorld(*result);
}

// Volume of `b` inside the axis box [lo, hi] by capped plane cuts.
double volumeInBox(const pmesh& b, const vec3& lo, const vec3& hi) {
  pmesh cutter = boxAt((hi - lo) * 0.5f, (lo + hi) * 0.5f);
  pmesh piece;
  piece.clipByConvex(b, cutter, 0, true);
  if (piece.wverts.empty()) return 0;
  piece.ownFaceLength = 0;
  return volumeOfWorld(piece);
}

TEST(Bsp, LPrismSearchKeepsSolidPartsOnly) {
  pmesh L;
  preparedL(L);
  ASSERT_TRUE(L.concave);
  ASSERT_FALSE(L.bspNodes.empty());
  EXPECT_NE(bspSearch, nullptr);

  // Wholly inside one arm: no plane crosses its sphere, so it comes back as it was.
  pmesh inside = boxAt(vec3(0.2f, 0.2f, 0.2f), vec3(0.5f, 0.5f, 0));
  inside.ownFaceLength = inside.faces.size();
  pmesh* result = searchBsp(L, inside);
  ASSERT_EQ(result->wverts.size(), inside.wverts.size());
  for (int i = 0; i < inside.wverts.size(); i++) EXPECT_EQ(result->wverts[i], inside.wverts[i]);
  result->ownFaceLength = 0;
  EXPECT_NEAR(volumeOfWorld(*result), 0.064, 1e-6);

  // In the notch: nothing.
  pmesh notch = boxAt(vec3(0.2f, 0.2f, 0.2f), vec3(1.5f, 1.5f, 0));
  EXPECT_EQ(searchVolume(L, notch), 0);

  // Over the inner corner: the three quarters of its square that lie in the L.
  pmesh corner = boxAt(vec3(0.4f, 0.4f, 0.3f), vec3(1, 1, 0));
  EXPECT_NEAR(searchVolume(L, corner), 0.48 * 0.6, 2e-4);
}

TEST(Bsp, RotatedBoxesMatchTheUnionOfTheArms) {
  pmesh L;
  preparedL(L);
  const vec3 lo1(0, 0, -0.5f), hi1(2, 1, 0.5f), lo2(0, 0, -0.5f), hi2(1, 2, 0.5f);
  const vec3 lo12(0, 0, -0.5f), hi12(1, 1, 0.5f);
  TestRandom r(3);
  for (int i = 0; i < 30; i++) {
    mat3 rot;
    rot.rotateRowsBy(vec3(r.range(-2, 2), r.range(-2, 2), r.range(-2, 2)));
    vec3 c(r.range(0.3f, 1.7f), r.range(0.3f, 1.7f), r.range(-0.4f, 0.4f));
    pmesh b = boxAt(vec3(r.range(0.1f, 0.5f), r.range(0.1f, 0.5f), r.range(0.1f, 0.5f)), c, rot);
    double expected = volumeInBox(b, lo1, hi1) + volumeInBox(b, lo2, hi2) - volumeInBox(b, lo12, hi12);
    EXPECT_NEAR(searchVolume(L, b), expected, 1e-3 + 1e-3 * expected) << i;
  }
}

TEST(Bsp, ConcaveContactsOnlyWhereTheyTouch) {
  pmesh L;
  preparedL(L);
  FakeScene s;
  CollideBody road = {s.object(0), 0, 1, 0, L.radius, 0};

  pmesh notch = boxAt(vec3(0.2f, 0.2f, 0.2f), vec3(1.5f, 1.5f, 0));
  CollideBody box = {s.object(1), 1, 1, 1, notch.radius, 0};
  ContactCacheRecord* cursor = nullptr;
  L.collide(notch, &s.sink, road, box, &cursor);
  EXPECT_EQ(s.contactCount(), 0);

  // Sunk 0.2 into the top of the lower arm, clear of the inner wall.
  pmesh resting = boxAt(vec3(0.2f, 0.2f, 0.2f), vec3(1.5f, 1.0f, 0));
  cursor = nullptr;
  EXPECT_EQ(L.collide(resting, &s.sink, road, box, &cursor), 0);
  ASSERT_GT(s.contactCount(), 0);
  for (int i = 0; i < s.contactCount(); i++) {
    const Contact& c = s.contacts[i];
    EXPECT_EQ(c.objA, road.object);
    EXPECT_EQ(c.objB, box.object);
    EXPECT_NEAR(c.normal.x, 0, 1e-4);
    EXPECT_NEAR(c.normal.y, -1, 1e-4);  // from the box towards the road
    EXPECT_NEAR(c.normal.z, 0, 1e-4);
    EXPECT_LE(c.point.y, 1.0f + 1e-4f);
    EXPECT_TRUE(resting.containsPointMargin(c.point, 1e-4f));
  }
  // Top-height mode: the highest point of the overlap.
  pmesh again = boxAt(vec3(0.2f, 0.2f, 0.2f), vec3(1.5f, 1.0f, 0));
  EXPECT_EQ(L.collide(again, nullptr, road, box, nullptr), 0);
  EXPECT_NEAR(L.topHeight, 1.0f, 1e-4);
  EXPECT_NE(L.collide(notch, nullptr, road, box, nullptr), 0);
}

TEST(Bsp, LargeMeshesSplitFirstOnTheLongestAxis) {
  std::vector<vec3> ring;
  for (int k = 0; k < 8; k++) {
    double a = k * 3.14159265358979 / 4;
    ring.push_back(vec3((float)std::cos(a), (float)std::sin(a), 0));
  }
  std::vector<int> cap;
  for (int k = 0; k < 8; k++) cap.push_back(k);
  struct Case {
    vec3 scale;
    vec3 axis;
    float lo, hi;  // extent along the axis
  } cases[] = {
      {vec3(1, 1, 10), vec3(0, 0, 1), -10, 10},
      {vec3(10, 10, 1), vec3(1, 0, 0), -10, 10},   // y only when strictly longest
      {vec3(2, 9, 1), vec3(0, 1, 0), -9, 9},
      {vec3(5, 1, 1), vec3(1, 0, 0), -5, 5},
  };
  for (const Case& c : cases) {
    pmesh m;
    makePrism(m, ring, {cap}, 1);
    m.scale(c.scale);
    m.setTransform(frame());
    m.buildFaceHash();
    m.buildBsp();
    ASSERT_FALSE(m.bspNodes.empty());
    m.computeWorldBox();
    float along = (float)c.axis.dot(m.worldMin), alongMax = (float)c.axis.dot(m.worldMax);
    EXPECT_NEAR(alongMax - along, c.hi - c.lo, 1e-4);
    EXPECT_EQ(m.bspNodes[0].plane.normal, c.axis);
    EXPECT_EQ(m.bspNodes[0].faceOffset, -1);
    EXPECT_NEAR(m.bspNodes[0].plane.d, along * 0.493f + alongMax * 0.507f, 1e-5);
    // The tree of the convex prism still holds all of it.
    pmesh probe = boxAt(vec3(0.3f, 0.3f, 0.3f), vec3(0.1f, 0.2f, 0.3f));
    EXPECT_NEAR(searchVolume(m, probe), 0.216, 1e-4);
  }
}

TEST(Bsp, DescentBoundariesAndBadCells) {
  pmesh owner;
  owner.makeBox(1, 1, 1, frame());
  owner.setTransform(frame());
  bspnode node;
  node.plane = plane(vec3(0, 1, 0), 0);
  node.faceOffset = -1;
  node.inside = -1;
  node.outside = -1;
  pmesh x = boxAt(vec3(1, 1, 1), vec3());
  x.ownFaceLength = x.faces.size();

  struct Case {
    float centreY;
    int inside;
    double volume;
  } cases[] = {
      {1.0f, -1, 0},          // sphere touches the plane from the front: empty behind part
      {0.999f, -1, 4},        // crosses it: the lower half
      {-1.5f, -1, 8},         // wholly behind: the mesh itself
      {0.0f, -2, 0},          // a bad cell adds nothing
  };
  for (const Case& c : cases) {
    node.inside = c.inside;
    bspquery& q = threadBspQuery();
    q.result.wverts.resize(0);
    q.result.faces.resize(0);
    q.centre = vec3(0, c.centreY, 0);
    q.radius = 1.0f;
    q.nodes = &node;
    q.verify = 0;
    owner.bspDescend(q, 0, x, 0);
    q.result.ownFaceLength = 0;
    double v = q.result.wverts.empty() ? 0 : volumeOfWorld(q.result);
    EXPECT_NEAR(v, c.volume, 1e-4) << c.centreY;
  }
}

TEST(Bsp, PiecePoolBoundKeepsTheTreeInRange) {
  pmesh m;
  m.makeSphere(4);
  m.finalize();
  ASSERT_GT(m.faceCount(), 2048 - 1);
  m.setTransform(frame());
  m.buildFaceHash();
  m.buildBsp();
  int n = m.bspNodes.size();
  ASSERT_GT(n, 0);
  EXPECT_LE(n, 4096);
  for (const bspnode& b : m.bspNodes) {
    EXPECT_TRUE(b.inside == -1 || (b.inside > 0 && b.inside < n));
    EXPECT_TRUE(b.outside == -1 || (b.outside > 0 && b.outside < n));
  }
  pmesh probe = boxAt(vec3(0.2f, 0.2f, 0.2f), vec3(0.1f, -0.1f, 0));
  EXPECT_NEAR(searchVolume(m, probe), 0.064, 1e-5);
}

// Probe answers for the verification tests: the probe touches the L-prism's surface when p
// lies within 0.01 of it.
bool inL(const vec3& p, float e) {
  bool z = p.z > -0.5f - e && p.z < 0.5f + e;
  bool arm1 = p.x > -e && p.x < 2 + e && p.y > -e && p.y < 1 + e;
  bool arm2 = p.x > -e && p.x < 1 + e && p.y > -e && p.y < 2 + e;
  return z && (arm1 || arm2);
}
bool touchesL(pmesh&, const vec3& p) { return inL(p, 0.01f) && !inL(p, -0.01f); }

std::vector<uint32_t> drawnColours;

// Pushes x through L's tree, starting at `nodes`, checking the solid cells' pieces as verifyBsp
// does; run on its own, the descent tests every vertex afresh.
void descendVerifying(pmesh& L, pmesh& x, bspnode* nodes) {
  bspquery& q = threadBspQuery();
  q.result.wverts.resize(0);
  q.result.faces.resize(0);
  q.mesh = &L;
  q.centre = x.worldCentre;
  q.radius = x.radius;
  q.nodes = nodes;
  q.verify = 1;
  x.ownFaceLength = x.faces.size();
  L.bspDescend(q, 0, x, 0);
  q.verify = 0;
}

TEST(Bsp, VerificationMarksWrongSolidCells) {
  meshdrawsink sink = {};
  sink.debugLine = [](const vec3&, const vec3&, uint32_t c) { drawnColours.push_back(c); };
  sink.debugTriangle = [](const vec3&, const vec3&, const vec3&, uint32_t c) { drawnColours.push_back(c); };
  setMeshDrawSink(sink);

  // A right tree stays as built when a probe checks it.
  bspProbe = touchesL;
  pmesh L;
  preparedL(L);
  for (const bspnode& b : L.bspNodes) EXPECT_NE(b.inside, -2);

  // A tree that calls all of x > 1 solid is wrong in the notch: the corners of a box reaching
  // into it lie off the surface with no face above them.
  struct Case {
    vec3 lo, hi;
    int inside;
  } cases[] = {
      {vec3(1.2f, 0.2f, -0.3f), vec3(1.8f, 0.8f, 0.3f), -1},  // within the lower arm
      {vec3(1.2f, 0.2f, -0.3f), vec3(1.8f, 1.8f, 0.3f), -2},  // reaches into the notch
  };
  for (const Case& c : cases) {
    drawnColours.clear();
    bspnode node;
    node.plane = plane(vec3(-1, 0, 0), -1);
    node.faceOffset = -1;
    node.inside = -1;
    node.outside = -1;
    pmesh x = boxAt((c.hi - c.lo) * 0.5f, (c.lo + c.hi) * 0.5f);
    descendVerifying(L, x, &node);
    EXPECT_EQ(node.inside, c.inside);
    EXPECT_TRUE(threadBspQuery().result.wverts.empty());
    bool red = false, green = false;
    for (uint32_t col : drawnColours) {
      red |= col == BspBadVertexColour;
      green |= col == BspBadCellColour;
    }
    EXPECT_EQ(red, c.inside == -2);
    EXPECT_EQ(green, c.inside == -2);
  }
  bspProbe = nullptr;
  setMeshDrawSink(meshdrawsink{});
}

// A probe that finds every vertex off the surface: only an upward cast then keeps a vertex in.
bool neverTouches(pmesh&, const vec3&) { return false; }

// L's marks after clearing the bad ones and verifying again with the installed probe; with
// `alone` by a descent of verifyBsp's box (1.2 times the radius, round the centre) on its own.
std::vector<int> verifiedMarks(pmesh& L, bool alone) {
  for (bspnode& b : L.bspNodes)
    if (b.inside == -2) b.inside = -1;
  if (alone) {
    float h = L.radius * 1.2f;
    pmesh box = boxAt(vec3(h, h, h), L.worldCentre);
    descendVerifying(L, box, L.bspNodes.data());
  } else {
    verifyBsp(L);
  }
  std::vector<int> marks;
  for (const bspnode& b : L.bspNodes) marks.push_back(b.inside);
  return marks;
}

// Corners shared by neighbouring cells are judged once per verification: the marks are those of
// testing every vertex, and nothing carries over to the next verification.
TEST(Bsp, EachVerificationJudgesItsOwnVertices) {
  pmesh L;
  preparedL(L);
  bspProbe = neverTouches;
  std::vector<int> off = verifiedMarks(L, false);
  EXPECT_NE(std::count(off.begin(), off.end(), -2), 0);
  EXPECT_EQ(off, verifiedMarks(L, true));
  bspProbe = touchesL;
  std::vector<int> right = verifiedMarks(L, false);
  EXPECT_EQ(std::count(right.begin(), right.end(), -2), 0);
  EXPECT_EQ(right, verifiedMarks(L, true));
  bspProbe = neverTouches;
  EXPECT_EQ(off, verifiedMarks(L, false));
  bspProbe = nullptr;
}

}  // namespace
