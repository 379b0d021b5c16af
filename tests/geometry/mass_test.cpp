#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "meshfixtures.h"
#include "platform/fpu.h"

namespace {

TEST(Mass, BoxVolumeCentroidAndAreaVector) {
  pmesh m;
  m.makeBox(1, 1, 1, frame());
  vec3 c;
  EXPECT_NEAR(m.volumeAndCentroid(c, m.verts), 8.0f, 1e-5f);
  EXPECT_NEAR(c.x, 0, 1e-6f);
  EXPECT_NEAR(c.y, 0, 1e-6f);
  EXPECT_NEAR(c.z, 0, 1e-6f);
  EXPECT_NEAR(m.areaVector.x, 0, 1e-6f);
  EXPECT_NEAR(m.areaVector.y, 0, 1e-6f);
  EXPECT_NEAR(m.areaVector.z, 0, 1e-6f);

  m.translate(vec3(5, 0, 0));
  EXPECT_NEAR(m.volumeAndCentroid(c, m.verts), 8.0f, 1e-5f);
  EXPECT_NEAR(c.x, 5, 1e-5f);
  EXPECT_NEAR(c.y, 0, 1e-5f);
}

TEST(Mass, OffCentreMeshAndInwardWinding) {
  frame f;
  f.rotation.rotateRowsBy(vec3(0.4f, 0.2f, -0.9f));
  f.position = vec3(-3, 8, 2);
  pmesh m;
  m.makeBox(0.5f, 1, 2, f);
  vec3 c;
  EXPECT_NEAR(m.volumeAndCentroid(c, m.verts), 8.0f, 1e-4f);
  EXPECT_NEAR(c.x, -3, 1e-5f);
  EXPECT_NEAR(c.y, 8, 1e-5f);
  EXPECT_NEAR(c.z, 2, 1e-5f);

  // Reverse every face: the volume changes sign.
  for (int at = 0; at < m.faces.size(); at += 5) std::swap(m.faces[at + 2], m.faces[at + 4]);
  EXPECT_NEAR(m.volumeAndCentroid(c, m.verts), -8.0f, 1e-4f);
}

TEST(Mass, CapFacesAndNegativeCountsWeighOnlyTheAreaVector) {
  pmesh m;
  m.makeBox(1, 1, 1, frame());
  vec3 c0, c1;
  float whole = m.volumeAndCentroid(c0, m.verts);
  // Only the first face (-y) is own: it counts +1, the others -1 and sum to minus it.
  m.ownFaceLength = 5;
  float v = m.volumeAndCentroid(c1, m.verts);
  EXPECT_EQ(v, whole);
  EXPECT_EQ(c1, c0);
  EXPECT_NEAR(m.areaVector.x, 0, 1e-5f);
  EXPECT_NEAR(m.areaVector.y, -16, 1e-5f);
  EXPECT_NEAR(m.areaVector.z, 0, 1e-5f);

  // A negative count flips the weight of that face alone; the volume keeps its winding.
  m.ownFaceLength = m.faces.size();
  m.faces[0] = -4;
  v = m.volumeAndCentroid(c1, m.verts);
  EXPECT_EQ(v, whole);
  EXPECT_NEAR(m.areaVector.y, 16, 1e-5f);
}

TEST(Mass, EmptyMesh) {
  pmesh m;
  m.areaVector = vec3(1, 2, 3);
  vec3 c(9, 9, 9);
  EXPECT_EQ(m.volumeAndCentroid(c, m.verts), 0.0f);
  EXPECT_EQ(c, vec3());
  EXPECT_EQ(m.areaVector, vec3(1, 2, 3));
}

// The lattice over-weights the surface (5.563 against the exact 16/3); that is the physics the
// recorded runs were made with.
TEST(Mass, BoxInertiaFromTheSurfaceLattice) {
  pmesh m;
  m.makeBox(1, 1, 1, frame());
  mat3 inertia;
  inertia.setZero();
  m.addInertia(inertia);
  EXPECT_NEAR(inertia.m[0], 5.56326, 1e-4);
  EXPECT_NEAR(inertia.m[4], 5.56326, 1e-4);
  EXPECT_NEAR(inertia.m[8], 5.56326, 1e-4);
  EXPECT_NEAR(inertia.m[5], -0.06944, 1e-4);
  EXPECT_NEAR(inertia.m[7], -0.06944, 1e-4);
  EXPECT_NEAR(inertia.m[1], 0, 1e-4);
  EXPECT_NEAR(inertia.m[2], 0, 1e-4);
  EXPECT_NEAR(inertia.m[3], 0, 1e-4);
  EXPECT_NEAR(inertia.m[6], 0, 1e-4);

  // It adds to what is there and scales with the density.
  m.density = 2;
  m.addInertia(inertia);
  EXPECT_NEAR(inertia.m[0], 3 * 5.56326, 3e-4);
}

// A sum made on a new thread, whose kept sums are empty: the reference bits.
mat3 freshInertia(const pmesh& m, const mat3& start, uint32_t control) {
  mat3 r = start;
  std::thread([&] {
    plat::setFpuControl(control);
    m.addInertia(r);
  }).join();
  return r;
}

bool sameBits(const mat3& a, const mat3& b) { return memcmp(a.m, b.m, sizeof a.m) == 0; }

// Sums are kept with their inputs: a repeat gives the first sum's bits, and a change of any
// input (a vertex by one unit in the last place, a face index, the density, the starting
// tensor, the rounding mode) is summed afresh.
TEST(Mass, KeptInertiaSumsAnswerOnlyBitEqualInputs) {
  const uint32_t control = plat::fpuControl() & ~plat::fpuFlags;
  frame f;
  f.rotation.rotateRowsBy(vec3(0.3f, -0.7f, 0.2f));
  f.position = vec3(1.5f, -2, 0.25f);
  pmesh m;
  m.makeBox(0.7f, 1.3f, 0.4f, f);
  mat3 zero;
  zero.setZero();

  mat3 first = zero;
  m.addInertia(first);
  mat3 again = zero;
  m.addInertia(again);
  EXPECT_TRUE(sameBits(first, again));
  EXPECT_TRUE(sameBits(first, freshInertia(m, zero, control)));

  struct Change {
    const char* what;
    void (*apply)(pmesh& m, mat3& start, uint32_t& control);
  };
  const Change changes[] = {
      {"vertex", [](pmesh& m, mat3&, uint32_t&) { m.verts[3].y = std::nextafter(m.verts[3].y, 10.0f); }},
      {"face", [](pmesh& m, mat3&, uint32_t&) { std::swap(m.faces[2], m.faces[4]); }},
      {"density", [](pmesh& m, mat3&, uint32_t&) { m.density = 1.5f; }},
      {"start", [](pmesh&, mat3& start, uint32_t&) { start.m[4] = 0.125f; }},
      {"rounding", [](pmesh&, mat3&, uint32_t& control) { control = (control & ~plat::fpuRoundMask) | (3u << plat::fpuRoundShift); }},
  };
  for (const Change& c : changes) {
    pmesh changed = m;
    mat3 start = zero;
    uint32_t mode = control;
    c.apply(changed, start, mode);
    mat3 expected = freshInertia(changed, start, mode);
    EXPECT_FALSE(sameBits(expected, first)) << c.what;
    mat3 got = start;
    plat::setFpuControl(mode);
    changed.addInertia(got);
    plat::setFpuControl(control);
    EXPECT_TRUE(sameBits(got, expected)) << c.what;
    // The original inputs still find their own sum.
    mat3 back = zero;
    m.addInertia(back);
    EXPECT_TRUE(sameBits(back, first)) << c.what;
  }
}

}  // namespace
