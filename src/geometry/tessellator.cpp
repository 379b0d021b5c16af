#include "geometry/tessellator.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "geometry/minheap.h"

namespace {

struct Candidate {
  double score;
  int32_t vertex;
};

bool candidateLess(const Candidate& a, const Candidate& b) { return a.score < b.score; }

using CandidateHeap = MinHeap<Candidate, candidateLess>;

bool sameEdge(const FrontEdge& e, int from, int to) { return e.from == from && e.to == to; }

bool frontHas(const pelvector<FrontEdge>& front, int from, int to) {
  for (const FrontEdge& e : front)
    if (sameEdge(e, from, to)) return true;
  return false;
}

}  // namespace

// The planes of every ordered pair of the front's vertices, filled as asked for. Every
// iteration scores each front edge against each front vertex, so without it the same
// normalizations would be made over and over.
struct TessellatorPairs {
  struct Entry {
    plane edge;
    vec3 unit;
    uint8_t hasEdge, hasUnit;
  };
  static constexpr int MaxSpan = 2048;  // vertex index range the table covers
  int base = 0, span = 0;
  Entry* entries = nullptr;

  // Covers the vertices of the front when their index range is small enough.
  bool cover(const pelvector<FrontEdge>& front) {
    if (front.empty()) return false;
    int lo = front[0].from, hi = lo;
    for (const FrontEdge& e : front)
      for (int v : {e.from, e.to}) {
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
    if (lo < 0 || hi - lo >= MaxSpan) return false;
    base = lo;
    span = hi - lo + 1;
    entries = (Entry*)calloc((size_t)span * (size_t)span, sizeof(Entry));
    return entries != nullptr;
  }
  ~TessellatorPairs() { free(entries); }
  Entry* find(int a, int b) {
    unsigned i = (unsigned)(a - base), j = (unsigned)(b - base);
    if (i >= (unsigned)span || j >= (unsigned)span) return nullptr;
    return &entries[(size_t)i * (size_t)span + j];
  }
};

plane Tessellator::edgePlane(int a, int b) const {
  TessellatorPairs::Entry* cached = pairs ? pairs->find(a, b) : nullptr;
  if (cached && cached->hasEdge) return cached->edge;
  plane p;
  p.normal = (vertices[b] - vertices[a]).cross(normal);
  p.d = (float)p.normal.dot(vertices[a]);
  if (cached) {
    cached->edge = p;
    cached->hasEdge = 1;
  }
  return p;
}

vec3 Tessellator::edgeDirection(int a, int b) const {
  TessellatorPairs::Entry* cached = pairs ? pairs->find(a, b) : nullptr;
  if (cached && cached->hasUnit) return cached->unit;
  vec3 u = edgePlane(a, b).normal.normalized();
  if (cached) {
    cached->unit = u;
    cached->hasUnit = 1;
  }
  return u;
}

namespace {

inline double fourthPower(double c) { return ((c * c) * c) * c; }

// The score of a triangle from the directions of its sides ab, bc and ca.
double scoreOfSides(const vec3& ab, const vec3& bc, const vec3& ca) {
  double sum = 0;
  sum += fourthPower(ab.dot(bc));
  sum += fourthPower(bc.dot(ca));
  sum += fourthPower(ca.dot(ab));
  return sum;
}

}  // namespace

double Tessellator::triangleScore(int a, int b, int c) const {
  const vec3 ab = edgeDirection(a, b), bc = edgeDirection(b, c), ca = edgeDirection(c, a);
  return scoreOfSides(ab, bc, ca);
}

bool Tessellator::pointInTriangle(int a, int b, int c, int p) const {
  if (p == a || p == b || p == c) return false;
  const int sides[3][2] = {{a, b}, {b, c}, {c, a}};
  for (const auto& s : sides) {
    plane e = edgePlane(s[0], s[1]);
    if (vertices[p].dot(e.normal) - (double)e.d < 0) return false;
  }
  return true;
}

namespace {

// Signed side of vertex p against an edge plane, as every test here takes it.
inline double sideOf(const plane& e, const vec3& p) { return p.dot(e.normal) - (double)e.d; }

bool sharesVertex(const FrontEdge& e1, const FrontEdge& e2) {
  return e1.from == e2.from || e1.from == e2.to || e1.to == e2.from || e1.to == e2.to;
}

}  // namespace

bool Tessellator::edgesCross(const FrontEdge& e1, const FrontEdge& e2) const {
  if (sharesVertex(e1, e2)) return false;
  plane p1 = edgePlane(e1.from, e1.to);
  bool r = sideOf(p1, vertices[e2.from]) > 0;
  bool s = sideOf(p1, vertices[e2.to]) > 0;
  if (r == s) return false;
  plane p2 = edgePlane(e2.from, e2.to);
  bool p = sideOf(p2, vertices[e1.from]) > 0;
  bool q = sideOf(p2, vertices[e1.to]) > 0;
  return p != q;
}

// The strict tests of one candidate run against every front edge, so the planes of the
// triangle's sides are made once per candidate and each front edge's plane once per edge; the
// values and comparisons are those of edgesCross and pointInTriangle.
bool Tessellator::applyCandidate(Tessellator& target, int a, int b, int c) const {
  const plane ab = edgePlane(a, b);
  if (sideOf(ab, vertices[c]) < 0) return false;
  target.score = triangleScore(a, b, c) + score;
  target.front.resize(0);
  const FrontEdge ca = {c, a}, bc = {b, c};
  const bool strict = !target.relaxed;
  plane caPlane, bcPlane;
  if (strict) {
    caPlane = edgePlane(c, a);
    bcPlane = edgePlane(b, c);
  }
  // Whether e crosses the side s (its plane given), as edgesCross(e, s).
  auto crosses = [&](const FrontEdge& e, const plane& own, const FrontEdge& side, const plane& sidePlane) {
    if (sharesVertex(e, side)) return false;
    bool r = sideOf(own, vertices[side.from]) > 0;
    bool s = sideOf(own, vertices[side.to]) > 0;
    if (r == s) return false;
    bool p = sideOf(sidePlane, vertices[e.from]) > 0;
    bool q = sideOf(sidePlane, vertices[e.to]) > 0;
    return p != q;
  };
  for (const FrontEdge& e : front) {
    if (!sameEdge(e, a, b)) {
      if (strict) {
        const plane own = edgePlane(e.from, e.to);
        if (crosses(e, own, ca, caPlane) || crosses(e, own, bc, bcPlane)) return false;
      }
      if (!sameEdge(e, b, c) && !sameEdge(e, c, a)) target.front.push_back(e);
    }
    // pointInTriangle(a, b, c, e.from) with the three side planes.
    if (strict) {
      const int p = e.from;
      if (p != a && p != b && p != c && !(sideOf(ab, vertices[p]) < 0) && !(sideOf(bcPlane, vertices[p]) < 0) &&
          !(sideOf(caPlane, vertices[p]) < 0))
        return false;
    }
  }
  if (!frontHas(front, b, c)) target.front.push_back({c, b});
  if (!frontHas(front, c, a)) target.front.push_back({a, c});
  target.normal = normal;
  target.vertices = vertices;
  target.triangles = triangles;
  target.triangles.push_back(a);
  target.triangles.push_back(b);
  target.triangles.push_back(c);
  return true;
}

double Tessellator::bestTriangle(Tessellator& target, int a, int b) const {
  int n = front.size();
  Candidate* storage = (Candidate*)malloc(sizeof(Candidate) * (size_t)(n > 0 ? n : 1));
  if (!storage) return 0;
  CandidateHeap heap = {storage, 0, n};
  for (const FrontEdge& e : front)
    if (e.from != a && e.from != b) heap.push({triangleScore(a, b, e.from), e.from});
  double result = 0;
  while (heap.count > 0) {
    Candidate best = heap.pop();
    if (applyCandidate(target, a, b, best.vertex)) {
      result = target.score;
      break;
    }
  }
  free(storage);
  return result;
}

// What bestTriangle gives in the lax scan, without the heap: a relaxed candidate fails only
// the side test, so the first one popped that passes has the smallest score of those that pass
// (equal scores give equal results). A NaN score would upset the heap's order: that edge takes
// the heap after all.
double Tessellator::relaxedBest(Tessellator& target, int a, int b) const {
  const plane ab = edgePlane(a, b);
  // triangleScore(a, b, c) for every c, with the side ab's direction taken once and the
  // table's directions read here (edgeDirection fills what is missing).
  auto direction = [this](int u, int v) {
    const TessellatorPairs::Entry* cached = pairs ? pairs->find(u, v) : nullptr;
    return cached && cached->hasUnit ? cached->unit : edgeDirection(u, v);
  };
  const vec3 abDirection = direction(a, b);
  bool any = false;
  double least = 0;
  for (const FrontEdge& e : front) {
    const int c = e.from;
    if (c == a || c == b) continue;
    const vec3 bc = direction(b, c), ca = direction(c, a);
    double s = scoreOfSides(abDirection, bc, ca);
    if (std::isnan(s)) return bestTriangle(target, a, b);
    if (sideOf(ab, vertices[c]) < 0) continue;
    if (!any || s < least) least = s;
    any = true;
  }
  return any ? least + score : 0;
}

bool Tessellator::tessellate() {
  score = 0;
  // Zero-area steps could go on without shrinking the region; a loop needs n - 2 triangles.
  int iterationsLeft = 4 * front.size() + 16;
  TessellatorPairs table;
  TessellatorPairs* caller = pairs;
  if (!pairs && table.cover(front)) pairs = &table;
  bool done = tessellateWith(iterationsLeft);
  pairs = caller;
  return done;
}

bool Tessellator::tessellateWith(int iterationsLeft) {
  Tessellator target;
  target.pairs = pairs;
  while (!front.empty()) {
    if (iterationsLeft-- <= 0) return false;
    target.relaxed = 1;
    double best = 0;
    FrontEdge chosen = {-1, -1};
    for (int i = 0; i < front.size(); i++) {
      FrontEdge e = front[i];
      double t = relaxedBest(target, e.from, e.to);
      if (t > best) {
        best = t;
        chosen = e;
      }
    }
    if (!(best > 0)) return false;
    target.relaxed = 0;
    double t = bestTriangle(target, chosen.from, chosen.to);
    if (t != best) {
      best = 0;
      for (int i = 0; i < front.size(); i++) {
        FrontEdge e = front[i];
        t = bestTriangle(target, e.from, e.to);
        if (t > best) {
          best = t;
          chosen = e;
        }
      }
      if (!(best > 0)) return false;
      bestTriangle(target, chosen.from, chosen.to);
    }
    front = target.front;
    triangles = target.triangles;
    score = target.score;
    vertices = target.vertices;
    normal = target.normal;
    relaxed = target.relaxed;
  }
  return true;
}
