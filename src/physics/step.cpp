// The physics step in its fixed order, the integrator and the state checksum.

#include <cstring>

#include "foundation/detmath.h"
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

static uint32_t floatBits(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

void Scene::integrateAll()
{
    lockSnapshot();
    stateChecksum = 0;
    uint32_t sum = 0;
    int n = objs.size();
    for (int i = 0; i < n; i++) {
        SceneObject& o = objs[i];
        // Every slot starts the step with empty impulse sums, static ones too: a resting
        // static object must not gather load across steps.
        o.impulseSum = 0;
        o.impulsePoint = vec3();
        o.integrate(physicsVersion);
        const ::frame& f = o.frame;
        sum += floatBits(f.position.x);
        sum += floatBits(f.position.y);
        sum += floatBits(f.position.z);
        for (int k = 0; k < 9; k++)
            sum += floatBits(f.rotation.m[k]);
        sum += floatBits(o.angularVelocity.x);
        sum += floatBits(o.angularVelocity.y);
        sum += floatBits(o.angularVelocity.z);
        sum += floatBits(o.velocity.x);
        sum += floatBits(o.velocity.y);
        sum += floatBits(o.velocity.z);
    }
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
