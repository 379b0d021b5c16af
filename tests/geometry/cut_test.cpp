#include <gtest/gtest.h>

#include <cmath>

#include "meshfixtures.h"

namespace {

pmesh worldBox(float h = 1) {
  pmesh m;
  m.makeBox(h, h, h, frame());
  m.setTransform(frame());
  return m;
}

struct FaceList {
  std::vector<std::vector<int>> faces;
};

FaceList facesOf(const pmesh& m) {
  FaceList out;
  for (int at = 0; at < m.faces.size();) {
    int n = std::abs(m.faces[at]);
    std::vector<int> f;
    for (int i = 1; i <= n; i++) f.push_back(m.faces[at + i]);
    out.faces.push_back(f);
    at += n + 1;
  }
  return out;
}

vec3 faceNormal(const pmesh& m, const std::vector<int>& f) {
  vec3 n;
  for (size_t i = 2; i < f.size(); i++)
    n += (m.wverts[f[i - 1]] - m.wverts[f[0]]).cross(m.wverts[f[i]] - m.wverts[f[0]]);
  return n;
}

TEST(Cut, BoxByPlaneThroughTheMiddle) {
  pmesh box = worldBox();
  pmesh t;
  float largest = t.cutByPlane(box, plane(vec3(1, 0, 0), 0), false);
  EXPECT_EQ(largest, 1.0f);
  EXPECT_EQ(t.cutMinDistance, 1.0f);
  ASSERT_EQ(t.wverts.size(), 8);
  // The kept corners first, in source order (1, 3, 5, 7 have x = -1), then the crossings.
  EXPECT_EQ(t.wverts[0], box.wverts[1]);
  EXPECT_EQ(t.wverts[1], box.wverts[3]);
  EXPECT_EQ(t.wverts[2], box.wverts[5]);
  EXPECT_EQ(t.wverts[3], box.wverts[7]);
  for (int i = 4; i < 8; i++) EXPECT_EQ(t.wverts[i].x, 0.0f);
  FaceList f = facesOf(t);
  ASSERT_EQ(f.faces.size(), 6u);
  for (const auto& face : f.faces) EXPECT_EQ(face.size(), 4u);
  // The five clipped faces are own faces; the cap after them faces +x.
  EXPECT_EQ(t.ownFaceLength, 25);
  vec3 cap = faceNormal(t, f.faces[5]);
  EXPECT_GT(cap.x, 0);
  EXPECT_EQ(cap.y, 0);
  EXPECT_EQ(cap.z, 0);
  EXPECT_NEAR(volumeOfWorld(t), 4.0, 1e-5);
  EXPECT_TRUE(closesAsSolid(t));
}

TEST(Cut, DegenerateAndOneSidedPlanes) {
  pmesh box = worldBox();
  pmesh t;
  // Vertices on the plane are removed; the crossing to them is a new vertex at the same place.
  EXPECT_EQ(t.cutByPlane(box, plane(vec3(1, 0, 0), 1), false), 0.0f);
  EXPECT_EQ(t.cutMinDistance, 0.0f);
  ASSERT_EQ(t.wverts.size(), 8);
  for (int i = 4; i < 8; i++) EXPECT_EQ(t.wverts[i].x, 1.0f);
  EXPECT_NEAR(volumeOfWorld(t), 8.0, 1e-5);

  // Every vertex behind: a copy.
  EXPECT_EQ(t.cutByPlane(box, plane(vec3(0, 1, 0), 5), false), 0.0f);
  EXPECT_EQ(t.cutMinDistance, 1e35f);
  EXPECT_EQ(t.wverts.size(), 8);
  EXPECT_EQ(t.faces.size(), box.faces.size());
  EXPECT_NEAR(volumeOfWorld(t), 8.0, 1e-5);

  // Every vertex in front: empty, and the nearest removed vertex is reported.
  EXPECT_EQ(t.cutByPlane(box, plane(vec3(0, 1, 0), -3), false), 0.0f);
  EXPECT_TRUE(t.wverts.empty());
  EXPECT_TRUE(t.faces.empty());
  EXPECT_EQ(t.cutMinDistance, 2.0f);

  // NaN distances count as removed.
  pmesh nanBox = box;
  nanBox.wverts[0].x = std::nanf("");
  t.cutByPlane(nanBox, plane(vec3(0, 1, 0), 5), false);
  ASSERT_EQ(t.wverts.size(), 7 + 3);
  for (int i = 0; i < 7; i++) EXPECT_EQ(t.wverts[i], box.wverts[i + 1]);
}

TEST(Cut, ClipKeepsOneSideOpenWithSourcePlanes) {
  pmesh box = worldBox();
  pmesh t;
  EXPECT_EQ(t.clipByPlane(box, plane(vec3(1, 0, 0), 0), 1), 0.0f);
  FaceList f = facesOf(t);
  ASSERT_EQ(f.faces.size(), 5u);
  ASSERT_EQ(t.wplanes.size(), 5);
  const int sourceFaces[5] = {0, 2, 3, 4, 5};  // the -x face (1) is gone
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(t.wplanes[i].normal, box.wplanes[sourceFaces[i]].normal);
    EXPECT_EQ(t.wplanes[i].d, box.wplanes[sourceFaces[i]].d);
  }
  for (const vec3& v : t.wverts) EXPECT_GE(v.x, 0.0f);

  // Side 0 keeps what is strictly behind; both sides share the crossing points.
  pmesh back;
  back.clipByPlane(box, plane(vec3(1, 0, 0), 0), 0);
  EXPECT_EQ(facesOf(back).faces.size(), 5u);
  for (const vec3& v : back.wverts) EXPECT_LE(v.x, 0.0f);
}

TEST(Cut, ClipByConvex) {
  pmesh box = worldBox();
  pmesh none, t;
  t.clipByConvex(box, none, 0, true);
  EXPECT_EQ(t.wverts.size(), 8);
  EXPECT_EQ(t.faces.size(), box.faces.size());

  // Inside a larger box: unchanged.
  pmesh big;
  big.makeBox(2, 2, 2, frame());
  big.setTransform(frame());
  t.clipByConvex(box, big, 0, true);
  EXPECT_NEAR(volumeOfWorld(t), 8.0, 1e-5);

  // Against a box shifted by 1.5 along x, pushed out by an offset of 0.25: 0.75 of overlap.
  frame f;
  f.position = vec3(1.5f, 0, 0);
  pmesh shifted;
  shifted.makeBox(1, 1, 1, f);
  shifted.setTransform(frame());
  t.clipByConvex(box, shifted, 0.25f, true);
  EXPECT_NEAR(volumeOfWorld(t), 0.75 * 4, 1e-5);
  EXPECT_TRUE(closesAsSolid(t));
  pmesh open;
  open.clipByConvex(box, shifted, 0.25f, false);
  EXPECT_EQ(facesOf(open).faces.size(), 5u);

  // Far away: empty.
  f.position = vec3(5, 0, 0);
  shifted.makeBox(1, 1, 1, f);
  shifted.setTransform(frame());
  t.clipByConvex(box, shifted, 0, true);
  EXPECT_TRUE(t.wverts.empty());
  EXPECT_TRUE(t.faces.empty());
}

TEST(Cut, TessellatedCapOfABoxIsTwoTriangles) {
  pmesh box = worldBox();
  pmesh t;
  t.cutByPlane(box, plane(vec3(0, 0, 1), 0.25f), true);
  FaceList f = facesOf(t);
  ASSERT_EQ(f.faces.size(), 7u);
  EXPECT_EQ(f.faces[5].size(), 3u);
  EXPECT_EQ(f.faces[6].size(), 3u);
  for (int k = 5; k < 7; k++) EXPECT_GT(faceNormal(t, f.faces[k]).z, 0);
  EXPECT_NEAR(volumeOfWorld(t), 1.25 * 4, 1e-5);
  EXPECT_TRUE(closesAsSolid(t));
}

TEST(Cut, CutLocalReplacesTheLocalMesh) {
  pmesh m;
  m.makeBox(1, 1, 1, frame());
  m.cutLocal(plane(vec3(0, 1, 0), 0.5f), false);
  m.finalize();
  ASSERT_FALSE(m.verts.empty());
  vec3 c;
  EXPECT_NEAR(m.volumeAndCentroid(c, m.verts), 6.0, 1e-5);
  EXPECT_NEAR(m.localMax.y, 0.5f, 1e-6f);
}

// Random planes through random convex meshes: both halves close, their volumes add up to the
// whole and the crossing vertices lie on the plane.
TEST(Cut, RandomPlanesConserveVolume) {
  TestRandom r(11);
  for (int trial = 0; trial < 60; trial++) {
    SCOPED_TRACE(trial);
    pmesh source;
    if (trial % 3 == 0) {
      source.makeSphere(2);
      source.finalize();
      source.setTransform(randomFrame(r, 3));
    } else {
      frame f = randomFrame(r, 3);
      source.makeBox(r.range(0.2f, 2), r.range(0.2f, 2), r.range(0.2f, 2), f);
      source.finalize();
      source.setTransform(frame());
      if (trial % 3 == 2) {
        // An already cut piece (with a cap) as the source.
        pmesh cut;
        vec3 n = vec3(r.range(-1, 1), r.range(-1, 1), r.range(-1, 1)).normalized();
        cut.cutByPlane(source, plane(n, (float)n.dot(f.position)), false);
        ASSERT_FALSE(cut.wverts.empty());
        source = cut;
        source.setLocalFromWorld(frame());
        source.finalize();
        source.setTransform(frame());
        ASSERT_FALSE(source.faces.empty());
      }
    }
    source.computeWorldBox();
    vec3 centre = (source.worldMin + source.worldMax) * 0.5f;
    vec3 n = vec3(r.range(-1, 1), r.range(-1, 1), r.range(-1, 1)).normalized();
    vec3 through = centre + vec3(r.range(-0.3f, 0.3f), r.range(-0.3f, 0.3f), r.range(-0.3f, 0.3f));
    plane p(n, (float)n.dot(through));
    double whole = volumeOfWorld(source);

    pmesh behind, front, tess;
    behind.cutByPlane(source, p, false);
    front.cutByPlane(source, plane(n.negate(), -p.d), false);
    tess.cutByPlane(source, p, true);
    if (behind.wverts.empty() || front.wverts.empty()) continue;
    double vb = volumeOfWorld(behind), vf = volumeOfWorld(front), vt = volumeOfWorld(tess);
    EXPECT_NEAR(vb + vf, whole, 1e-5 * whole + 1e-6);
    EXPECT_NEAR(vt, vb, 1e-5 * whole + 1e-6);
    EXPECT_TRUE(closesAsSolid(behind));
    EXPECT_TRUE(closesAsSolid(front));
    EXPECT_TRUE(closesAsSolid(tess));

    int keptCount = 0;
    for (const vec3& v : source.wverts)
      if (v.dot(p.normal) - p.d < 0) keptCount++;
    for (int i = 0; i < behind.wverts.size(); i++) {
      double d = behind.wverts[i].dot(p.normal) - p.d;
      if (i < keptCount)
        EXPECT_LT(d, 0) << i;
      else
        EXPECT_LT(std::fabs(d), 1e-5) << i;
    }
    // Caps come after the own faces and face along the plane's normal; tessellated caps are
    // triangles.
    FaceList fb = facesOf(behind);
    int at = 0;
    for (const auto& face : fb.faces) {
      if (at >= behind.ownFaceLength) EXPECT_GT(faceNormal(behind, face).dot(p.normal), 0);
      at += (int)face.size() + 1;
    }
    FaceList ft = facesOf(tess);
    at = 0;
    for (const auto& face : ft.faces) {
      if (at >= tess.ownFaceLength) {
        EXPECT_EQ(face.size(), 3u);
        EXPECT_GT(faceNormal(tess, face).dot(p.normal), 0);
      }
      at += (int)face.size() + 1;
    }
  }
}

// A face that crosses the plane four times (non-convex) must not crash: the result is either
// empty or a closed solid.
TEST(Cut, NonConvexSourceFaceEndsCleanly) {
  pmesh m;
  makeRidgeBox(m, -0.5f);
  m.finalize();
  m.setTransform(frame());
  for (float y : {0.6f, 0.75f, 0.9f}) {
    for (bool tessellated : {false, true}) {
      pmesh t;
      t.cutByPlane(m, plane(vec3(0, 1, 0), y), tessellated);
      if (!t.wverts.empty()) EXPECT_TRUE(closesAsSolid(t));
    }
  }
  // An open source: its cut cannot close and is refused.
  pmesh open = worldBox();
  open.faces.resize(25);
  pmesh t;
  t.cutByPlane(open, plane(vec3(1, 0, 0), 0), false);
  EXPECT_TRUE(t.wverts.empty());
  EXPECT_TRUE(t.faces.empty());
}

}  // namespace
