#pragma once
// The physics world: a fixed set of rigid objects, the rows one step builds, the pair
// schedule, the car blocks, the scene's generator and the static-height cache. Everything
// lives in fixed arrays inside the one Scene; object slots are never compacted, so an
// object's index (and address) is stable for the life of the scene.
//
// Units: metres and steps of 1/120 s; velocities in metres per step, angular velocities in
// radians per step. The velocity of a body at point p is v + r x w (r = p - centre of mass);
// an impulse J at p changes w by invInertiaWorld applied to J x r.
//
// Building a scene: obj = scene.addObject() (null when full); fill obj->parts (each mesh
// finalised in object axes) and obj->wheelShapes; set obj->frame; obj->finalize(offset or
// null, makeStatic, withInertia). When the scene is built, rebuildPairSchedule(); an object
// added later is scheduled with scheduleAgainstAll(obj). Then step() once per tick; the
// checksum of the step is stateChecksum.
//
// Joints live in car blocks (cars); FullCar::addJoint links two objects. A SceneSnapshot
// (physics/snapshot.h) saves and restores the dynamic state of a run; copyFrom duplicates a
// whole scene, meshes included, with every pointer moved into the copy.

#include <cstddef>
#include <cstdint>

#include "foundation/mathtypes.h"
#include "foundation/pelvector.h"
#include "foundation/ranmar.h"
#include "geometry/contact.h"
#include "geometry/pmesh.h"
#include "physics/cellcache.h"
#include "physics/fullcar.h"
#include "physics/wheelshape.h"

struct CarDesc;
struct SegmentHit;
struct SceneSnapshot;
struct ObjectSnapshot;

constexpr int OBJPERSCENE = 1024;
constexpr int MaxCarBlocks = 64;
constexpr int MaxLimitRows = 256;
constexpr int MaxJointRows = 640;
constexpr int PairWheelSize = 256;

// Gravity per step, split 0.01 before the move and 0.99 after it.
constexpr float StepGravity = -0.00068055559f;

enum : uint8_t { KindRemoved = 0, KindDynamic = 1, KindStatic = 2 };

// Row states of the solver.
enum : uint8_t {
    RowSeparated = 0,
    RowOnCone = 1,
    RowInsideCone = 2,
    RowNew = 3,
    RowWheel = 254,
    RowAxle = 255,
};

struct PairNode {
    SceneObject* objA;
    SceneObject* objB; // the lower address of the two
    // The walk's last delay and overlap test of this pair, valid while neither object's pair
    // inputs changed after stamp (0: none, as for pairs scheduled outside the walk).
    uint32_t stamp;
    int16_t delay;
    uint8_t overlap;
    uint8_t touched; // the pair's last test wrote rows; a hint for the cost of the next one alone
};

// One slot of the time wheel: its pairs in the order they were scheduled. A slot is walked
// last scheduled first; each is one array so that the walk reads its pairs in sequence.
using PairBucket = pelvector<PairNode>;

struct AngularLimitRow {
    vec3 axis;
    Joint* joint;
    float denominator;
    float angle;
    float* accumulator;
};

struct JointAngularRow {
    vec3 axis;
    float limit;
    mat3 invAngularMass;
    Joint* joint;
};

// Objects start on a cache line. The step's loops over every object, static ones too (the
// integrator and checksum, the small objects' cell test, the warm-start reset, the break test),
// read only the first two lines; the pair walk reads the first three.
struct alignas(64) SceneObject {
    uint8_t kind;
    int32_t restCounter;
    float radius; // bounding radius about the centre of mass
    float invMass;
    float fallApartThreshold;
    float shatterThreshold;
    float impulseSum;
    vec3 impulsePoint;
    vec3 velocity;
    vec3 angularVelocity;
    ::frame frame; // rotation rows and centre-of-mass position
    ContactCacheRecord* contactCache; // this step's warm-start records
    JointNode* joints;
    SceneObject* parent; // mechanisms: parent and child never collide
    // What the pair walk last read of this object (position, velocity, radius and kind, as
    // bits), the speed of that velocity, the scene's pairInputCounter when it changed, and the
    // walk (the scene's pairWalkCounter) that last noted it, 0 for none.
    uint32_t pairNotedWalk;
    uint32_t pairInputsChanged;
    float pairSpeed;
    uint32_t pairInputs[8];
    mat3 invInertiaWorld;

    int32_t impactSoundId;
    float impactThreshold;
    int32_t lastImpactStep;
    int32_t breakSoundId;
    FullCar* ownerBlock;
    ::frame prevFrame; // frame at the last savePreviousTransform (render interpolation)
    mat3 invInertiaLocal;
    float mass;
    float densityScale;
    vec3 localOrigin;
    float wheelStrength;
    float motionEnergy;
    uint8_t prevKind;
    uint8_t drawFlag;
    uint8_t judgeFlags;
    uint8_t touched;
    uint8_t isTrigger;
    int32_t triggerBlock;
    uint8_t groupRoot;
    int32_t lastStaticContactStep;
    pelvector<WheelShape> wheelShapes;
    pelvector<pmesh> parts;
    pmesh boundsMesh;
    ::frame pendingTransform;
    vec3 pendingScale;

    SceneObject();
    SceneObject(const SceneObject& other);
    SceneObject& operator=(const SceneObject& other);
    ~SceneObject();

    void reset();
    void remove();
    bool isAlive() const { return kind != KindRemoved; }
    bool isAsleep() const { return restCounter > 30; }
    bool isStatic() const { return kind == KindStatic; }
    bool isCargo() const;
    bool isLinkedTo(const SceneObject& other) const;
    // Notes a change of what the pair walk reads of this object, with a new counter value.
    void notePairInputs(uint32_t& counter);
    // Forgets the pair inputs: the next note counts them as changed.
    void forgetPairInputs();
    // The first joint of this object's list with other as an end; with a static object
    // involved, a joint with a static end is taken first.
    Joint* jointWith(const SceneObject& other);
    // Within the radius and inside a part or a wheel shape.
    bool containsPoint(const vec3& p) const;

    // Object set-up: mass, centre, inertia and radius from the parts and shapes. With an
    // offset the centre of mass is moved by it (in object axes). False, and the object left as
    // it was, when the parts and shapes hold no positive finite volume.
    bool finalize(const vec3* offset, bool makeStatic, bool withInertia);
    // Wheel shapes follow the global physicsVersion (set before a run starts).
    void computeInertia();
    void computeRadius();
    void buildBoundsMesh();
    void makeStatic();

    // Edits of the level code and the editor (callers hold worldLock).
    void scale(float sx, float sy, float sz);
    // Cuts the convex world-space cutter out of the parts; an emptied object is removed.
    void subtractMesh(const pmesh& cutter);
    void setMaterial(int32_t material);

    // Nearest hit of the parts (ids index, part) and shapes (ids index, shape).
    void castSegment(SegmentHit& hit, int32_t index);
    // Queues the parts and shapes for the view being built (uiMode 0 driving).
    void draw(int32_t uiMode);
    // Every part and shape in argb, the one at position `index` of its list highlighted.
    void debugDraw(uint32_t argb, int32_t index);
    void saveState(ObjectSnapshot& out) const;

    void updateTransforms();
    void updateWorldInertia();
    void integrate(int physicsVersion);
    void savePreviousTransform();

    // Impulse response; static objects ignore impulses (a kind test, since 0 x NaN is NaN).
    vec3 velocityAt(const vec3& p) const;
    // The same with the arm r = p - frame.position given (the solver works each arm out once).
    vec3 velocityWithArm(const vec3& r) const;
    void applyImpulseWithArm(const vec3& r, const vec3& J);
    vec3 velocityChangeAt(const vec3& p, const vec3& J, const vec3& q) const;
    vec3 pointResponse(const vec3& p, const vec3& J) const { return velocityChangeAt(p, J, p); }
    void applyImpulseAt(const vec3& p, const vec3& J);
    void applyAngularImpulse(const vec3& L);
    vec3 angularResponse(const vec3& L) const;
    void impactSound(const vec3& point, float magnitude, const Scene& scene);

    // Narrow phase of one pair: rows written here have objA = this, objB = other, so the
    // normal points from other into this and the warm-start records hang on this object.
    float collide(SceneObject* other, Scene& scene, bool touchedBefore = false);
    // What the mesh pair test needs of this object.
    CollideBody collideBody();
};

struct Scene {
    Contact* contactCursor;
    Contact contacts[ContactRows];
    Contact* contactOrder[ContactRows];
    PushingForce* pushingforcecursor;
    PushingForce pushingforces[MaxPushingForces];
    ContactCacheRecord* cacheCursor;
    ContactCacheRecord contactCache[ContactCacheSize];
    pelfixed<SceneObject, OBJPERSCENE> objs;
    pelfixed<FullCar, MaxCarBlocks> cars;
    uint32_t stateChecksum;
    int32_t stepCounter;
    int32_t publishedStep;
    int32_t renderedStep;
    AngularLimitRow limitRows[MaxLimitRows];
    AngularLimitRow* limitRowCursor;
    JointAngularRow jointRows[MaxJointRows];
    JointAngularRow* jointRowCursor;
    PairBucket pairBuckets[PairWheelSize];
    int32_t wheelPosition;
    // Counts the changes of the objects' pair inputs, and the walks; written and read by the
    // pair walk only.
    uint32_t pairInputCounter;
    uint32_t pairWalkCounter;
    uint8_t inputRows[16][12];
    uint8_t premiumMode;
    int32_t followedDriver;
    ranmar rng;
    CellCache* cellCacheRef;
    CellCache cellCache;
    float soundLevels[3]; // skid, friction, smoothed friction
    uint32_t levelFlags;
    ::frame followedFrame;
    ::frame followedBlendFrame;
    const CarDesc* followedCarDesc; // the followed car's description, null when none
    int32_t gameState;
    int32_t missionCounter;
    int32_t completionTick;
    pelvector<vec3> trail;
    pelvector<vec3> roadDots;
    // Variant of the integrator and solver that the running level or replay needs.
    int32_t physicsVersion;
    // A recorded run is being played back (no trail points then).
    uint8_t replaying;

    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    void reset();
    // A new object slot at the end, reset; null when the scene is full (callers refuse).
    SceneObject* addObject();
    int objectCount() const { return (int)objs.size(); }
    SceneObject& object(int i) { return objs[i]; }
    int indexOf(const SceneObject* o) const { return (int)(o - &objs[0]); }
    int rowCount() const { return (int)(contactCursor - contacts); }
    // Where the mesh pair test writes this scene's rows and pushing forces.
    ContactSink contactSink();

    // The step and its phases, in the order step() runs them.
    void step();
    void integrateAll();
    void collide();
    void shuffleContacts();
    void solve();
    void applyPushingForces(float scale);
    void postSolve();
    void recordTrail(FullCar& block);

    // Pair schedule.
    void schedulePair(SceneObject* objA, SceneObject* objB, float gap);
    void scheduleAgainstAll(SceneObject* obj);
    void rebuildPairSchedule();
    void clearPairSchedule();
    // Drops every pair's kept delay (after a restore, a copy, or when the counter runs high).
    void forgetPairResults();
    void notePairInputsOnce(SceneObject* o);

    // Solver passes.
    void solveContactsV0(float f);
    void solveContactsV19(float f);
    void solveContactsV24(float f);
    void solveContacts(float f);
    void dropContactsOf(const SceneObject* obj);

    // Joint phases of the step (joints.cpp), in the order the step and the solver call them.
    void addJointRows(Joint& joint);
    void loseWheel(Joint& joint, const vec3& point, SceneObject* objA, SceneObject* objB);
    void setupJointAngular(Contact& row);
    void solveAngularLimits();
    void solveJointAngular();
    void applyLimitCorrections();
    void correctJointDrift();
    void checkBreaking();
    void testWheelLost(Contact& row);
    void shatter(SceneObject* obj, const vec3& point);
    void breakIntoParts(SceneObject* obj);

    // Row and pushing-force writers shared by the joints and the wheel shapes.
    bool pushingForceRoom() const;
    void queuePushingForce(const vec3& point, SceneObject* a, SceneObject* b, const vec3& impulse);
    void advanceContactCursor();

    // Snapshots restore the dynamic state into the scene of the same run (same first slots).
    void saveSnapshot(SceneSnapshot& out) const;
    void restoreSnapshot(const SceneSnapshot& in);
    // A whole copy of src (meshes and shapes deep-copied) whose pointers all point into this
    // scene; src must not be stepping.
    void copyFrom(const Scene& src);
    // Moves every pointer into the scene by delta bytes after a member-wise copy.
    void rebasePointers(ptrdiff_t delta);

    // Nearest hit among live objects, groupRoot 1 first; outside driving object 0 is skipped
    // and the road dots come last.
    void castSegment(SegmentHit& hit, int32_t uiMode);
    void draw(int32_t uiMode);

    void recomputeInertias();
    void recomputeWheelInertias();
    void resetCellCacheAndTransforms();
    void savePreviousTransforms();
};

inline bool SceneObject::isLinkedTo(const SceneObject& other) const
{
    for (JointNode* n = joints; n; n = n->next) {
        const Joint* j = n->joint;
        if (j->objs[1] == &other)
            return true;
        if (j->objs[0] == &other && !(j->flags & JointPassive))
            return true;
    }
    return other.parent == this || parent == &other;
}

// The solver's innermost calls, inline so that its passes keep their rows in registers.
inline vec3 SceneObject::velocityWithArm(const vec3& r) const
{
    return velocity + r.cross(angularVelocity);
}

inline vec3 SceneObject::velocityAt(const vec3& p) const
{
    return velocityWithArm(p - frame.position);
}

inline void SceneObject::applyImpulseWithArm(const vec3& r, const vec3& J)
{
    if (kind == KindStatic)
        return;
    velocity += J * invMass;
    angularVelocity += invInertiaWorld.apply(J.cross(r));
}

inline void SceneObject::applyImpulseAt(const vec3& p, const vec3& J)
{
    applyImpulseWithArm(p - frame.position, J);
}

inline void SceneObject::applyAngularImpulse(const vec3& L)
{
    if (kind == KindStatic)
        return;
    angularVelocity += invInertiaWorld.apply(L);
}

// Passes of the two solver loops for n rows.
void solverPassCounts(int rows, int* firstLoop, int* secondLoop);

// The live scene (heap object) and the camera target published by each step.
extern Scene* mainScene;
extern ::frame cameraTarget;       // car 0's chassis frame
extern vec3 cameraTargetPosition; // its position
extern Contact scratchContact;    // scratch row of the camera and editor code
// Version rule for the wheel inertia of object set-up. A scene steps with its own
// physicsVersion member; whoever starts a run or replay sets both.
extern int physicsVersion;
