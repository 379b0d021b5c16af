// Joint rows of a step: the point row (ball, slider and axle variants) with its drift
// correction, the axle's spring row, the angular rows and angle limits with their passes and
// corrections, and the lost wheel.

#include <cstring>

#include "foundation/detmath.h"
#include "foundation/pelassert.h"
#include "physics/host.h"
#include "physics/scene.h"

// Turns the joints of a step into solver rows and runs the angular passes over them. addJointRows
// writes linear rows at contactCursor, warm-started from the impulse kept in the joint.
// setupJointAngular takes such a row and fills jointRows and limitRows, so it has to run before
// the solve and correction passes, which walk those arrays up to their cursors. Linear impulses
// push objs[0] forward and objs[1] back, while angular impulses go the other way round.
Joint::Joint()
{
    // Zero bytes give null ends and no flags, which is a ball joint. The limitAngle of 0 counts as
    // a limit, since setupJointAngular skips only negative ones.
    memset((void*)this, 0, sizeof(*this));
}

vec3& Joint::anchorFor(const SceneObject& obj)
{
    if (objs[0] == &obj)
        return anchors[0];
    PELASSERT(objs[1]==&obj, 0, 0);
    return anchors[1];
}

SceneObject* Joint::otherObject(const SceneObject& obj)
{
    if (objs[0] == &obj)
        return objs[1];
    PELASSERT(objs[1] == &obj, 0, 0);
    return objs[0];
}

void Joint::updateWorldAnchor()
{
    worldAnchor = (objs[0]->frame.transform(anchors[0]) + objs[1]->frame.transform(anchors[1])) * 0.5f;
}

// The two below, inline for the angular passes.
static inline vec3 relativeSpin(const Joint& j)
{
    // The first end minus the second. turnEnds takes L from the first and gives it to the second,
    // so L along this difference reduces it; change both signs or neither.
    return j.objs[0]->angularVelocity - j.objs[1]->angularVelocity;
}

static inline void turnEnds(Joint& j, const vec3& L)
{
    j.objs[0]->applyAngularImpulse(L.negate());
    j.objs[1]->applyAngularImpulse(L);
}

vec3 Joint::relativeAngularVelocity() const
{
    return relativeSpin(*this);
}

void Joint::applyAngularImpulse(const vec3& L)
{
    turnEnds(*this, L);
}

// Flag 16 alone slides; with the hinge or axle bit the joint follows the axis rules.
static bool isSlider(const Joint& j)
{
    return (j.flags & JointSlider) && !(j.flags & (JointHinge | JointAxle));
}

static bool hasAxis(const Joint& j)
{
    return (j.flags & (JointHinge | JointAxle | JointSlider)) != 0;
}

static bool hasStaticEnd(const Joint& j)
{
    return j.objs[0]->kind == KindStatic || j.objs[1]->kind == KindStatic;
}

// For a dynamic object all static objects count as one: a joint to one of them answers for every
// other. Broken joints stay in the list and are returned too.
Joint* SceneObject::jointWith(const SceneObject& other)
{
    bool anyStatic = kind == KindStatic || other.kind == KindStatic;
    for (JointNode* n = joints; n; n = n->next) {
        Joint* j = n->joint;
        if (anyStatic && hasStaticEnd(*j))
            return j;
        if (j->objs[0] == &other || j->objs[1] == &other)
            return j;
    }
    return nullptr;
}

// Sum of both ends' velocity changes at p for a unit impulse along each axis.
static mat3 pointResponse(const SceneObject& a, const SceneObject& b, const vec3& p)
{
    static const vec3 axes[3] = {vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1)};
    vec3 rows[3];
    for (int e = 0; e < 3; e++)
        rows[e] = a.velocityChangeAt(p, axes[e], p) + b.velocityChangeAt(p, axes[e], p);
    return mat3(rows[0], rows[1], rows[2]);
}

static mat3 addMatrices(const mat3& a, const mat3& b)
{
    mat3 r;
    for (int i = 0; i < 9; i++)
        r.m[i] = (float)((double)a.m[i] + b.m[i]);
    return r;
}

static void stripRows(mat3& m, const vec3& h)
{
    for (int r = 0; r < 3; r++) {
        vec3 v = m.row(r);
        v.removeComponent(h);
        m.setRow(r, v);
    }
}

bool Scene::pushingForceRoom() const
{
    // The last slot stays unused, so the queue takes MaxPushingForces - 1 entries and
    // queuePushingForce silently drops later ones.
    return pushingforcecursor < pushingforces + (MaxPushingForces - 1);
}

void Scene::queuePushingForce(const vec3& point, SceneObject* a, SceneObject* b, const vec3& impulse)
{
    if (!pushingForceRoom())
        return;
    PushingForce* f = pushingforcecursor++;
    f->point = point;
    f->objA = a;
    f->objB = b;
    f->impulse = impulse;
}

void Scene::advanceContactCursor()
{
    // At LastWritableContact the cursor stays put and later rows overwrite that slot, so writers
    // can fill the slot under the cursor without a bounds check.
    if (contactCursor < contacts + LastWritableContact)
        contactCursor++;
}

void Scene::addJointRows(Joint& j)
{
    if (j.flags & JointBroken)
        return;
    SceneObject* A = j.objs[0];
    SceneObject* B = j.objs[1];
    const mat3& M0 = A->frame.rotation;
    const mat3& M1 = B->frame.rotation;
    vec3 wa0 = A->frame.transform(j.anchors[0]);
    vec3 wa1 = B->frame.transform(j.anchors[1]);
    j.updateWorldAnchor();

    Contact* c = contactCursor;
    c->joint = &j;
    c->point = j.worldAnchor;
    c->objA = A;
    c->objB = B;
    c->normal = vec3();
    c->kind = -1;
    c->state = 0;
    c->wheelImpulse = 0;
    bool slider = isSlider(j);
    bool axle = (j.flags & JointAxle) != 0;
    if (slider) {
        vec3 a = (M0.apply(j.axisA) + M1.apply(j.axisB)).normalized();
        // Impulse along the slide axis would resist the free motion; it is taken out of the
        // joint's stored impulse, not just out of the row.
        j.impulse.removeComponent(a);
    }
    c->impulse = j.impulse;
    vec3 u;
    if (axle) {
        c->point = wa1;
        u = M0.apply(j.axleAxis);
        c->normal = u.cross(wa0 - wa1).normalized();
        c->impulse.removeComponent(c->normal);
        c->kind = -4;
    }
    A->applyImpulseAt(c->point, c->impulse);
    B->applyImpulseAt(c->point, c->impulse.negate());

    vec3 gap = wa1 - wa0;
    if (gap.lengthSq() > (double)StepGravity * StepGravity) {
        vec3 F;
        bool push = true;
        if (!axle) {
            // N turns a wanted velocity change into an impulse, so F corrects 0.3 of the gap:
            // anchors 0.1 apart ask for a relative change of 0.03 at the point.
            mat3 N = pointResponse(*A, *B, c->point).inverseTransposed();
            if (slider)
                stripRows(N, M1.row(2).normalized());
            F = N.apply(gap) * 0.3f;
        } else {
            vec3 t = gap;
            t.removeComponent(u);
            float tl = t.length();
            vec3 s = B->velocityChangeAt(c->point, t, c->point) + A->velocityChangeAt(c->point, t, c->point);
            double st = s.dot(t);
            // Anchors on the axle line give no direction to push along.
            if (tl == 0 || st == 0) {
                push = false;
            } else {
                vec3 target = wa0 + t * (float)((double)j.axleLength / tl);
                F = (wa1 - target) * (float)(0.3f / st);
                F.removeComponent(c->normal);
            }
        }
        if (push)
            queuePushingForce(c->point, A, B, F);
    }
    advanceContactCursor();

    if (!axle)
        return;
    // Height of the wheel's anchor in A's axes, relative to its rest place. Above 0 the row pushes
    // the body up and the wheel down; from -0.5 to 0 there is no row; under -0.5 the direction
    // flips.
    float y = (float)((double)A->frame.inverseTransform(wa1).y - j.anchors[0].y - j.axleOffset);
    float sign = 1.0f;
    if (y < -0.5f) {
        sign = -1.0f;
        y = (float)(0.5f - (double)y);
    }
    if (y <= 0)
        return;
    Contact* s = contactCursor;
    s->normal = M0.row(1) * sign;
    s->impulse = vec3();
    s->point = B->frame.position;
    // Without a joint, this row must not be given to setupJointAngular or testWheelLost, which
    // dereference row.joint.
    s->joint = nullptr;
    s->objA = A;
    s->objB = B;
    s->kind = -1;
    s->state = 0;
    s->wheelImpulse = 0;
    // With several records of the pair the last one counts.
    bool found = false;
    float m = 0;
    for (ContactCacheRecord* r = A->contactCache; r; r = r->next) {
        if (r->other == B) {
            m = r->impulse[0].length();
            found = true;
        }
    }
    if (found) {
        s->impulse = s->normal * m;
        A->applyImpulseAt(s->point, s->impulse);
        B->applyImpulseAt(s->point, s->impulse.negate());
        // A larger wheelStrength lowers the limit: radius 0.5 with strength 2 gives 0.2, with
        // strength 4 it gives 0.1. Strength 0 makes the quotient infinite for a positive radius,
        // so the wheel stays on.
        if ((double)m > 0.8f * (double)B->radius / B->wheelStrength && !(j.flags & JointBroken))
            loseWheel(j, s->point, A, B);
    }
    // Asks for one hundredth of y, shared by mass: y 0.2 between two objects of mass 1 gives 0.2 *
    // 0.01 / 2 = 0.001.
    float k = (float)((double)y * 0.01f / ((double)B->invMass + A->invMass));
    queuePushingForce(s->point, A, B, s->normal * k);
    advanceContactCursor();
}

// Adds an angular row for a joint with an axis and a limit row while its angle is exceeded. If an
// array is full, the row and its warm start are left out.
void Scene::setupJointAngular(Contact& row)
{
    Joint& j = *row.joint;
    SceneObject* A = j.objs[0];
    SceneObject* B = j.objs[1];
    const mat3& M0 = A->frame.rotation;
    const mat3& M1 = B->frame.rotation;

    if (isSlider(j)) {
        stripRows(row.invMass, M1.row(2).normalized());
        row.invMass = row.invMass.transposed();
    }
    if (hasAxis(j) && jointRowCursor < jointRows + MaxJointRows) {
        JointAngularRow& r = *jointRowCursor++;
        r.axis = (M0.apply(j.axisA) + M1.apply(j.axisB)).normalized();
        r.limit = j.rowLimit;
        r.invAngularMass = addMatrices(A->invInertiaWorld, B->invInertiaWorld).inverseTransposed();
        r.joint = &j;
        vec3 L = j.angularImpulse;
        if (isSlider(j)) {
            r.limit = 1e35f;
        } else if (r.limit == 0) {
            L.removeComponent(r.axis);
        } else {
            float a = (float)r.axis.dot(L);
            // Clamps the share along the axis: with limit 2, a value of 5 becomes 2 and -5 becomes
            // -2.
            if (a > r.limit)
                L -= r.axis * (float)((double)a - r.limit);
            else if (a < -r.limit)
                L -= r.axis * (float)((double)a + r.limit);
        }
        j.applyAngularImpulse(L);
    }
    if (!(j.flags & JointAxle) && j.limitAngle >= 0) {
        mat3 R0 = M0, R1 = M1;
        // Each end takes half of the rest rotation, so v vanishes in the rest pose and its length
        // is the angle turned away from it.
        R0.rotateColumnsBy(j.restRotation * -0.5f);
        R1.rotateColumnsBy(j.restRotation * 0.5f);
        vec3 v = R0.mulTransposed(R1).rotationVector();
        double v2 = v.lengthSq();
        if (v2 > (double)j.limitAngle * j.limitAngle && limitRowCursor < limitRows + MaxLimitRows) {
            AngularLimitRow& r = *limitRowCursor++;
            r.axis = v.normalized().negate();
            // The whole deviation from rest, not only the part beyond limitAngle.
            r.angle = detSqrt((float)v2);
            r.denominator = (float)r.axis.dot(B->invInertiaWorld.apply(r.axis) + A->invInertiaWorld.apply(r.axis));
            r.joint = &j;
            r.accumulator = &j.limitImpulse;
            j.applyAngularImpulse(r.axis * j.limitImpulse);
        } else if (!(v2 > (double)j.limitAngle * j.limitAngle)) {
            // Back inside the limit the old impulse is dropped, or it would return as a warm start
            // the next time the limit is passed.
            j.limitImpulse = 0;
        }
    }
}

void Scene::solveAngularLimits()
{
    for (AngularLimitRow* r = limitRows; r < limitRowCursor; r++) {
        Joint& j = *r->joint;
        // Cancels the relative spin along the axis: 0.6 with denominator 3 gives 0.2. Nothing
        // clamps the sum, so lambda may take either sign.
        float lambda = (float)(r->axis.dot(relativeSpin(j)) / r->denominator);
        *r->accumulator = (float)((double)*r->accumulator + lambda);
        turnEnds(j, r->axis * lambda);
    }
}

void Scene::solveJointAngular()
{
    for (JointAngularRow* r = jointRows; r < jointRowCursor; r++) {
        Joint& j = *r->joint;
        vec3 L = r->invAngularMass.apply(relativeSpin(j));
        if (r->limit == 0) {
            L.removeComponent(r->axis);
        } else {
            // The limit applies to the accumulated total, not to one pass. With limit 2, 1.5
            // stored and 1 more wanted, the total of 2.5 is cut to 2 and only 0.5 is applied.
            L += j.angularImpulse;
            float a = (float)r->axis.dot(L);
            float excess = 0;
            if (a > r->limit)
                excess = (float)((double)a - r->limit);
            else if (a < -r->limit)
                excess = (float)((double)a + r->limit);
            L = L - r->axis * excess - j.angularImpulse;
        }
        turnEnds(j, L);
        j.angularImpulse += L;
    }
}

void Scene::applyLimitCorrections()
{
    for (AngularLimitRow* r = limitRows; r < limitRowCursor; r++) {
        // Angle 0.4 and denominator 2 give 0.02. The result is not added to limitImpulse, so it
        // stays out of the warm start.
        float s = (float)((double)r->angle / r->denominator * 0.1f);
        r->joint->applyAngularImpulse(r->axis * s);
    }
}

void Scene::correctJointDrift()
{
    for (JointAngularRow* r = jointRows; r < jointRowCursor; r++) {
        Joint& j = *r->joint;
        const mat3& M0 = j.objs[0]->frame.rotation;
        const mat3& M1 = j.objs[1]->frame.rotation;
        vec3 e;
        if (!isSlider(j)) {
            // Zero while the two axes are parallel, whatever the twist about them, so only tilt is
            // corrected.
            e = M0.apply(j.axisA).cross(M1.apply(j.axisB));
            if (physicsVersion >= 20)
                e += e.cross(j.relativeAngularVelocity()) * 2.0f;
        } else {
            e = M0.mulTransposed(M1).rotationVector().negate();
        }
        j.applyAngularImpulse(r->invAngularMass.apply(e) * 0.1f);
    }
}

void Scene::testWheelLost(Contact& row)
{
    Joint& j = *row.joint;
    // Relies on the wheel being objs[1]; the limit is the one addJointRows uses for the spring
    // row.
    SceneObject* wheel = j.objs[1];
    double m = row.impulse.length();
    if (m > 0.8f * (double)wheel->radius / wheel->wheelStrength)
        loseWheel(j, row.point, row.objA, row.objB);
}

void Scene::loseWheel(Joint& j, const vec3& point, SceneObject* a, SceneObject* b)
{
    // Once per joint: the sound, the message and the pair node would repeat otherwise.
    if (j.flags & JointBroken)
        return;
    if (physicsHost.playSoundAt)
        physicsHost.playSoundAt(5, point, 1.0f);
    // Replaces all flags, so the axle bit goes as well. This precedes schedulePair because linked
    // pairs are turned away there; with gap 0 the pair lands in the bucket that the next collide
    // call walks.
    j.flags = JointPassive | JointBroken;
    if (physicsHost.showMessage)
        physicsHost.showMessage("Wheel lost. Continue playing if possible", 280);
    if (a > b)
        schedulePair(a, b, 0);
    else
        schedulePair(b, a, 0);
}
