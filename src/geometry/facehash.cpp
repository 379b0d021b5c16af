// The face hash of a level mesh: its faces, then its vertices, in a grid of 2 x 4 x 2 cells over
// local coordinates. Item f is face f; item faceCount + v is vertex v.
#include <cstdlib>

#include "geometry/pmesh.h"

namespace {

// Cells along one horizontal axis. Keys wrap, so a narrower grid than the mesh only costs
// extra candidates; the clamp keeps the bucket array of a huge or broken extent small.
int gridCells(float lo, float hi) {
  const int most = 1024;
  float extent = hi - lo;
  if (!(extent >= 0 && extent <= 4.0f * most)) return extent >= 0 ? most : 1;
  int dim = 1 - roundToInt((float)(-0.5 * (double)extent));
  return dim < most ? dim : most;
}

}  // namespace

void pmesh::buildFaceHash() {
  computeLocalBox();
  buildFaceOffsets();
  int dimX = gridCells(localMin.x, localMax.x);
  int dimZ = gridCells(localMin.z, localMax.z);
  faceHash.init(dimX, 2, dimZ, 2.0f);
  faceHash.invCellSize[1] = faceHash.invCellSize[1] * 0.5f;
  faceHash.stride[1] += 3;

  int length = faces.size();
  for (int at = 0; at < length;) {
    int n = std::abs(faces[at]);
    const int16_t* idx = &faces[at + 1];
    vec3 lo = verts[idx[0]], hi = lo;
    for (int k = 1; k < n; k++) {
      const vec3& v = verts[idx[k]];
      if (v.x < lo.x) lo.x = v.x;
      if (v.y < lo.y) lo.y = v.y;
      if (v.z < lo.z) lo.z = v.z;
      if (v.x > hi.x) hi.x = v.x;
      if (v.y > hi.y) hi.y = v.y;
      if (v.z > hi.z) hi.z = v.z;
    }
    faceHash.insertOrQuery(lo, hi, hashspace::Insert);
    at += n + 1;
  }
  for (const vec3& v : verts) faceHash.insertOrQuery(v, v, hashspace::Insert);
}
