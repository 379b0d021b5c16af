// Volume, centroid, area vector and inertia tensor of a mesh. The decomposition, the constants
// and the order of accumulation are part of the simulation: recorded runs depend on every bit.
#include <cstdlib>
#include <cstring>

#include "geometry/pmesh.h"
#include "geometry/threadscratch.h"
#include "platform/fpu.h"

namespace {

struct MassAccumulator {
  vec3 reference;  // the mean of the vertices
  float volume6;   // six times the signed volume
  vec3 moment;     // tetrahedron vertex sums (relative to reference) times six-fold volume
  vec3 area;       // weighted fan cross products

  MassAccumulator() : volume6(0) {}

  // The prism between the triangle and its projection onto the plane z = reference.z, as three
  // tetrahedra.
  void addTriangle(const vec3& a, const vec3& b, const vec3& c, float weight) {
    vec3 A = a - reference, B = b - reference, C = c - reference;
    vec3 A0(A.x, A.y, 0), B0(B.x, B.y, 0), C0(C.x, C.y, 0);
    float t = (float)(C0 - B).cross(B0 - B).dot(A0 - B);
    volume6 = t + volume6;
    moment += (((C0 + B) + A0) + B0) * t;
    t = (float)(A - B).cross(C0 - B).dot(A0 - B);
    volume6 = t + volume6;
    moment += (((A + B) + C0) + A0) * t;
    t = (float)(A - B).cross(C - B).dot(C0 - B);
    volume6 = t + volume6;
    moment += (((A + B) + C0) + C) * t;
    area += (B - A).cross(C - A) * weight;
  }
};

}  // namespace

float pmesh::volumeAndCentroid(vec3& centroid, const pelvector<vec3>& list) {
  if (faces.empty()) {
    centroid.zero();
    return 0;
  }
  MassAccumulator acc;
  for (const vec3& v : list) acc.reference += v;
  acc.reference = acc.reference * (float)(1.0 / (double)list.size());
  float baseWeight = 1.0f;
  int length = faces.size();
  for (int at = 0; at < length;) {
    int count = faces[at];
    int n = std::abs(count);
    float weight = count < 0 ? -baseWeight : baseWeight;
    const int16_t* idx = &faces[at + 1];
    for (int i = 2; i < n; i++) acc.addTriangle(list[idx[0]], list[idx[i - 1]], list[idx[i]], weight);
    at += n + 1;
    if (at == ownFaceLength) baseWeight = -1.0f;
  }
  acc.moment = acc.moment * (float)(0.25 / (double)acc.volume6);
  float volume = acc.volume6 * 0.16666667f;
  centroid = acc.moment + acc.reference;
  areaVector = acc.area;
  return volume;
}

namespace {

// The tensor sum of one mesh: 300 point masses per triangle.
void sampleInertia(const pmesh& m, mat3& inertia) {
  const float step = 0.041666668f;                  // 1/24
  const float factor = m.density * 0.00034722223f;  // density / 2880
  const pelvector<vec3>& verts = m.verts;
  const pelvector<int16_t>& faces = m.faces;
  int length = faces.size();
  for (int at = 0; at < length;) {
    int count = faces[at];
    const int16_t* idx = &faces[at + 1];
    if (count > 2) {
      const vec3& p0 = verts[idx[0]];
      for (int i = 2; i < count; i++) {
        vec3 a = verts[idx[i - 1]] - p0, b = verts[idx[i]] - p0;
        vec3 c = a.cross(b);
        a = a * step;
        b = b * step;
        vec3 wc = c * factor;
        vec3 p = p0;
        for (int t = 24; t >= 1; t--) {
          vec3 q = p;
          for (int s = 0; s < t; s++) {
            addPointMass(inertia, q, (float)wc.dot(q));
            q += a;
          }
          p += b;
        }
      }
    }
    at += std::abs(count) + 1;
  }
}

// The sum depends on nothing but the tensor it starts from, the density, the faces, the
// vertices and the float control state. Levels hold many copies of a few props, and a run start
// sums every body again after loading, so the last sums are kept with those inputs, bit for bit,
// and a sum whose inputs match is taken from them. Per thread, as all mesh scratch.
constexpr int InertiaMemoSize = 256;

struct InertiaMemoEntry {
  bool used;
  uint32_t control;
  float density;
  mat3 before, after;
  pelvector<vec3> verts;
  pelvector<int16_t> faces;
};

struct InertiaMemo {
  InertiaMemoEntry entries[InertiaMemoSize];
  int next;
};

bool sameBits(const void* a, const void* b, size_t bytes) { return bytes == 0 || memcmp(a, b, bytes) == 0; }

bool sameInputs(const InertiaMemoEntry& e, const pmesh& m, uint32_t control, const mat3& before) {
  return e.used && e.control == control && e.verts.size() == m.verts.size() && e.faces.size() == m.faces.size() &&
         sameBits(&e.density, &m.density, sizeof(float)) && sameBits(e.before.m, before.m, sizeof before.m) &&
         sameBits(e.faces.data(), m.faces.data(), sizeof(int16_t) * (size_t)m.faces.size()) &&
         sameBits(e.verts.data(), m.verts.data(), sizeof(vec3) * (size_t)m.verts.size());
}

}  // namespace

void pmesh::addInertia(mat3& inertia) const {
  // The sticky exception flags are status, not input.
  const uint32_t control = plat::fpuControl() & ~plat::fpuFlags;
  InertiaMemo& memo = threadScratch<InertiaMemo>();
  for (InertiaMemoEntry& e : memo.entries) {
    if (sameInputs(e, *this, control, inertia)) {
      inertia = e.after;
      return;
    }
  }
  InertiaMemoEntry& e = memo.entries[memo.next];
  memo.next = (memo.next + 1) % InertiaMemoSize;
  e.used = false;
  e.before = inertia;
  sampleInertia(*this, inertia);
  e.used = true;
  e.control = control;
  e.density = density;
  e.after = inertia;
  e.verts.resize((size_t)verts.size());
  if (verts.size() > 0) memcpy(e.verts.data(), verts.data(), sizeof(vec3) * (size_t)verts.size());
  e.faces.resize((size_t)faces.size());
  if (faces.size() > 0) memcpy(e.faces.data(), faces.data(), sizeof(int16_t) * (size_t)faces.size());
}

void forgetInertiaSums() {
  InertiaMemo& memo = threadScratch<InertiaMemo>();
  for (InertiaMemoEntry& e : memo.entries) e.used = false;
  memo.next = 0;
}
