// Welding of tiny edges left by plane cuts, on world data. A corner is welded into its
// predecessor when the move hardly tilts the faces around it; after the second weld of a call,
// plain edge length decides. The visiting order and the float sums shape level bodies.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/pelassert.h"
#include "geometry/pmesh.h"

namespace {

// One corner's face, in the list of the vertex at that corner (newest first).
struct FaceRef {
  int32_t face;    // face number (index of its world plane)
  int32_t offset;  // position of the face's count word
  int32_t next;    // older record of the same vertex, -1 ends
};

bool faceHas(const pelvector<int16_t>& faces, int at, int v) {
  int n = faces[at];
  for (int k = 1; k <= n; k++)
    if (faces[at + k] == v) return true;
  return false;
}

}  // namespace

void pmesh::weldEdges(float minLength) {
  pelvector<FaceRef> refs;
  pelvector<int32_t> head;
  // A welded vertex's list head becomes record 0, so that it links there if it becomes a weld
  // target later. Whether it is gone is kept apart: the vertex of record 0 itself may head its
  // list with record 0 in an open mesh and must not be dropped for that.
  pelvector<uint8_t> removed;
  pelvector<int32_t> remap;
  pelvector<int16_t> kept;
  int welds = 0;
  for (int passes = 1;; passes++) {
    const int weldsBefore = welds;
#ifndef __OPTIMIZE__
    const pelvector<int16_t> facesBefore = faces;
    const pelvector<vec3> vertsBefore = wverts;
#endif
    computeWorldPlanes();
    const int nv = wverts.size();
    head.resize(0);
    head.resize((size_t)nv);
    removed.resize(0);
    removed.resize((size_t)nv);
    for (int v = 0; v < nv; v++) head[v] = -1;
    refs.resize(0);

    int length = faces.size();
    int f = 0;
    for (int at = 0; at < length; f++) {
      int n = faces[at];
      for (int k = 1; k <= n; k++) {
        int v = faces[at + k];
        refs.push_back({f, at, head[v]});
        head[v] = refs.size() - 1;
      }
      at += std::abs(n) + 1;
    }

    f = 0;
    for (int at = 0; at < length; f++) {
      int n = faces[at];
      if (n > 0) {
        int prev = faces[at + n];
        for (int k = 1; k <= n; k++) {
          int cur = faces[at + k];
          if (head[cur] == -1) assertFailed("0", "pmesh", 1886, cur, k);
          vec3 d = wverts[prev] - wverts[cur];
          float s = 0;
          for (int r = head[cur]; r != -1; r = refs[r].next)
            s = (float)((double)s + std::fabs(wplanes[refs[r].face].normal.dot(d)));
          if (welds > 1) s = d.length() < minLength ? 0.0f : 2.0f * minLength;
          if (s < minLength && cur != prev) {
            welds++;
            for (int r = head[cur]; r != -1; r = refs[r].next) {
              int o = refs[r].offset;
              bool hadPrev = faceHas(faces, o, prev);
              for (int c = 1; c <= faces[o]; c++)
                if (faces[o + c] == cur) faces[o + c] = (int16_t)prev;
              if (!hadPrev) {
                refs.push_back({refs[r].face, o, head[prev]});
                head[prev] = refs.size() - 1;
                removed[prev] = 0;
              }
            }
            head[cur] = 0;
            removed[cur] = 1;
          }
          prev = cur;
        }
      }
      at += std::abs(n) + 1;
    }

    // Corners equal to their predecessor (as it was before this step) go; faces of fewer than
    // three corners go with them.
    kept.resize(0);
    for (int at = 0; at < length;) {
      int n = faces[at];
      int m = std::abs(n);
      if (n <= 0) {
        for (int k = 0; k <= m; k++) kept.push_back(faces[at + k]);
      } else {
        int slot = kept.size();
        kept.push_back(0);
        int count = 0;
        for (int k = 0; k < n; k++) {
          int16_t c = faces[at + 1 + k], before = faces[at + 1 + (k + n - 1) % n];
          if (c != before) {
            kept.push_back(c);
            count++;
          }
        }
        if (count < 3)
          kept.resize((size_t)slot);
        else
          kept[slot] = (int16_t)count;
      }
      at += m + 1;
    }
    faces = kept;

    remap.resize(0);
    remap.resize((size_t)nv);
    int next = 0;
    for (int v = 0; v < nv; v++) {
      remap[v] = removed[v] ? -1 : next;
      if (!removed[v]) wverts[next++] = wverts[v];
    }
    wverts.resize((size_t)next);
    length = faces.size();
    for (int at = 0; at < length;) {
      int m = std::abs(faces[at]);
      for (int k = 1; k <= m; k++) {
        int v = remap[faces[at + k]];
        if (v < 0) assertFailed("0", "pmesh", 2023, faces[at + k], k);
        faces[at + k] = (int16_t)v;
      }
      at += m + 1;
    }

    // The first pass that welds nothing ends the passes, the first of all as always. A later one
    // leaves the mesh as it found it (the last pass's clean-up left no corner equal to its
    // predecessor and no face of fewer than three), so every pass after it would find the same
    // mesh and the same count and weld nothing either.
#ifdef __OPTIMIZE__
    if (welds == weldsBefore || passes == 6) break;
#else
    // Unoptimised builds (the determinism matrix) run the passes the count allows and check
    // that each later one that welds nothing changes nothing.
    if (welds == weldsBefore && passes > 1) {
      PELASSERT(faces.size() == facesBefore.size() && wverts.size() == vertsBefore.size(), passes, welds);
      for (int i = 0; i < faces.size(); i++) PELASSERT(faces[i] == facesBefore[i], passes, i);
      for (int i = 0; i < wverts.size(); i++)
        PELASSERT(memcmp(&wverts[i], &vertsBefore[i], sizeof(vec3)) == 0, passes, i);
    }
    if (welds < 1 || passes == 6) break;
#endif
  }
}
