// Face editing and the editor's validity tests: moving one face onto a plane, the shortest
// edge, reflex corners, and the plane that halves the angle at an edge.
#include <cmath>
#include <cstdlib>

#include "geometry/pmesh.h"

namespace {

bool isCorner(const int16_t* idx, int n, int v) {
  for (int k = 0; k < n; k++)
    if (idx[k] == v) return true;
  return false;
}

bool isFaceStart(const pelvector<int16_t>& faces, int32_t face) {
  int length = faces.size();
  for (int at = 0; at < length; at += std::abs(faces[at]) + 1)
    if (at == face) return faces[at] > 0 && at + faces[at] < length;
  return false;
}

}  // namespace

// The face position and the plane may come from a level file, and an edge parallel to the
// plane divides by zero: a position that is no face start, or a result with a non-finite
// coordinate, is refused and leaves the mesh as it was.
bool pmesh::moveFaceToPlane(const plane& p, int32_t face) {
  if (!isFaceStart(faces, face)) return false;
  const int n = faces[face];
  const int16_t* idx = &faces[face + 1];
  pelvector<vec3> saved = verts;
  for (int e = 0; e + 1 < edges.size(); e += 2) {
    int a = edges[e], b = edges[e + 1];
    bool inA = isCorner(idx, n, a), inB = isCorner(idx, n, b);
    if (inA == inB) continue;
    int m = inA ? a : b, o = inA ? b : a;
    vec3 dir = (verts[o] - verts[m]).normalized();
    float dist = (float)p.distance(verts[m]);
    float t = (float)((double)dist / dir.dot(p.normal));
    verts[m] = verts[m] - dir * t;
  }
  for (const vec3& v : verts)
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) {
      verts = saved;
      return false;
    }
  checksum = 0;
  computeLocalPlanes();
  buildTopology();
  computeLocalBox();
  computeBoundingSphere();
  return true;
}

float pmesh::shortestEdge() const {
  float best = 1e35f;
  for (int e = 0; e + 1 < edges.size(); e += 2) {
    float l = (float)(verts[edges[e + 1]] - verts[edges[e]]).lengthSq();
    if (l < best) best = l;
  }
  return detSqrt(best);
}

bool pmesh::hasReflexCorner() const {
  int length = faces.size();
  int f = 0;
  for (int at = 0; at < length; f++) {
    int n = faces[at];
    const int16_t* idx = &faces[at + 1];
    if (n > 0 && f < planes.size()) {
      const vec3& normal = planes[f].normal;
      for (int k = 0; k < n; k++) {
        const vec3& va = verts[idx[(k + n - 1) % n]];
        const vec3& vb = verts[idx[k]];
        const vec3& vc = verts[idx[(k + 1) % n]];
        if ((va - vb).cross(vc - vb).dot(normal) > 0) return true;
      }
    }
    at += std::abs(n) + 1;
  }
  return false;
}

// Only an edge shared by exactly two faces has a bisecting plane; a boundary or non-manifold
// edge gives the zero plane, which callers skip.
void pmesh::edgePlane(plane& out, int i, int j) const {
  vec3 sum;
  int hits = 0;
  int length = faces.size();
  int f = 0;
  for (int at = 0; at < length; f++) {
    int n = faces[at];
    const int16_t* idx = &faces[at + 1];
    if (n > 0) {
      for (int k = 0; k < n; k++) {
        int a = idx[k], b = idx[(k + 1) % n];
        if ((a == i && b == j) || (a == j && b == i)) {
          if (f < wplanes.size()) sum += wplanes[f].normal.normalized();
          hits++;
        }
      }
    }
    at += std::abs(n) + 1;
  }
  if (hits != 2) {
    out = plane();
    return;
  }
  vec3 normal = sum.cross(wverts[j] - wverts[i]).normalized();
  out.normal = normal;
  out.d = (float)normal.dot(wverts[i]);
}
