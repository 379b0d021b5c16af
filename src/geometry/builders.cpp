// The two primitive builders: box and geodesic sphere.
#include "geometry/minheap.h"
#include "geometry/pmesh.h"
#include "geometry/threadscratch.h"

// Both builders replace the mesh's verts and faces, then derive planes and topology from the
// finished lists. The box writes its eight corners directly, while the sphere subdivides an
// octahedron in per-thread scratch. There a heap ordered by position brings shared corners
// together, so each is stored once and its index goes to every face that uses it.
void pmesh::makeBox(float hx, float hy, float hz, const frame& f) {
  verts.resize(0);
  faces.resize(0);
  for (int k = 0; k < 8; k++)
    verts.push_back(f.transform(vec3(k & 1 ? -hx : hx, k & 2 ? -hy : hy, k & 4 ? -hz : hz)));
  addQuad(2, 3, 7, 6);
  addQuad(3, 1, 5, 7);
  addQuad(0, 1, 3, 2);
  addQuad(0, 2, 6, 4);
  addQuad(1, 0, 4, 5);
  addQuad(6, 7, 5, 4);
  localCentre = f.position;
  mappingMode = 0;
  computeLocalPlanes();
  buildTopology();
}

namespace {

struct VertexEntry {
  vec3 key;
  int32_t value;  // face-buffer slot that receives the vertex's index
};

bool lexLess(const VertexEntry& a, const VertexEntry& b) {
  if (a.key.x < b.key.x) return true;
  if (a.key.x != b.key.x) return false;
  if (a.key.y < b.key.y) return true;
  if (a.key.y != b.key.y) return false;
  return a.key.z < b.key.z;
}

using VertexHeap = MinHeap<VertexEntry, lexLess>;

// Level 4 makes 8 * 4^4 = 2048 triangles: 8192 face slots and 6144 heap entries.
constexpr int SphereScratch = 16384;

// The sphere builder's work, one set per thread.
struct SphereWork {
  int16_t faces[SphereScratch];
  int faceLength;
  VertexEntry heapEntries[SphereScratch];
  VertexHeap heap;
};

void subdivide(SphereWork& w, int level, const vec3& a, const vec3& b, const vec3& c) {
  if (level == 0) {
    int n = w.faceLength;
    // The three slots after the count stay unfilled until makeSphere pops their corners.
    w.faces[n] = 3;
    w.heap.push({a, n + 1});
    w.heap.push({b, n + 2});
    w.heap.push({c, n + 3});
    w.faceLength = n + 4;
    return;
  }
  // Adding in either order gives the same float, so triangles sharing an edge get identical
  // midpoints, which the exact merge needs.
  vec3 ab = (a + b).normalized();
  vec3 bc = (b + c).normalized();
  vec3 ca = (c + a).normalized();
  // All four children keep the parent's winding.
  subdivide(w, level - 1, ab, bc, ca);
  subdivide(w, level - 1, bc, ab, b);
  subdivide(w, level - 1, ab, ca, a);
  subdivide(w, level - 1, ca, bc, c);
}

}  // namespace

void pmesh::makeSphere(int level) {
  verts.resize(0);
  faces.resize(0);
  // The scratch holds level 4 at most; a deeper level would overrun it.
  if (level < 0 || level > MaxSphereLevel) return;
  SphereWork& w = threadScratch<SphereWork>();
  w.faceLength = 0;
  w.heap = {w.heapEntries, 0, SphereScratch};
  for (int k = 0; k < 8; k++) {
    vec3 x(k & 1 ? 1.0f : -1.0f, 0, 0), y(0, k & 2 ? 1.0f : -1.0f, 0), z(0, 0, k & 4 ? 1.0f : -1.0f);
    // Mirrored octants would wind inward, so they swap y and z.
    if ((x - y).cross(x - z).dot(x) > 0)
      subdivide(w, level, x, y, z);
    else
      subdivide(w, level, x, z, y);
  }
  // Outside the unit sphere, so the first corner popped always counts as new.
  vec3 lastKey(1e35f, 1e35f, 1e35f);
  int index = -1;
  while (w.heap.count > 0) {
    VertexEntry e = w.heap.pop();
    if (!(e.key.x == lastKey.x) || !(e.key.y == lastKey.y) || !(e.key.z == lastKey.z)) {
      verts.push_back(e.key);
      index++;
      lastKey = e.key;
    }
    w.faces[e.value] = (int16_t)index;
  }
  faces.resize((size_t)w.faceLength);
  for (int i = 0; i < w.faceLength; i++) faces[i] = w.faces[i];
  computeLocalPlanes();
  buildTopology();
  mappingMode = 1;
}
