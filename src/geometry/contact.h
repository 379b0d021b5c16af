#pragma once
// Records that collision writes into the physics scene, and the small plain interface through
// which the mesh pair test reaches the two objects and the scene. Geometry sits below physics,
// so objects are only named here (SceneObject, Joint); the scene fills a ContactSink once per
// step and a CollideBody per object it hands to pmesh::collide.

#include <cstdint>

#include "foundation/mathtypes.h"

struct SceneObject;
struct Joint;

// Capacities of the scene's arrays that the writers respect.
constexpr int ContactRows = 2048;           // Scene::contacts
constexpr int LastWritableContact = 2046;   // the cursor stops here; slot 2047 is the sentinel
constexpr int MaxPushingForces = 8192;      // Scene::pushingforces; the last slot is never written
constexpr int ContactCacheSize = 8192;      // Scene::contactCache
constexpr int ContactCacheImpulses = 8;     // warm-start impulses kept per pair

// One row of the solver.
struct Contact {
  vec3 point;            // world contact point
  vec3 normal;           // unit, pointing from objB towards objA
  vec3 impulse;          // accumulated impulse of this step: +impulse to objA, -impulse to objB
  mat3 invMass;          // inverse of the point's 3x3 effective-mass matrix K
  vec3 kn;               // K * normal
  vec3 kScaled;          // K * normal / (normal . K . normal)
  vec3 projector;        // transposed product, same scale; impulses are projected on it
  SceneObject* objA;
  SceneObject* objB;
  Joint* joint;          // null for a plain contact
  int32_t kind;          // -4 marks an axle row; mesh contacts write -1
  float wheelImpulse;    // fixed normal impulse of a wheel row, 0 otherwise
  uint8_t state;         // 3 new, 0 separated, 1 at the friction cone, 2 inside, 254 wheel, 255 axle

  Contact();             // everything zero, invMass identity
};

// A position-correcting impulse queued during collision and applied after the solve.
struct PushingForce {
  vec3 point;
  SceneObject* objA;
  SceneObject* objB;
  vec3 impulse;          // given to objA, its negative to objB
};

// Impulses carried from one step to the next for one touching pair; each object keeps a list
// of them (SceneObject::contactCache), linked through next.
struct ContactCacheRecord {
  SceneObject* other;
  ContactCacheRecord* next;
  int32_t count;                           // how many of impulse[] are valid
  vec3 impulse[ContactCacheImpulses];

  ContactCacheRecord();                    // everything zero
};

// What the pair test needs of one object. Filled by the physics side from its SceneObject for
// every call; values are copies, the object itself is reached only through `object`.
struct CollideBody {
  SceneObject* object;   // written into rows, compared with ContactCacheRecord::other
  float mass;            // 0 for a static object
  float densityScale;
  float invMass;         // 0 for a static object
  float radius;          // the object's bounding radius
  int32_t triggerBlock;  // car block whose actuator this trigger plate starts; 0 none
};

// Where contact mode writes. The scene sets this up (pointers to its own arrays and cursors)
// and keeps it for the whole step; the callbacks are the scene's own operations.
struct ContactSink {
  Contact* contacts;                   // first of ContactRows rows
  Contact** contactCursor;             // &Scene::contactCursor
  PushingForce* pushingForces;         // first of MaxPushingForces slots
  PushingForce** pushingForceCursor;   // &Scene::pushingforcecursor
  void* scene;                         // handed back to the callbacks
  int32_t carCount;                    // trigger blocks at or past this are ignored
  // SceneObject::applyImpulseAt(point, impulse) on obj (static objects ignore it).
  void (*applyImpulseAt)(SceneObject* obj, const vec3& point, const vec3& impulse);
  // FullCar::triggerActuator of car block `block`; may be null while no car code exists.
  void (*triggerActuator)(void* scene, int32_t block);
};

// Scale of the pushing force of a mesh contact; the wheel shapes use it too.
extern float pushingForceFactor;
