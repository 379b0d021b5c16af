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

// The grid of a mesh's face hash: dimensions from the local box, cells 2 x 4 x 2.
void faceHashGrid(pmesh& m, int& dimX, int& dimZ) {
  m.computeLocalBox();
  dimX = gridCells(m.localMin.x, m.localMax.x);
  dimZ = gridCells(m.localMin.z, m.localMax.z);
}

// Local box of the face whose count word is at `at`; returns the position of the next face.
int faceBox(const pmesh& m, int at, vec3& lo, vec3& hi) {
  int n = std::abs(m.faces[at]);
  const int16_t* idx = &m.faces[at + 1];
  lo = m.verts[idx[0]];
  hi = lo;
  for (int k = 1; k < n; k++) {
    const vec3& v = m.verts[idx[k]];
    if (v.x < lo.x) lo.x = v.x;
    if (v.y < lo.y) lo.y = v.y;
    if (v.z < lo.z) lo.z = v.z;
    if (v.x > hi.x) hi.x = v.x;
    if (v.y > hi.y) hi.y = v.y;
    if (v.z > hi.z) hi.z = v.z;
  }
  return at + n + 1;
}

// Cells the hash enters a box into, as hashspace::insertOrQuery rounds it; a box it refuses
// (past MaxCellsPerBox, or beyond the cell indices) counts one more than the most it takes.
// inv holds the hash's inverse cell sizes.
int64_t boxCells(const float inv[3], const vec3& lo, const vec3& hi) {
  const float l[3] = {lo.x, lo.y, lo.z}, u[3] = {hi.x, hi.y, hi.z};
  const float most = 1073741824.0f;
  const int64_t refused = hashspace::MaxCellsPerBox + 1;
  int64_t cells = 1;
  for (int a = 0; a < 3; a++) {
    float p = l[a] * inv[a], q = u[a] * inv[a];
    if (!(p > -most && p < most && q > -most && q < most)) return refused;
    int64_t span = (int64_t)roundToInt(q) - roundToInt(p) + 1;
    if (span <= 0) return 0;
    cells *= span;
    if (cells > hashspace::MaxCellsPerBox) return refused;
  }
  return cells;
}

}  // namespace

void pmesh::buildFaceHash() {
  int dimX, dimZ;
  faceHashGrid(*this, dimX, dimZ);
  buildFaceOffsets();
  faceHash.init(dimX, 2, dimZ, 2.0f);
  faceHash.invCellSize[1] = faceHash.invCellSize[1] * 0.5f;
  faceHash.stride[1] += 3;

  int length = faces.size();
  for (int at = 0; at < length;) {
    vec3 lo, hi;
    at = faceBox(*this, at, lo, hi);
    faceHash.insertOrQuery(lo, hi, hashspace::Insert);
  }
  for (const vec3& v : verts) faceHash.insertOrQuery(v, v, hashspace::Insert);
}

int64_t pmesh::faceHashSize() {
  int dimX, dimZ;
  faceHashGrid(*this, dimX, dimZ);
  // The inverse cell sizes buildFaceHash gives the hash (hashspace::init, then y halved).
  const float inv = (float)(1.0 / 2.0);
  const float scale[3] = {inv, inv * 0.5f, dimZ < 2 ? 0.0f : inv};
  int64_t size = hashspace::bucketsFor((int64_t)dimX * 2 * dimZ) + verts.size();
  int length = faces.size();
  for (int at = 0; at < length;) {
    vec3 lo, hi;
    at = faceBox(*this, at, lo, hi);
    size += boxCells(scale, lo, hi);
  }
  return size;
}
