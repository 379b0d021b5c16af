// Segment casts and point tests against world meshes.
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/cast.h"
#include "meshfixtures.h"

namespace {

SegmentHit freshHit(const vec3& a, const vec3& b) {
  SegmentHit h;
  h.start = a;
  h.end = b;
  h.t = 1.0f;
  h.id1 = h.id2 = -1;
  h.face = -1;
  return h;
}

void makeUnitBox(pmesh& m) {
  m.makeBox(1, 1, 1, frame());
  m.finalize();
  m.setTransform(frame());
}

// Entering fraction of a segment through a convex mesh by slab clipping, in double: the
// nearest face the segment enters from outside, or -1 when it enters none within (0, 1).
int slabEntry(const pmesh& m, const vec3& a, const vec3& b, double& tOut) {
  double enter = -1e300, exit = 1e300;
  int face = -1;
  for (int i = 0; i < m.wplanes.size(); i++) {
    const plane& p = m.wplanes[i];
    double da = p.distance(a), db = p.distance(b);
    double denom = db - da;
    if (denom == 0) {
      if (da > 0) return -1;
      continue;
    }
    double t = da / (da - db);
    if (denom < 0) {
      if (t > enter) enter = t, face = i;
    } else if (t < exit) {
      exit = t;
    }
  }
  if (face < 0 || !(enter < exit) || !(enter > 0 && enter < 1)) return -1;
  tOut = enter;
  return face;
}

TEST(Cast, TableAgainstUnitBox) {
  pmesh box;
  makeUnitBox(box);
  struct Case {
    vec3 a, b;
    float sign;
    int face;   // -1: no hit
    float t;    // unshortened
  } cases[] = {
      {vec3(0, 5, 0), vec3(0, -5, 0), 1, 4, 0.4f},      // top face from above
      {vec3(0, 5, 0), vec3(0, -5, 0), -1, 0, 0.6f},     // bottom face from inside
      {vec3(3, 5, 0), vec3(3, -5, 0), 1, -1, 0},        // beside the box
      {vec3(1, 5, 0.5f), vec3(1, -5, 0.5f), 1, 4, 0.4f}, // grazing the +x side: the edge counts
      {vec3(-5, 1, 0), vec3(5, 1, 0), 1, 1, 0.4f},       // along the top plane: enters -x at its edge
      {vec3(-5, 2, 0), vec3(5, 2, 0), 1, -1, 0},         // parallel above the top
      {vec3(0, 0, 0), vec3(0, -5, 0), 1, -1, 0},         // starts inside: nothing entered
      {vec3(0, 0, 0), vec3(0, -5, 0), -1, 0, 0.2f},      // ... but the bottom is left
      {vec3(0, 5, 0), vec3(0, 5, 0), 1, -1, 0},          // zero length
      {vec3(0, 5, 0), vec3(0, 1.5f, 0), 1, -1, 0},       // stops short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "segment " << c.a.x << "," << c.a.y << "," << c.a.z << " sign "
                                    << c.sign);
    SegmentHit h = freshHit(c.a, c.b);
    box.castSegment(h, 7, 9, c.sign);
    if (c.face < 0) {
      EXPECT_EQ(h.id1, -1);
      EXPECT_EQ(h.t, 1.0f);
      continue;
    }
    EXPECT_EQ(h.face, c.face);
    EXPECT_EQ(h.id1, 7);
    EXPECT_EQ(h.id2, 9);
    EXPECT_FLOAT_EQ(h.t, c.t * 0.9999f);
    EXPECT_EQ(h.normal, box.wplanes[c.face].normal);
  }
}

TEST(Cast, SharedRecordKeepsNearestAndStrictlyNearer) {
  pmesh near, far;
  makeUnitBox(near);
  near.buildFaceHash();
  far.makeBox(1, 1, 1, frame());
  far.finalize();
  frame down;
  down.position = vec3(0, -3, 0);
  far.setTransform(down);
  SegmentHit h = freshHit(vec3(0, 5, 0), vec3(0, -5, 0));
  far.castSegment(h, 2, 0, 1);
  EXPECT_EQ(h.id1, 2);
  EXPECT_FLOAT_EQ(h.t, 0.7f * 0.9999f);
  near.castSegment(h, 1, 0, 1);
  EXPECT_EQ(h.id1, 1);
  EXPECT_FLOAT_EQ(h.t, 0.4f * 0.9999f);
  // Later hits must be nearer than the shortened value: the same face again does not replace.
  near.castSegment(h, 5, 0, 1);
  far.castSegment(h, 2, 0, 1);
  EXPECT_EQ(h.id1, 1);

  // The hashed cast stores the raw fraction; a record holding exactly that value is kept.
  SegmentHit raw = freshHit(h.start, h.end);
  near.castSegmentHashed(raw, 0, 0, 1);
  ASSERT_EQ(raw.id1, 0);
  SegmentHit equal = raw;
  near.castSegment(equal, 6, 0, 1);
  EXPECT_EQ(equal.id1, 0);
  SegmentHit above = raw;
  above.t = std::nextafter(raw.t, 2.0f);
  near.castSegment(above, 6, 0, 1);
  EXPECT_EQ(above.id1, 6);
}

TEST(Cast, RandomSegmentsMatchSlabClippingOnBoxAndSphere) {
  pmesh box, sphere;
  box.makeBox(1.5f, 0.5f, 1, frame());
  box.finalize();
  sphere.makeSphere(2);
  sphere.finalize();
  TestRandom r(11);
  for (pmesh* m : {&box, &sphere}) {
    m->setTransform(randomFrame(r, 2));
    int hits = 0;
    for (int i = 0; i < 400; i++) {
      vec3 a(r.range(-6, 6), r.range(-6, 6), r.range(-6, 6));
      vec3 b = m->worldCentre + vec3(r.range(-1.5f, 1.5f), r.range(-1.5f, 1.5f), r.range(-1.5f, 1.5f)) * 2;
      double tExpected = 0;
      int face = slabEntry(*m, a, b, tExpected);
      SegmentHit h = freshHit(a, b);
      m->castSegment(h, 0, 0, 1);
      if (face < 0) {
        EXPECT_EQ(h.id1, -1) << i;
        continue;
      }
      hits++;
      ASSERT_EQ(h.id1, 0) << i;
      EXPECT_NEAR(h.t / 0.9999, tExpected, 2e-5) << i;
      // A corner or edge hit may name either face; the planes must agree at that point.
      vec3 q = a + (b - a) * (float)tExpected;
      EXPECT_NEAR(m->wplanes[h.face].distance(q), 0, 1e-4) << i;
    }
    EXPECT_GT(hits, 25);
  }
}

TEST(Cast, HashedCastAgreesWithFullCastOnLevelMesh) {
  pmesh ground;
  ground.makeSphere(3);
  ground.scale(vec3(20, 3, 14));
  ground.translate(vec3(5, -2, 3));
  ground.finalize();
  ground.setTransform(frame());
  ground.buildFaceHash();
  TestRandom r(5);
  int hits = 0;
  for (int i = 0; i < 1000; i++) {
    vec3 a(r.range(-25, 35), r.range(-8, 8), r.range(-20, 25));
    vec3 b(r.range(-15, 25), r.range(-5, 1), r.range(-11, 17));
    float sign = (i & 1) ? 1.0f : -1.0f;
    SegmentHit full = freshHit(a, b), hashed = freshHit(a, b);
    full.face = 12345;
    hashed.face = 12345;
    ground.castSegment(full, 3, 4, sign);
    ground.castSegmentHashed(hashed, 3, 4, sign);
    EXPECT_EQ(hashed.face, 12345) << i;
    ASSERT_EQ(hashed.id1, full.id1) << i;
    EXPECT_EQ(hashed.id2, full.id2) << i;
    if (full.id1 < 0) continue;
    hits++;
    EXPECT_EQ(hashed.normal, full.normal) << i;
    EXPECT_NEAR(hashed.t, full.t / 0.9999f, 2e-6) << i;
  }
  EXPECT_GT(hits, 100);
}

TEST(Cast, HashedCastOfHugeSegmentStillFindsTheHit) {
  pmesh ground;
  ground.makeBox(2000, 1, 2000, frame());
  ground.finalize();
  ground.setTransform(frame());
  ground.buildFaceHash();
  // The segment's box spans far more cells than one query may visit.
  SegmentHit h = freshHit(vec3(-1900, 50, -1900), vec3(1900, -50, 1900));
  ground.castSegmentHashed(h, 1, 2, 1);
  EXPECT_EQ(h.id1, 1);
  EXPECT_EQ(h.normal, vec3(0, 1, 0));
  EXPECT_NEAR(h.t, 0.49f, 1e-5);
}

TEST(PointTest, TableOnUnitBox) {
  pmesh box;
  makeUnitBox(box);
  const float nan = std::nanf("");
  struct Case {
    vec3 p;
    float margin;
    bool inside, insideMargin;
  } cases[] = {
      {vec3(0, 0, 0), 0, true, true},
      {vec3(1, 0, 0), 0, true, true},            // on the surface
      {vec3(1.01f, 0, 0), 0.02f, false, true},   // outside, within the margin
      {vec3(0, -1.05f, 0), 0.02f, false, false},
      {vec3(0.5f, 0.5f, -0.99f), -0.02f, true, false},  // a negative margin shrinks the box
      {vec3(nan, 0, 0), 0, true, true},          // NaN distances count as inside
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y << "," << c.p.z);
    EXPECT_EQ(box.containsPoint(c.p), c.inside);
    EXPECT_EQ(box.containsPointMargin(c.p, c.margin), c.insideMargin);
    vec3 n(9, 9, 9);
    EXPECT_EQ(box.containsPointNormal(c.p, c.margin, &n), c.insideMargin);
  }
  vec3 n;
  ASSERT_TRUE(box.containsPointNormal(vec3(0, 0, 0), 0, &n));
  EXPECT_EQ(n, vec3(0, 0, -1));  // the last face's normal
  EXPECT_TRUE(box.containsPointNormal(vec3(0, 0, 0), 0, nullptr));
  // A NaN passes every plane without writing.
  vec3 untouched(9, 9, 9);
  EXPECT_TRUE(box.containsPointNormal(vec3(nan, nan, nan), 0, &untouched));
  EXPECT_EQ(untouched, vec3(9, 9, 9));

  pmesh concave;
  makeLPrism(concave);
  concave.finalize();
  concave.setTransform(frame());
  ASSERT_TRUE(concave.concave);
  EXPECT_FALSE(concave.containsPoint(vec3(0.5f, 0.5f, 0)));
  EXPECT_FALSE(concave.containsPointNormal(vec3(0.5f, 0.5f, 0), 1, nullptr));
  pmesh empty;
  EXPECT_TRUE(empty.containsPoint(vec3(100, 0, 0)));
  EXPECT_TRUE(empty.containsPointMargin(vec3(100, 0, 0), 0));
}

}  // namespace
