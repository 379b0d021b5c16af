/*
 * Builds small meshes with known geometry, mostly boxes and spheres, and checks the counts,
 * planes, radii and cached values that the mesh code derives from them. Faces are stored as one
 * flat list, a corner count followed by that many vertex indices, so a box takes six runs of five
 * entries, and many of the numbers here follow from that layout. Most tests go from a maker
 * through finalize or setTransform to the derived fields. Meshes refused by finalize come back
 * empty, so some tests check for faces before reading anything else. The tests that change the
 * rounding mode or read cached sums depend on the exact order of their calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "meshfixtures.h"
#include "platform/fpu.h"

namespace {

// The edge list is flat, two vertex indices per edge. Putting the smaller index first makes 3-1
// and 1-3 the same entry, so an edge listed twice would shrink the set below edgeCount.
std::set<std::pair<int, int>> undirectedEdges(const pmesh& m) {
  std::set<std::pair<int, int>> s;
  for (int i = 0; i < m.edges.size(); i += 2) {
    int a = m.edges[i], b = m.edges[i + 1];
    s.insert({a < b ? a : b, a < b ? b : a});
  }
  return s;
}

// The vertex of each corner number, in face order.
std::vector<int> cornerVertices(const pmesh& m) {
  // Corner numbers run through all faces and skip the count entries: in a box, face k owns corners
  // 4k to 4k+3. The step takes the count as it stands, so this works only for lists without
  // negative counts.
  std::vector<int> v;
  for (int at = 0; at < m.faces.size(); at += m.faces[at] + 1)
    for (int i = 1; i <= m.faces[at]; i++) v.push_back(m.faces[at + i]);
  return v;
}

// EXPECT_NEAR accepts a difference equal to the tolerance, so a tolerance of 0 asks for exact
// equality.
void expectNear(const vec3& a, const vec3& b, float tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

TEST(Mesh, BoxCornersFacesEdgesAndRenderCounts) {
  pmesh m;
  m.makeBox(1, 2, 3, frame());
  ASSERT_EQ(m.verts.size(), 8);
  EXPECT_EQ(m.verts[0], vec3(1, 2, 3));
  EXPECT_EQ(m.verts[7], vec3(-1, -2, -3));
  // Planes come in face order: -y, -x, +z, +x, +y, -z. In a vertex index, bit 0 means negative x,
  // bit 1 negative y and bit 2 negative z, so the first face (2, 3, 7, 6) is the one whose indices
  // all have bit 1 set.
  const vec3 normals[6] = {vec3(0, -1, 0), vec3(-1, 0, 0), vec3(0, 0, 1),
                           vec3(1, 0, 0),  vec3(0, 1, 0),  vec3(0, 0, -1)};
  // A plane holds the points where normal · p = d. With outward normals each d is the half extent
  // along that axis, positive on both sides of the box.
  const float dists[6] = {2, 1, 3, 1, 2, 3};
  ASSERT_EQ(m.planes.size(), 6);
  for (int i = 0; i < 6; i++) {
    expectNear(m.planes[i].normal, normals[i], 1e-6f);
    EXPECT_NEAR(m.planes[i].d, dists[i], 1e-5f);
  }
  EXPECT_EQ(m.edgeCount, 12);
  // Each box edge joins corners that differ in exactly one coordinate bit.
  auto edges = undirectedEdges(m);
  EXPECT_EQ(edges.size(), 12u);
  for (auto [a, b] : edges) EXPECT_EQ(__builtin_popcount(a ^ b), 1) << a << "-" << b;
  // Six quads fan into two triangles each, 6 * 2 * 3 = 36 indices. Each of the 12 edges adds a
  // quad of two triangles, 12 * 6 = 72.
  EXPECT_EQ(m.fanIndexCount, 36);
  EXPECT_EQ(m.quadIndexCount, 72);
  EXPECT_EQ(m.renderIndexCount, 36 + 72);
  EXPECT_EQ(m.concave, 0);
  EXPECT_FLOAT_EQ(m.radius, std::sqrt(14.0f));
  EXPECT_EQ(m.ownFaceLength, m.faces.size());
  // makeBox computes no box.
  EXPECT_EQ(m.localMin, vec3());
  EXPECT_EQ(m.localMax, vec3());

  // Every edge quad joins the same two vertices seen from both faces; the quads follow the fans.
  std::vector<int> cv = cornerVertices(m);
  ASSERT_EQ(m.edgeQuads.size(), 72);
  for (int q = 0; q < 72; q += 6) {
    // The six indices form triangles (e0, e1, e2) and (e3, e2, e1), which share the diagonal
    // e1-e2. They are corner numbers, not vertex indices, hence the lookup through cv.
    const int16_t* e = &m.edgeQuads[q];
    EXPECT_EQ(cv[e[0]], cv[e[2]]);
    EXPECT_EQ(cv[e[1]], cv[e[3]]);
    EXPECT_EQ(e[4], e[2]);
    EXPECT_EQ(e[5], e[1]);
    EXPECT_NE(cv[e[0]], cv[e[1]]);
    EXPECT_EQ(m.renderIndices[36 + q], e[0]);
  }
  // Fan triangles of face 0 as corner numbers.
  EXPECT_EQ(m.renderIndices[0], 0);
  EXPECT_EQ(m.renderIndices[1], 1);
  EXPECT_EQ(m.renderIndices[2], 2);
  EXPECT_EQ(m.renderIndices[3], 0);
  EXPECT_EQ(m.renderIndices[4], 2);
  EXPECT_EQ(m.renderIndices[5], 3);
}

TEST(Mesh, BoxUnderFrameIsPlacedInParentSpace) {
  frame f;
  f.rotation.rotateRowsBy(vec3(0.3f, -0.7f, 1.1f));
  f.position = vec3(4, -2, 7);
  pmesh m;
  m.makeBox(1, 2, 3, f);
  EXPECT_EQ(m.localCentre, f.position);
  EXPECT_NEAR(m.radius, std::sqrt(14.0f), 1e-5f);
  expectNear(m.verts[0], f.transform(vec3(1, 2, 3)), 0);
  // Face 4 is the box's +y side: its normal is the frame's y axis.
  expectNear(m.planes[4].normal, f.rotation.row(1), 1e-5f);
  EXPECT_EQ(m.concave, 0);
  EXPECT_EQ(m.edgeCount, 12);
}

TEST(Mesh, GeodesicSphereLevels) {
  // Euler's formula gives V = 2 + E - F, and with E = 3F/2 that is 2 + F/2: 8 faces need 6
  // vertices, 32 need 18, and 2048 need 1026.
  const int vertexCounts[5] = {6, 18, 66, 258, 1026};
  for (int level = 0; level <= 4; level++) {
    SCOPED_TRACE(level);
    pmesh m;
    m.makeSphere(level);
    ASSERT_EQ(m.verts.size(), vertexCounts[level]);
    // The face count quadruples with each level, from 8 at level 0 to 2048 at level 4.
    int triangles = 8 << (2 * level);
    EXPECT_EQ(m.faceCount(), triangles);
    EXPECT_EQ(m.edgeCount, triangles * 3 / 2);
    EXPECT_EQ(m.mappingMode, 1);
    EXPECT_EQ(m.concave, 0);
    EXPECT_EQ(m.verts[0], vec3(-1, 0, 0));
    for (int i = 0; i < m.verts.size(); i++) {
      EXPECT_NEAR(std::sqrt(m.verts[i].lengthSq()), 1.0, 1e-6);
      if (i > 0) {
        const vec3 &a = m.verts[i - 1], &b = m.verts[i];
        // Vertices must rise strictly by x, then y, then z. Strictness also rules out two equal
        // vertices.
        bool ascending = a.x < b.x || (a.x == b.x && (a.y < b.y || (a.y == b.y && a.z < b.z)));
        EXPECT_TRUE(ascending) << i;
      }
    }
    // Outward winding: each face's normal points away from the centre.
    for (int k = 0; k < m.planes.size(); k++) EXPECT_GT(m.planes[k].d, 0.5f) << k;
    EXPECT_TRUE(m.validate(MaxConvexFaces));
  }
  pmesh big;
  // Level 5 would need 8192 faces; makeSphere leaves the mesh empty instead.
  big.makeSphere(5);
  EXPECT_TRUE(big.verts.empty());
  EXPECT_TRUE(big.faces.empty());
}

TEST(Mesh, OctahedronRadiusAboutOrigin) {
  pmesh m;
  m.makeSphere(0);
  EXPECT_EQ(m.faceCount(), 8);
  EXPECT_EQ(m.edgeCount, 12);
  EXPECT_FLOAT_EQ(m.radius, 1.0f);
}

TEST(Mesh, AddTriangleSkipsDegenerate) {
  pmesh m;
  m.addTriangle(5, 5, 7);
  m.addTriangle(5, 7, 5);
  EXPECT_EQ(m.faces.size(), 0);
  // One count and three indices make four entries. The mesh has no vertices at this point, so
  // addTriangle does not check its indices against them.
  m.addTriangle(5, 6, 7);
  EXPECT_EQ(m.faces.size(), 4);
}

TEST(Mesh, FaceOffsets) {
  pmesh m;
  m.makeBox(1, 1, 1, frame());
  m.buildFaceOffsets();
  ASSERT_EQ(m.faceOffsets.size(), 6);
  for (int k = 0; k < 6; k++) {
    EXPECT_EQ(m.faceOffsets[k], 5 * k);
    EXPECT_EQ(m.faceOffset(k), 5 * k);
  }
  EXPECT_EQ(m.faceOffset(-3), 0);
  // The face number just past the last gives the end of the list, so face k can be measured as the
  // span from offset k to offset k + 1. Negative numbers clamp to 0, and anything beyond the end
  // terminates the process.
  EXPECT_EQ(m.faceOffset(6), m.faces.size());
  EXPECT_EXIT(m.faceOffset(7), ::testing::ExitedWithCode(3), "");
}

// Broken face lists leave an empty mesh instead of corrupting memory or asserting.
TEST(Mesh, TopologyRejectsBrokenMeshes) {
  struct Case {
    const char* name;
    void (*edit)(pmesh&);
  } cases[] = {
      {"duplicated face", [](pmesh& m) { m.addQuad(2, 3, 7, 6); }},
      {"open mesh", [](pmesh& m) { m.faces.resize(25); }},
      {"index out of range", [](pmesh& m) { m.faces[3] = 8; }},
      {"negative index", [](pmesh& m) { m.faces[3] = -2; }},
      {"two-corner face", [](pmesh& m) {
         // The face is written by hand, count first. Both indices name existing vertices.
         m.faces.push_back(2);
         m.faces.push_back(0);
         m.faces.push_back(1);
       }},
  };
  // Each edit starts from a fresh valid box. Cutting the list to 25 entries drops the sixth face,
  // and index 8 is one past the last vertex.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pmesh m;
    m.makeBox(1, 1, 1, frame());
    c.edit(m);
    m.finalize();
    EXPECT_TRUE(m.verts.empty());
    EXPECT_TRUE(m.faces.empty());
    EXPECT_EQ(m.edgeCount, 0);
  }
}

TEST(Mesh, Concavity) {
  pmesh l;
  makeLPrism(l);
  l.finalize();
  ASSERT_FALSE(l.faces.empty());
  EXPECT_EQ(l.concave, 1);

  struct Case {
    float ridge;
    // A dent of 0.001 counts as concave, while one of 0.00002 is within the tolerance and the mesh
    // stays convex.
    uint8_t concave;
  } cases[] = {{0.5f, 0}, {0.0f, 0}, {-1e-3f, 1}, {-2e-5f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ridge);
    pmesh m;
    makeRidgeBox(m, c.ridge);
    // The validator accepts the dented box too: concavity is no reason for refusal.
    ASSERT_TRUE(m.validate(MaxConvexFaces));
    m.finalize();
    // finalize empties a mesh it refuses, and the flag of an empty mesh would prove nothing.
    ASSERT_FALSE(m.faces.empty());
    EXPECT_EQ(m.concave, c.concave);
  }
}

TEST(Mesh, VertexChecksum) {
  struct Case {
    vec3 v;
    uint32_t sum;
  } cases[] = {{vec3(1, 0, 0), 1389953024u}, {vec3(-1, 2, 0.5f), 0x8AB10000u}};
  for (const Case& c : cases) {
    pmesh m;
    m.verts.push_back(c.v);
    // The expected sums are exact, so any change to the checksum arithmetic shows here. The call
    // also stores its result in checksum.
    EXPECT_EQ(m.vertexChecksum(), c.sum);
    EXPECT_EQ(m.checksum, c.sum);
  }
  // Cached until the local planes are rebuilt.
  pmesh m;
  m.makeBox(1, 1, 1, frame());
  uint32_t first = m.vertexChecksum();
  // Writing to verts directly does not drop the cached sum. Code that edits vertices has to call
  // computeLocalPlanes before the checksum reflects them.
  m.verts[0].x = 5;
  EXPECT_EQ(m.vertexChecksum(), first);
  m.computeLocalPlanes();
  EXPECT_NE(m.vertexChecksum(), first);
}

TEST(Mesh, WorldTransformMatchesWorldPlanesAndRoundTrips) {
  TestRandom r(7);
  pmesh m;
  m.makeSphere(2);
  m.finalize();
  frame f = randomFrame(r, 20);
  m.setTransform(f);
  ASSERT_EQ(m.wplanes.size(), m.planes.size());
  // The recomputation runs on a copy, so the planes that setTransform made remain for comparison.
  pmesh check = m;
  check.computeWorldPlanes();
  for (int i = 0; i < m.wplanes.size(); i++) {
    expectNear(m.wplanes[i].normal, check.wplanes[i].normal, 1e-5f);
    EXPECT_NEAR(m.wplanes[i].d, check.wplanes[i].d, 1e-4f);
  }
  expectNear(m.worldCentre, f.transform(m.localCentre), 0);
  mat3 it = f.rotation.inverseTransposed();
  EXPECT_EQ(m.normalRow1, it.row(1));
  EXPECT_EQ(m.normalRow2, it.row(2));

  pmesh back = m;
  back.setLocalFromWorld(f);
  for (int i = 0; i < m.verts.size(); i++) expectNear(back.verts[i], m.verts[i], 1e-5f);

  m.computeWorldBox();
  for (const vec3& v : m.wverts) {
    EXPECT_LE(m.worldMin.x, v.x);
    EXPECT_GE(m.worldMax.y, v.y);
  }
}

// Placing a mesh under another rounding gives that rounding's planes, as a first placement
// does, though the rotation's inverse is kept from the last placement with the same rotation.
TEST(Mesh, PlacementTakesTheRoundingOfItsCall) {
  TestRandom r(11);
  pmesh m;
  m.makeSphere(1);
  m.finalize();
  const frame f = randomFrame(r, 20), other = randomFrame(r, 20);
  const uint32_t nearest = plat::fpuControl();
  // Only the rounding field is replaced, the other control bits are kept; 3 in that field selects
  // rounding toward zero.
  const uint32_t towardZero = (nearest & ~plat::fpuRoundMask) | (3u << plat::fpuRoundShift);
  // Planes are compared as raw bits, four floats each, because the roundings may differ only in
  // the last place.
  auto planeBits = [&m]() {
    std::vector<uint32_t> bits((size_t)m.wplanes.size() * 4);
    if (!bits.empty()) memcpy(bits.data(), m.wplanes.data(), bits.size() * sizeof(uint32_t));
    return bits;
  };
  m.setTransform(other);
  m.setTransform(f);
  const std::vector<uint32_t> toNearest = planeBits();
  plat::setFpuControl(towardZero);
  // The rotation is the same as in the previous placement, but that one ran under the other
  // rounding. An inverse kept from then would carry its bits into these planes.
  m.setTransform(f);
  const std::vector<uint32_t> again = planeBits();
  // Placing under another rotation in between makes the next placement of f start anew, which
  // gives the reference for the repeat above.
  m.setTransform(other);
  m.setTransform(f);
  const std::vector<uint32_t> first = planeBits();
  // The control word outlives the test on this thread, so it is restored before the assertions,
  // one of which can leave the function early.
  plat::setFpuControl(nearest);
  ASSERT_NE(first, toNearest);  // the roundings differ somewhere
  EXPECT_EQ(again, first);
}

TEST(Mesh, BoundingSphereSearch) {
  pmesh m;
  m.makeBox(1, 1, 1, frame());
  // A radius below every candidate's leaves the sphere alone.
  m.radius = 0.5f;
  // The search accepts only a smaller radius than the current one and does not recompute that
  // radius first.
  m.computeBoundingSphere();
  EXPECT_EQ(m.localCentre, vec3());
  EXPECT_EQ(m.radius, 0.5f);

  // From an off-centre start the search shrinks the sphere towards the box's own.
  m.localCentre = vec3(0.5f, 0, 0);
  // The radius has to fit the new centre before the search, or the old 0.5 would block every
  // candidate. From (0.5, 0, 0) the farthest corners have x = -1, giving sqrt(1.5² + 1 + 1), about
  // 2.06, against sqrt(3), about 1.73, for the centred sphere.
  m.computeRadius();
  float start = m.radius;
  m.computeBoundingSphere();
  EXPECT_LT(m.radius, start);
  EXPECT_GE(m.radius, std::sqrt(3.0f) - 1e-6f);
  EXPECT_LT(std::fabs(m.localCentre.x), 0.5f);
  for (const vec3& v : m.verts) EXPECT_LE(std::sqrt((v - m.localCentre).lengthSq()), m.radius * 1.000001);
}

TEST(Mesh, ResetKeepsSomeFieldsAndZeroesTheFrame) {
  pmesh m;
  EXPECT_EQ(m.density, 1.0f);
  EXPECT_EQ(m.texScale, vec3(1, 1, 1));
  EXPECT_EQ(m.prevWorldFrame, frame());
  // A default frame is the identity, but worldFrame starts with a zero rotation until setTransform
  // places the mesh.
  EXPECT_EQ(m.worldFrame.rotation.m[0], 0.0f);
  m.makeBox(1, 1, 1, frame());
  m.setTransform(frame());
  m.topHeight = 3;
  m.cutMinDistance = 4;
  // The lists are emptied, but topHeight and cutMinDistance survive, so code that reuses a mesh
  // must set them itself if it wants other values.
  m.reset();
  EXPECT_TRUE(m.verts.empty() && m.wverts.empty() && m.faces.empty() && m.edges.empty());
  EXPECT_EQ(m.topHeight, 3);
  EXPECT_EQ(m.cutMinDistance, 4);
  for (float v : m.worldFrame.rotation.m) EXPECT_EQ(v, 0.0f);
}

TEST(Mesh, TranslateAndScale) {
  pmesh m;
  m.makeBox(1, 1, 1, frame());
  m.translate(vec3(2, 0, 0));
  EXPECT_EQ(m.verts[0], vec3(3, 1, 1));
  EXPECT_EQ(m.localCentre, vec3(2, 0, 0));
  EXPECT_EQ(m.texOrigin, vec3(2, 0, 0));
  EXPECT_NEAR(m.planes[3].d, 3, 1e-6);
  // Scaling is about the origin of the local space, not the mesh's centre: (3, 1, 1) becomes (3,
  // 2, 1).
  m.scale(vec3(1, 2, 1));
  EXPECT_EQ(m.verts[0], vec3(3, 2, 1));
  EXPECT_EQ(m.localMax, vec3(3, 2, 1));
  EXPECT_EQ(m.edgeCount, 12);
}

TEST(Mesh, ValidatorRefusesMalformedMeshes) {
  pmesh good;
  good.makeBox(1, 1, 1, frame());
  EXPECT_TRUE(good.validate(MaxConvexFaces));
  // Each edit breaks one rule of a valid box. For example, the last face starts at entry 25 of 30,
  // so a count of 9 there would run past the end, and swapping a face's first and third corners
  // reverses its winding against its neighbours.
  struct Case {
    const char* name;
    void (*edit)(pmesh&);
    int maxFaces;
  } cases[] = {
      {"bad index", [](pmesh& m) { m.faces[2] = 9; }, MaxConvexFaces},
      {"negative index", [](pmesh& m) { m.faces[2] = -1; }, MaxConvexFaces},
      {"open mesh", [](pmesh& m) { m.faces.resize(25); }, MaxConvexFaces},
      {"duplicated face", [](pmesh& m) { m.addQuad(2, 3, 7, 6); }, MaxConvexFaces},
      {"reversed face", [](pmesh& m) { std::swap(m.faces[1], m.faces[3]); }, MaxConvexFaces},
      {"NaN vertex", [](pmesh& m) { m.verts[3].y = std::nanf(""); }, MaxConvexFaces},
      {"infinite vertex", [](pmesh& m) { m.verts[3].z = INFINITY; }, MaxConvexFaces},
      {"huge vertex", [](pmesh& m) { m.verts[3].x = 1e9f; }, MaxConvexFaces},
      {"count below 3", [](pmesh& m) { m.faces[0] = 2; }, MaxConvexFaces},
      {"count past the end", [](pmesh& m) { m.faces[25] = 9; }, MaxConvexFaces},
      {"too many faces", [](pmesh&) {}, 5},
      {"no faces", [](pmesh& m) { m.faces.resize(0); }, MaxConvexFaces},
      {"too many vertices", [](pmesh& m) { m.verts.resize(MaxMeshVertices + 1); }, MaxConvexFaces},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pmesh m = good;
    c.edit(m);
    EXPECT_FALSE(m.validate(c.maxFaces));
  }
  pmesh sphere;
  sphere.makeSphere(4);
  // The face limit is inclusive: the level 4 sphere has exactly 2048 faces.
  EXPECT_TRUE(sphere.validate(2048));
  EXPECT_FALSE(sphere.validate(2047));
}

}  // namespace

// faceHashSize foretells what buildFaceHash makes: its bucket heads and entries.
TEST(Mesh, FaceHashSizeIsWhatTheHashTakes) {
  std::vector<pmesh> meshes(4);
  frame at;
  at.position = vec3(3, -1, 7);
  meshes[0].makeBox(1, 1, 1, frame());
  meshes[1].makeBox(40, 0.5f, 3, at);  // long in x: many cells per face
  meshes[2].makeBox(0.2f, 5, 0.2f, at);  // narrow in z: a flat grid
  makeLPrism(meshes[3]);
  for (size_t i = 0; i < meshes.size(); i++) {
    pmesh& m = meshes[i];
    m.finalize();
    // The size is taken before the hash is built, so it cannot simply be read back from the
    // finished arrays.
    int64_t expected = m.faceHashSize();
    m.buildFaceHash();
    EXPECT_EQ(expected, (int64_t)m.faceHash.heads.size() + m.faceHash.entries.size()) << i;
  }
  // A face the hash refuses counts more than any face it takes.
  pmesh huge;
  huge.makeBox(1e5f, 1, 1e5f, frame());
  huge.finalize();
  // A caller can therefore compare the size with this limit and learn that a face is too large
  // without building the hash.
  EXPECT_GT(huge.faceHashSize(), hashspace::MaxCellsPerBox);
}
