#pragma once
// Small meshes and checks shared by the geometry tests.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/contact.h"
#include "geometry/pmesh.h"

// A prism: the polygon `ring` (counter-clockwise in x-y) from z = -h to z = +h. The polygon's
// faces are given as convex pieces (index lists into ring); sides are one quad per ring edge.
inline void makePrism(pmesh& m, const std::vector<vec3>& ring,
                      const std::vector<std::vector<int>>& pieces, float h) {
  m.reset();
  int n = (int)ring.size();
  for (const vec3& p : ring) m.verts.push_back(vec3(p.x, p.y, h));
  for (const vec3& p : ring) m.verts.push_back(vec3(p.x, p.y, -h));
  for (const auto& piece : pieces) {
    m.faces.push_back((int16_t)piece.size());
    for (int i : piece) m.faces.push_back((int16_t)i);
    m.faces.push_back((int16_t)piece.size());
    for (int k = (int)piece.size() - 1; k >= 0; k--) m.faces.push_back((int16_t)(piece[k] + n));
  }
  for (int i = 0; i < n; i++) {
    int j = (i + 1) % n;
    m.addQuad(i + n, j + n, j, i);
  }
}

// The L-shaped prism, concave along the inner corner.
inline void makeLPrism(pmesh& m) {
  makePrism(m, {vec3(0, 0, 0), vec3(2, 0, 0), vec3(2, 1, 0), vec3(1, 1, 0), vec3(1, 2, 0), vec3(0, 2, 0)},
            {{0, 1, 2, 3}, {0, 3, 4, 5}}, 0.5f);
}

// A box with a roof of two quads meeting at a ridge at height 1 + h (h < 0 makes a valley).
inline void makeRidgeBox(pmesh& m, float h) {
  m.reset();
  const vec3 v[10] = {vec3(-1, 0, -1), vec3(1, 0, -1), vec3(1, 0, 1),   vec3(-1, 0, 1),
                      vec3(-1, 1, -1), vec3(1, 1, -1), vec3(1, 1, 1),   vec3(-1, 1, 1),
                      vec3(0, 1 + h, -1), vec3(0, 1 + h, 1)};
  for (const vec3& p : v) m.verts.push_back(p);
  const std::vector<std::vector<int>> faces = {{0, 1, 2, 3}, {3, 2, 6, 9, 7}, {1, 0, 4, 8, 5},
                                               {2, 1, 5, 6},  {0, 3, 7, 4},    {6, 5, 8, 9},
                                               {7, 9, 8, 4}};
  for (const auto& f : faces) {
    m.faces.push_back((int16_t)f.size());
    for (int i : f) m.faces.push_back((int16_t)i);
  }
}

inline double volumeOfWorld(pmesh& m) {
  vec3 c;
  return m.volumeAndCentroid(c, m.wverts);
}

// Turns a raw world-space result into a finished mesh; empty when it is not a closed manifold.
inline bool closesAsSolid(const pmesh& result) {
  pmesh m = result;
  m.setLocalFromWorld(frame());
  m.finalize();
  return !m.verts.empty() && !m.faces.empty() && m.edgeCount * 2 == m.cornerCount;
}

// Deterministic test randoms in [0, 1).
struct TestRandom {
  uint64_t state;
  explicit TestRandom(uint64_t seed) : state(seed * 2654435761u + 1) {}
  double next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (double)(state >> 11) / 9007199254740992.0;
  }
  float range(float lo, float hi) { return (float)(lo + (hi - lo) * next()); }
};

inline frame randomFrame(TestRandom& r, float spread) {
  frame f;
  f.rotation.rotateRowsBy(vec3(r.range(-3, 3), r.range(-3, 3), r.range(-3, 3)));
  f.position = vec3(r.range(-spread, spread), r.range(-spread, spread), r.range(-spread, spread));
  return f;
}

// The scene side of contact mode: row and pushing-force arrays, and a record of every impulse
// and trigger the collision code asks for.
struct Impulse {
  SceneObject* obj;
  vec3 point, j;
};
inline std::vector<Impulse> applied;
inline std::vector<int> triggered;

struct FakeScene {
  std::vector<Contact> contacts = std::vector<Contact>(ContactRows);
  std::vector<PushingForce> forces = std::vector<PushingForce>(MaxPushingForces);
  Contact* contactCursor;
  PushingForce* forceCursor;
  ContactSink sink;
  int objectTags[2];

  FakeScene() {
    contactCursor = contacts.data();
    forceCursor = forces.data();
    sink.contacts = contacts.data();
    sink.contactCursor = &contactCursor;
    sink.pushingForces = forces.data();
    sink.pushingForceCursor = &forceCursor;
    sink.scene = this;
    sink.carCount = 8;
    sink.applyImpulseAt = [](SceneObject* o, const vec3& p, const vec3& j) { applied.push_back({o, p, j}); };
    sink.triggerActuator = [](void*, int32_t block) { triggered.push_back(block); };
    applied.clear();
    triggered.clear();
  }
  SceneObject* object(int k) { return (SceneObject*)(void*)&objectTags[k]; }
  int contactCount() const { return (int)(contactCursor - contacts.data()); }
  int forceCount() const { return (int)(forceCursor - forces.data()); }
};
