// BSP trees of concave meshes: building by face and axis splits, the descent that cuts a convex
// mesh into the pieces lying in solid cells, and the verification of the solid cells. The
// margins, the piece order and the descent order decide the contacts with road pieces.
#include "geometry/bsp.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/lanes.h"
#include "foundation/pelassert.h"

#include "geometry/cast.h"
#include "geometry/meshdraw.h"
#include "geometry/threadscratch.h"

bool (*bspProbe)(pmesh& mesh, const vec3& p) = nullptr;

namespace {

constexpr int PiecePoolSize = 8192;
constexpr int LeafPosition = 4096;    // pieces created at or past this pool position are leaves
constexpr int MaxDepth = 4096;

// Two scratch meshes per descent depth: the behind piece in 2d, the front piece in 2d + 1.
// Per thread, like the query.
struct MeshPool {
  pmesh meshes[2 * MaxDepth];
};

struct QueryScratch {
  bspquery query;
};

// The build's stack of pieces, per thread. A slot keeps its mesh's storage when it is popped
// and pushed again, within a build and from one build to the next, so the clips into it stop
// allocating once the stack has been that deep; slots are made only as deep as a stack went.
struct PiecePool {
  meshpiece* slots = nullptr;
  int count = 0;
  int made = 0;

  // Empties the stack for a new build.
  bool open() {
    count = 0;
    if (!slots) slots = (meshpiece*)malloc(sizeof(meshpiece) * (size_t)PiecePoolSize);
    return slots != nullptr;
  }
  ~PiecePool() {
    for (int i = 0; i < made; i++) slots[i].~meshpiece();
    free(slots);
  }
  int size() const { return count; }
  meshpiece& operator[](int i) { return slots[i]; }
  meshpiece& push_back() {
    if (count >= PiecePoolSize)
      assertFailed("_size < maxSize*sizeof(TYPE)", "pelvector", 197, (int)sizeof(meshpiece), -1);
    if (count == made) new (&slots[made++]) meshpiece();
    meshpiece& slot = slots[count++];
    slot.mesh.wverts.resize(0);
    slot.mesh.faces.resize(0);
    slot.mesh.wplanes.resize(0);
    slot.node = slot.done = slot.depth = 0;
    return slot;
  }
  void pop_back() {
    if (count <= 0) assertFailed("0", "pelvector", 75, 0, 0);
    count--;
  }
};

void emptyMesh(pmesh& m) {
  m.wverts.resize(0);
  m.faces.resize(0);
  m.ownFaceLength = 0;
}

// The verdicts of one verification, per vertex: the pieces of neighbouring cells share most of
// their corners, and a corner's verdict depends only on the point and the mesh, which stays as
// it is while its tree is verified. Keyed on the point's bits; open addressing, kept at most half
// full. Only verifyBsp switches it on, so a descent run on its own tests every vertex.
struct VerdictSlot {
  uint32_t key[3];
  uint8_t state;  // 0 empty, 1 inside or on the surface, 2 outside the mesh
};

struct VerdictTable {
  bool active;
  int used;
  pelvector<VerdictSlot> slots;

  void start() {
    active = true;
    used = 0;
    if (slots.size() == 0) slots.resize(4096);
    memset(slots.data(), 0, sizeof(VerdictSlot) * (size_t)slots.size());
  }
  static uint32_t hashOf(const uint32_t k[3]) {
    uint32_t h = k[0] * 0x9E3779B1u;
    h = (h ^ (h >> 15) ^ k[1]) * 0x85EBCA77u;
    h = (h ^ (h >> 13) ^ k[2]) * 0xC2B2AE3Du;
    return h ^ (h >> 16);
  }
  VerdictSlot& find(const uint32_t k[3]) {
    const uint32_t mask = (uint32_t)slots.size() - 1;
    for (uint32_t i = hashOf(k) & mask;; i = (i + 1) & mask) {
      VerdictSlot& s = slots[(int)i];
      if (s.state == 0 || (s.key[0] == k[0] && s.key[1] == k[1] && s.key[2] == k[2])) return s;
    }
  }
  void grow() {
    pelvector<VerdictSlot> old;
    old.resize((size_t)slots.size());
    memcpy(old.data(), slots.data(), sizeof(VerdictSlot) * (size_t)slots.size());
    slots.resize((size_t)slots.size() * 2);
    memset(slots.data(), 0, sizeof(VerdictSlot) * (size_t)slots.size());
    for (const VerdictSlot& s : old)
      if (s.state != 0) find(s.key) = s;
  }
  void record(const uint32_t k[3], uint8_t state) {
    if (2 * (used + 1) > slots.size()) grow();
    VerdictSlot& s = find(k);
    s.key[0] = k[0];
    s.key[1] = k[1];
    s.key[2] = k[2];
    s.state = state;
    used++;
  }
};

// A vertex off the mesh's surface with no face above it to leave through lies outside the mesh.
bool vertexOutside(pmesh& m, const vec3& p, float top) {
  if (!bspProbe || bspProbe(m, p)) return false;
  SegmentHit hit;
  hit.start = p;
  hit.end = vec3(p.x, top, p.z);
  hit.normal.zero();
  hit.t = 1.0f;
  hit.id1 = hit.id2 = -1;
  hit.face = -1;
  m.castSegmentHashed(hit, 0, 0, -1.0f);
  return hit.id1 == -1;
}

// Checks the vertices of a piece in a solid cell: one outside the mesh makes the cell wrong.
bool verifyPiece(bspquery& q, const pmesh& piece) {
  pmesh& m = *q.mesh;
  VerdictTable& verdicts = threadScratch<VerdictTable>();
  bool bad = false;
  float top = (float)((double)m.worldMax.y + ((double)m.worldMax.y - (double)m.worldMin.y) * 0.01);
  for (const vec3& p : piece.wverts) {
    bool outside;
    if (verdicts.active) {
      uint32_t key[3];
      memcpy(key, &p, sizeof key);
      const VerdictSlot& known = verdicts.find(key);
      if (known.state != 0) {
        outside = known.state == 2;
      } else {
        outside = vertexOutside(m, p, top);
        verdicts.record(key, outside ? 2 : 1);
      }
    } else {
      outside = vertexOutside(m, p, top);
    }
    if (!outside) continue;
    bad = true;
    const meshdrawsink& sink = meshDrawSink();
    if (sink.debugLine) sink.debugLine(p, vec3(p.x, top, p.z), BspBadVertexColour);
    if (sink.debugAxes) sink.debugAxes(p, BspBadVertexColour);
  }
  if (bad) piece.debugDraw(BspBadCellColour);
  return !bad;
}

}  // namespace

void installBspSearch() { bspSearch = searchBsp; }

bspquery& threadBspQuery() { return threadScratch<QueryScratch>().query; }

// Linked whenever the BSP code is: the pair test then finds the search without set-up.
[[maybe_unused]] static const bool bspSearchInstalled = (installBspSearch(), true);

namespace {

// A piece's vertices as doubles, one array per axis: the split choice tests every vertex
// against every face plane, and this way converts each coordinate once rather than once per
// plane. The products and sums are those of plane::distance, in its order.
struct SplitVertices {
  double x[MaxMeshVertices], y[MaxMeshVertices], z[MaxMeshVertices];
  int n;
};

void loadSplitVertices(SplitVertices& s, const pmesh& m) {
  s.n = m.wverts.size();
  for (int k = 0; k < s.n; k++) {
    s.x[k] = m.wverts[k].x;
    s.y[k] = m.wverts[k].y;
    s.z[k] = m.wverts[k].z;
  }
}

// Per lane, a comparison's all-ones or zero.
typedef long long Mask2 __attribute__((vector_size(16)));

// (behind) x (in front) for face plane i of the piece, or atLeast once it cannot be smaller.
// A distance is a sum of products of floats, so it is 0 or at least 2^-298 away from the float
// p.d: "sum - d > 0" and "sum > d" agree, and the comparison spares the subtraction. Eight
// vertices a step (the bound's check), two pairs of lanes each way.
int32_t splitScore(const SplitVertices& s, const plane& p, int32_t atLeast = INT32_MAX) {
  const int n = s.n;
  const double nx = p.normal.x, ny = p.normal.y, nz = p.normal.z, d = p.d;
  const Lanes2 vx = {nx, nx}, vy = {ny, ny}, vz = {nz, nz}, vd = {d, d};
  // Pieces are mostly a few dozen vertices: checking the bound every 8 lets a plane that splits
  // them evenly stop within the first steps.
  constexpr int Chunk = 8;
  Mask2 lanes = {0, 0}, more = {0, 0};
  int k = 0, front = 0;
  auto distances = [&](int at) {
    return (loadLanes(s.z + at) * vz + loadLanes(s.y + at) * vy) + loadLanes(s.x + at) * vx;
  };
  for (int end = Chunk; end <= n; end += Chunk, k += Chunk) {
    const Lanes2 a = distances(k), b = distances(k + 2), c = distances(k + 4), e = distances(k + 6);
    lanes -= (Mask2)(a > vd);  // a true lane is all ones, -1
    more -= (Mask2)(b > vd);
    lanes -= (Mask2)(c > vd);
    more -= (Mask2)(e > vd);
    const Mask2 sum = lanes + more;
    front = (int)(sum[0] + sum[1]);
    // The counts so far only grow, so their product bounds the score from below.
    if ((int64_t)(end - front) * front >= atLeast) return atLeast;
  }
  if (k + 4 <= n) {
    const Lanes2 a = distances(k), b = distances(k + 2);
    lanes -= (Mask2)(a > vd);
    more -= (Mask2)(b > vd);
    k += 4;
  }
  if (k + 2 <= n) {
    lanes -= (Mask2)(distances(k) > vd);
    k += 2;
  }
  lanes += more;
  front = (int)(lanes[0] + lanes[1]);
  if (k < n) front += (s.z[k] * nz + s.y[k] * ny) + s.x[k] * nx > d;
#ifndef __OPTIMIZE__
  // Unoptimised builds (the determinism matrix) count with the subtraction too and compare.
  int check = 0;
  for (int i = 0; i < n; i++) check += ((s.z[i] * nz + s.y[i] * ny) + s.x[i] * nx) - d > 0;
  PELASSERT(check == front, check, front);
#endif
  return (n - front) * front;
}

bool samePlane(const plane& w, const plane& p) {
  return w.d == p.d && w.normal.x == p.normal.x && w.normal.y == p.normal.y && w.normal.z == p.normal.z;
}

}  // namespace

void pmesh::dropFacesOnPlane(const plane& p) {
  int length = faces.size();
  int at = 0, f = 0;
  // The faces before the first one dropped stay where they are: the loop below would copy each
  // onto itself (a plane past the list would land past its end, where the resize writes the
  // prototype again).
  for (const int planes = wplanes.size(); at < length && !(f < planes && samePlane(wplanes[f], p)); f++)
    at += std::abs(faces[at]) + 1;
  int write = at, kept = f;
  for (; at < length; f++) {
    int n = std::abs(faces[at]);
    const plane w = f < wplanes.size() ? wplanes[f] : plane();
    if (!(f < wplanes.size() && samePlane(w, p))) {
      for (int k = 0; k <= n; k++) faces[write + k] = faces[at + k];
      write += n + 1;
      wplanes[kept++] = w;
    }
    at += n + 1;
  }
  faces.resize((size_t)write);
  wplanes.resize((size_t)kept);
}

void pmesh::appendMesh(const pmesh& piece) {
  int base = wverts.size();
  // Indices are i16: a piece that would push them past the limit is left out.
  if (base + piece.wverts.size() > MaxMeshVertices) return;
  for (const vec3& v : piece.wverts) wverts.push_back(v);
  int length = piece.faces.size();
  for (int at = 0; at < length;) {
    int count = piece.faces[at];
    int n = std::abs(count);
    faces.push_back((int16_t)(at < piece.ownFaceLength ? -n : count));
    for (int k = 1; k <= n; k++) faces.push_back((int16_t)(piece.faces[at + k] + base));
    at += n + 1;
  }
}

void pmesh::bspDescend(bspquery& query, int32_t k, const pmesh& x, int32_t depth) {
  pmesh* const meshPool = threadScratch<MeshPool>().meshes;
  const pmesh* X = &x;
  for (;;) {
    if (k < 0 || depth >= MaxDepth) return;
    const bspnode node = query.nodes[k];
    float s = (float)(query.centre.dot(node.plane.normal) - (double)node.plane.d);
    float r = query.radius;
    const pmesh* behind;
    pmesh& behindSlot = meshPool[2 * depth];
    if (s >= r) {
      emptyMesh(behindSlot);
      behind = &behindSlot;
    } else if (s < -r) {
      behind = X;
    } else {
      behindSlot.cutByPlane(*X, node.plane, false);
      behind = &behindSlot;
    }
    if (node.outside != -1) {
      const pmesh* front;
      pmesh& frontSlot = meshPool[2 * depth + 1];
      if (-s >= r) {
        emptyMesh(frontSlot);
        front = &frontSlot;
      } else if (s > r) {
        front = X;
      } else {
        frontSlot.cutByPlane(*X, plane(node.plane.normal.negate(), -node.plane.d), false);
        front = &frontSlot;
      }
      if (!front->wverts.empty()) bspDescend(query, node.outside, *front, depth + 1);
    }
    if (behind->wverts.empty()) return;
    if (node.inside == -1) {
      if (!query.verify)
        query.result.appendMesh(*behind);
      else if (!verifyPiece(query, *behind))
        query.nodes[k].inside = -2;
      return;
    }
    if (node.inside == -2) return;
    k = node.inside;
    X = behind;
    depth++;
  }
}

pmesh* searchBsp(pmesh& concave, pmesh& convex) {
  bspquery& q = threadBspQuery();
  emptyMesh(q.result);
  q.mesh = &concave;
  q.centre = convex.worldCentre;
  q.radius = convex.radius;
  q.nodes = concave.bspNodes.data();
  q.verify = 0;
  convex.ownFaceLength = convex.faces.size();
  if (concave.bspNodes.empty()) return &q.result;
  concave.bspDescend(q, 0, convex, 0);
  return &q.result;
}

namespace {

// computeWorldBox's box, each bound replaced where a vertex lies strictly beyond it, kept in
// locals: the stores through the mesh made every comparison a branch.
void pieceBox(pmesh& m) {
  if (m.wverts.empty()) {
    m.computeWorldBox();
    return;
  }
  vec3 lo = m.wverts[0], hi = lo;
  for (const vec3& p : m.wverts) {
    hi.x = p.x > hi.x ? p.x : hi.x;
    hi.y = p.y > hi.y ? p.y : hi.y;
    hi.z = p.z > hi.z ? p.z : hi.z;
    lo.x = p.x < lo.x ? p.x : lo.x;
    lo.y = p.y < lo.y ? p.y : lo.y;
    lo.z = p.z < lo.z ? p.z : lo.z;
  }
#ifndef __OPTIMIZE__
  // Unoptimised builds (the determinism matrix) check it against computeWorldBox.
  m.computeWorldBox();
  PELASSERT(memcmp(&lo, &m.worldMin, sizeof lo) == 0 && memcmp(&hi, &m.worldMax, sizeof hi) == 0, m.wverts.size(), 0);
#endif
  m.worldMin = lo;
  m.worldMax = hi;
}

}  // namespace

void pmesh::buildBsp() {
  installBspSearch();
  if (wplanes.empty()) return;
  computeWorldPlanes();
  bspNodes.resize(0);
  PiecePool& pool = threadScratch<PiecePool>();
  if (!pool.open()) return;

  meshpiece& root = pool.push_back();
  root.node = 0;
  root.done = 0;
  root.depth = 0;
  bspnode first;
  first.faceOffset = 0;
  first.inside = -1;
  first.outside = -1;
  bspNodes.push_back(first);

  while (pool.size() > 0) {
    int top = pool.size() - 1;
    if (pool[top].done) {
      pool.pop_back();
      continue;
    }
    pool[top].done = 1;
    const int depth = pool[top].depth, nodeIndex = pool[top].node;
    pmesh& P = top == 0 ? *this : pool[top].mesh;
    meshpiece& A = pool.push_back();
    meshpiece& B = pool.push_back();
    A.depth = B.depth = depth + 1;

    vec3 n;
    float d;
    int32_t faceOffsetOfPlane = -1;
    bool axisSplit = false;
    if (P.wplanes.size() > 8) {
      // The root is the mesh itself, whose box others read; a piece's box is only read here.
      if (top == 0)
        P.computeWorldBox();
      else
        pieceBox(P);
      vec3 e = P.worldMax - P.worldMin;
      if (e.x > 8.0f || e.z > 8.0f || e.y > 8.0f) {
        axisSplit = true;
        vec3 c = P.worldMin * 0.493f + P.worldMax * 0.507f;
        if (e.y > e.x && e.y > e.z)
          n = vec3(0, 1, 0);
        else if (e.x > e.z)
          n = vec3(1, 0, 0);
        else
          n = vec3(0, 0, 1);
        d = (float)n.dot(c);
      }
    }
    if (!axisSplit) {
      SplitVertices& vertices = threadScratch<SplitVertices>();
      loadSplitVertices(vertices, P);
      int best = 0;
      int32_t bestScore = splitScore(vertices, P.wplanes[0]);
      // Scores are never negative: the first 0 is the choice.
      for (int i = 1; i < P.wplanes.size() && bestScore > 0; i++) {
        int32_t score = splitScore(vertices, P.wplanes[i], bestScore);
        if (score < bestScore) {
          bestScore = score;
          best = i;
        }
      }
      n = P.wplanes[best].normal;
      d = P.wplanes[best].d;
      faceOffsetOfPlane = P.faceOffset(best);
    }
    const plane nodePlane(n, d);
    bspNodes[nodeIndex].plane = nodePlane;
    bspNodes[nodeIndex].faceOffset = faceOffsetOfPlane;

    float d1 = (float)((double)d - 0.0001);
    A.mesh.clipByPlane(P, plane(n, d1), 0);
    A.mesh.dropFacesOnPlane(nodePlane);
    float d2 = (float)((double)d1 + 0.0001);
    B.mesh.clipByPlane(P, plane(n.negate(), (float)(-(double)d2 - 0.0001)), 0);
    B.mesh.dropFacesOnPlane(nodePlane);

    for (int side = 0; side < 2; side++) {
      meshpiece& piece = side == 0 ? A : B;
      int position = top + 1 + side;
      int32_t child = -1;
      if (!piece.mesh.wplanes.empty() && position < LeafPosition) {
        child = bspNodes.size();
        bspnode node = bspNodes.proto;
        node.inside = -1;
        node.outside = -1;
        bspNodes.push_back(node);
        piece.node = child;
        piece.done = 0;
      } else {
        piece.done = 1;
      }
      if (side == 0)
        bspNodes[nodeIndex].inside = child;
      else
        bspNodes[nodeIndex].outside = child;
    }
  }

  verifyBsp(*this);
}

void verifyBsp(pmesh& m) {
  if (!bspProbe || m.bspNodes.empty()) return;
  // A box round the whole mesh, pushed through every cell.
  pmesh probeBox;
  frame at;
  at.position = m.worldCentre;
  float h = m.radius * 1.2f;
  probeBox.makeBox(h, h, h, at);
  probeBox.setTransform(frame());
  bspquery& q = threadBspQuery();
  emptyMesh(q.result);
  q.centre = probeBox.worldCentre;
  q.radius = probeBox.radius;
  q.mesh = &m;
  q.nodes = m.bspNodes.data();
  q.verify = 1;
  probeBox.ownFaceLength = probeBox.faces.size();
  VerdictTable& verdicts = threadScratch<VerdictTable>();
  verdicts.start();
  m.bspDescend(q, 0, probeBox, 0);
  verdicts.active = false;
  q.verify = 0;
}
