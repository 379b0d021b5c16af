#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/minheap.h"
#include "meshfixtures.h"

namespace {

CollideBody body(SceneObject* o, float mass, float radius) {
  return {o, mass, 1.0f, mass > 0 ? 1.0f / mass : 0.0f, radius, 0};
}

// A box of half size h centred at c, world data ready.
pmesh boxAt(float h, const vec3& c, const mat3& rotation = mat3()) {
  frame f;
  f.rotation = rotation;
  f.position = c;
  pmesh m;
  m.makeBox(h, h, h, f);
  m.setTransform(frame());
  return m;
}

TEST(Collide, SeparatedPairsReturnTheirGap) {
  FakeScene s;
  CollideBody a = body(s.object(0), 8, std::sqrt(3.0f)), b = body(s.object(1), 8, std::sqrt(3.0f));
  ContactCacheRecord* cursor = nullptr;
  pmesh A = boxAt(1, vec3()), far = boxAt(1, vec3(10, 0, 0)), near = boxAt(1, vec3(3, 0, 0));
  // Bounding spheres apart: the squared gap.
  double gap = 2 * std::sqrt(3.0) - 10;
  EXPECT_NEAR(A.collide(far, &s.sink, a, b, &cursor), gap * gap, 1e-4);
  // Spheres overlap but B's -x face separates A's sphere: 2 - sqrt(3), nothing cut.
  EXPECT_NEAR(A.collide(near, &s.sink, a, b, &cursor), 2 - std::sqrt(3.0), 1e-6);
  EXPECT_EQ(s.contactCount(), 0);
  EXPECT_EQ(s.forceCount(), 0);
}

TEST(Collide, SlabGivesFourContactsAndOnePush) {
  FakeScene s;
  pmesh A = boxAt(1, vec3()), B = boxAt(2, vec3(2.9f, 0, 0));
  CollideBody a = body(s.object(0), 8, A.radius), b = body(s.object(1), 64, B.radius);
  ContactCacheRecord* cursor = nullptr;
  ASSERT_EQ(A.collide(B, &s.sink, a, b, &cursor), 0.0f);
  ASSERT_EQ(s.contactCount(), 4);
  for (int i = 0; i < 4; i++) {
    const Contact& c = s.contacts[i];
    EXPECT_EQ(c.point.x, 1.0f);
    EXPECT_EQ(std::fabs(c.point.y), 1.0f);
    EXPECT_EQ(std::fabs(c.point.z), 1.0f);
    EXPECT_NEAR(c.normal.x, -1, 1e-6);
    EXPECT_NEAR(c.normal.y, 0, 1e-6);
    EXPECT_NEAR(c.normal.z, 0, 1e-6);
    EXPECT_EQ(c.objA, a.object);
    EXPECT_EQ(c.objB, b.object);
    EXPECT_EQ(c.impulse, vec3());
    EXPECT_EQ(c.joint, nullptr);
    EXPECT_EQ(c.kind, -1);
    EXPECT_EQ(c.wheelImpulse, 0.0f);
  }
  ASSERT_EQ(s.forceCount(), 1);
  const PushingForce& pf = s.forces[0];
  EXPECT_NEAR(pf.point.x, 0.95, 1e-5);
  EXPECT_NEAR(pf.point.y, 0, 1e-5);
  EXPECT_NEAR(pf.point.z, 0, 1e-5);
  EXPECT_NEAR(pf.impulse.x, -0.00125 / (1.0 / 8 + 1.0 / 64), 1e-7);
  EXPECT_EQ(pf.objA, a.object);
  // The piece is A's slab: volume 0.4, area vector out of A into B.
  EXPECT_NEAR(threadClipScratch()[1].areaVector.x + threadClipScratch()[0].areaVector.x, 16, 1e-4);
  EXPECT_TRUE(applied.empty());
}

TEST(Collide, CutsThatLeaveNothing) {
  FakeScene s;
  ContactCacheRecord* cursor = nullptr;
  // A flat plate just below B: B's bottom face (y = 0.3) is within A's sphere but every vertex
  // of A lies in front of it. The first cut is empty: its nearest vertex distance squared.
  pmesh A;
  A.makeBox(1, 0.1f, 1, frame());
  A.setTransform(frame());
  pmesh B = boxAt(1, vec3(0, 1.3f, 0));
  CollideBody a = body(s.object(0), 1, A.radius), b = body(s.object(1), 8, B.radius);
  EXPECT_NEAR(A.collide(B, &s.sink, a, b, &cursor), 0.2f * 0.2f, 1e-6);

  // A corner of a turned box points at A: the first of its two facing planes keeps a piece,
  // the second empties it.
  mat3 turned;
  turned.rotateRowsBy(vec3(0, 0, (float)(M_PI / 4)));
  pmesh unit = boxAt(1, vec3()), corner = boxAt(1, vec3(2.6f, 0, 0), turned);
  a = body(s.object(0), 8, unit.radius);
  b = body(s.object(1), 8, corner.radius);
  EXPECT_EQ(unit.collide(corner, &s.sink, a, b, &cursor), 1e-6f);
  EXPECT_EQ(s.contactCount(), 0);
}

TEST(Collide, TopHeightModeWritesNothing) {
  pmesh A = boxAt(1, vec3()), B = boxAt(2, vec3(0, -2.5f, 0));
  CollideBody a = {nullptr, 8, 1, 0.125f, A.radius, 0}, b = {nullptr, 64, 1, 1 / 64.0f, B.radius, 0};
  EXPECT_EQ(A.collide(B, nullptr, a, b, nullptr), 0.0f);
  EXPECT_NEAR(A.topHeight, -0.5f, 1e-6f);
}

TEST(Collide, OverlapConvexReturnCodes) {
  pmesh A = boxAt(1, vec3());
  pmesh far = boxAt(1, vec3(10, 0, 0)), near = boxAt(1, vec3(3, 0, 0)), below = boxAt(2, vec3(0, -2.5f, 0));
  EXPECT_EQ(A.overlapConvex(far, false), 1.0f);
  EXPECT_NEAR(A.overlapConvex(near, false), 2 - std::sqrt(3.0), 1e-6);
  pmesh plate;
  plate.makeBox(1, 0.1f, 1, frame());
  plate.setTransform(frame());
  pmesh above = boxAt(1, vec3(0, 1.3f, 0));
  EXPECT_EQ(plate.overlapConvex(above, false), 1e-6f);
  below.topHeight = 99;
  EXPECT_EQ(A.overlapConvex(below, false), 0.0f);
  EXPECT_NEAR(below.topHeight, -0.5f, 1e-6f);

  static int drawn;
  drawn = 0;
  meshDebugDraw = [](const pmesh& m, uint32_t argb) {
    EXPECT_EQ(argb, 0x80FF4020u);
    EXPECT_FALSE(m.wverts.empty());
    drawn++;
  };
  A.overlapConvex(below, true);
  meshDebugDraw = nullptr;
  EXPECT_EQ(drawn, 1);
}

// Cached impulses start the first contacts and are applied to both objects at once; the
// caller's cursor stops at the pair's record.
TEST(Collide, WarmStartFromTheCacheList) {
  FakeScene s;
  pmesh A = boxAt(1, vec3()), B = boxAt(2, vec3(2.9f, 0, 0));
  CollideBody a = body(s.object(0), 8, A.radius), b = body(s.object(1), 64, B.radius);
  int otherTag;
  ContactCacheRecord other, mine;
  other.other = (SceneObject*)(void*)&otherTag;
  other.count = 8;
  other.next = &mine;
  mine.other = b.object;
  mine.count = 3;
  for (int i = 0; i < 8; i++) mine.impulse[i] = vec3(0.1f * (i + 1), 0, 0);
  ContactCacheRecord* cursor = &other;
  ASSERT_EQ(A.collide(B, &s.sink, a, b, &cursor), 0.0f);
  EXPECT_EQ(cursor, &mine);
  ASSERT_EQ(s.contactCount(), 4);
  for (int i = 0; i < 3; i++) EXPECT_EQ(s.contacts[i].impulse, mine.impulse[i]);
  EXPECT_EQ(s.contacts[3].impulse, vec3());
  ASSERT_EQ(applied.size(), 6u);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(applied[2 * i].obj, a.object);
    EXPECT_EQ(applied[2 * i].j, mine.impulse[i]);
    EXPECT_EQ(applied[2 * i].point, s.contacts[i].point);
    EXPECT_EQ(applied[2 * i + 1].obj, b.object);
    EXPECT_EQ(applied[2 * i + 1].j, mine.impulse[i].negate());
  }

  // No record for the pair: the cursor runs off the list and nothing is warm-started.
  FakeScene t;
  ContactCacheRecord lone;
  lone.other = (SceneObject*)(void*)&otherTag;
  cursor = &lone;
  A.collide(B, &t.sink, a, b, &cursor);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_TRUE(applied.empty());
  EXPECT_EQ(t.contactCount(), 4);
}

TEST(Collide, RowAndPushCapacities) {
  FakeScene s;
  pmesh A = boxAt(1, vec3()), B = boxAt(2, vec3(2.9f, 0, 0));
  CollideBody a = body(s.object(0), 8, A.radius), b = body(s.object(1), 64, B.radius);
  ContactCacheRecord* cursor = nullptr;
  s.contactCursor = s.contacts.data() + 2045;
  s.forceCursor = s.forces.data() + 8190;
  A.collide(B, &s.sink, a, b, &cursor);
  // Slot 2046 is rewritten by every contact past it; slot 2047 stays free.
  EXPECT_EQ(s.contactCount(), 2046);
  EXPECT_EQ(s.contacts[2047].objA, nullptr);
  std::vector<vec3> points;
  {
    FakeScene fresh;
    A.collide(B, &fresh.sink, a, b, &cursor);
    for (int i = 0; i < fresh.contactCount(); i++) points.push_back(fresh.contacts[i].point);
  }
  EXPECT_EQ(s.contacts[2045].point, points[0]);
  EXPECT_EQ(s.contacts[2046].point, points[3]);
  // One pushing force fits below the last slot, then no more.
  EXPECT_EQ(s.forceCount(), 8191);
  A.collide(B, &s.sink, a, b, &cursor);
  EXPECT_EQ(s.forceCount(), 8191);
  EXPECT_EQ(s.forces[8191].objA, nullptr);
}

TEST(Collide, VolumeThresholdFollowsTheOtherObjectsMass) {
  pmesh A = boxAt(1, vec3()), B = boxAt(2, vec3(2.9f, 0, 0));
  struct Case {
    float massB;
    int contacts;
  } cases[] = {{64, 4}, {0, 4}, {1e9f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.massB);
    FakeScene s;
    ContactCacheRecord* cursor = nullptr;
    A.collide(B, &s.sink, body(s.object(0), 8, A.radius), body(s.object(1), c.massB, B.radius), &cursor);
    EXPECT_EQ(s.contactCount(), c.contacts);
  }
}

TEST(Collide, TriggerPlatesStartTheirActuator) {
  pmesh A = boxAt(1, vec3()), B = boxAt(2, vec3(2.9f, 0, 0));
  struct Case {
    int triggerA, triggerB;
    std::vector<int> calls;
  } cases[] = {{3, 0, {3}}, {0, 5, {5}}, {2, 6, {2}}, {8, 0, {}}, {-1, 0, {}}};
  for (const Case& c : cases) {
    FakeScene s;
    CollideBody a = body(s.object(0), 8, A.radius), b = body(s.object(1), 64, B.radius);
    a.triggerBlock = c.triggerA;
    b.triggerBlock = c.triggerB;
    ContactCacheRecord* cursor = nullptr;
    A.collide(B, &s.sink, a, b, &cursor);
    EXPECT_EQ(triggered, c.calls);
    EXPECT_EQ(s.contactCount(), 0);
    EXPECT_EQ(s.forceCount(), 0);
  }
  // An intersection of fewer than 3 vertices triggers nothing.
  FakeScene s;
  CollideBody a = body(s.object(0), 8, 1), b = body(s.object(1), 8, 1);
  a.triggerBlock = 3;
  pmesh tiny;
  tiny.wverts.push_back(vec3());
  tiny.wverts.push_back(vec3(1, 0, 0));
  tiny.makeContacts(&s.sink, a, b, nullptr);
  EXPECT_TRUE(triggered.empty());
}

struct KeyedEntry {
  float key;
  char id;
};
bool keyedLess(const KeyedEntry& x, const KeyedEntry& y) { return x.key < y.key; }

// Equal keys pop in the order the sift rules give, not in insertion order.
TEST(Collide, HeapOrderOfEqualKeys) {
  using E = KeyedEntry;
  E storage[8];
  MinHeap<E, keyedLess> heap = {storage, 0, 8};
  for (E e : {E{1, 'a'}, E{1, 'b'}, E{0, 'c'}, E{1, 'd'}, E{1, 'e'}}) heap.push(e);
  std::string order;
  while (heap.count > 0) order += heap.pop().id;
  EXPECT_EQ(order, "cedab");
  // Mixed keys come out sorted.
  for (float k : {5.f, 3.f, 9.f, 1.f, 3.f, 7.f, 0.f, 2.f}) heap.push({k, 'x'});
  float last = -1;
  while (heap.count > 0) {
    float k = heap.pop().key;
    EXPECT_GE(k, last);
    last = k;
  }
  EXPECT_FALSE(heap.push({1, 'y'}) && heap.push({1, 'y'}) && heap.push({1, 'y'}) && heap.push({1, 'y'}) &&
               heap.push({1, 'y'}) && heap.push({1, 'y'}) && heap.push({1, 'y'}) && heap.push({1, 'y'}) &&
               heap.push({1, 'y'}));
}

// A convex mesh against a concave one runs as the concave one against it, objects exchanged;
// the found piece comes from the BSP search.
pmesh searchResult;
pmesh* fakeSearch(pmesh&, pmesh&) { return &searchResult; }
pmesh* emptySearch(pmesh&, pmesh&) { return nullptr; }

TEST(Collide, ConvexAgainstConcaveSwapsTheObjects) {
  FakeScene s;
  pmesh A = boxAt(1, vec3());
  pmesh road;
  makeLPrism(road);
  road.finalize();
  road.setTransform(frame());
  ASSERT_EQ(road.concave, 1);
  road.bspNodes.push_back(bspnode());
  frame f;
  f.position = vec3(0.9f, 0.5f, 0);
  searchResult.makeBox(0.1f, 0.5f, 0.5f, f);
  searchResult.setTransform(frame());
  // The convex mesh's own faces come with negated counts; the face cut along the concave
  // mesh's splitting plane (here the -x side) keeps its count.
  for (int at = 0; at < searchResult.faces.size(); at += 5)
    if (at != 5) searchResult.faces[at] = -4;

  CollideBody a = body(s.object(0), 8, A.radius), b = {s.object(1), 0, 1, 0, road.radius, 0};
  bspSearch = emptySearch;
  EXPECT_EQ(A.collide(road, nullptr, a, b, nullptr), 1e-5f);
  bspSearch = fakeSearch;
  EXPECT_EQ(A.collide(road, nullptr, a, b, nullptr), 0.0f);
  EXPECT_EQ(A.topHeight, 1.0f);
  EXPECT_EQ(road.topHeight, 1.0f);
  EXPECT_EQ(A.ownFaceLength, A.faces.size());

  ContactCacheRecord* cursor = nullptr;
  EXPECT_EQ(A.collide(road, &s.sink, a, b, &cursor), 0.0f);
  ASSERT_GT(s.contactCount(), 0);
  EXPECT_EQ(s.contacts[0].objA, b.object);
  EXPECT_EQ(s.contacts[0].objB, a.object);
  bspSearch = nullptr;
}

}  // namespace

namespace {

struct PlaneKey {
  float key;
  const plane* p;
};
bool planeKeyLess(const PlaneKey& x, const PlaneKey& y) { return x.key < y.key; }

// What the pair test computes spelled out: A cut by every one of B's planes in the heap's order
// (no cut skipped), and the contacts of what is left.
void cutEveryPlane(pmesh& A, const pmesh& B, FakeScene& s, const CollideBody& a, const CollideBody& b) {
  PlaneKey storage[256];
  MinHeap<PlaneKey, planeKeyLess> heap = {storage, 0, 256};
  vec3 d = B.worldCentre - A.worldCentre;
  for (const plane& p : B.wplanes) heap.push({(float)p.normal.dot(d), &p});
  pmesh piece = A;
  piece.ownFaceLength = piece.faces.size();
  while (heap.count > 0) {
    pmesh next;
    next.cutByPlane(piece, *heap.pop().p, false);
    ASSERT_FALSE(next.wverts.empty());
    piece = next;
  }
  piece.makeContacts(&s.sink, a, b, nullptr);
}

}  // namespace

// Planes that keep every vertex of what is left of A are passed over: the contacts and the push
// are those of cutting by every plane, and A itself stays as it was.
TEST(Collide, PlanesThatKeepAllOfAChangeNothing) {
  struct Case {
    const char* what;
    vec3 aCentre;
    float aHalf;
  } cases[] = {
      {"the first plane keeps A, the second cuts it", vec3(3, 0.9f, 0), 0.2f},
      {"the first plane cuts, the others keep what is left", vec3(3.9f, 0, 0), 0.3f},
      {"the first two planes cut", vec3(3.9f, 0.9f, 0), 0.3f},
      {"every plane keeps A: A lies inside B", vec3(1, 0.2f, 0.1f), 0.3f},
  };
  for (const Case& c : cases) {
    frame f;
    pmesh B;
    B.makeBox(4, 1, 1, f);
    B.setTransform(frame());
    pmesh A = boxAt(c.aHalf, c.aCentre);
    A.areaVector = vec3(7, 7, 7);
    const std::vector<vec3> before(A.wverts.begin(), A.wverts.end());
    FakeScene s, ref;
    CollideBody a = body(s.object(0), 1, A.radius), b = body(s.object(1), 64, B.radius);
    ContactCacheRecord* cursor = nullptr;
    EXPECT_EQ(A.collide(B, &s.sink, a, b, &cursor), 0.0f) << c.what;
    EXPECT_EQ(std::vector<vec3>(A.wverts.begin(), A.wverts.end()), before) << c.what;
    EXPECT_EQ(A.areaVector, vec3(7, 7, 7)) << c.what;
    pmesh copy = boxAt(c.aHalf, c.aCentre);
    cutEveryPlane(copy, B, ref, a, b);
    ASSERT_EQ(s.contactCount(), ref.contactCount()) << c.what;
    for (int i = 0; i < s.contactCount(); i++) {
      EXPECT_EQ(s.contacts[i].point, ref.contacts[i].point) << c.what << " contact " << i;
      EXPECT_EQ(s.contacts[i].normal, ref.contacts[i].normal) << c.what << " contact " << i;
    }
    ASSERT_EQ(s.forceCount(), ref.forceCount()) << c.what;
    for (int i = 0; i < s.forceCount(); i++) {
      EXPECT_EQ(s.forces[i].point, ref.forces[i].point) << c.what;
      EXPECT_EQ(s.forces[i].impulse, ref.forces[i].impulse) << c.what;
    }
  }
}

// The planes come in the heap's order whatever their keys: distinct, tied (-0 and +0 among them,
// A on a diagonal of B), more than four, and more than the sorted order takes.
TEST(Collide, PlaneOrderIsTheHeapsWithTiesAndManyPlanes) {
  struct Case {
    const char* what;
    int sphereLevel;  // B: a sphere of this level, or a cube for -1
    vec3 aCentre;
  } cases[] = {
      {"cube, distinct keys", -1, vec3(0.9f, 0.4f, 0.2f)},
      {"cube, A on a diagonal: +x ties +y, -x ties -y, -z ties +z", -1, vec3(0.9f, 0.9f, 0)},
      {"cube, A over an edge: +x ties +y, -x ties -y", -1, vec3(0.9f, 0.9f, 0.3f)},
      {"sphere of 20 faces", 0, vec3(0.7f, 0.35f, 0.15f)},
      {"sphere of 20 faces, A on an axis", 0, vec3(0, 0.9f, 0)},
      {"sphere of 80 faces", 1, vec3(0.7f, 0.35f, 0.15f)},
  };
  for (const Case& c : cases) {
    pmesh B;
    if (c.sphereLevel < 0) {
      B.makeBox(1, 1, 1, frame());
    } else {
      B.makeSphere(c.sphereLevel);
      B.finalize();
    }
    B.setTransform(frame());
    mat3 turn;
    turn.rotateRowsBy(vec3(0.3f, 0.2f, 0.1f));
    pmesh A = boxAt(0.3f, c.aCentre, turn);
    FakeScene s, ref;
    CollideBody a = body(s.object(0), 1, A.radius), b = body(s.object(1), 64, B.radius);
    ContactCacheRecord* cursor = nullptr;
    EXPECT_EQ(A.collide(B, &s.sink, a, b, &cursor), 0.0f) << c.what;
    pmesh copy = boxAt(0.3f, c.aCentre, turn);
    cutEveryPlane(copy, B, ref, a, b);
    ASSERT_GT(ref.contactCount(), 0) << c.what;
    ASSERT_EQ(s.contactCount(), ref.contactCount()) << c.what;
    for (int i = 0; i < s.contactCount(); i++)
      EXPECT_EQ(s.contacts[i].point, ref.contacts[i].point) << c.what << " contact " << i;
    ASSERT_EQ(s.forceCount(), ref.forceCount()) << c.what;
    for (int i = 0; i < s.forceCount(); i++) EXPECT_EQ(s.forces[i].point, ref.forces[i].point) << c.what;
  }
}

namespace {

struct PairWrites {
  std::vector<Contact> contacts;
  std::vector<PushingForce> forces;
  size_t applied;
  ContactCacheRecord* cursor;
  float answer;
  bool cut;  // the test cut A into the clip scratch
};

// One pair test in contact mode against a fresh scene, through either entry.
int pairTags[2];

PairWrites runPair(pmesh& A, pmesh& B, bool contactsOnly, ContactCacheRecord* list) {
  FakeScene s;
  CollideBody a = body((SceneObject*)(void*)&pairTags[0], 8, A.radius);
  CollideBody b = body((SceneObject*)(void*)&pairTags[1], 8, B.radius);
  ContactCacheRecord* cursor = list;
  const vec3 marker(1234.5f, -6.25f, 7.0f);
  for (int k = 0; k < 2; k++) {
    threadClipScratch()[k].wverts.resize(1);
    threadClipScratch()[k].wverts[0] = marker;
  }
  PairWrites w;
  w.answer = contactsOnly ? A.collideContacts(B, &s.sink, a, b, &cursor) : A.collide(B, &s.sink, a, b, &cursor);
  w.contacts.assign(s.contacts.begin(), s.contacts.begin() + s.contactCount());
  w.forces.assign(s.forces.begin(), s.forces.begin() + s.forceCount());
  w.applied = applied.size();
  w.cursor = cursor;
  w.cut = false;
  for (int k = 0; k < 2; k++) {
    const pmesh& m = threadClipScratch()[k];
    w.cut = w.cut || m.wverts.size() != 1 || !(m.wverts[0] == marker);
  }
  return w;
}

}  // namespace

// Contact mode alone writes what the full test writes: the same rows, pushes, warm starts and
// cache cursor, for turned boxes from deep overlap to just apart. Pairs one of B's planes shows
// apart are answered without cutting, as 1e-6.
TEST(Collide, ContactsAloneMatchThePairTest) {
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return (float)(seed >> 8) * (1.0f / 16777216.0f);
  };
  int otherTag;
  int shortcuts = 0, touching = 0;
  for (int i = 0; i < 400; i++) {
    mat3 ra, rb;
    ra.rotateRowsBy(vec3(next() * 6.3f, next() * 6.3f, next() * 6.3f));
    rb.rotateRowsBy(vec3(next() * 6.3f, next() * 6.3f, next() * 6.3f));
    vec3 dir = vec3(next() - 0.5f, next() - 0.5f, next() - 0.5f).normalized();
    // From deep overlap out to apart, many near the touching distance of the two boxes.
    float d = i % 4 == 0 ? 0.5f + next() * 4.0f : 1.6f + next() * 1.2f;
    vec3 centre(20.0f + next(), 3.0f * next(), -7.0f);
    float h = 0.5f + next();
    vec3 at = centre + dir * (d * (1 + h) * 0.5f + 0.5f);
    pmesh A = boxAt(1, centre, ra);
    pmesh B = boxAt(h, at, rb);
    if (i % 2) {
      // A over the end of a long plate B, from resting on it to a little above: B's end face
      // (the most facing plane) cuts A, and A may lie wholly above B's top face.
      ra = mat3();
      rb = mat3();
      ra.rotateRowsBy(vec3((next() - 0.5f) * 0.3f, (next() - 0.5f) * 0.3f, (next() - 0.5f) * 0.3f));
      rb.rotateRowsBy(vec3((next() - 0.5f) * 0.1f, (next() - 0.5f) * 0.1f, (next() - 0.5f) * 0.1f));
      frame f;
      f.rotation = rb;
      f.position = centre;
      B.makeBox(4, 0.2f, 4, f);
      B.setTransform(frame());
      A = boxAt(1, centre + vec3(3.2f + next() * 1.6f, 1.1f + next() * 0.7f, (next() - 0.5f) * 4), ra);
    }
    // The pair's record behind another one's, so a test that reaches the contacts moves the
    // cursor.
    ContactCacheRecord other, mine;
    other.other = (SceneObject*)(void*)&otherTag;
    other.next = &mine;
    mine.other = (SceneObject*)(void*)&pairTags[1];
    mine.count = 2;
    mine.impulse[0] = vec3(0, 0.25f, 0);
    mine.impulse[1] = vec3(0.5f, 0, 0);
    pmesh A2 = A, B2 = B;
    PairWrites full = runPair(A, B, false, &other);
    PairWrites alone = runPair(A2, B2, true, &other);
    ASSERT_EQ(full.contacts.size(), alone.contacts.size()) << "placement " << i;
    for (size_t k = 0; k < full.contacts.size(); k++) {
      EXPECT_EQ(full.contacts[k].point, alone.contacts[k].point) << "placement " << i;
      EXPECT_EQ(full.contacts[k].normal, alone.contacts[k].normal) << "placement " << i;
      EXPECT_EQ(full.contacts[k].impulse, alone.contacts[k].impulse) << "placement " << i;
    }
    ASSERT_EQ(full.forces.size(), alone.forces.size()) << "placement " << i;
    for (size_t k = 0; k < full.forces.size(); k++) {
      EXPECT_EQ(full.forces[k].point, alone.forces[k].point) << "placement " << i;
      EXPECT_EQ(full.forces[k].impulse, alone.forces[k].impulse) << "placement " << i;
    }
    EXPECT_EQ(full.applied, alone.applied) << "placement " << i;
    EXPECT_EQ(full.cursor, alone.cursor) << "placement " << i;
    EXPECT_EQ(A.ownFaceLength, A2.ownFaceLength) << "placement " << i;
    if (full.answer == 0) {
      EXPECT_EQ(alone.answer, 0.0f) << "placement " << i;
      touching += full.contacts.empty() ? 0 : 1;
    } else if (alone.answer != full.answer) {
      EXPECT_EQ(alone.answer, 1e-6f) << "placement " << i;
      EXPECT_GT(full.answer, 0.0f) << "placement " << i;
    }
    if (full.cut && !alone.cut) {
      EXPECT_EQ(alone.answer, 1e-6f) << "placement " << i;
      shortcuts++;
    }
  }
  EXPECT_GT(touching, 50);
  EXPECT_GT(shortcuts, 20);
}
