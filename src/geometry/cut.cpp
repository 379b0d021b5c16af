// Plane cuts (closed results with caps) and clips (open pieces) on world vertices.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/pelassert.h"
#include "geometry/pmesh.h"
#include "geometry/tessellator.h"
#include "geometry/threadscratch.h"

namespace {

constexpr int maxVertices = 262144;  // size of the per-vertex work tables
constexpr int maxCutVerts = 65536;   // most crossings one cut may add

// One source edge that crosses the plane.
struct Crossing {
  uint32_t key;   // (lower vertex index << 16) + higher vertex index
  int32_t index;  // crossing vertex in the result; -1 once a cap used it
  int32_t next;   // entry that follows in the cap loop; -1 until set
};

// Per thread: the crossing table alone is 64K entries, too large for a thread's stack. One set
// for cutting and one for clipping, as a convex clip may run while a cut's results are in use.
struct CutTables {
  float distance[maxVertices];
  int16_t indexMap[maxVertices];
  Crossing crossings[maxCutVerts];
  int crossingCount;
};

struct CutWork {
  CutTables tables;
};
struct ClipWork {
  CutTables tables;
};

enum class Interpolate { FromPrevious, FromHigher };

// The tables and the crossings found so far, read through locals: the face writes are i16 like
// the index map, so the compiler could not keep a map entry in a register across them.
struct FaceWork {
  Crossing* crossings;
  const int16_t* indexMap;
  const float* distance;
  const vec3* from;
  int crossingCount;
};

// One face's corners: a crossing vertex per crossed edge (made by the first face that crosses
// it), the indices that survive written from out[1] on. False when the result would not fit.
// With the count known (N > 0) the corner loop is unrolled, so that its end costs no
// misprediction: the faces of boxes and their cuts are mostly quads and triangles.
template <Interpolate mode, int N>
[[gnu::always_inline]] inline bool faceCorners(pmesh& target, FaceWork& w, const int16_t* idx, int count,
                                               int16_t* out, int& written, int& entering, int& leaving) {
  const int corners = N > 0 ? N : count;
  int prev = idx[corners - 1];
  bool prevStays = w.indexMap[prev] >= 0;
#pragma GCC unroll 4
  for (int j = 0; j < corners; j++) {
    const int cur = idx[j];
    const int16_t mapped = w.indexMap[cur];
    const bool curStays = mapped >= 0;
    if (prevStays != curStays) {
      const int lo = prev < cur ? prev : cur, hi = prev < cur ? cur : prev;
      const uint32_t key = ((uint32_t)lo << 16) + (uint32_t)hi;
      int e = 0;
      while (e < w.crossingCount && w.crossings[e].key != key) e++;
      if (e == w.crossingCount) {
        if (w.crossingCount >= maxCutVerts || target.wverts.size() >= MaxMeshVertices) return false;
        vec3 point;
        if constexpr (mode == Interpolate::FromPrevious) {
          const float dp = w.distance[prev], dc = w.distance[cur];
          const float f = (float)((double)dp / ((double)dp - (double)dc));
          point = w.from[prev] + (w.from[cur] - w.from[prev]) * f;
        } else {
          const float dh = w.distance[hi], dl = w.distance[lo];
          const float f = (float)((double)dh / ((double)dh - (double)dl));
          point = w.from[hi] + (w.from[lo] - w.from[hi]) * f;
        }
        w.crossings[e] = {key, target.wverts.size(), -1};
        target.wverts.push_back(point);
        w.crossingCount++;
      }
      out[1 + written++] = (int16_t)w.crossings[e].index;
      if (curStays)
        entering = e;
      else
        leaving = e;
    }
    if (curStays) out[1 + written++] = mapped;
    prev = cur;
    prevStays = curStays;
  }
  return true;
}

// Writes the faces of `source` that survive into `target`, adding a crossing vertex per crossed
// edge. False when the result would not fit (i16 indices, crossing table) or a face is broken.
template <Interpolate mode, bool trackOwnFaces, bool carryPlanes>
bool buildFaces(pmesh& target, const pmesh& source, CutTables& t) {
  FaceWork w = {t.crossings, t.indexMap, t.distance, source.wverts.data(), 0};
  const int16_t* const faces = source.faces.data();
  const int length = source.faces.size();
  bool whole = true;
  int faceNumber = 0;
  for (int at = 0; at < length; faceNumber++) {
    const int count = std::abs(faces[at]);
    const int16_t* idx = &faces[at + 1];
    // A face writes its count and at most two indices per corner (a crossing and the corner).
    int16_t* out = target.faces.roomAtEnd(2 * count + 1);
    int written = 0, entering = -1, leaving = -1;
    const bool fits = count == 4   ? faceCorners<mode, 4>(target, w, idx, count, out, written, entering, leaving)
                      : count == 3 ? faceCorners<mode, 3>(target, w, idx, count, out, written, entering, leaving)
                                   : faceCorners<mode, 0>(target, w, idx, count, out, written, entering, leaving);
    // A face cycle crosses the plane an even number of times; one-sided links mean a broken face.
    if (!fits || (entering >= 0) != (leaving >= 0)) {
      whole = false;
      break;
    }
    if (entering >= 0) w.crossings[entering].next = leaving;
    if (written != 0) {
      out[0] = (int16_t)written;
      target.faces.grownBy(written + 1);
      if constexpr (carryPlanes)
        target.wplanes.push_back(faceNumber < source.wplanes.size() ? source.wplanes[faceNumber] : plane());
    }
    at += count + 1;
    if constexpr (trackOwnFaces)
      if (at == source.ownFaceLength) target.ownFaceLength = target.faces.size();
  }
  t.crossingCount = w.crossingCount;
  return whole;
}

// Every vertex of the source, classified; -1 when more would stay than i16 indices reach. The
// target's vertices are empty on entry. The smallest and largest removed distances are kept in
// locals, as their pointers may point into the target.
int classify(pmesh& target, const pmesh& source, const plane& p, CutTables& t, int side,
             float* minRemoved, float* largest) {
  const int n = source.wverts.size();
  const vec3* const in = source.wverts.data();
  vec3* const out = target.wverts.roomAtEnd(n < MaxMeshVertices ? n : MaxMeshVertices);
  float* const distance = t.distance;
  int16_t* const indexMap = t.indexMap;
  const vec3 normal = p.normal;
  const double offset = (double)p.d;
  const bool keepBelow = side == 0;
  float lowest = minRemoved ? *minRemoved : 0, highest = largest ? *largest : 0;
  int kept = 0;
  bool fits = true;
  if (n <= MaxMeshVertices) {
    // Every vertex fits, so each one is written at the next free slot without a branch (a
    // removed one is overwritten by the next that stays): the side of a vertex is as good as
    // random to the branch predictor.
    for (int i = 0; i < n; i++) {
      const vec3 v = in[i];
      const float d = (float)(v.dot(normal) - offset);
      distance[i] = d;
      const int stays = (d < 0) == keepBelow;
      out[kept] = v;
      indexMap[i] = (int16_t)(kept | (stays - 1));
      kept += stays;
      // A removed vertex offers d itself (rounding to nearest without flushing, the simulation's
      // state, makes d - 0 and d + -0 d, signed zeros too); a staying one infinities or NaNs,
      // which change neither end.
      static const float belowNothing[2] = {0.0f, -HUGE_VALF}, aboveNothing[2] = {-0.0f, -HUGE_VALF};
      const float low = d - belowNothing[stays], high = d + aboveNothing[stays];
      lowest = low < lowest ? low : lowest;
      highest = high > highest ? high : highest;
    }
#ifndef __OPTIMIZE__
    // Unoptimised builds (the determinism matrix) check the ends against the removed distances.
    float low = minRemoved ? *minRemoved : 0, high = largest ? *largest : 0;
    for (int i = 0; i < n; i++)
      if (indexMap[i] < 0) {
        if (distance[i] < low) low = distance[i];
        if (distance[i] > high) high = distance[i];
      }
    PELASSERT(memcmp(&low, &lowest, sizeof low) == 0 && memcmp(&high, &highest, sizeof high) == 0, n, kept);
#endif
  } else {
    for (int i = 0; i < n; i++) {
      const vec3 v = in[i];
      const float d = (float)(v.dot(normal) - offset);
      distance[i] = d;
      if ((d < 0) == keepBelow) {
        if (kept >= MaxMeshVertices) {
          fits = false;
          break;
        }
        indexMap[i] = (int16_t)kept;
        out[kept++] = v;
      } else {
        if (d < lowest) lowest = d;
        if (d > highest) highest = d;
        indexMap[i] = -1;
      }
    }
  }
  target.wverts.grownBy(kept);
  if (minRemoved) *minRemoved = lowest;
  if (largest) *largest = highest;
  return fits ? kept : -1;
}

// The target starts empty. Its storage is kept between calls, so the hot collision path (the
// same scratch meshes again and again) only clears; a fresh target grows as it is written.
void reserve(pmesh& target, bool planesToo) {
  target.wverts.resize(0);
  target.faces.resize(0);
  if (planesToo) target.wplanes.resize(0);
}

void emptyResult(pmesh& target) {
  target.wverts.resize(0);
  target.faces.resize(0);
}

// One cap face per closed loop of crossings, each loop walked from its lowest live entry.
bool chainedCap(pmesh& target, CutTables& t) {
  for (;;) {
    int start = 0;
    while (start < t.crossingCount && t.crossings[start].index == -1) start++;
    if (start == t.crossingCount) return true;
    const int slot = target.faces.size();
    target.faces.push_back(0);
    int n = 0, e = start;
    do {
      if (e < 0 || t.crossings[e].index == -1 || n >= t.crossingCount) return false;
      target.faces.push_back((int16_t)t.crossings[e].index);
      t.crossings[e].index = -1;
      n++;
      e = t.crossings[e].next;
    } while (e != start);
    target.faces[slot] = (int16_t)n;
  }
}

bool tessellatedCap(pmesh& target, CutTables& t, const plane& p) {
  Tessellator tess;
  for (int e = 0; e < t.crossingCount; e++) {
    const int next = t.crossings[e].next;
    if (next < 0) return false;
    tess.front.push_back({t.crossings[e].index, t.crossings[next].index});
  }
  tess.vertices = target.wverts.data();
  tess.normal = p.normal.normalized().negate();
  if (!tess.tessellate()) return false;
  for (int i = 0; i + 2 < tess.triangles.size(); i += 3) {
    target.faces.push_back(3);
    target.faces.push_back((int16_t)tess.triangles[i]);
    target.faces.push_back((int16_t)tess.triangles[i + 1]);
    target.faces.push_back((int16_t)tess.triangles[i + 2]);
  }
  return true;
}

}  // namespace

float pmesh::cutByPlane(const pmesh& source, const plane& p, bool tessellated) {
  ownFaceLength = 0;
  if (!(source.wverts.size() + maxCutVerts < maxVertices * 3 / 4))
    assertFailed("other.wverts.size()+maxCutVerts < maxVertices*3/4", "pmesh", 564,
                 source.wverts.size(), maxCutVerts);
  reserve(*this, false);
  cutMinDistance = 1e35f;
  float largest = 0;
  CutTables& cutTables = threadScratch<CutWork>().tables;
  int kept = classify(*this, source, p, cutTables, 0, &cutMinDistance, &largest);
  if (kept < 0) {
    emptyResult(*this);
    return largest;
  }
  if (kept == 0) return 0;
  if (!buildFaces<Interpolate::FromPrevious, true, false>(*this, source, cutTables)) {
    emptyResult(*this);
    return largest;
  }
  concave = source.concave;
  if (cutTables.crossingCount > 0) {
    bool capped = tessellated ? tessellatedCap(*this, cutTables, p) : chainedCap(*this, cutTables);
    if (!capped) {
      emptyResult(*this);
      return largest;
    }
  }
  material = source.material;
  return largest;
}

float pmesh::clipByPlane(const pmesh& source, const plane& p, int side) {
  if (!(source.wverts.size() + maxCutVerts < maxVertices))
    assertFailed("other.wverts.size()+maxCutVerts < maxVertices", "pmesh", 809, source.wverts.size(),
                 maxCutVerts);
  reserve(*this, true);
  CutTables& clipTables = threadScratch<ClipWork>().tables;
  int kept = classify(*this, source, p, clipTables, side, nullptr, nullptr);
  if (kept <= 0) {
    emptyResult(*this);
    wplanes.resize(0);
    return 0;
  }
  if (!buildFaces<Interpolate::FromHigher, false, true>(*this, source, clipTables)) {
    emptyResult(*this);
    wplanes.resize(0);
  }
  return 0;
}

void pmesh::clipByConvex(const pmesh& source, const pmesh& cutter, float offset, bool capped) {
  pmesh* const clipScratch = threadClipScratch();
  const pmesh* current = &source;
  int k = 0;
  for (const plane& cp : cutter.wplanes) {
    plane moved(cp.normal, cp.d + offset);
    pmesh& target = clipScratch[k & 1];
    if (capped)
      target.cutByPlane(*current, moved, false);
    else
      target.clipByPlane(*current, moved, 0);
    if (target.wverts.empty()) {
      emptyResult(*this);
      return;
    }
    current = &target;
    k++;
  }
  *this = *current;
}

void pmesh::cutLocal(const plane& p, bool tessellated) {
  frame identity;
  setTransform(identity);
  pmesh copy = *this;
  cutByPlane(copy, p, tessellated);
  setLocalFromWorld(identity);
}
