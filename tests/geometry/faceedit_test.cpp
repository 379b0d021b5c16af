// Welding, face moves, the editor's validity tests, edge planes, the face hash and drawing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/meshdraw.h"
#include "meshfixtures.h"

namespace {

std::vector<std::vector<int>> faceLists(const pmesh& m) {
  std::vector<std::vector<int>> out;
  for (int at = 0; at < m.faces.size();) {
    int n = std::abs(m.faces[at]);
    std::vector<int> f;
    for (int i = 1; i <= n; i++) f.push_back(m.faces[at + i]);
    out.push_back(f);
    at += n + 1;
  }
  return out;
}

pmesh worldBox() {
  pmesh m;
  m.makeBox(1, 1, 1, frame());
  m.finalize();
  m.setTransform(frame());
  return m;
}

TEST(Weld, ClosedBoxWithoutShortEdgesIsUnchanged) {
  pmesh m = worldBox();
  pmesh before = m;
  m.weldEdges(0.03f);
  EXPECT_EQ(faceLists(m), faceLists(before));
  ASSERT_EQ(m.wverts.size(), 8);
  for (int i = 0; i < 8; i++) EXPECT_EQ(m.wverts[i], before.wverts[i]);
}

TEST(Weld, TinyEdgeAlongItsFacesIsWeldedAway) {
  pmesh box = worldBox();
  // Vertex 8 sits 0.01 from corner 0 on the edge from corner 1 (top and +z faces only, both
  // parallel to the edge).
  pmesh m;
  for (const vec3& v : box.verts) m.verts.push_back(v);
  m.verts.push_back(vec3(0.99f, 1, 1));
  const std::vector<std::vector<int>> faces = {{2, 3, 7, 6}, {3, 1, 5, 7}, {0, 8, 1, 3, 2},
                                               {0, 2, 6, 4}, {1, 8, 0, 4, 5}, {6, 7, 5, 4}};
  for (const auto& f : faces) {
    m.faces.push_back((int16_t)f.size());
    for (int i : f) m.faces.push_back((int16_t)i);
  }
  m.computeLocalPlanes();
  m.setTransform(frame());
  m.weldEdges(0.03f);
  EXPECT_EQ(faceLists(m), faceLists(box));
  ASSERT_EQ(m.wverts.size(), 8);
  for (int i = 0; i < 8; i++) EXPECT_EQ(m.wverts[i], box.wverts[i]);
}

TEST(Weld, OpenFaceSettlesWithoutLosingUsedVertices) {
  // In one flat face every edge lies in the face's plane, so the first two corners weld: 0 into
  // its predecessor 1, then 3 into the removed 0, which takes it back. From the second weld on,
  // length decides and the unit edges stay. In later passes vertex 0 is the first corner of the
  // first face and in no other face; it is still used and must stay.
  pmesh m;
  for (const vec3& v : {vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 0, 1), vec3(0, 0, 1)}) m.verts.push_back(v);
  m.addQuad(0, 3, 2, 1);
  m.computeLocalPlanes();
  m.setTransform(frame());
  m.weldEdges(0.03f);
  ASSERT_EQ(m.wverts.size(), 3);
  EXPECT_EQ(m.wverts[0], vec3(0, 0, 0));
  EXPECT_EQ(m.wverts[1], vec3(1, 0, 0));
  EXPECT_EQ(m.wverts[2], vec3(1, 0, 1));
  EXPECT_EQ(faceLists(m), (std::vector<std::vector<int>>{{0, 2, 1}}));
}

TEST(FaceEdit, MoveFaceToPlaneAndRefusals) {
  pmesh m;
  m.makeBox(1, 1, 1, frame());
  m.finalize();
  const int plusX = m.faceOffset(3);
  ASSERT_TRUE(m.moveFaceToPlane(plane(vec3(1, 0, 0), 1.5f), plusX));
  int moved = 0;
  for (const vec3& v : m.verts) {
    EXPECT_TRUE(v.x == 1.5f || v.x == -1.0f);
    moved += v.x == 1.5f;
  }
  EXPECT_EQ(moved, 4);
  vec3 c;
  EXPECT_NEAR(m.volumeAndCentroid(c, m.verts), 10.0, 1e-4);
  EXPECT_EQ(m.localMax.x, 1.5f);
  EXPECT_NEAR(m.planes[3].d, 1.5f, 1e-6);
  EXPECT_EQ(m.checksum, 0u);

  // The +x corners move along x edges, which a plane y = 0.5 never meets; a position that is no
  // face start and one past the end are refused as well. Each leaves the mesh as it was.
  pmesh before = m;
  struct Refusal {
    plane p;
    int face;
  } refusals[] = {
      {plane(vec3(0, 1, 0), 0.5f), plusX},
      {plane(vec3(1, 0, 0), 2.0f), plusX + 1},
      {plane(vec3(1, 0, 0), 2.0f), m.faces.size()},
      {plane(vec3(1, 0, 0), 2.0f), -5},
  };
  for (const Refusal& r : refusals) {
    EXPECT_FALSE(m.moveFaceToPlane(r.p, r.face)) << r.face;
    ASSERT_EQ(m.verts.size(), before.verts.size());
    for (int i = 0; i < m.verts.size(); i++) EXPECT_EQ(m.verts[i], before.verts[i]);
    EXPECT_EQ(faceLists(m), faceLists(before));
  }
}

TEST(FaceEdit, ShortestEdgeAndReflexCorners) {
  pmesh box;
  box.makeBox(1, 2, 3, frame());
  box.finalize();
  EXPECT_FLOAT_EQ(box.shortestEdge(), 2.0f);
  EXPECT_FALSE(box.hasReflexCorner());
  pmesh none;
  EXPECT_FLOAT_EQ(none.shortestEdge(), detSqrt(1e35f));

  // Corner 0 of the top face pushed across the face's diagonal, staying in its plane.
  pmesh bent;
  bent.makeBox(1, 1, 1, frame());
  bent.verts[0] = vec3(-0.5f, 1, -0.5f);
  bent.computeLocalPlanes();
  EXPECT_TRUE(bent.hasReflexCorner());
  // Short of the diagonal it is still convex.
  pmesh nudged;
  nudged.makeBox(1, 1, 1, frame());
  nudged.verts[0] = vec3(0.5f, 1, 0.5f);
  nudged.computeLocalPlanes();
  EXPECT_FALSE(nudged.hasReflexCorner());
}

TEST(FaceEdit, EdgePlaneHalvesTheAngle) {
  pmesh box = worldBox();
  // Vertices 0 (1,1,1) and 1 (-1,1,1): the edge of the top and +z faces.
  plane p;
  box.edgePlane(p, 0, 1);
  const float h = (float)(1 / std::sqrt(2.0));
  EXPECT_NEAR(p.normal.x, 0, 1e-6);
  EXPECT_NEAR(p.normal.y, -h, 1e-6);
  EXPECT_NEAR(p.normal.z, h, 1e-6);
  EXPECT_NEAR(p.d, 0, 1e-6);
  plane q;
  box.edgePlane(q, 1, 0);
  EXPECT_NEAR(q.normal.y, h, 1e-6);
  EXPECT_NEAR(q.normal.z, -h, 1e-6);

  plane zero(vec3(0, 0, 0), 0);
  // Vertices 0 and 7 share no face.
  box.edgePlane(p, 0, 7);
  EXPECT_EQ(p.normal, zero.normal);
  EXPECT_EQ(p.d, 0);

  // An open face: every edge is a boundary edge. Three faces on one edge: not manifold.
  pmesh fan;
  for (const vec3& v : {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0.5f, 1, 0), vec3(0.5f, -1, 0.2f),
                        vec3(0.5f, 0, 1)})
    fan.verts.push_back(v);
  fan.addTriangle(0, 1, 2);
  fan.computeLocalPlanes();
  fan.setTransform(frame());
  fan.edgePlane(p, 1, 2);
  EXPECT_EQ(p.normal, zero.normal);
  fan.addTriangle(1, 0, 3);
  fan.addTriangle(0, 1, 4);
  fan.computeLocalPlanes();
  fan.setTransform(frame());
  fan.edgePlane(p, 0, 1);
  EXPECT_EQ(p.normal, zero.normal);
  EXPECT_EQ(p.d, 0);
}

TEST(FaceHash, DimensionsAndQueries) {
  pmesh m;
  m.makeBox(5, 1, 3, frame());
  m.finalize();
  m.buildFaceHash();
  // 10 x 6: dims (6, 2, 4); cells 2 x 4 x 2; the y stride grows by 3.
  EXPECT_EQ(m.faceHash.stride[0], 1);
  EXPECT_EQ(m.faceHash.stride[1], 6 + 3);
  EXPECT_EQ(m.faceHash.stride[2], 12);
  EXPECT_EQ(m.faceHash.invCellSize[0], 0.5f);
  EXPECT_EQ(m.faceHash.invCellSize[1], 0.25f);
  EXPECT_EQ(m.faceHash.invCellSize[2], 0.5f);
  EXPECT_EQ(m.faceHash.itemStamps.size(), 6 + 8);  // faces, then vertices

  int n = m.faceHash.insertOrQuery(vec3(4.8f, 0.8f, 2.8f), vec3(5.2f, 1.2f, 3.2f), hashspace::Query);
  std::vector<uint32_t> found(m.faceHash.results.begin(), m.faceHash.results.end());
  ASSERT_EQ((int)found.size(), n);
  auto has = [&](uint32_t item) {
    for (uint32_t f : found)
      if (f == item) return true;
    return false;
  };
  EXPECT_TRUE(has(3));   // the +x face
  EXPECT_FALSE(has(1));  // the -x face lies 10 away
  EXPECT_TRUE(has(6 + 0));   // vertex 0 at (5, 1, 3), the corner queried
  EXPECT_FALSE(has(6 + 1));  // vertex 1 at (-5, 1, 3)

  // A broken extent makes a small grid instead of an enormous one.
  pmesh broken;
  broken.makeBox(1, 1, 1, frame());
  broken.verts[0].x = std::nanf("");
  broken.buildFaceHash();
  EXPECT_LE(broken.faceHash.heads.size(), 4096);
  pmesh wide;
  wide.makeBox(40000, 1, 40000, frame());
  wide.buildFaceHash();
  EXPECT_LE(wide.faceHash.heads.size(), 1 << 22);
}

struct Recorder {
  std::vector<uint32_t> lines, triangles;
  std::vector<std::pair<vec3, vec3>> lineEnds;
  pmesh* queued = nullptr;
  const frame* queuedFrame = reinterpret_cast<const frame*>(1);
  float radius = 0;
  int flag = -1;
};
Recorder rec;

TEST(MeshDraw, DebugDrawAndQueue) {
  meshdrawsink sink = {};
  sink.debugLine = [](const vec3& a, const vec3& b, uint32_t c) {
    rec.lines.push_back(c);
    rec.lineEnds.push_back({a, b});
  };
  sink.debugTriangle = [](const vec3&, const vec3&, const vec3&, uint32_t c) { rec.triangles.push_back(c); };
  sink.queueMesh = [](pmesh& m, const frame* f, float r, uint8_t flag) {
    rec.queued = &m;
    rec.queuedFrame = f;
    rec.radius = r;
    rec.flag = flag;
  };
  setMeshDrawSink(sink);

  pmesh m = worldBox();
  // A piece face with a negative count is drawn with its corner count.
  m.faces.push_back(-3);
  m.faces.push_back(0);
  m.faces.push_back(1);
  m.faces.push_back(2);
  m.debugDraw(0x12345678u);
  EXPECT_EQ(rec.triangles.size(), 6u * 2 + 1);
  EXPECT_EQ(rec.lines.size(), 6u * 4 + 3);
  for (uint32_t c : rec.lines) EXPECT_EQ(c, 0x12345678u);
  for (uint32_t c : rec.triangles) EXPECT_EQ(c, 0x12345678u);
  // First face (2,3,7,6): the first line runs from its first corner to its last.
  EXPECT_EQ(rec.lineEnds[0].first, m.wverts[2]);
  EXPECT_EQ(rec.lineEnds[0].second, m.wverts[6]);

  // The pair test's debug hook now draws through the same sink.
  rec.lines.clear();
  ASSERT_NE(meshDebugDraw, nullptr);
  meshDebugDraw(m, 0x80FF4020u);
  EXPECT_EQ(rec.lines.size(), 6u * 4 + 3);

  m.draw(1);
  EXPECT_EQ(rec.queued, &m);
  EXPECT_EQ(rec.queuedFrame, nullptr);
  EXPECT_EQ(rec.radius, m.radius);
  EXPECT_EQ(rec.flag, 1);
  setMeshDrawSink(meshdrawsink{});
}

}  // namespace
