// Mesh-against-mesh collision: the intersection volume of two parts decides whether they touch,
// the contact normal, the contact points and a position-correcting push. The plane order, the
// cut results and every threshold here decide the contacts of every step.
#include <cstdlib>
#include <cstring>

#include "foundation/lanes.h"
#include "foundation/pelassert.h"
#include "geometry/minheap.h"
#include "geometry/pmesh.h"
#include "geometry/threadscratch.h"

pmesh* (*bspSearch)(pmesh& concave, pmesh& convex) = nullptr;
void (*meshDebugDraw)(const pmesh& mesh, uint32_t argb) = nullptr;

namespace {

struct PlaneEntry {
  float key;
  const plane* p;
};

bool planeLess(const PlaneEntry& a, const PlaneEntry& b) { return a.key < b.key; }

using PlaneHeap = MinHeap<PlaneEntry, planeLess>;

// Storage of the pair test's plane heap, one per thread. Meshes from outside are held to
// MaxConvexFaces by the validator; the storage grows past that anyway rather than write out of
// bounds.
struct PlaneHeapStorage {
  PlaneEntry* entries;
  int capacity;
  ~PlaneHeapStorage() { free(entries); }
};

struct ClipScratch {
  pmesh meshes[2];
};

// Fills the heap with B's world planes keyed by how directly they face A (most negative first).
bool fillPlaneHeap(PlaneHeap& heap, const pmesh& a, const pmesh& b) {
  PlaneHeapStorage& storage = threadScratch<PlaneHeapStorage>();
  int n = b.wplanes.size();
  if (n > storage.capacity) {
    int cap = n > MaxConvexFaces ? n : MaxConvexFaces;
    void* p = realloc(storage.entries, sizeof(PlaneEntry) * (size_t)cap);
    if (!p) return false;
    storage.entries = (PlaneEntry*)p;
    storage.capacity = cap;
  }
  heap = {storage.entries, 0, storage.capacity};
  vec3 d = b.worldCentre - a.worldCentre;
  for (const plane& p : b.wplanes) heap.push({(float)p.normal.dot(d), &p});
  return true;
}

// B's planes in the order the plane heap pops them. With every key distinct and none NaN the heap
// pops them in ascending key order, as a heap of a strict total order does; an insertion sort
// gives that order more cheaply for the few planes of most meshes. A tie (equal keys, -0 and +0
// among them) or a NaN leaves the order to the heap, whose sift rules order equal keys.
constexpr int SortedPlaneLimit = 32;

struct PlaneOrder {
  PlaneEntry sorted[SortedPlaneLimit];
  int count;  // planes in sorted, or -1 when the heap holds them
  int next;
  PlaneHeap heap;

  bool empty() const { return count < 0 ? heap.count == 0 : next == count; }
  const plane& pop() { return count < 0 ? *heap.pop().p : *sorted[next++].p; }
  // The plane that the i-th pop from now returns, or null when that is not known cheaply.
  const plane* ahead(int i) const { return count >= 0 && next + i < count ? sorted[next + i].p : nullptr; }
};

// Each of n keys' place among them, the number of keys below it, for keys padded with NaNs (below
// no key) to `fours` whole fours: against each key in turn, all of them four at a time, each lane
// counting -1 for a key below its own. Returns the sum of the places.
template <int fours>
int placeKeys(const float* keys, int n, int* places) {
  Masks4 below[fours];
  Floats4 above[fours];
  for (int c = 0; c < fours; c++) {
    below[c] = Masks4{0, 0, 0, 0};
    above[c] = loadFloats4(keys + 4 * c);
  }
  for (int j = 0; j < n; j++) {
    const float k = keys[j];
    const Floats4 key = {k, k, k, k};
    for (int c = 0; c < fours; c++) below[c] += key < above[c];
  }
  Masks4 total = below[0];
  for (int c = 1; c < fours; c++) total += below[c];
  for (int c = 0; c < fours; c++) below[c] = -below[c];
  memcpy(places, below, sizeof below);
  return -((total[0] + total[1]) + (total[2] + total[3]));
}

// Keys in ascending order with none equal, or false. Each plane's place is the number of keys
// below its own, counted without branches (an insertion sort mispredicts on most steps); with no
// NaN and no two keys equal (-0 and +0 are equal) those places are the ascending order, the only
// one, so the heap's. Every pair of unequal keys adds one to the place of its higher key and a tie
// adds none, so the places sum to n (n - 1) / 2 only without ties. A NaN or a tie says false.
bool sortDistinctKeys(PlaneOrder& order, const pmesh& a, const pmesh& b) {
  const int n = b.wplanes.size();
  if (n > SortedPlaneLimit) return false;
  const vec3 d = b.worldCentre - a.worldCentre;
  const plane* const planes = b.wplanes.data();
  float keys[SortedPlaneLimit];
  bool numbers = true;
  for (int i = 0; i < n; i++) {
    keys[i] = (float)planes[i].normal.dot(d);
    numbers &= keys[i] == keys[i];
  }
  if (!numbers) return false;
  const int fours = (n + 3) >> 2;
  for (int i = n; i < fours * 4; i++) keys[i] = __builtin_nanf("");
  int places[SortedPlaneLimit];
  int sum = 0;
  switch (fours) {
    case 0: sum = 0; break;
    case 1: sum = placeKeys<1>(keys, n, places); break;
    case 2: sum = placeKeys<2>(keys, n, places); break;
    case 3: sum = placeKeys<3>(keys, n, places); break;
    case 4: sum = placeKeys<4>(keys, n, places); break;
    case 5: sum = placeKeys<5>(keys, n, places); break;
    case 6: sum = placeKeys<6>(keys, n, places); break;
    case 7: sum = placeKeys<7>(keys, n, places); break;
    default: sum = placeKeys<8>(keys, n, places); break;
  }
  static_assert(SortedPlaneLimit == 32, "placeKeys takes at most eight fours");
  if (sum != n * (n - 1) / 2) return false;
  PlaneEntry* const s = order.sorted;
  for (int i = 0; i < n; i++) s[places[i]] = {keys[i], &planes[i]};
  order.count = n;
  order.next = 0;
  return true;
}

bool fillPlaneOrder(PlaneOrder& order, const pmesh& a, const pmesh& b) {
  if (sortDistinctKeys(order, a, b)) {
#ifndef __OPTIMIZE__
    // Unoptimised builds (the determinism matrix) check that the heap pops the same order.
    PlaneHeap check;
    if (fillPlaneHeap(check, a, b)) {
      for (int i = 0; i < order.count; i++) PELASSERT(check.pop().p == order.sorted[i].p, i, order.count);
      PELASSERT(check.count == 0, check.count, order.count);
    }
#endif
    return true;
  }
  order.count = -1;
  return fillPlaneHeap(order.heap, a, b);
}

// |v| without a branch (the signs of the coordinates are as good as random to the predictor).
// It differs from v < 0 ? -v : v only in the sign of a zero or a NaN, which no use below shows:
// every sum of magnitudes ends in a product plus 1e-30 (a zero of either sign gives 1e-30, and a
// sum with a nonzero term has no zero to sign) and a NaN fails every comparison whatever its sign.
[[gnu::always_inline]] inline double magnitude(float v) { return __builtin_fabs((double)v); }

// A's bounding sphere as the tests below read it, taken once per pair test: the loop's cuts
// write through pointers the compiler cannot tell from A.
struct SphereOfA {
  vec3 centre;
  float radius;
  double scale;  // the radius plus the centre's 1-norm, the first terms of wholeInside's sum

  explicit SphereOfA(const pmesh& a)
      : centre(a.worldCentre),
        radius(a.radius),
        scale((double)a.radius + magnitude(a.worldCentre.x) + magnitude(a.worldCentre.y) +
              magnitude(a.worldCentre.z)) {}
};

// True when every point within A's bounding sphere lies below the plane by more than the
// rounding of A's world data and of the distances the cut computes (the margin is a hundred
// times that). Non-finite data gives false.
[[gnu::always_inline]] inline bool wholeInside(const SphereOfA& a, const plane& p) {
  double centre = a.centre.dot(p.normal) - (double)p.d;
  double scale = a.scale + magnitude(p.d);
  double reach = (double)a.radius * 1.0001 + scale * 1e-5 + 1e-30;
  return centre + reach < 0 && reach < 1e30;
}

[[gnu::always_inline]] inline bool wholeInside(const pmesh& a, const plane& p) { return wholeInside(SphereOfA(a), p); }

// True when the cut by the plane would remove no vertex of m: every distance, computed as the
// cut computes it, is negative.
bool keepsEveryVertex(const pmesh& m, const plane& p) {
  for (const vec3& v : m.wverts)
    if (!((float)(v.dot(p.normal) - (double)p.d) < 0)) return false;
  return true;
}

// Every face count positive, as a cut writes them.
bool positiveCounts(const pmesh& m) {
  int length = m.faces.size();
  for (int at = 0; at < length; at += m.faces[at] + 1)
    if (m.faces[at] <= 0) return false;
  return true;
}

float highestY(const pmesh& m) {
  float top = -1e35f;
  for (const vec3& v : m.wverts)
    if (v.y > top) top = v.y;
  return top;
}

// Moves the caller's cache cursor to the record of the pair with `other`, or to null. Records
// passed over are skipped for good.
ContactCacheRecord* advanceCursor(ContactCacheRecord** cursor, SceneObject* other) {
  while (*cursor && (*cursor)->other != other) *cursor = (*cursor)->next;
  return *cursor;
}

}  // namespace

pmesh* threadClipScratch() { return threadScratch<ClipScratch>().meshes; }

namespace {

// True when every vertex of A lies beyond B's plane p by a margin. Then the pair test of two
// convex meshes writes no contact: it returns before it comes to p, or there every vertex of
// what is left of A still lies beyond p, so p is not passed over (it keeps no vertex, and
// wholeInside is checked) and its cut leaves nothing. What is left of A has A's vertices and
// points on segments between earlier ones, each point rounded by at most six float ulps of the
// coordinates (bounded by A's centre and radius) per cut; across all of B's planes that moves a
// distance by less than a fifth of the margin. Non-finite data gives false.
bool beyondPlane(const pmesh& a, const pmesh& b, const plane& p) {
  const int n = a.wverts.size();
  const vec3* const v = a.wverts.data();
  // Most planes have a vertex of A behind them, which the products alone settle.
  for (int i = 0; i < n; i++)
    if (!(v[i].dot(p.normal) - (double)p.d > 0)) return false;
  const double scale = (double)a.radius + magnitude(a.worldCentre.x) + magnitude(a.worldCentre.y) +
                       magnitude(a.worldCentre.z);
  const double normalSum = magnitude(p.normal.x) + magnitude(p.normal.y) + magnitude(p.normal.z);
  const double margin = (b.wplanes.size() + 2) * 2e-6 * scale * normalSum + magnitude(p.d) * 1e-6 + 1e-30;
  if (!(margin < 1e30)) return false;
  for (int i = 0; i < n; i++)
    if (!(v[i].dot(p.normal) - (double)p.d > margin)) return false;
  return !wholeInside(a, p);
}

// The next two planes of the order, when known: where A straddles the plane it is about to be
// cut by, a plane that shows the pair apart is most often one of them.
bool separatedAhead(const pmesh& a, const pmesh& b, const PlaneOrder& order) {
  if (a.wverts.size() == 0) return false;
  for (int i = 0; i < 2; i++) {
    const plane* p = order.ahead(i);
    if (p && beyondPlane(a, b, *p)) return true;
  }
  return false;
}

// True when A's bounding sphere lies wholly beyond one of B's planes, as the test's loop
// computes it for each plane it takes.
bool sphereBeyondAPlane(const pmesh& a, const pmesh& b) {
  for (const plane& p : b.wplanes)
    if (a.worldCentre.dot(p.normal) - (double)p.d - (double)a.radius > 0) return true;
  return false;
}

// What the caller asks of the pair test: its answer (collide) or only its contacts
// (collideContacts).
enum class Ask { Answer, Contacts };

// The pair test, a copy for each ask, so that collide's stays as lean as it was.
template <Ask ask>
float pairTest(pmesh& a, pmesh& b, ContactSink* scene, const CollideBody& objA, const CollideBody& objB,
               ContactCacheRecord** cursor);

#ifndef __OPTIMIZE__
// Unoptimised builds (the determinism matrix) run the whole test where contact mode skips it and
// check that it writes nothing.
void checkWritesNothing(pmesh& a, pmesh& b, ContactSink* scene, const CollideBody& objA, const CollideBody& objB,
                        ContactCacheRecord** cursor) {
  const Contact* rows = *scene->contactCursor;
  const PushingForce* pushes = *scene->pushingForceCursor;
  const ContactCacheRecord* record = *cursor;
  pairTest<Ask::Answer>(a, b, scene, objA, objB, cursor);
  PELASSERT(*scene->contactCursor == rows && *scene->pushingForceCursor == pushes && *cursor == record,
            a.wverts.size(), b.wplanes.size());
}
#endif

template <Ask ask>
float pairTest(pmesh& a, pmesh& b, ContactSink* scene, const CollideBody& objA, const CollideBody& objB,
               ContactCacheRecord** cursor) {
  if (!a.concave && b.concave) {
    float r = pairTest<ask>(b, a, scene, objB, objA, cursor);
    a.topHeight = b.topHeight;
    return r;
  }
  double d2 = (b.worldCentre - a.worldCentre).lengthSq();
  double R = (double)b.radius + (double)a.radius;
  float Rf = (float)R;
  if (d2 > R * Rf) {
    double gap = (double)Rf - (double)detSqrt((float)d2);
    float g = (float)gap;
    return (float)(gap * g);
  }
  if (a.concave && !b.concave) {
    bool found = a.collideConcave(b, scene, objA, objB, cursor);
    return (cursor || found) ? 0.0f : 1e-5f;
  }
  a.ownFaceLength = a.faces.size();
  // A plane with A's whole sphere beyond it ends the test before its end wherever it comes in
  // the order, so when only contacts are asked for the planes need no order.
  if (ask == Ask::Contacts && cursor && sphereBeyondAPlane(a, b)) {
#ifndef __OPTIMIZE__
    checkWritesNothing(a, b, scene, objA, objB, cursor);
#endif
    return 1e-6f;
  }
  PlaneOrder order;
  if (!fillPlaneOrder(order, a, b)) return 1e-6f;
  pmesh* const clipScratch = threadClipScratch();
  // What is left of A: A itself until a plane removes some of it. A cut that keeps every vertex
  // of A (positive counts only) would copy it unchanged; such a copy is made only where the
  // contacts, which rewrite their mesh's vertices, need it.
  pmesh* current = &a;
  const SphereOfA sphere(a);
  const plane* copyingPlane = nullptr;  // the first plane of such copies of A
  int k = 0;     // planes applied
  int made = 0;  // of them, cuts into the scratch meshes, copies of A counted
  int slot = 0;  // the scratch mesh the next cut writes
  while (!order.empty()) {
    const plane& p = order.pop();
    double s = sphere.centre.dot(p.normal) - (double)p.d - (double)sphere.radius;
    if (s > 0) return (float)s;
    // A plane with all of A's sphere well inside it, or below every vertex of what is left of A,
    // keeps every vertex, and cutting a scratch result (positive counts only) by it would copy it
    // unchanged.
    if (made > 0 && (wholeInside(sphere, p) || keepsEveryVertex(*current, p))) {
      k++;
      continue;
    }
    if (made == 0 && keepsEveryVertex(a, p) && positiveCounts(a)) {
      copyingPlane = &p;
      k++;
      made++;
      continue;
    }
    // Before the first cut of A, a pair that a plane of B shows apart is left uncut when only
    // its contacts are asked for.
    if (ask == Ask::Contacts && cursor && current == &a && !a.concave && !b.concave &&
        separatedAhead(a, b, order)) {
#ifndef __OPTIMIZE__
      checkWritesNothing(a, b, scene, objA, objB, cursor);
#endif
      return 1e-6f;  // the test's answer for a pair its cuts find apart
    }
    pmesh& target = clipScratch[slot & 1];
    target.cutByPlane(*current, p, false);
    if (target.wverts.empty())
      return k == 0 ? target.cutMinDistance * target.cutMinDistance : 1e-6f;
    current = &target;
    k++;
    made++;
    slot++;
  }
  if (!cursor) {
    a.topHeight = highestY(*current);
    return 0;
  }
  ContactCacheRecord* record = advanceCursor(cursor, objB.object);
  if (made > 0) {
    if (current == &a) {
      clipScratch[0].cutByPlane(a, *copyingPlane, false);
      current = &clipScratch[0];
    }
    current->makeContacts(scene, objA, objB, record);
  }
  return 0;
}

}  // namespace

float pmesh::collide(pmesh& b, ContactSink* scene, const CollideBody& objA, const CollideBody& objB,
                     ContactCacheRecord** cursor) {
  return pairTest<Ask::Answer>(*this, b, scene, objA, objB, cursor);
}

float pmesh::collideContacts(pmesh& b, ContactSink* scene, const CollideBody& objA, const CollideBody& objB,
                             ContactCacheRecord** cursor) {
  return pairTest<Ask::Contacts>(*this, b, scene, objA, objB, cursor);
}


bool pmesh::collideConcave(pmesh& b, ContactSink* scene, const CollideBody& objA,
                           const CollideBody& objB, ContactCacheRecord** cursor) {
  b.ownFaceLength = b.faces.size();
  if (bspNodes.empty() || !bspSearch) return false;
  pmesh* result = bspSearch(*this, b);
  if (!result || result->wverts.empty()) return false;
  result->ownFaceLength = 0;
  if (cursor) {
    ContactCacheRecord* record = advanceCursor(cursor, objB.object);
    result->makeContacts(scene, objA, objB, record);
  } else {
    topHeight = highestY(*result);
  }
  return true;
}

float pmesh::overlapConvex(pmesh& b, bool debugDraw) {
  pmesh& a = *this;
  double d2 = (b.worldCentre - a.worldCentre).lengthSq();
  double R = (double)b.radius + (double)a.radius;
  if (d2 > R * R) return 1.0f;
  a.ownFaceLength = a.faces.size();
  PlaneHeap heap;
  if (!fillPlaneHeap(heap, a, b)) return 1e-6f;
  pmesh* const clipScratch = threadClipScratch();
  const pmesh* current = &a;
  int k = 0;
  while (heap.count > 0) {
    const plane& p = *heap.pop().p;
    double s = a.worldCentre.dot(p.normal) - (double)p.d - (double)a.radius;
    if (s > 0) return (float)s;
    pmesh& target = clipScratch[k & 1];
    target.clipByPlane(*current, p, 0);
    if (target.wverts.empty()) return 1e-6f;
    current = &target;
    k++;
  }
  b.topHeight = highestY(*current);
  if (debugDraw && meshDebugDraw) meshDebugDraw(*current, 0x80FF4020u);
  return 0;
}

void pmesh::makeContacts(ContactSink* scene, const CollideBody& objA, const CollideBody& objB,
                         ContactCacheRecord* record) {
  if (wverts.size() < 3) return;
  // Trigger plates start their actuator instead of touching.
  int32_t trigger = objA.triggerBlock ? objA.triggerBlock : objB.triggerBlock;
  if (trigger) {
    if (trigger > 0 && trigger < scene->carCount && scene->triggerActuator)
      scene->triggerActuator(scene->scene, trigger);
    return;
  }
  vec3 centroid;
  float volume = volumeAndCentroid(centroid, wverts);
  if ((double)volume < (double)objB.mass / (double)objB.densityScale * (double)1e-9f) return;

  float L = areaVector.length();
  float invL = (float)(1.0 / (double)L);
  vec3 n = areaVector * invL;
  double mergeRadius = 1.0 / ((double)detSqrt(invL) * 9.0);
  float r2 = (float)(mergeRadius * mergeRadius);
  if (!(n.x > -2.0f && n.y > -2.0f && n.z > -2.0f)) return;

  // Points closer than the merge radius to one kept before them are dropped, in place.
  int kept = 0;
  for (int i = 0; i < wverts.size(); i++) {
    vec3 v = wverts[i];
    bool stays = true;
    for (int j = 0; j < kept; j++)
      if ((wverts[j] - v).lengthSq() < (double)r2) {
        stays = false;
        break;
      }
    if (stays) wverts[kept++] = v;
  }

  float m = objA.radius < objB.radius ? objA.radius : objB.radius;
  float m2 = m * m;
  if ((double)m2 * (double)invL > 1e10) return;

  Contact** cursor = scene->contactCursor;
  Contact* lastSlot = scene->contacts + LastWritableContact;
  vec3 normal = n.negate();
  for (int j = 0; j < kept; j++) {
    Contact& c = **cursor;
    c.wheelImpulse = 0;
    c.normal = normal;
    c.point = wverts[j];
    c.objA = objA.object;
    c.objB = objB.object;
    c.impulse.zero();
    c.joint = nullptr;
    c.kind = -1;
    if (record && record->count > j) {
      c.impulse = record->impulse[j];
      scene->applyImpulseAt(objA.object, c.point, c.impulse);
      scene->applyImpulseAt(objB.object, c.point, c.impulse.negate());
    }
    if (*cursor < lastSlot) (*cursor)++;
  }

  float f = (float)((double)invL * (double)volume * (double)pushingForceFactor);
  if ((double)volume > 1e-15 && (double)f > 1e-5 && (double)m2 * (double)invL < 100000.0) {
    vec3 impulse = n * (float)(-((double)f / ((double)objA.invMass + (double)objB.invMass)));
    PushingForce** pushCursor = scene->pushingForceCursor;
    if (*pushCursor < scene->pushingForces + (MaxPushingForces - 1)) {
      PushingForce& pf = **pushCursor;
      pf.point = centroid;
      pf.objA = objA.object;
      pf.objB = objB.object;
      pf.impulse = impulse;
      (*pushCursor)++;
    }
  }
}
