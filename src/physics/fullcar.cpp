// Car blocks: life cycle, registering bodies and making joints.

#include "physics/fullcar.h"

#include <cstring>

#include "foundation/detmath.h"
#include "physics/scene.h"

FullCar::FullCar()
{
    reset();
}

void FullCar::reset()
{
    memset((void*)this, 0, sizeof(*this));
    MechanismKind = BlockVehicle;
    jointCount = 0;
    bodyCount = 0;
    nodeCount = 0;
    wheelsOnAxle = 9999;
    hornTick = -9999;
}

void FullCar::clear()
{
    for (int i = 0; i < bodyCount; i++)
        if (bodies[i])
            bodies[i]->remove();
    bodyCount = 0;
    jointCount = 0;
}

vec3 FullCar::centreOfMass()
{
    double total = 0;
    vec3 c;
    for (int i = 0; i < bodyCount; i++) {
        const SceneObject* b = bodies[i];
        c += b->frame.position * b->mass;
        total += b->mass;
    }
    mass = (float)total;
    return c * (float)(1.0 / total);
}

int FullCar::bodyIndex(const SceneObject* obj) const
{
    for (int i = 0; i < bodyCount; i++)
        if (bodies[i] == obj)
            return i;
    return -1;
}

// The rotation vector turning a onto b: axis a x b, angle between them; zero when parallel.
static vec3 rotationBetween(const vec3& a, const vec3& b)
{
    vec3 c = a.cross(b);
    float s = c.length();
    if (s == 0)
        return vec3();
    float angle = (float)detAtan2(s, a.dot(b));
    return c.normalized() * angle;
}

Joint* FullCar::addJoint(SceneObject* objA, SceneObject* objB, const vec3& anchorWorld, const vec3& axleAxis,
                         const vec3& axleAxisB, const vec3& axisA, const vec3& axisB, float limitAngle,
                         float kindArg, int slot)
{
    SceneObject* ends[2] = {objA, objB};
    // Bodies new to the block must all fit, or the joint is refused with nothing registered;
    // a joint between bodies already registered is accepted however full the block is.
    int newBodies = 0;
    for (int e = 0; e < 2; e++)
        if (bodyIndex(ends[e]) < 0 && !(e == 1 && ends[1] == ends[0]))
            newBodies++;
    if (bodyCount + newBodies > MaxBlockBodies)
        return nullptr;
    for (int e = 0; e < 2; e++) {
        if (bodyIndex(ends[e]) >= 0)
            continue;
        bodies[bodyCount++] = ends[e];
        ends[e]->joints = nullptr;
    }
    // The node pool holds two per joint; a block rebuilt joint by joint in place could use
    // it up, so refuse rather than write past it.
    if (nodeCount + 2 > MaxBlockJoints * 2)
        return nullptr;
    Joint* j;
    if (slot == -1) {
        if (jointCount >= MaxBlockJoints)
            return nullptr;
        j = &joints[jointCount++];
    } else {
        if (slot < 0 || slot >= MaxBlockJoints)
            return nullptr;
        j = &joints[slot];
    }
    j->anchors[0] = objA->frame.inverseTransform(anchorWorld);
    j->anchors[1] = objB->frame.inverseTransform(anchorWorld);
    j->objs[0] = objA;
    j->objs[1] = objB;
    j->impulse = vec3();
    objA->ownerBlock = this;
    objB->ownerBlock = this;
    for (int e = 0; e < 2; e++) {
        JointNode& n = nodes[nodeCount++];
        n.joint = j;
        n.next = ends[e]->joints;
        ends[e]->joints = &n;
    }
    j->axleAxis = axleAxis;
    j->axleAxisB = axleAxisB;
    j->axisA = axisA;
    j->axisB = axisB;
    j->restRotation = rotationBetween(axleAxis, axleAxisB);
    j->limitAngle = limitAngle;
    j->angularImpulse = vec3();
    j->flags = kindArg == -3.0f ? JointHinge : kindArg == -4.0f ? JointAxle : 0;
    j->updateWorldAnchor();
    return j;
}

Joint* FullCar::addWheelJoint(SceneObject* body, SceneObject* wheel, const vec3& anchorWorld, const vec3& axis1,
                              const vec3& axis2, float threshold)
{
    Joint* j = addJoint(body, wheel, anchorWorld, axis2, axis2, axis1, vec3(1, 0, 0), -2.0f, -4.0f, -1);
    if (!j)
        return nullptr;
    j->axleLength = j->anchors[1].length();
    j->anchors[1] = vec3();
    j->axleOffset = threshold;
    j->limitAngle = 9999.0f;
    return j;
}

template <class T>
static void rebase(T*& p, ptrdiff_t delta)
{
    if (p)
        p = (T*)((char*)p + delta);
}

void FullCar::rebasePointers(ptrdiff_t delta)
{
    for (int i = 0; i < MaxBlockJoints; i++) {
        rebase(joints[i].objs[0], delta);
        rebase(joints[i].objs[1], delta);
        rebase(joints[i].linked, delta);
    }
    for (int i = 0; i < MaxBlockJoints * 2; i++) {
        rebase(nodes[i].joint, delta);
        rebase(nodes[i].next, delta);
    }
    for (int i = 0; i < MaxBlockBodies; i++)
        rebase(bodies[i], delta);
}
