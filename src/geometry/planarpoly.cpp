// The planar-polygon builder. Every scan runs in edge index order and the first of equal
// candidates stays, so the same input gives the same triangles on every machine.
#include "geometry/planarpoly.h"

namespace {

constexpr double Pi = 3.14159265358979323846;

// Quadrant-correct arctangent of y / x from the game's series arctangent, which is used only
// on ratios of magnitude at most 1, where it is a plain and monotonic arctangent.
double turnAngle(double y, double x) {
  double ay = y < 0 ? -y : y, ax = x < 0 ? -x : x;
  if (ax == 0 && ay == 0) return 0;
  double a = ay <= ax ? detAtan2(ay, ax) : Pi / 2 - detAtan2(ax, ay);
  if (x < 0) a = Pi - a;
  return y < 0 ? -a : a;
}

}  // namespace

int32_t polyloops::linkEdges() {
  const vec3* v = vertices;
  const vec3& N = normal;
  int n = edges.size();
  for (int e = 0; e < n; e++) {
    PolyEdge& E = edges[e];
    if (E.from == E.to) return 1;
    int count = 0;
    E.next = -1;
    for (int f = 0; f < n; f++)
      if (edges[f].from == E.to) {
        E.next = f;
        count++;
      }
    if (count == 0) return 1;
    if (count > 1) {
      vec3 d = v[E.from] - v[E.to];
      vec3 c1 = d.cross(N);
      vec3 c2 = c1.cross(N);
      float best = -1e7f;
      for (int f = 0; f < n; f++) {
        if (edges[f].from != E.to) continue;
        vec3 o = v[edges[f].to] - v[edges[f].from];
        float angle = (float)turnAngle(c1.dot(o), (double)(float)c2.dot(o));
        if (angle > best) {
          best = angle;
          E.next = f;
        }
      }
    }
  }
  // Every edge must follow exactly one edge.
  pelvector<int32_t> followers;
  followers.resize((size_t)n);
  for (int e = 0; e < n; e++) followers[e] = 0;
  for (int e = 0; e < n; e++) followers[edges[e].next]++;
  for (int e = 0; e < n; e++)
    if (followers[e] != 1) return 1;
  return 0;
}

bool polyloops::splitLoops() {
  const vec3* v = vertices;
  const vec3& N = normal;
  const int most = edges.size();
  int splits = 0;
  for (int e = 0; e < edges.size(); e++) {
    const PolyEdge E = edges[e];
    const PolyEdge F = edges[E.next];
    if (!((v[E.to] - v[E.from]).cross(v[F.to] - v[F.from]).dot(N) > 0)) continue;
    vec3 q = (v[E.from] - v[E.to]).cross(N).cross(N);
    double best = -1e36;
    int chosen = -1;
    int n = edges.size();
    for (int k = 0; k < n; k++) {
      if (k == e || k == E.next) continue;
      int w = edges[k].from;
      if (w == E.to || w == E.from) continue;
      if (!((v[E.to] - v[E.from]).cross(v[w] - v[E.to]).dot(N) <= 0)) continue;
      vec3 m = (v[w] - v[E.to]).cross(N);
      double h = m.dot(v[E.to]);
      if (!(m.dot(v[edges[k].to]) > h)) continue;
      bool visible = true;
      for (int j = 0; j < n && visible; j++) {
        const PolyEdge& J = edges[j];
        if (J.from == E.to || J.from == w || J.to == E.to || J.to == w) continue;
        if ((m.dot(v[J.from]) > h) == (m.dot(v[J.to]) > h)) continue;
        vec3 mj = (v[J.to] - v[J.from]).cross(N);
        double hj = mj.dot(v[J.from]);
        if ((mj.dot(v[E.to]) > hj) != (mj.dot(v[w]) > hj)) visible = false;
      }
      if (!visible) continue;
      int p = 0;
      while (p < n && edges[p].next != k) p++;
      if (p == n || !(m.dot(v[edges[p].from]) <= h)) continue;
      double c = q.dot((v[w] - v[E.to]).normalized());
      if (c > best) {
        best = c;
        chosen = k;
      }
    }
    if (chosen < 0) continue;
    // Degenerate input could split forever; a valid polygon needs fewer splits than edges.
    if (++splits > most) return false;
    int w = edges[chosen].from;
    int p = 0;
    while (edges[p].next != chosen) p++;
    int a = edges.size();
    edges.push_back({E.to, w, chosen});
    edges.push_back({w, E.to, E.next});
    edges[e].next = a;
    edges[p].next = a + 1;
    e = -1;  // scan again from the first edge
  }
  return true;
}

int32_t polyloops::extractLoops() {
  loops.resize(0);
  int n = edges.size();
  for (int start = 0; start < n; start++) {
    if (edges[start].from == -1) continue;
    int e = start;
    while (e >= 0 && e < n && edges[e].from != -1) {
      loops.push_back(edges[e].from);
      edges[e].from = -1;
      e = edges[e].next;
    }
    loops.push_back(-1);
    start = -1;
  }
  return n;
}

int32_t polyloops::build() {
  if (linkEdges() != 0 || !splitLoops()) {
    loops.resize(0);
    triangles.resize(0);
    return -1;
  }
  extractLoops();
  return 0;
}

void polyloops::fanTriangulate() {
  triangles.resize(0);
  int n = loops.size();
  for (int first = 0; first < n;) {
    int end = first;
    while (end < n && loops[end] != -1) end++;
    // A loop of fewer than three corners has no fan.
    for (int i = first + 2; i < end; i++) {
      triangles.push_back(loops[first]);
      triangles.push_back(loops[i - 1]);
      triangles.push_back(loops[i]);
    }
    first = end + 1;
  }
}
