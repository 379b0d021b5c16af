// pmesh life cycle, faces, planes, bounds, transforms and the vertex checksum.
#include "geometry/pmesh.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/lanes.h"
#include "foundation/pelassert.h"
#include "geometry/rotationmemo.h"

// Derives planes, bounds and world copies from a mesh's vertices and packed faces, and checks
// meshes before they are used. finalize runs the local passes in order: planes, topology, box,
// then bounding sphere. setTransform then carries local vertices and planes into world space two
// at a time, and needs those planes built first. Face walks step by the absolute count plus one,
// so negated faces keep their place. The cached checksum is shared state: code that moves vertices
// has to clear it, which computeLocalPlanes does.
pmesh::pmesh() {
  concave = 0;
  ownFaceLength = cornerCount = fanIndexCount = quadIndexCount = 0;
  renderIndexCount = renderEdgeCount = edgeCount = material = 0;
  density = 0;
  radius = 0;
  mappingMode = 0;
  cutMinDistance = 0;
  topHeight = 0;
  checksum = 0;
  worldFrame.setIdentity();
  prevWorldFrame.setIdentity();
  reset();
}

// Default construction runs first so that the assignment works on initialised members.
pmesh::pmesh(const pmesh& other) : pmesh() { *this = other; }

// Copies member by member, so a field added to the struct must be added here too, or copies will
// silently lack it.
pmesh& pmesh::operator=(const pmesh& o) {
  if (this == &o) return *this;
  verts = o.verts;
  wverts = o.wverts;
  faces = o.faces;
  edges = o.edges;
  planes = o.planes;
  wplanes = o.wplanes;
  edgeQuads = o.edgeQuads;
  renderIndices = o.renderIndices;
  bspNodes = o.bspNodes;
  concave = o.concave;
  areaVector = o.areaVector;
  ownFaceLength = o.ownFaceLength;
  cornerCount = o.cornerCount;
  fanIndexCount = o.fanIndexCount;
  quadIndexCount = o.quadIndexCount;
  renderIndexCount = o.renderIndexCount;
  renderEdgeCount = o.renderEdgeCount;
  edgeCount = o.edgeCount;
  material = o.material;
  density = o.density;
  localMin = o.localMin;
  localMax = o.localMax;
  worldMin = o.worldMin;
  worldMax = o.worldMax;
  worldCentre = o.worldCentre;
  renderPoint = o.renderPoint;
  localCentre = o.localCentre;
  worldFrame = o.worldFrame;
  prevWorldFrame = o.prevWorldFrame;
  radius = o.radius;
  normalRow1 = o.normalRow1;
  normalRow2 = o.normalRow2;
  texOrigin = o.texOrigin;
  mappingMode = o.mappingMode;
  texScale = o.texScale;
  faceOffsets = o.faceOffsets;
  faceHash = o.faceHash;
  cutMinDistance = o.cutMinDistance;
  topHeight = o.topHeight;
  checksum = o.checksum;
  return *this;
}

// Density and texScale go back to ones, not zeros. faceHash, prevWorldFrame, worldCentre,
// renderPoint, cutMinDistance and topHeight keep their values.
void pmesh::reset() {
  texScale = vec3(1, 1, 1);
  checksum = 0;
  density = 1.0f;
  areaVector.zero();
  faces.resize(0);
  edges.resize(0);
  edgeQuads.resize(0);
  renderIndices.resize(0);
  bspNodes.resize(0);
  verts.resize(0);
  wverts.resize(0);
  planes.resize(0);
  wplanes.resize(0);
  faceOffsets.resize(0);
  localMin.zero();
  localMax.zero();
  worldMin.zero();
  worldMax.zero();
  localCentre.zero();
  normalRow1.zero();
  normalRow2.zero();
  texOrigin.zero();
  worldFrame.rotation.setZero();
  worldFrame.position.zero();
  ownFaceLength = 0;
  cornerCount = fanIndexCount = quadIndexCount = renderIndexCount = renderEdgeCount = 0;
  edgeCount = 0;
  material = 0;
  radius = 0;
  concave = 0;
  mappingMode = 0;
}

// Corners are stored as given, without addTriangle's test for repeats, and narrowed to 16 bits, so
// indices must not exceed 32767.
void pmesh::addQuad(int a, int b, int c, int d) {
  faces.push_back(4);
  faces.push_back((int16_t)a);
  faces.push_back((int16_t)b);
  faces.push_back((int16_t)c);
  faces.push_back((int16_t)d);
}

void pmesh::addTriangle(int a, int b, int c) {
  // A triangle with a repeated corner has no area and is dropped, so the face count may grow by
  // less than the number of calls.
  if (a == b || b == c || a == c) return;
  faces.push_back(3);
  faces.push_back((int16_t)a);
  faces.push_back((int16_t)b);
  faces.push_back((int16_t)c);
}

void pmesh::buildFaceOffsets() {
  faceOffsets.resize(0);
  int n = faces.size();
  // Faces with 3 and then 4 corners give offsets 0 and 4. A zero count still advances by one word,
  // so the walk ends.
  for (int at = 0; at < n; at += std::abs(faces[at]) + 1) faceOffsets.push_back((int16_t)at);
}

// Walks the counts from the start and does not need faceOffsets. With k equal to the face count it
// returns the length of faces, the place where the next face would go.
int32_t pmesh::faceOffset(int k) const {
  int n = faces.size();
  int at = 0;
  for (int i = 0; i < k; i++) {
    if (at >= n) assertFailed("index<last", "pmesh", 2493, k, i);
    at += std::abs(faces[at]) + 1;
  }
  return at;
}

int32_t pmesh::faceCount() const {
  int n = faces.size();
  int count = 0;
  for (int at = 0; at < n; at += std::abs(faces[at]) + 1) count++;
  return count;
}

// One plane per face: the normalised sum of the fan cross products, through the first corner.
static void facePlanes(const pelvector<int16_t>& faces, const pelvector<vec3>& v,
                       pelvector<plane>& out) {
  out.resize(0);
  int n = faces.size();
  const int vertexCount = v.size();
  for (int at = 0; at < n;) {
    int count = faces[at];
    // The last index sits at at + |count|, so that position must lie below n. Stopping here leaves
    // fewer planes than faces, which setTransform allows for.
    if (at + std::abs(count) >= n) break;  // a count past the end: topology empties the mesh
    const int16_t* idx = &faces[at + 1];
    bool inRange = true;
    for (int i = 0; i < count; i++)
      if (idx[i] < 0 || idx[i] >= vertexCount) inRange = false;
    // A negated face or one with a bad index keeps this default plane and is still pushed, so
    // plane i goes on belonging to face i.
    plane p;
    if (count > 0 && inRange) {
      const vec3& p0 = v[idx[0]];
      vec3 normal;
      // Summing the whole fan gives a usable normal even when the first three corners lie on a
      // line. For the unit square (0,0), (1,0), (1,1), (0,1) the two crosses add up to (0,0,2),
      // which normalises to (0,0,1).
      for (int i = 2; i < count; i++) normal += (v[idx[i - 1]] - p0).cross(v[idx[i]] - p0);
      normal.normalize();
      p.normal = normal;
      // With this sign the distance of a point x from the plane is normal.dot(x) - d.
      p.d = (float)normal.dot(p0);
    }
    out.push_back(p);
    at += std::abs(count) + 1;
  }
}

// Clearing the checksum here covers callers that moved vertices and then rebuild the planes.
void pmesh::computeLocalPlanes() {
  checksum = 0;
  facePlanes(faces, verts, planes);
}

void pmesh::computeWorldPlanes() { facePlanes(faces, wverts, wplanes); }

void pmesh::computeRenderCounts() {
  cornerCount = 0;
  fanIndexCount = 0;
  int n = faces.size();
  for (int at = 0; at < n; at += std::abs(faces[at]) + 1) {
    int count = faces[at];
    cornerCount += count;
    // A fan over n corners has n - 2 triangles, hence 3n - 6 indices; a zero count would wrongly
    // subtract 6. A cube has 24 corners, 36 fan indices, 12 edges and 72 quad indices, 108 indices
    // in total.
    if (count != 0) fanIndexCount += 3 * count - 6;
  }
  renderEdgeCount = cornerCount / 2;
  quadIndexCount = 3 * cornerCount;
  renderIndexCount = fanIndexCount + quadIndexCount;
  computeRadius();
}

// Measures about the current localCentre, so it must run again when the centre or the vertices
// change. Squares are compared and one root is taken at the end; an empty mesh gets 0.
void pmesh::computeRadius() {
  double best = 0;
  for (const vec3& v : verts) {
    double d2 = (v - localCentre).lengthSq();
    if (d2 > best) best = d2;
  }
  radius = detSqrt((float)best);
}

// Searches for a smaller sphere by stepping towards the farthest vertex. Only a radius below the
// stored one is accepted, so radius must already be true for localCentre, as computeRadius leaves
// it.
void pmesh::computeBoundingSphere() {
  vec3 candidate = localCentre;
  float step = 1.0f;
  for (int iter = 0; iter < 32; iter++) {
    double best = 0;
    int far = -1;
    for (int i = 0; i < verts.size(); i++) {
      double d2 = (verts[i] - candidate).lengthSq();
      if (d2 > best) {
        best = d2;
        far = i;
      }
    }
    float r = detSqrt((float)best);
    // The first pass tests the starting centre itself. With r = 10 and a stored radius of 10 the
    // step becomes 6, nothing improves, and it is halved to 3 before the first move.
    if (iter == 0) step = (float)(0.6 * r);
    if (r < radius) {
      radius = r;
      localCentre = candidate;
      step = step * 1.5f;
    } else {
      step = step * 0.5f;
    }
    // There is no farthest vertex when the mesh is empty or every vertex lies on the candidate, so
    // there is no direction to step in.
    if (far < 0) {
      candidate.zero();
      break;
    }
    // The move starts from the best centre so far, but its direction is taken from the candidate
    // just tested, even if that was rejected.
    candidate = localCentre + (verts[far] - candidate).normalized() * step;
  }
}

static void boxOf(const pelvector<vec3>& v, vec3& lo, vec3& hi) {
  if (v.empty()) {
    lo.zero();
    hi.zero();
    return;
  }
  // Starting from a real vertex keeps the origin out of the box of a mesh that lies away from it.
  lo = hi = v[0];
  for (const vec3& p : v) {
    if (p.x > hi.x) hi.x = p.x;
    if (p.y > hi.y) hi.y = p.y;
    if (p.z > hi.z) hi.z = p.z;
    if (p.x < lo.x) lo.x = p.x;
    if (p.y < lo.y) lo.y = p.y;
    if (p.z < lo.z) lo.z = p.z;
  }
}

void pmesh::computeLocalBox() { boxOf(verts, localMin, localMax); }

void pmesh::computeWorldBox() { boxOf(wverts, worldMin, worldMax); }

namespace {

// out[i] = f.transform(in[i]), two points a step: each lane's products and sums are those of
// frame::transform, in its order, rounded to float once at the end as there.
void transformPoints(const frame& f, const vec3* in, vec3* out, int n) {
  // Points multiply as rows: (1,0,0) goes to (m[0], m[1], m[2]) plus the position.
  const float* m = f.rotation.m;
  const Lanes2 m0 = {m[0], m[0]}, m1 = {m[1], m[1]}, m2 = {m[2], m[2]}, m3 = {m[3], m[3]},
               m4 = {m[4], m[4]}, m5 = {m[5], m[5]}, m6 = {m[6], m[6]}, m7 = {m[7], m[7]},
               m8 = {m[8], m[8]};
  const Lanes2 px = {f.position.x, f.position.x}, py = {f.position.y, f.position.y},
               pz = {f.position.z, f.position.z};
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    const vec3 &p = in[i], &q = in[i + 1];
    const Lanes2 x = {p.x, q.x}, y = {p.y, q.y}, z = {p.z, q.z};
    // Keep the grouping: floating-point sums depend on order, and another one could change the
    // last bit and trip the comparison below.
    const Floats2 rx = __builtin_convertvector(((x * m0 + y * m3) + z * m6) + px, Floats2);
    const Floats2 ry = __builtin_convertvector(((x * m1 + y * m4) + z * m7) + py, Floats2);
    const Floats2 rz = __builtin_convertvector(((x * m2 + y * m5) + z * m8) + pz, Floats2);
    out[i] = vec3(rx[0], ry[0], rz[0]);
    out[i + 1] = vec3(rx[1], ry[1], rz[1]);
  }
  // An odd count leaves one point for the scalar path; n = 5 makes two pairs and one single.
  for (; i < n; i++) out[i] = f.transform(in[i]);
#ifndef __OPTIMIZE__
  // Unoptimised builds (the determinism matrix) check the lanes against frame::transform.
  for (int j = 0; j < n; j++) {
    vec3 r = f.transform(in[j]);
    // Comparing bytes also tells -0 from 0, which == would let pass.
    PELASSERT(memcmp(&r, &out[j], sizeof r) == 0, j, n);
  }
#endif
}

// Rounded to float in each lane, as the scalar code's casts round.
inline Lanes2 roundedToFloat(Lanes2 v) { return __builtin_convertvector(__builtin_convertvector(v, Floats2), Lanes2); }

// One world plane from its local plane through m (the inverse transposed rotation) and the
// frame's position: m.apply(normal).normalized(), spelt out as vec3::normalize does it.
inline plane worldPlane(const mat3& m, const vec3& position, const plane& local) {
  vec3 normal = m.apply(local.normal);
  float ls = (float)normal.lengthSq();
  // A degenerate face has a zero normal; it is left alone because its inverse length would be
  // infinite.
  if (ls != 0) {
    double k = detInvSqrt(ls);
    normal = vec3((float)(normal.x * k), (float)(normal.y * k), (float)(normal.z * k));
  }
  // Moving a plane along its normal adds that distance to d: normal (1,0,0) with d = 2, moved by
  // (5,0,0), gets d = 7. local.d is taken unscaled, which holds only while the rotation keeps
  // lengths.
  return plane(normal, (float)(position.dot(normal) + (double)local.d));
}

// out[i] = worldPlane(m, position, in[i]), two planes a step: each lane does worldPlane's double
// products and sums in its order and rounds where it rounds. A pair with a zero squared length
// (that normal stays as it is) goes through worldPlane itself.
void worldPlanes(const mat3& m, const vec3& position, const plane* in, plane* out, int n) {
  const Lanes2 m0 = {m.m[0], m.m[0]}, m1 = {m.m[1], m.m[1]}, m2 = {m.m[2], m.m[2]}, m3 = {m.m[3], m.m[3]},
               m4 = {m.m[4], m.m[4]}, m5 = {m.m[5], m.m[5]}, m6 = {m.m[6], m.m[6]}, m7 = {m.m[7], m.m[7]},
               m8 = {m.m[8], m.m[8]};
  const Lanes2 px = {position.x, position.x}, py = {position.y, position.y}, pz = {position.z, position.z};
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    const plane &p = in[i], &q = in[i + 1];
    const Lanes2 x = {p.normal.x, q.normal.x}, y = {p.normal.y, q.normal.y}, z = {p.normal.z, q.normal.z};
    const Lanes2 gx = roundedToFloat((x * m0 + y * m3) + z * m6);
    const Lanes2 gy = roundedToFloat((x * m1 + y * m4) + z * m7);
    const Lanes2 gz = roundedToFloat((x * m2 + y * m5) + z * m8);
    const Lanes2 ls = roundedToFloat((gx * gx + gy * gy) + gz * gz);
    // One zero length sends both planes to the scalar path, since the division below would
    // otherwise make infinities.
    if (ls[0] == 0 || ls[1] == 0) {
      out[i] = worldPlane(m, position, p);
      out[i + 1] = worldPlane(m, position, q);
      continue;
    }
    const Lanes2 root = {(double)detSqrt((float)ls[0]), (double)detSqrt((float)ls[1])};
    // This must match detInvSqrt bit for bit, so a change to either root function has to keep the
    // two in step.
    const Lanes2 k = Lanes2{1.0, 1.0} / root;
    const Lanes2 nx = roundedToFloat(gx * k), ny = roundedToFloat(gy * k), nz = roundedToFloat(gz * k);
    const Lanes2 ld = {p.d, q.d};
    // The products are added z, y, x, unlike the sums above; the bitwise check against worldPlane
    // depends on it.
    const Floats2 d = __builtin_convertvector(((pz * nz + py * ny) + px * nx) + ld, Floats2);
    out[i] = plane(vec3((float)nx[0], (float)ny[0], (float)nz[0]), d[0]);
    out[i + 1] = plane(vec3((float)nx[1], (float)ny[1], (float)nz[1]), d[1]);
  }
  for (; i < n; i++) out[i] = worldPlane(m, position, in[i]);
#ifndef __OPTIMIZE__
  // Unoptimised builds (the determinism matrix) check the lanes against worldPlane.
  for (int j = 0; j < n; j++) {
    plane r = worldPlane(m, position, in[j]);
    PELASSERT(memcmp(&r.normal, &out[j].normal, sizeof r.normal) == 0 && memcmp(&r.d, &out[j].d, sizeof r.d) == 0, j,
              n);
  }
#endif
}

// A free function is needed because lastOfRotation takes a plain function pointer as its template
// argument.
mat3 inverseTransposedOf(const mat3& rotation) { return rotation.inverseTransposed(); }

}  // namespace

// Needs current local planes and localCentre. It does not touch the world box or prevWorldFrame,
// so callers that need those update them separately.
void pmesh::setTransform(const frame& f) {
  worldFrame = f;
  int n = verts.size();
  wverts.resize(n);
  transformPoints(f, verts.data(), wverts.data(), n);
  mat3 m = lastOfRotation<inverseTransposedOf>(f.rotation);
  int faceTotal = faceCount();
  wplanes.resize(faceTotal);
  // There may be fewer planes than faces when the plane pass stopped early. The rest are filled
  // from a default plane so that wplanes still has one entry per face.
  int known = faceTotal < planes.size() ? faceTotal : planes.size();
  worldPlanes(m, f.position, planes.data(), wplanes.data(), known);
  for (int i = known; i < faceTotal; i++) wplanes[i] = worldPlane(m, f.position, plane());
#ifndef __OPTIMIZE__
  for (int i = 0; i < faceTotal; i++) {
    vec3 check = m.apply(i < planes.size() ? planes[i].normal : vec3()).normalized();
    PELASSERT(memcmp(&check, &wplanes[i].normal, sizeof check) == 0, i, faceTotal);
  }
#endif
  normalRow1 = m.row(1);
  normalRow2 = m.row(2);
  worldCentre = f.transform(localCentre);
}

// Undoes the vertex step of setTransform for the same frame. Planes, bounds and checksum still
// describe the old vertices until they are rebuilt.
void pmesh::setLocalFromWorld(const frame& f) {
  int n = wverts.size();
  verts.resize(n);
  for (int i = 0; i < n; i++) verts[i] = f.inverseTransform(wverts[i]);
}

// Box and sphere come after buildTopology because that can empty a malformed mesh. World data is
// not refreshed; setTransform does that.
void pmesh::finalize() {
  checksum = 0;
  computeLocalPlanes();
  buildTopology();
  computeLocalBox();
  computeBoundingSphere();
}

uint32_t pmesh::vertexChecksum() {
  if (checksum != 0) return checksum;
  uint32_t sum = 0;
  uint32_t k = 78;
  // Hashes the raw bits of the floats, which relies on vec3 being three packed floats. Equal
  // values with different bits, such as 0 and -0, give different sums.
  const uint32_t* words = (const uint32_t*)(const void*)verts.data();
  int n = verts.size() * 3;
  for (int i = 0; i < n; i++, k += 77) {
    uint32_t w = words[i];
    uint32_t shifted = (uint32_t)((int32_t)w >> 8);
    // The weight changes with position, running 78, 155, 232, 53 and so on, so that order matters.
    // A first word of 1.0f (0x3F800000) adds 1065353216 + 78 * 4161536 = 1389953024. Overflow
    // wraps, as unsigned arithmetic does.
    sum += w + (k & 255) * shifted;
  }
  // A sum that happens to be 0 reads as stale and is simply computed again on the next call.
  checksum = sum;
  return sum;
}

// A shift leaves the radius as it is, so only the centre moves with the vertices.
void pmesh::translate(const vec3& v) {
  texOrigin += v;
  localCentre += v;
  for (vec3& p : verts) p += v;
  computeLocalPlanes();
}

void pmesh::scale(const vec3& s) {
  for (vec3& p : verts) p = p.mul(s);
  // Uneven factors change normals and the sphere, so everything local is rebuilt. An odd number of
  // negative factors mirrors the mesh and reverses its winding.
  finalize();
}

// Directed edges packed as (from << 16) | to, for the closed-manifold check of validate.
static int compareEdges(const void* a, const void* b) {
  uint32_t x = *(const uint32_t*)a, y = *(const uint32_t*)b;
  // Compared rather than subtracted, because the difference of two unsigned 32-bit values may not
  // fit an int.
  return x < y ? -1 : x > y ? 1 : 0;
}

// Cheap range tests come first, so the edge pass can index and pack without checks of its own.
// Convexity and flatness of faces are not tested.
bool pmesh::validate(int32_t maxFaces) const {
  const float maxCoordinate = 1e5f;
  int n = verts.size();
  if (n > MaxMeshVertices) return false;
  for (const vec3& v : verts) {
    // Finiteness has to be tested separately, since a NaN compares false against the limit and
    // would pass.
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return false;
    if (std::fabs(v.x) > maxCoordinate || std::fabs(v.y) > maxCoordinate ||
        std::fabs(v.z) > maxCoordinate)
      return false;
  }
  int length = faces.size();
  if (length == 0 || length > 32767) return false;
  int faceTotal = 0, corners = 0;
  for (int at = 0; at < length;) {
    int count = faces[at];
    // Tested before any index is read, so the loop below stays inside faces.
    if (count < 3 || at + count >= length) return false;
    for (int i = 1; i <= count; i++) {
      int index = faces[at + i];
      if (index < 0 || index >= n) return false;
    }
    corners += count;
    faceTotal++;
    at += count + 1;
  }
  if (faceTotal > maxFaces) return false;
  // Closed 2-manifold: every directed edge once, and its reverse once.
  uint32_t* directed = (uint32_t*)malloc(sizeof(uint32_t) * (size_t)corners);
  if (!directed) return false;
  int e = 0;
  bool ok = true;
  for (int at = 0; at < length && ok; at += faces[at] + 1) {
    int count = faces[at];
    for (int i = 0; i < count; i++) {
      // Pairs each corner with the one before it, wrapping at the first: corners 5, 7, 9 give 9 to
      // 5, 5 to 7 and 7 to 9.
      int from = faces[at + 1 + (i + count - 1) % count], to = faces[at + 1 + i];
      if (from == to) ok = false;
      directed[e++] = ((uint32_t)from << 16) | (uint32_t)to;
    }
  }
  if (ok) {
    qsort(directed, (size_t)e, sizeof(uint32_t), compareEdges);
    for (int i = 1; i < e && ok; i++)
      if (directed[i] == directed[i - 1]) ok = false;
    for (int i = 0; i < e && ok; i++) {
      // Swapping the halves turns 5 to 7 (0x00050007) into 7 to 5 (0x00070005). If that is not
      // found, the edge borders a hole.
      uint32_t reverse = (directed[i] << 16) | (directed[i] >> 16);
      if (!bsearch(&reverse, directed, (size_t)e, sizeof(uint32_t), compareEdges)) ok = false;
    }
  }
  free(directed);
  return ok;
}
