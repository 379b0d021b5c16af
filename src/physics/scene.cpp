// The scene's life cycle, object slots and scene-wide preparation.

#include <cstring>

#include "physics/host.h"
#include "physics/scene.h"

// Builds and empties the physics world and prepares its objects for stepping. The constructor
// clears the storage and settings that reset() leaves alone, then calls reset() to rewind the
// cursors and empty the lists. Objects are then appended to fixed slots, and collision writes rows
// back into the scene through a sink of pointers. The remaining passes walk the slots to refresh
// inertias and transforms.
Scene* mainScene;
Contact scratchContact;

// Collision reaches the objects through this callback: static objects ignore impulses.
static void sinkApplyImpulse(SceneObject* obj, const vec3& point, const vec3& impulse)
{
    obj->applyImpulseAt(point, impulse);
}

Scene::Scene()
{
    memset((void*)pushingforces, 0, sizeof(pushingforces));
    memset((void*)contactOrder, 0, sizeof(contactOrder));
    memset((void*)limitRows, 0, sizeof(limitRows));
    memset((void*)jointRows, 0, sizeof(jointRows));
    memset((void*)inputRows, 0, sizeof(inputRows));
    memset((void*)soundLevels, 0, sizeof(soundLevels));
    cars.clear();
    followedFrame.setIdentity();
    followedBlendFrame.setIdentity();
    gameState = 0;
    missionCounter = 0;
    completionTick = 0;
    // Set here and not in reset(), so a version chosen for a run survives a scene reset.
    physicsVersion = 25;
    replaying = 0;
    // Not reset with the schedule: objects keep the walk that last noted them.
    pairWalkCounter = 0;
    reset();
}

Scene::~Scene()
{
    clearPairSchedule();
}

void Scene::reset()
{
    premiumMode = 0;
    followedCarDesc = nullptr;
    publishedStep = 0;
    renderedStep = 0;
    // Fixed seeds make each reset start the same random sequence.
    rng.seed(8888, 3333);
    followedDriver = 0;
    // Rewinding a cursor is what empties its array: rowCount() becomes 0 while old rows stay in
    // memory.
    contactCursor = contacts;
    pushingforcecursor = pushingforces;
    cacheCursor = contactCache;
    stepCounter = 0;
    // Pairs hold raw object pointers, so they go together with the objects cleared below.
    clearPairSchedule();
    memset((void*)inputRows, 0, sizeof(inputRows));
    objs.clear();
    cars.clear();
    limitRowCursor = limitRows;
    jointRowCursor = jointRows;
    stateChecksum = 0;
    wheelPosition = 0;
    trail.resize(0);
    levelFlags = 0;
    cellCacheRef = &cellCache;
    cellCache.clearAll();
}

SceneObject* Scene::addObject()
{
    // Removed objects still count, because slots are never compacted.
    if (objs.size() >= OBJPERSCENE)
        return nullptr;
    SceneObject& o = objs.push_back();
    o.reset();
    o.ownerBlock = nullptr;
    return &o;
}

ContactSink Scene::contactSink()
{
    ContactSink s;
    s.contacts = contacts;
    // Cursors go by address, so rows appended by collision advance the scene's own; carCount below
    // is only a copy.
    s.contactCursor = &contactCursor;
    s.pushingForces = pushingforces;
    s.pushingForceCursor = &pushingforcecursor;
    s.scene = this;
    s.carCount = cars.size();
    s.applyImpulseAt = sinkApplyImpulse;
    s.triggerActuator = physicsHost.triggerActuator;
    return s;
}

CollideBody SceneObject::collideBody()
{
    CollideBody b;
    b.object = this;
    b.mass = mass;
    b.densityScale = densityScale;
    b.invMass = invMass;
    b.radius = radius;
    b.triggerBlock = triggerBlock;
    return b;
}

void Scene::recomputeInertias()
{
    for (int i = 0; i < objs.size(); i++) {
        SceneObject& o = objs[i];
        if (!o.isAlive() || o.isStatic())
            continue;
        // Jointed objects pass only when their block has a nonzero MechanismKind.
        if (!o.joints || (o.ownerBlock && o.ownerBlock->MechanismKind != 0))
            o.computeInertia();
    }
}

void Scene::recomputeWheelInertias()
{
    for (int i = 0; i < objs.size(); i++) {
        SceneObject& o = objs[i];
        if (!o.isAlive() || o.isStatic() || !o.joints || o.wheelShapes.size() == 0)
            continue;
        // The opposite case to recomputeInertias(): a jointed object with two wheel shapes and no
        // owner block is skipped there and computed here.
        if (!o.ownerBlock || o.ownerBlock->MechanismKind == 0)
            o.computeInertia();
    }
}

void Scene::resetCellCacheAndTransforms()
{
    cellCache.reset();
    for (int i = 0; i < objs.size(); i++)
        if (objs[i].isAlive())
            objs[i].updateTransforms();
}

void Scene::savePreviousTransforms()
{
    for (int i = 0; i < objs.size(); i++)
        objs[i].savePreviousTransform();
}
