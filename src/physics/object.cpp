// Scene objects: life cycle, set-up of mass properties, transforms and impulse response.

#include <cstring>

#include "foundation/detmath.h"
#include "platform/locks.h"
#include "physics/host.h"
#include "physics/scene.h"

// Keeps one rigid body consistent from blank state to removal. reset gives a dynamic body without
// mass; finalize then derives mass, centre, inertia and radius from the parts and wheel shapes and
// moves the local origin to the centre of mass. After a change of the frame, updateTransforms has
// to carry it to the shapes and updateWorldInertia to the inertia tensor, which the impulse
// functions read.
int physicsVersion = 25;

SceneObject::SceneObject()
{
    frame.setIdentity();
    prevFrame.setIdentity();
    pendingTransform.setIdentity();
    reset();
}

SceneObject::SceneObject(const SceneObject& o)
{
    *this = o;
}

// Copies joints, contactCache, ownerBlock and parent as plain pointers: the copy shares the lists,
// and their joints still name the original as their end until someone rebinds them. A new field
// needs a line here and in reset.
SceneObject& SceneObject::operator=(const SceneObject& o)
{
    if (this == &o)
        return *this;
    impactSoundId = o.impactSoundId;
    impactThreshold = o.impactThreshold;
    lastImpactStep = o.lastImpactStep;
    breakSoundId = o.breakSoundId;
    radius = o.radius;
    joints = o.joints;
    contactCache = o.contactCache;
    ownerBlock = o.ownerBlock;
    fallApartThreshold = o.fallApartThreshold;
    shatterThreshold = o.shatterThreshold;
    impulseSum = o.impulseSum;
    impulsePoint = o.impulsePoint;
    frame = o.frame;
    prevFrame = o.prevFrame;
    velocity = o.velocity;
    angularVelocity = o.angularVelocity;
    invInertiaLocal = o.invInertiaLocal;
    invInertiaWorld = o.invInertiaWorld;
    mass = o.mass;
    invMass = o.invMass;
    densityScale = o.densityScale;
    localOrigin = o.localOrigin;
    wheelStrength = o.wheelStrength;
    motionEnergy = o.motionEnergy;
    restCounter = o.restCounter;
    kind = o.kind;
    prevKind = o.prevKind;
    drawFlag = o.drawFlag;
    judgeFlags = o.judgeFlags;
    touched = o.touched;
    isTrigger = o.isTrigger;
    triggerBlock = o.triggerBlock;
    groupRoot = o.groupRoot;
    lastStaticContactStep = o.lastStaticContactStep;
    wheelShapes = o.wheelShapes;
    parts = o.parts;
    boundsMesh = o.boundsMesh;
    parent = o.parent;
    pendingTransform = o.pendingTransform;
    pendingScale = o.pendingScale;
    memcpy(pairInputs, o.pairInputs, sizeof(pairInputs));
    pairSpeed = o.pairSpeed;
    pairInputsChanged = o.pairInputsChanged;
    pairNotedWalk = o.pairNotedWalk;
    return *this;
}

// The arrays and the bounds mesh free their own storage.
SceneObject::~SceneObject() {}

void SceneObject::reset()
{
    impactSoundId = 0;
    impactThreshold = 1.0f;
    lastImpactStep = 0;
    breakSoundId = 0;
    radius = 0;
    joints = nullptr;
    contactCache = nullptr;
    ownerBlock = nullptr;
    fallApartThreshold = 1e35f;
    shatterThreshold = 1e35f;
    impulseSum = 0;
    impulsePoint = vec3();
    frame.setIdentity();
    prevFrame.setIdentity();
    velocity = vec3();
    angularVelocity = vec3();
    invInertiaLocal.setIdentity();
    invInertiaWorld.setIdentity();
    mass = 0;
    invMass = 0;
    densityScale = 1.0f;
    localOrigin = vec3();
    wheelStrength = 0;
    motionEnergy = 0;
    restCounter = 0;
    kind = KindDynamic;
    prevKind = 0;
    drawFlag = 0;
    judgeFlags = 0;
    touched = 0;
    isTrigger = 0;
    triggerBlock = 0;
    groupRoot = 0;
    lastStaticContactStep = -1000;
    wheelShapes.resize(0);
    parts.resize(0);
    boundsMesh.reset();
    parent = nullptr;
    pendingTransform.setIdentity();
    pendingScale = vec3(1, 1, 1);
    memset(pairInputs, 0, sizeof(pairInputs));
    pairSpeed = 0;
    // Has to follow the memset, which would wipe out the marker this writes into pairInputs[7].
    forgetPairInputs();
}

void SceneObject::remove()
{
    lockWorld();
    // Both ends share the record, so the joint breaks for the other object too. Nothing is
    // unlinked: addJointRows skips broken joints, and the pair schedule drops pairs with a removed
    // object.
    for (JointNode* n = joints; n; n = n->next)
        n->joint->flags |= JointBroken;
    kind = KindRemoved;
    unlockWorld();
}

bool SceneObject::isCargo() const
{
    if (parts.size() == 0)
        return false;
    int m = parts[0].material;
    return m == 3 || m == 19;
}

void SceneObject::updateTransforms()
{
    for (int i = 0; i < (int)parts.size(); i++)
        parts[i].setTransform(frame);
    for (int i = 0; i < (int)wheelShapes.size(); i++)
        wheelShapes[i].updateWorld(frame);
    if (boundsMesh.faces.size() != 0)
        boundsMesh.setTransform(frame);
}

void SceneObject::updateWorldInertia()
{
    invInertiaWorld = tensorToWorld(invInertiaLocal, frame.rotation);
}

void SceneObject::makeStatic()
{
    velocity = vec3();
    angularVelocity = vec3();
    mass = 0;
    invMass = 0;
    // angularResponse does not look at kind; it depends on these zeros to leave a static object
    // unmoved.
    invInertiaLocal.setZero();
    invInertiaWorld.setZero();
    kind = KindStatic;
}

// Measures the shapes, shifts them to their common centre of mass and derives the rest from the
// shifted shapes. On false the mass, the frame and the local shapes are as before, but
// contactCache has been cleared.
bool SceneObject::finalize(const vec3* offset, bool makeStaticToo, bool withInertia)
{
    updateTransforms();
    contactCache = nullptr;

    float total = 0;
    vec3 centre;
    for (int i = 0; i < (int)parts.size(); i++) {
        pmesh& p = parts[i];
        p.areaVector = vec3();
        vec3 c;
        float v = p.volumeAndCentroid(c, p.verts);
        float w = v * p.density;
        total += w;
        centre += c * w;
    }
    for (int i = 0; i < (int)wheelShapes.size(); i++) {
        float w = wheelShapes[i].volume();
        total += w;
        centre += wheelShapes[i].local.position * w;
    }
    // An empty body (bad data from outside) would get a non-finite centre, mass and frame.
    if (!(total > 0) || !(total - total == 0))
        return false;
    // Weights 2 at x 0 and 6 at x 4 sum to 24, and 24 / 8 puts the centre at 3. densityScale would
    // cancel out here.
    centre = centre * (float)(1.0 / total);
    mass = total * densityScale;
    invMass = (float)(1.0 / ((double)total * densityScale));
    if (offset)
        centre += *offset;

    // Move the frame to the centre of mass; the world position of everything stays put.
    localOrigin -= centre;
    vec3 back = centre.negate();
    for (int i = 0; i < (int)parts.size(); i++)
        parts[i].translate(back);
    for (int i = 0; i < (int)wheelShapes.size(); i++)
        wheelShapes[i].local.position -= centre;
    for (JointNode* n = joints; n; n = n->next)
        n->joint->anchorFor(*this) -= centre;
    // Makes up for the shift of shapes and anchors. Unrotated, with the frame at 10 and the centre
    // at 3, a point at local 4 becomes local 1, the frame goes to 13 and the point stays at world
    // 14.
    frame.position += frame.rotation.apply(centre);

    // Inertia and radius are measured about the new origin, so both have to wait until the shapes
    // have moved.
    updateTransforms();
    if (withInertia)
        computeInertia();
    kind = KindDynamic;
    touched = 0;
    // Clears any earlier value, so a wheel's strength has to be set after finalize.
    wheelStrength = 0;
    lastStaticContactStep = -1000;
    computeRadius();
    // Comes last because it clears the mass and replaces the kind set above.
    if (makeStaticToo)
        makeStatic();
    return true;
}

void SceneObject::computeInertia()
{
    mat3 I;
    I.setZero();
    for (int i = 0; i < (int)parts.size(); i++)
        parts[i].addInertia(I);
    for (int i = 0; i < (int)wheelShapes.size(); i++)
        wheelShapes[i].addInertia(I, physicsVersion);
    I = I.scaled(densityScale);
    invInertiaLocal = I.inverseTransposed();
    invInertiaWorld = tensorToWorld(invInertiaLocal, frame.rotation);
}

void SceneObject::computeRadius()
{
    buildBoundsMesh();
    double r2 = 0;
    for (int i = 0; i < (int)parts.size(); i++) {
        const pmesh& p = parts[i];
        for (int k = 0; k < (int)p.verts.size(); k++) {
            float d = (float)p.verts[k].lengthSq();
            if (d > r2)
                r2 = d;
        }
    }
    for (int i = 0; i < (int)wheelShapes.size(); i++) {
        const WheelShape& w = wheelShapes[i];
        // The rows carry the semi-axis lengths. Distance of the centre plus the longest one bounds
        // the shape's reach: 3 and 0.5 give 3.5, compared as 12.25.
        float a = w.local.rotation.row(0).length();
        float b = w.local.rotation.row(1).length();
        float c = w.local.rotation.row(2).length();
        float longest = a > b ? a : b;
        longest = longest > c ? longest : c;
        float e = (float)((double)w.local.position.length() + longest);
        float e2 = (float)((double)e * e);
        if (e2 > r2)
            r2 = e2;
    }
    radius = detSqrt((float)r2);
}

// Boxes the parts so that SceneObject::collide can rule them all out with one test. Wheel shapes
// are not covered and still need their own tests there. With fewer than three parts the mesh stays
// empty, which turns the shortcut off.
void SceneObject::buildBoundsMesh()
{
    boundsMesh.reset();
    if (parts.size() < 3)
        return;
    // Moving a part to the centre of mass leaves its box where it was; measure afresh, or the
    // bounds box would sit off the parts by the shift and hide real contacts.
    for (int i = 0; i < (int)parts.size(); i++)
        parts[i].computeLocalBox();
    vec3 lo = parts[0].localMin, hi = parts[0].localMax;
    for (int i = 1; i < (int)parts.size(); i++) {
        const pmesh& p = parts[i];
        if (p.localMin.x < lo.x) lo.x = p.localMin.x;
        if (p.localMin.y < lo.y) lo.y = p.localMin.y;
        if (p.localMin.z < lo.z) lo.z = p.localMin.z;
        if (p.localMax.x > hi.x) hi.x = p.localMax.x;
        if (p.localMax.y > hi.y) hi.y = p.localMax.y;
        if (p.localMax.z > hi.z) hi.z = p.localMax.z;
    }
    ::frame at;
    at.setIdentity();
    at.position = (lo + hi) * 0.5f;
    vec3 half = (hi - lo) * 0.5f;
    boundsMesh.makeBox(half.x, half.y, half.z, at);
    boundsMesh.setTransform(frame);
}

// Has to run before the frame moves and with the shapes up to date, since it copies their world
// placement as it stands.
void SceneObject::savePreviousTransform()
{
    for (int i = 0; i < (int)parts.size(); i++) {
        parts[i].prevWorldFrame = parts[i].worldFrame;
        parts[i].renderPoint = parts[i].worldCentre;
    }
    for (int i = 0; i < (int)wheelShapes.size(); i++)
        wheelShapes[i].prevWorld = wheelShapes[i].world;
    prevFrame = frame;
    prevKind = kind;
}

// Velocity change at q from impulse J at p, linear part plus spin. Both cross products are written
// in reverse order, so their signs cancel; swapping just one would turn the rotational part round.
vec3 SceneObject::velocityChangeAt(const vec3& p, const vec3& J, const vec3& q) const
{
    if (kind == KindStatic)
        return vec3();
    vec3 rp = p - frame.position;
    vec3 rq = q - frame.position;
    vec3 dw = invInertiaWorld.apply(J.cross(rp));
    return J * invMass + rq.cross(dw);
}

vec3 SceneObject::angularResponse(const vec3& L) const
{
    return invInertiaWorld.apply(L);
}

void SceneObject::impactSound(const vec3& point, float m, const Scene& scene)
{
    if (impactSoundId == 0)
        return;
    float t = (float)((double)impactThreshold * 0.02f);
    if (!(m > t))
        return;
    if (lastImpactStep + 10 < scene.stepCounter && scene.stepCounter > 240 && physicsHost.playSoundAt) {
        // With threshold 1, t is 0.02: an impulse of 0.1 gives (5 - 1) * 0.0625 = 0.25, and full
        // gain starts at 17 times t.
        float gain = (float)(((double)m / t - 1) * 0.0625f);
        physicsHost.playSoundAt(impactSoundId, point, gain < 1.0f ? gain : 1.0f);
    }
    // Noted for silent impacts as well, so hits that keep coming within 10 steps hold the next
    // sound back; after one at step 300 the earliest is 311.
    lastImpactStep = scene.stepCounter;
}
