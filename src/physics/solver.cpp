// Row set-up, the shuffled solver order, the velocity passes of every physics version, the
// pushing forces and the post-solve pass (warm-start records and sound levels).

#include "foundation/detmath.h"
#include "foundation/pelassert.h"
#include "physics/host.h"
#include "physics/scene.h"
#include "physics/solverlanes.h"

#include <cstring>

#include "geometry/threadscratch.h"

void solverPassCounts(int rows, int* firstLoop, int* secondLoop)
{
    int k = rows <= 180 ? 256 : 46080 / rows;
    *firstLoop = 12 * k / 256;
    *secondLoop = 13 * k / 256;
}

void Scene::shuffleContacts()
{
    int n = rowCount();
    for (int i = 0; i < n; i++)
        contactOrder[i] = &contacts[i];
    float s = (float)((double)(n - 1) * 0.999f);
    int objectSlots = objs.size();
    for (int i = 0; i < n; i++) {
        // From version 24 on, only rows whose index is the slot of an object with wheel
        // shapes take part. Indices past the used slots have none.
        if (physicsVersion >= 24 && !(i < objectSlots && objs[i].wheelShapes.size() > 0))
            continue;
        int j = roundToInt(rng.next() * s);
        Contact* t = contactOrder[i];
        contactOrder[i] = contactOrder[j];
        contactOrder[j] = t;
    }
}

static bool finiteMatrix(const mat3& m)
{
    for (int i = 0; i < 9; i++) {
        float v = m.m[i];
        if (!(v - v == 0))
            return false;
    }
    return true;
}

static void lanePass(Scene& scene, float f, bool clampLow);

// Calls of dropContactsOf on this thread: the only way breaking changes what a plan of the
// rows holds (it breaks only objects whose rows it dropped first). Written by dropContactsOf,
// read by solve(), both on the thread that steps the scene.
static thread_local uint32_t rowDrops;

void Scene::solve()
{
    limitRowCursor = limitRows;
    jointRowCursor = jointRows;
    // The responses read only the objects' masses, inertias and positions, which nothing below
    // changes: they are worked out first, two rows at a time.
    Contact* c = contacts;
    for (; c + 1 < contactCursor; c += 2)
        rowResponses(c, c + 1);
    if (c < contactCursor)
        rowResponse(c);
    for (Contact* c = contacts; c < contactCursor; c++) {
        c->state = RowNew;
        if (c->kind == -4)
            c->state = RowAxle;
        if (c->wheelImpulse != 0)
            c->state = RowWheel;
        if (!finiteMatrix(c->invMass)) {
            // A singular row (two massless ends) would only make NaN impulses.
            c->invMass.setZero();
            c->impulse = vec3();
            c->wheelImpulse = 0;
            c->state = RowWheel;
        }
        if (c->joint)
            setupJointAngular(*c);
    }

    int first, second;
    solverPassCounts(rowCount(), &first, &second);
    // From version 24 on the passes run two rows at once on a plan of the rows, made again
    // when breaking dropped rows. A plan costs about what three passes save: with fewer passes
    // (many rows) the one-row pass runs.
    const bool v24 = physicsVersion >= 24, clampLow = physicsVersion >= 25;
    const bool lanes = v24 && first + second >= 4;
    void (Scene::*pass)(float) = physicsVersion < 19 ? &Scene::solveContactsV0 : &Scene::solveContactsV19;
    auto runPass = [&](float f) {
        if (lanes)
            lanePass(*this, f, clampLow);
        else if (v24)
            solveRowsReference(*this, f, clampLow);
        else
            (this->*pass)(f);
    };
    if (lanes)
        planRowLanes(*this);
    for (int i = 0; i < first; i++) {
        solveAngularLimits();
        runPass(1.8f);
        solveJointAngular();
    }
    uint32_t drops = rowDrops;
    checkBreaking();
    if (lanes && rowDrops != drops)
        planRowLanes(*this);
#ifndef __OPTIMIZE__
    // Unoptimised builds (the determinism matrix) check that a kept plan is the one made anew.
    if (lanes)
        PELASSERT(rowLanesPlanHolds(*this), rowCount(), 0);
#endif
    for (int i = 0; i < second; i++) {
        solveAngularLimits();
        solveJointAngular();
        runPass(1.0f);
    }
}

// P minus the rows of invMass dotted with dv, each rounded.
static inline vec3 minusRows(const vec3& P, const mat3& m, const vec3& dv)
{
    return P - vec3((float)m.row(0).dot(dv), (float)m.row(1).dot(dv), (float)m.row(2).dot(dv));
}

static void applyRowDelta(Contact* c, const vec3& P)
{
    vec3 D = P - c->impulse;
    c->objA->applyImpulseAt(c->point, D);
    c->objB->applyImpulseAt(c->point, D.negate());
    c->impulse += D;
}

// A row as a pass reads it: once, into locals, so that updating its two objects does not make
// the compiler load the row again.
struct RowRead {
    Contact* c;
    SceneObject* A;
    SceneObject* B;
    vec3 point;
    vec3 normal;
    vec3 impulse;
};

static RowRead readRow(Contact* c)
{
    return {c, c->objA, c->objB, c->point, c->normal, c->impulse};
}

// Gives the row's objects the change D of its impulse: the same operations as applyRowDelta.
static void applyRowChange(const RowRead& row, const vec3& D)
{
    row.A->applyImpulseAt(row.point, D);
    row.B->applyImpulseAt(row.point, D.negate());
    row.c->impulse = row.impulse + D;
}

void solveRowsReference(Scene& scene, float f, bool clampLow)
{
    int n = scene.rowCount();
    for (int i = 0; i < n; i++)
        solveRowV24(scene.contactOrder[i], f, clampLow);
}

namespace {
// What a version 24 or 25 pass writes: every object's velocities, every row's impulse and state.
struct PassState {
    vec3 velocities[OBJPERSCENE][2];
    vec3 impulses[ContactRows];
    uint8_t states[ContactRows];

    void save(const Scene& s)
    {
        for (int i = 0; i < s.objs.size(); i++) {
            velocities[i][0] = s.objs[i].velocity;
            velocities[i][1] = s.objs[i].angularVelocity;
        }
        for (int i = 0; i < s.rowCount(); i++) {
            impulses[i] = s.contacts[i].impulse;
            states[i] = s.contacts[i].state;
        }
    }
    void restore(Scene& s) const
    {
        for (int i = 0; i < s.objs.size(); i++) {
            s.objs[i].velocity = velocities[i][0];
            s.objs[i].angularVelocity = velocities[i][1];
        }
        for (int i = 0; i < s.rowCount(); i++) {
            s.contacts[i].impulse = impulses[i];
            s.contacts[i].state = states[i];
        }
    }
};
struct PassCheck {
    PassState before, reference, lanes;
};
} // namespace

// A version 24 or 25 pass over the rows of the last plan.
static void lanePass(Scene& scene, float f, bool clampLow)
{
#ifndef __OPTIMIZE__
    // Unoptimised builds (the determinism matrix) run the reference pass too and check that
    // the lanes gave the same bits.
    PassCheck& check = threadScratch<PassCheck>();
    check.before.save(scene);
    solveRowsReference(scene, f, clampLow);
    check.reference.save(scene);
    check.before.restore(scene);
    solveRowLanes(f, clampLow);
    check.lanes.save(scene);
    for (int i = 0; i < scene.objs.size(); i++)
        PELASSERT(memcmp(check.lanes.velocities[i], check.reference.velocities[i], sizeof(vec3) * 2) == 0, i, -1);
    for (int i = 0; i < scene.rowCount(); i++) {
        PELASSERT(memcmp(&check.lanes.impulses[i], &check.reference.impulses[i], sizeof(vec3)) == 0, -1, i);
        PELASSERT(check.lanes.states[i] == check.reference.states[i], -1, i);
    }
#else
    solveRowLanes(f, clampLow);
#endif
}

void Scene::solveContacts(float f)
{
    planRowLanes(*this);
    lanePass(*this, f, true);
}

void Scene::solveContactsV24(float f)
{
    planRowLanes(*this);
    lanePass(*this, f, false);
}

void Scene::solveContactsV19(float f)
{
    const float k = 1.2658228f;
    int n = rowCount();
    for (int i = 0; i < n; i++) {
        Contact* c = contactOrder[i];
        vec3 dv = (c->objA->velocityAt(c->point) - c->objB->velocityAt(c->point)) * f;
        vec3 P = minusRows(c->impulse, c->invMass, dv);
        if (c->joint) {
            if (c->state == RowAxle)
                P = P - c->normal * (float)c->normal.dot(P);
            applyRowDelta(c, P);
            continue;
        }
        if (c->state == RowWheel) {
            applyRowDelta(c, wheelProjection(c, P, true));
            continue;
        }
        c->state = RowSeparated;
        float pn = (float)P.dot(c->kScaled);
        if (pn <= 0) {
            applyRowDelta(c, vec3());
            continue;
        }
        float pnn = (float)P.dot(c->normal);
        vec3 T = P - c->normal * pnn;
        c->state = RowNew;
        if (T.lengthSq() * ((double)k * k) <= (double)pnn * pnn && pnn >= 0) {
            applyRowDelta(c, P);
            continue;
        }
        // Move the impulse onto the ellipse in which the plane X . kScaled = pn cuts the cone.
        vec3 u = c->kScaled.cross(c->normal);
        float ul = u.length();
        vec3 e1;
        if (ul >= 1e-5f) {
            e1 = u * (float)(1.0 / ul);
        } else {
            ul = 0;
            e1 = c->normal.perpendicular();
        }
        vec3 e2 = e1.cross(c->normal);
        float a = (float)((double)pn / ((double)k - ul));
        float b = (float)(-((double)pn / ((double)ul + k)));
        if ((double)0.99f * k < ul || a < 0 || b > 0) {
            a = (float)((double)b * -16.0f);
            if (!(a > 0)) {
                a = (float)((double)pn * 1e-5f);
                b = -a;
            }
        }
        vec3 A = (e2 + c->normal * k) * a;
        vec3 B = (e2 - c->normal * k) * b;
        vec3 C = (A + B) * 0.5f;
        float h = (float)(0.5 * ((double)a - b));
        float cc = (float)(((double)b + a) / ((double)a - b));
        float hb = (float)((double)detSqrt((float)(1 - (double)cc * cc)) * h);
        vec3 E = B - C;
        vec3 PC = P - C;
        float da = (float)PC.dot(e1 * (float)(1.0 / hb));
        float db = (float)PC.dot(E * (float)(1.0 / E.lengthSq()));
        float s = (float)(1.0 / (double)detSqrt((float)((double)da * da + (double)db * db)));
        da = da * s;
        db = db * s;
        if ((double)cc * k < 1)
            P = (C + (e1 * hb) * da) + E * db;
        if (P.lengthSq() >= 1e10f)
            P = vec3();
        c->state = RowOnCone;
        applyRowDelta(c, P);
    }
}

void Scene::solveContactsV0(float f)
{
    const float velocityCone = 0.90060097f;
    const float impulseCone = 0.5329f;
    int n = rowCount();
    for (int i = 0; i < n; i++) {
        const RowRead row = readRow(contactOrder[i]);
        const auto& [c, A, B, point, normal, impulse] = row;
        vec3 dv = A->velocityAt(point) - B->velocityAt(point);
        vec3 dv0 = dv;
        bool plain = !c->joint && c->state != RowWheel;
        if (plain) {
            float dn = (float)normal.dot(dv);
            vec3 t = dv - normal * dn;
            double limit = (double)dn * dn * velocityCone;
            if (t.lengthSq() > limit && dn < 0) {
                t = t * detSqrt((float)(limit / t.lengthSq()));
                dv = t + normal * dn;
            }
        }
        const mat3& m = c->invMass;
        vec3 rows((float)m.row(0).dot(dv), (float)m.row(1).dot(dv), (float)m.row(2).dot(dv));
        vec3 P = impulse - rows * f;
        if (c->joint) {
            if (c->state == RowAxle)
                P = P - normal * (float)normal.dot(P);
        } else if (c->state == RowWheel) {
            applyRowDelta(c, wheelProjection(c, P, false));
            continue;
        } else {
            float pn = (float)normal.dot(P);
            if (pn <= 0) {
                P = vec3();
                c->state = RowSeparated;
            } else {
                vec3 N = normal * pn;
                vec3 T = P - N;
                c->state = RowNew;
                double limit = (double)pn * pn * impulseCone;
                if (T.lengthSq() > limit) {
                    T = T * detSqrt((float)(limit / T.lengthSq()));
                    P = T + N;
                    c->state = RowOnCone;
                    vec3 Z;
                    if (P.lengthSq() != 0) {
                        Z = P.normalized().negate();
                    } else {
                        float zn = (float)normal.dot(dv);
                        vec3 zt = dv - normal * zn;
                        double zl = (double)zn * zn * impulseCone;
                        if (zt.lengthSq() > zl)
                            zt = zt * detSqrt((float)(zl / zt.lengthSq()));
                        Z = (zt + normal * zn).normalized();
                    }
                    float e = (float)(normal.dot(dv) / c->kn.dot(Z) * f - Z.dot(impulse));
                    if (e <= 0) {
                        P = vec3();
                        c->state = RowSeparated;
                    } else {
                        P = Z * -e;
                    }
                }
            }
        }
        vec3 D = P - impulse;
        if (D.dot(dv0) > 0)
            D = vec3();
        applyRowChange(row, D);
    }
}

void Scene::applyPushingForces(float scale)
{
    PELASSERT(pushingforcecursor < pushingforces+MaxPushingForces, 0, 0);
    for (PushingForce* p = pushingforces; p < pushingforcecursor; p++) {
        vec3 J = p->impulse * scale;
        p->objA->applyImpulseAt(p->point, J);
        p->objB->applyImpulseAt(p->point, J.negate());
    }
}

void Scene::dropContactsOf(const SceneObject* obj)
{
    rowDrops++;
    for (Contact* c = contacts; c < contactCursor; c++) {
        if (c->objA != obj && c->objB != obj)
            continue;
        c->objA->applyImpulseAt(c->point, c->impulse.negate());
        c->objB->applyImpulseAt(c->point, c->impulse);
        c->impulse = vec3();
        c->invMass.setZero();
        c->normal = vec3();
        c->wheelImpulse = 0;
        c->state = RowWheel;
    }
}

// Relative velocity at the row's point across the normal, over a multiple of the gravity.
static float slideMeasure(const Contact* c, float gravityScale)
{
    vec3 n = c->normal.normalized();
    vec3 rel = c->objA->velocityAt(c->point) - c->objB->velocityAt(c->point);
    vec3 t = rel - n * (float)n.dot(rel);
    return (float)((double)t.length() / ((double)StepGravity * gravityScale));
}

void Scene::postSolve()
{
    soundLevels[0] = 0;
    soundLevels[1] = 0;
    int n = objs.size();
    for (int i = 0; i < n; i++)
        objs[i].contactCache = nullptr;
    contactCursor->objA = nullptr;
    contactCursor->objB = nullptr;
    cacheCursor = contactCache;

    Contact* c = contacts;
    while (c < contactCursor) {
        if (c->joint) {
            if (c->joint->flags == JointAxle)
                testWheelLost(*c);
            c->joint->impulse = c->impulse;
            c++;
            continue;
        }
        SceneObject* A = c->objA;
        SceneObject* B = c->objB;
        ContactCacheRecord* rec = cacheCursor++;
        rec->other = B;
        rec->count = 0;
        rec->next = A->contactCache;
        A->contactCache = rec;
        for (; c < contactCursor && !c->joint && c->objA == A && c->objB == B; c++) {
            if (rec->count < ContactCacheImpulses)
                rec->impulse[rec->count++] = c->impulse;
            if (c->state == RowWheel && c->wheelImpulse > 0 && c->wheelImpulse < 0.05f) {
                float skid = slideMeasure(c, -11.0f);
                if (skid > 1.0f)
                    soundLevels[0] = (float)(((double)skid - 1.0) * 0.05f + soundLevels[0]);
            }
            if (c->state == RowOnCone && c->impulse.lengthSq() != 0) {
                bool aStatic = A->kind == KindStatic, bStatic = B->kind == KindStatic;
                int id = aStatic ? B->impactSoundId : A->impactSoundId;
                if ((aStatic || bStatic) && (id == 3 || id == 4)) {
                    float slide = slideMeasure(c, -2.0f);
                    if (slide > 1.0f)
                        soundLevels[1] = (float)(((double)slide - 1.0) * 0.05f + soundLevels[1]);
                }
            }
            float m = c->impulse.length();
            A->impactSound(c->point, m, *this);
            B->impactSound(c->point, m, *this);
        }
    }
    if (soundLevels[0] > 0.17f)
        soundLevels[0] = 0.17f;
    soundLevels[2] = (float)(((double)soundLevels[1] - soundLevels[2]) * 0.1f + soundLevels[2]);
    if (soundLevels[2] > 0.4f)
        soundLevels[2] = 0.4f;
}
