// Edges, edge quads, render indices and the concavity flag from the packed faces.
#include <cstdlib>

#include "geometry/pmesh.h"
#include "geometry/threadscratch.h"

namespace {

// One corner, standing for the directed edge from its predecessor to it. Kept in a list per
// end vertex, newest first.
struct CornerRecord {
  int32_t from;        // predecessor vertex in the face
  int32_t corner;      // this corner's number
  int32_t prevCorner;  // the predecessor's corner number
  int32_t next;        // next record in the same vertex list, -1 ends
  uint8_t paired;
  uint8_t quad;
};

// Reused between calls, one set per thread.
struct TopologyScratch {
  CornerRecord* records;
  int32_t* heads;
  int recordCapacity, headCapacity;
  ~TopologyScratch() {
    free(records);
    free(heads);
  }
};

bool reserveScratch(TopologyScratch& t, int corners, int vertices) {
  if (corners > t.recordCapacity) {
    void* p = realloc(t.records, sizeof(CornerRecord) * (size_t)corners);
    if (!p) return false;
    t.records = (CornerRecord*)p;
    t.recordCapacity = corners;
  }
  if (vertices > t.headCapacity) {
    void* p = realloc(t.heads, sizeof(int32_t) * (size_t)vertices);
    if (!p) return false;
    t.heads = (int32_t*)p;
    t.headCapacity = vertices;
  }
  return true;
}

}  // namespace

void pmesh::buildTopology() {
  const int length = faces.size();
  const int vertexCount = verts.size();
  ownFaceLength = length;
  computeRenderCounts();

  // A face of fewer than 3 corners or an index outside verts is not a solid: empty the mesh
  // like a non-manifold one rather than index the vertex lists with it.
  int corners = 0;
  for (int at = 0; at < length;) {
    int count = faces[at];
    if (count < 3 || at + count >= length) {
      reset();
      return;
    }
    for (int i = 1; i <= count; i++) {
      int v = faces[at + i];
      if (v < 0 || v >= vertexCount) {
        reset();
        return;
      }
    }
    corners += count;
    at += count + 1;
  }
  edgeCount = corners / 2;
  if (planes.size() < faceCount()) computeLocalPlanes();

  edges.resize((size_t)(2 * edgeCount));
  edgeQuads.resize((size_t)(6 * edgeCount));
  renderIndices.resize((size_t)(fanIndexCount + 6 * edgeCount));
  TopologyScratch& scratch = threadScratch<TopologyScratch>();
  if (!reserveScratch(scratch, corners, vertexCount)) {
    reset();
    return;
  }
  CornerRecord* const records = scratch.records;
  int32_t* const heads = scratch.heads;

  for (int v = 0; v < vertexCount; v++) heads[v] = -1;
  int corner = 0;
  for (int at = 0; at < length; at += faces[at] + 1) {
    int count = faces[at];
    int first = corner;
    for (int i = 0; i < count; i++, corner++) {
      int c = faces[at + 1 + i];
      int prevIndex = (i + count - 1) % count;
      CornerRecord& r = records[corner];
      r.from = faces[at + 1 + prevIndex];
      r.corner = corner;
      r.prevCorner = first + prevIndex;
      r.next = heads[c];
      r.paired = 0;
      r.quad = 0;
      heads[c] = corner;
    }
  }

  concave = 0;
  const double concaveMargin = radius * 0.0001;
  int edgeCursor = 0, quadCursor = 0, fanCursor = 0;
  const int edgeEnd = 2 * edgeCount, quadEnd = 6 * edgeCount;
  int faceNumber = 0;
  corner = 0;
  for (int at = 0; at < length; at += faces[at] + 1, faceNumber++) {
    int count = faces[at];
    const int16_t* idx = &faces[at + 1];
    const plane& P = planes[faceNumber];
    int g = corner;
    for (int i = 2; i < count; i++) {
      renderIndices[fanCursor++] = (int16_t)g;
      renderIndices[fanCursor++] = (int16_t)(g + i - 1);
      renderIndices[fanCursor++] = (int16_t)(g + i);
    }
    for (int j = 0; j < count; j++) {
      int p = idx[(j + count - 1) % count];
      int c = idx[j];
      int ownCorner = g + j;
      for (int ri = heads[p]; ri >= 0; ri = records[ri].next) {
        CornerRecord& r = records[ri];
        if (r.from == c) {
          // r is the reverse edge c -> p of the neighbouring face; s is this face's p -> c.
          CornerRecord& s = records[ownCorner];
          if (!s.paired) {
            if (edgeCursor >= edgeEnd) {
              reset();
              return;
            }
            edges[edgeCursor++] = (int16_t)c;
            edges[edgeCursor++] = (int16_t)p;
          }
          if (r.paired) {
            reset();
            return;
          }
          r.paired = 1;
          r.quad = 1;
          if (s.quad) {
            if (quadCursor >= quadEnd) {
              reset();
              return;
            }
            int16_t* q = &edgeQuads[quadCursor];
            q[0] = (int16_t)s.corner;
            q[1] = (int16_t)s.prevCorner;
            q[2] = (int16_t)r.prevCorner;
            q[3] = (int16_t)r.corner;
            q[4] = (int16_t)r.prevCorner;
            q[5] = (int16_t)s.prevCorner;
            quadCursor += 6;
          }
        }
        if (!concave) {
          int x = r.from;
          bool onFace = false;
          for (int k = 0; k < count; k++)
            if (idx[k] == x) onFace = true;
          if (!onFace && verts[x].dot(P.normal) - (double)P.d > concaveMargin) concave = 1;
        }
      }
    }
    corner += count;
  }

  // An open mesh leaves edges without their reverse: not a solid, emptied like a repeated edge.
  if (edgeCursor != edgeEnd) {
    reset();
    return;
  }
  for (int i = 0; i < quadCursor; i++) renderIndices[fanCursor + i] = edgeQuads[i];
  renderIndexCount = fanCursor + quadCursor;
}
