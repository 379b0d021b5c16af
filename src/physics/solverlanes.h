#pragma once
// The row passes of versions 24 and 25 two rows at a time (solverlanes.cpp), and the row
// projections they share with the one-row pass (solver.cpp), which stays the reference.

#include "foundation/detmath.h"
#include "foundation/pelassert.h"
#include "physics/scene.h"

// Wheel rows: the normal impulse is fixed; friction is bounded by 0.99 of it.
inline vec3 wheelProjection(const Contact* c, const vec3& P, bool guardTiny)
{
    float a = (float)c->normal.dot(P);
    vec3 T = P - c->normal * a;
    vec3 N = c->normal * c->wheelImpulse;
    double limit = (double)c->wheelImpulse * c->wheelImpulse * 0.98010004f;
    double t2 = T.lengthSq();
    if (t2 > limit && (!guardTiny || t2 > 1e-25f))
        T = T * detSqrt((float)(limit / t2));
    return N + T;
}

// The cone's scale q of a contact's tangential part (squared length t2, not 0): inside the
// cone where q > 1.
inline float coneQuotient(float pn, float pnn, double t2)
{
    // 1 / sqrt in float: the same bits as rounding the double quotient.
    float inv = 1.0f / detSqrt((float)t2);
    float s = (float)((double)pn / ((double)inv * ((double)pn - pnn) + 1.25f));
    return inv * s;
}

// Whether a contact's impulse surely lies inside the friction cone of projectRowV24, told
// without its square root and divisions (so that a pass knows sooner what the next rows wait
// for): true only where the cone's q > 1. The bounds are coneLanes' (solverlanes.cpp).
inline bool surelyInsideCone(float pn, float pnn, double t2)
{
    const double d = (double)pn - pnn, absD = d < 0 ? -d : d;
    const double g = (double)pnn - ((double)pn + absD) * 0x1p-18;
    const double c = t2 * 1.5625;
    return (t2 > 0x1p-100) & (t2 < 0x1p100) & (g > 0) & (g * g > c) & ((d >= 0) | (d * d < c * (1 - 0x1p-20)));
}

// Versions 24 and 25: a row's new impulse P limited by its kind; a plain contact's whole
// impulse goes to the friction cone (clampLow adds the lower bound of the cone scale) and the
// contact's state is written. quick (the lane passes) first tries surelyInsideCone; the
// reference pass does without.
[[gnu::always_inline]] inline vec3 projectRowV24(Contact* c, vec3 P, bool clampLow, bool quick = false)
{
    const vec3 normal = c->normal;
    if (c->joint) {
        if (c->state == RowAxle)
            P = P - normal * (float)normal.dot(P);
        return P;
    }
    if (c->state == RowWheel)
        return wheelProjection(c, P, true);
    uint8_t state = RowSeparated;
    float pn = (float)P.dot(c->projector);
    vec3 N = normal * pn;
    if (pn <= 0) {
        P = vec3();
    } else {
        float pnn = (float)P.dot(normal);
        vec3 T = P - normal * pnn;
        const bool surely = quick && T.lengthSq() != 0 && surelyInsideCone(pn, pnn, T.lengthSq());
#ifndef __OPTIMIZE__
        // Unoptimised builds (the determinism matrix) check the claim.
        if (surely)
            PELASSERT(coneQuotient(pn, pnn, T.lengthSq()) > 1.0f, 0, 0);
#endif
        if (T.lengthSq() == 0 || surely) {
            state = RowInsideCone; // no tangential part, or surely inside the cone
        } else {
            float q = coneQuotient(pn, pnn, T.lengthSq());
            if (q > 1.0f) {
                state = RowInsideCone;
            } else {
                if (clampLow && !(q >= 0))
                    q = 0;
                P = (P - N) * q + N;
                state = RowOnCone;
            }
        }
    }
    c->state = state;
    return P;
}

// One row of a version 24 or 25 pass, as the reference pass runs it.
[[gnu::always_inline]] inline void solveRowV24(Contact* c, float f, bool clampLow, bool quick = false)
{
    SceneObject* A = c->objA;
    SceneObject* B = c->objB;
    const vec3 point = c->point, impulse = c->impulse;
    const vec3 rA = point - A->frame.position, rB = point - B->frame.position;
    vec3 dv = (A->velocityWithArm(rA) - B->velocityWithArm(rB)) * f;
    const mat3& m = c->invMass;
    vec3 P = impulse - vec3((float)m.row(0).dot(dv), (float)m.row(1).dot(dv), (float)m.row(2).dot(dv));
    P = projectRowV24(c, P, clampLow, quick);
    vec3 D = P - impulse;
    A->applyImpulseWithArm(rA, D);
    B->applyImpulseWithArm(rB, D.negate());
    c->impulse = impulse + D;
}

// What the solve's set-up works out of a row's point response K: kn, kScaled, projector and
// invMass. One row, as the set-up always did, and two rows at once in lanes (solverlanes.cpp),
// which gives the same bits.
inline void rowResponse(Contact* c)
{
    static const vec3 axes[3] = {vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1)};
    vec3 rows[3];
    for (int e = 0; e < 3; e++) {
        rows[e] = c->objA->velocityChangeAt(c->point, axes[e], c->point);
        if (c->objB->kind != KindStatic)
            rows[e] += c->objB->velocityChangeAt(c->point, axes[e], c->point);
    }
    mat3 K(rows[0], rows[1], rows[2]);
    c->kn = K.apply(c->normal);
    float s = (float)(1.0 / c->kn.dot(c->normal));
    c->kScaled = c->kn * s;
    vec3 m = c->normal * s;
    c->projector = vec3((float)rows[0].dot(m), (float)rows[1].dot(m), (float)rows[2].dot(m));
    c->invMass = K.inverseTransposed();
}
void rowResponses(Contact* c0, Contact* c1);

// The one-row pass of versions 24 and 25 over contactOrder (solver.cpp): what the lane passes
// must give.
void solveRowsReference(Scene& scene, float f, bool clampLow);

// Lays the scene's rows, in contactOrder, out for the lane passes that follow. Valid while the
// rows, their objects' kinds, positions, masses and inertias stay as they are.
void planRowLanes(const Scene& scene);
// Whether a plan made now would be the last one (for checks).
bool rowLanesPlanHolds(const Scene& scene);
// One pass over the rows of the last plan: the same results, bit for bit, as the reference.
void solveRowLanes(float f, bool clampLow);
