// Segment casts against the world faces of a mesh and point-inside tests on convex meshes.
// The float roundings, the 0.9999 shortening and the strict comparisons decide which of several
// equally near hits wins; camera and picking results depend on them.
#include "geometry/cast.h"

#include <cstdlib>

#include "geometry/pmesh.h"

namespace {

// q lies inside face `at` (count word position) when it is not strictly outside any edge.
bool insideFace(const pmesh& m, int at, const vec3& q, const vec3& n) {
  int count = std::abs(m.faces[at]);
  const int16_t* idx = &m.faces[at + 1];
  int prev = idx[count - 1];
  for (int k = 0; k < count; k++) {
    int cur = idx[k];
    vec3 c = (m.wverts[cur] - m.wverts[prev]).cross(n);
    if (q.dot(c) - c.dot(m.wverts[cur]) > 0) return false;
    prev = cur;
  }
  return true;
}

// The sign tests: the segment must run from the face's chosen side to the other.
bool crossesFace(const SegmentHit& hit, const plane& p, float sign) {
  double a = p.distance(hit.start) * sign;
  if (!(a > 0)) return false;
  double b = p.distance(hit.end) * sign;
  return b < 0;
}

float segmentFraction(const SegmentHit& hit, const vec3& q, const vec3& dir) {
  float inv = (float)(1.0 / dir.lengthSq());
  return (float)((q - hit.start).dot(dir) * inv);
}

// Tests one face for the hashed cast: point by intersectLine, t stored unshortened.
void hashedFaceTest(const pmesh& m, int face, SegmentHit& hit, int32_t id1, int32_t id2,
                    float sign) {
  const plane& p = m.wplanes[face];
  if (!crossesFace(hit, p, sign)) return;
  vec3 dir = hit.end - hit.start;
  vec3 q = p.intersectLine(hit.start, dir);
  if (!insideFace(m, m.faceOffsets[face], q, p.normal)) return;
  float t = segmentFraction(hit, q, dir);
  if (t < hit.t && t > 0) {
    hit.t = t;
    hit.id1 = id1;
    hit.id2 = id2;
    hit.normal = p.normal;
  }
}

}  // namespace

void pmesh::castSegment(SegmentHit& hit, int32_t id1, int32_t id2, float sign) {
  if (faceOffsets.empty()) buildFaceOffsets();
  int n = faceOffsets.size();
  if (n > wplanes.size()) n = wplanes.size();
  for (int i = 0; i < n; i++) {
    const plane& p = wplanes[i];
    if (!crossesFace(hit, p, sign)) continue;
    vec3 dir = hit.end - hit.start;
    float t0 = (float)(p.distance(hit.start) / dir.dot(p.normal));
    vec3 q = hit.start - dir * t0;
    if (!insideFace(*this, faceOffsets[i], q, p.normal)) continue;
    float t = segmentFraction(hit, q, dir);
    if (t < hit.t && t > 0) {
      hit.t = t * 0.9999f;
      hit.id1 = id1;
      hit.id2 = id2;
      hit.face = i;
      hit.normal = p.normal;
    }
  }
}

void pmesh::castSegmentHashed(SegmentHit& hit, int32_t id1, int32_t id2, float sign) {
  if (faceOffsets.empty()) buildFaceOffsets();
  int faceTotal = faceOffsets.size();
  if (faceTotal > wplanes.size()) faceTotal = wplanes.size();
  vec3 a = worldFrame.inverseTransform(hit.start), b = worldFrame.inverseTransform(hit.end);
  vec3 lo(a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z);
  vec3 hi(a.x < b.x ? b.x : a.x, a.y < b.y ? b.y : a.y, a.z < b.z ? b.z : a.z);

  // A box of more cells than the hash visits (a long segment over a big mesh) would find
  // nothing; test every face instead, which gives the same hits.
  const float l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
  double cells = 1;
  for (int k = 0; k < 3; k++) {
    float p = l[k] * faceHash.invCellSize[k], q = h[k] * faceHash.invCellSize[k];
    double span = (double)q - (double)p + 2.0;
    cells *= span > 1 ? span : 1;
  }
  if (!(cells <= (double)hashspace::MaxCellsPerBox)) {
    for (int i = 0; i < faceTotal; i++) hashedFaceTest(*this, i, hit, id1, id2, sign);
    return;
  }

  int found = faceHash.insertOrQuery(lo, hi, hashspace::Collect);
  for (int k = 0; k < found; k++) {
    int item = (int)faceHash.results[k];
    if (item < faceTotal) hashedFaceTest(*this, item, hit, id1, id2, sign);
  }
}

bool pmesh::containsPoint(const vec3& p) const {
  if (concave) return false;
  for (const plane& pl : wplanes)
    if (pl.distance(p) > 0) return false;
  return true;
}

bool pmesh::containsPointMargin(const vec3& p, float margin) const {
  if (concave) return false;
  for (const plane& pl : wplanes)
    if (pl.distance(p) > margin) return false;
  return true;
}

bool pmesh::containsPointNormal(const vec3& p, float margin, vec3* normal) const {
  if (concave) return false;
  for (const plane& pl : wplanes) {
    double s = (double)margin - pl.distance(p);
    if (s < 0) return false;
    if (normal && s == s) *normal = pl.normal;
  }
  return true;
}
