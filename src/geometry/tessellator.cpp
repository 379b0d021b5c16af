#include "geometry/tessellator.h"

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

plane Tessellator::edgePlane(int a, int b) const {
  plane p;
  p.normal = (vertices[b] - vertices[a]).cross(normal);
  p.d = (float)p.normal.dot(vertices[a]);
  return p;
}

double Tessellator::triangleScore(int a, int b, int c) const {
  vec3 m[3] = {edgePlane(a, b).normal.normalized(), edgePlane(b, c).normal.normalized(),
               edgePlane(c, a).normal.normalized()};
  double sum = 0;
  for (int k = 0; k < 3; k++) {
    double cosine = m[k].dot(m[(k + 1) % 3]);
    sum += ((cosine * cosine) * cosine) * cosine;
  }
  return sum;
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

bool Tessellator::edgesCross(const FrontEdge& e1, const FrontEdge& e2) const {
  if (e1.from == e2.from || e1.from == e2.to || e1.to == e2.from || e1.to == e2.to) return false;
  plane p1 = edgePlane(e1.from, e1.to);
  bool r = vertices[e2.from].dot(p1.normal) - (double)p1.d > 0;
  bool s = vertices[e2.to].dot(p1.normal) - (double)p1.d > 0;
  if (r == s) return false;
  plane p2 = edgePlane(e2.from, e2.to);
  bool p = vertices[e1.from].dot(p2.normal) - (double)p2.d > 0;
  bool q = vertices[e1.to].dot(p2.normal) - (double)p2.d > 0;
  return p != q;
}

bool Tessellator::applyCandidate(Tessellator& target, int a, int b, int c) const {
  plane ab = edgePlane(a, b);
  if (vertices[c].dot(ab.normal) - (double)ab.d < 0) return false;
  target.score = triangleScore(a, b, c) + score;
  target.front.resize(0);
  const FrontEdge ca = {c, a}, bc = {b, c};
  for (const FrontEdge& e : front) {
    if (!sameEdge(e, a, b)) {
      if (!target.relaxed && (edgesCross(e, ca) || edgesCross(e, bc))) return false;
      if (!sameEdge(e, b, c) && !sameEdge(e, c, a)) target.front.push_back(e);
    }
    if (!target.relaxed && pointInTriangle(a, b, c, e.from)) return false;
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

bool Tessellator::tessellate() {
  score = 0;
  // Zero-area steps could go on without shrinking the region; a loop needs n - 2 triangles.
  int iterationsLeft = 4 * front.size() + 16;
  Tessellator target;
  while (!front.empty()) {
    if (iterationsLeft-- <= 0) return false;
    target.relaxed = 1;
    double best = 0;
    FrontEdge chosen = {-1, -1};
    for (int i = 0; i < front.size(); i++) {
      FrontEdge e = front[i];
      double t = bestTriangle(target, e.from, e.to);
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
