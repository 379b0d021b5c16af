// The physics step in its fixed order, the integrator and the state checksum.

#include <cstddef>
#include <cstring>

#include "foundation/detmath.h"
#include "foundation/pelassert.h"
#include "platform/locks.h"
#include "physics/host.h"
#include "physics/scene.h"

PhysicsHost physicsHost;
::frame cameraTarget;
vec3 cameraTargetPosition;

void Scene::step()
{
    integrateAll();
    if (physicsHost.updateAllCars)
        physicsHost.updateAllCars(*this);
    pushingforcecursor = pushingforces;
    contactCursor = contacts;
    collide();
    shuffleContacts();
    solve();
    applyPushingForces(1.0f);
    applyLimitCorrections();
    correctJointDrift();
    postSolve();
    if (stepCounter % 32 == 0 && !replaying && cars.size() > 0)
        recordTrail(cars[0]);
    stepCounter += 1;
}

// The words of an object's state that the checksum adds: velocity, angular velocity, then the
// frame (rotation rows, position), one after another in the object.
static_assert(offsetof(SceneObject, angularVelocity) == offsetof(SceneObject, velocity) + 12 &&
                  offsetof(SceneObject, frame) == offsetof(SceneObject, velocity) + 24 &&
                  offsetof(::frame, position) == 36 && sizeof(::frame) == 48,
              "the checksum reads 18 consecutive state words");
constexpr int StateWords = 18;

typedef uint32_t Words4 __attribute__((vector_size(16)));

#ifndef __OPTIMIZE__
// The checksum as one word after another, for the check of unoptimised builds.
static uint32_t stateWordSum(const SceneObject& o)
{
    uint32_t words[StateWords];
    memcpy(words, &o.velocity, sizeof words);
    uint32_t sum = 0;
    for (uint32_t w : words)
        sum += w;
    return sum;
}
#endif

void Scene::integrateAll()
{
    lockSnapshot();
    stateChecksum = 0;
    // Sums of words wrap modulo 2^32, so the order of adding does not change them: four lanes
    // take an object's first 16 state words in four loads, and the last two follow alone.
    Words4 lanes = {0, 0, 0, 0};
    uint32_t sum = 0;
    int n = objs.size();
    for (int i = 0; i < n; i++) {
        SceneObject& o = objs[i];
        // Every slot starts the step with empty impulse sums, static ones too: a resting
        // static object must not gather load across steps.
        o.impulseSum = 0;
        o.impulsePoint = vec3();
        if (o.kind == KindDynamic)
            o.integrate(physicsVersion);
        const unsigned char* w = (const unsigned char*)&o.velocity;
        Words4 a, b, c, d;
        memcpy(&a, w, 16);
        memcpy(&b, w + 16, 16);
        memcpy(&c, w + 32, 16);
        memcpy(&d, w + 48, 16);
        lanes += (a + b) + (c + d);
        uint32_t last[2];
        memcpy(last, w + 64, 8);
        sum += last[0] + last[1];
    }
    sum += (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#ifndef __OPTIMIZE__
    // Unoptimised builds (the determinism matrix) add the words one by one and compare.
    uint32_t check = 0;
    for (int i = 0; i < n; i++)
        check += stateWordSum(objs[i]);
    PELASSERT(check == sum, (int)check, (int)sum);
#endif
    stateChecksum = sum;
    // A block without bodies (a cleared or bad block) publishes nothing.
    if (cars.size() > 0 && cars[0].bodyCount > 0 && cars[0].bodies[0]) {
        cameraTarget = cars[0].bodies[0]->frame;
        cameraTargetPosition = cameraTarget.position;
    }
    if (physicsHost.publishCamera)
        physicsHost.publishCamera(*this);
    publishedStep = stepCounter;
    unlockSnapshot();
    pulseFrameEvent();
}

void SceneObject::integrate(int version)
{
    if (kind != KindDynamic)
        return;
    impulseSum = 0;
    impulsePoint = vec3();
    if (!joints) {
        float a = (float)((double)angularVelocity.length() * 999.99994f);
        restCounter += 1;
        double E = motionEnergy;
        motionEnergy = (float)(((double)velocity.length() * 1666.6666f + a - E) * 0.1f + E);
        if (motionEnergy > 1.0f)
            restCounter = 0;
    } else {
        restCounter = 0;
    }
    if (restCounter > 30)
        return;

    velocity.y = (float)((double)StepGravity * 0.01f + velocity.y);
    frame.position += velocity;
    velocity.y = (float)((double)StepGravity * 0.99f + velocity.y);

    mat3& R = frame.rotation;
    if (version < 24) {
        R.rotateRowsByVector(angularVelocity);
        R.orthonormalize();
        updateTransforms();
        updateWorldInertia();
        return;
    }
    // The angular momentum is kept while the body turns: the new angular velocity follows
    // from the momentum and the inertia of the turned body, blended with the old one.
    mat3 I = invInertiaWorld.inverseTransposed();
    vec3 L = I.apply(angularVelocity);
    mat3 turned = R;
    turned.rotateRowsByVector(angularVelocity);
    vec3 predicted = tensorToWorld(invInertiaLocal, turned).apply(L);
    vec3 blend = angularVelocity * 0.45f + predicted * 0.55f;
    R.rotateRowsByVector(blend);
    R.orthonormalize();
    updateTransforms();
    updateWorldInertia();
    angularVelocity = invInertiaWorld.apply(L);
}

void Scene::recordTrail(FullCar& block)
{
    for (int i = 0; i < block.bodyCount; i++) {
        SceneObject* b = block.bodies[i];
        if (b && b->joints && !(b->joints->joint->flags & JointBroken))
            trail.push_back(b->frame.position);
    }
}
