// The pair scheduler (a 256-slot time wheel), the broad phase of a step and the narrow-phase
// dispatch of one pair. The order of the pair tests decides the order of the rows and so the
// solver's results: every ordering rule here is part of the replayed behaviour.

#include <cmath>

#include "foundation/detmath.h"
#include "foundation/pelassert.h"
#include "physics/scene.h"

// A pair is due again after its gap divided by its closing speed plus this margin.
static const float PairSpeedMargin = 0.07f;

// Steps until a pair is due, before the wheel position is added. Long delays fold into
// 191..254 so that no pair waits a whole turn of the wheel; an undefined quotient waits 254.
static int pairDelay(float gap, float speedA, float speedB, int k)
{
    double q = (double)gap / (((double)speedA + speedB + PairSpeedMargin) * k);
    if (!(q == q) || q > 2147483647.0)
        return 254;
    int delay = roundToInt(q);
    if (delay < 0)
        delay = 0;
    if (delay > 254)
        delay = 254 - delay % 64;
    return delay;
}

// The buckets keep their storage for the next schedule.
void Scene::clearPairSchedule()
{
    for (PairBucket& bucket : pairBuckets)
        bucket.resize(0);
    wheelPosition = 0;
}

void Scene::schedulePair(SceneObject* A, SceneObject* B, float gap)
{
    SceneObject* objA = A;
    SceneObject* objB = B;
    PELASSERT(objB < objA, indexOf(objB), indexOf(objA));
    int k = (A->kind == KindDynamic ? 1 : 0) + (B->kind == KindDynamic ? 1 : 0);
    if (k == 0)
        return;
    // Small dynamic objects meet static ones through the cell cache instead.
    float cs = cellCache.cellSize;
    if (A->kind == KindDynamic && A->radius < cs && B->kind == KindStatic)
        return;
    if (B->kind == KindDynamic && B->radius < cs && A->kind == KindStatic)
        return;
    if (A->kind == KindRemoved || B->kind == KindRemoved)
        return;
    if (A->isLinkedTo(*B))
        return;
    int delay = pairDelay(gap, A->velocity.length(), B->velocity.length(), k);
    int slot = (wheelPosition + delay) & (PairWheelSize - 1);
    PairNode& n = pairBuckets[slot].push_back();
    n.objA = A;
    n.objB = B;
}

// Gap between the bounding spheres of a and b, 0 when they overlap.
static float sphereGap(const SceneObject& a, const SceneObject& b)
{
    float d = (a.frame.position - b.frame.position).length();
    float gap = (float)((double)d - a.radius - b.radius);
    return gap < 0 ? 0.0f : gap;
}

void Scene::scheduleAgainstAll(SceneObject* obj)
{
    int n = objs.size();
    for (int i = 0; i < n; i++) {
        SceneObject* o = &objs[i];
        if (o == obj)
            continue;
        float gap = sphereGap(*o, *obj);
        if (o > obj)
            schedulePair(o, obj, gap);
        else
            schedulePair(obj, o, gap);
    }
}

void Scene::rebuildPairSchedule()
{
    clearPairSchedule();
    int n = objs.size();
    for (int a = 0; a < n; a++) {
        SceneObject* A = &objs[a];
        if (!A->isAlive())
            continue;
        for (int b = 0; b < a; b++) {
            SceneObject* B = &objs[b];
            if (!B->isAlive())
                continue;
            schedulePair(A, B, sphereGap(*A, *B));
        }
    }
}

void Scene::collide()
{
    int old = wheelPosition;
    wheelPosition = (old + 1) & (PairWheelSize - 1);

    for (int c = 0; c < (int)cars.size(); c++) {
        FullCar& block = cars[c];
        for (int j = 0; j < block.jointCount; j++)
            addJointRows(block.joints[j]);
    }

    // The due bucket, last scheduled first. Nothing lands in it while it is walked: a delay
    // of at most 254 from the new wheel position never reaches the old one.
    PairBucket& due = pairBuckets[old];
    for (int i = due.size() - 1; i >= 0; i--) {
        SceneObject* A = due[i].objA;
        SceneObject* B = due[i].objB;
        Contact* before = contactCursor;
        float d = (A->frame.position - B->frame.position).length();
        float gap = (float)((double)d - ((double)A->radius + B->radius));
        if (gap < 0) {
            if (A->radius < B->radius)
                A->collide(B, *this);
            else
                B->collide(A, *this);
            gap = 0;
        }
        schedulePair(A, B, gap);
        if (contactCursor != before) {
            A->touched = 1;
            B->touched = 1;
        }
    }
    due.resize(0);

    // Small awake dynamic objects against the static objects listed in their cell.
    int n = objs.size();
    float cs = cellCache.cellSize;
    for (int i = 0; i < n; i++) {
        SceneObject* o = &objs[i];
        if (!(o->radius < cs) || o->kind != KindDynamic || o->isAsleep())
            continue;
        float bottom;
        if (o->wheelShapes.size() > 0) {
            bottom = (float)((double)o->frame.position.y - o->radius);
            for (int p = 0; p < (int)o->parts.size(); p++)
                o->parts[p].computeWorldBox();
        } else {
            bottom = 1e35f;
            for (int p = 0; p < (int)o->parts.size(); p++) {
                pmesh& m = o->parts[p];
                m.computeWorldBox();
                if (m.worldMin.y < bottom)
                    bottom = m.worldMin.y;
            }
        }
        CacheCell& cell = cellCache.getCell(o->frame.position, *this);
        for (int e = 0; e < cell.entryCount; e++) {
            const CacheEntry& entry = cell.entries[e];
            if (!(entry.top > bottom))
                continue;
            SceneObject* s = &objs[entry.object];
            if (o->isLinkedTo(*s))
                continue;
            if (o->radius < s->radius)
                o->collide(s, *this);
            else
                s->collide(o, *this);
        }
    }
}

float SceneObject::collide(SceneObject* other, Scene& scene)
{
    SceneObject& X = *this;
    SceneObject& Y = *other;
    float best = 1e35f;
    bool xStill = X.kind == KindStatic || X.isAsleep();
    bool yStill = Y.kind == KindStatic || Y.isAsleep();
    if (xStill && yStill)
        return best;
    ContactCacheRecord* holder = X.contactCache;
    Contact* before = scene.contactCursor;
    ContactSink sink = scene.contactSink();
    CollideBody bodyX = X.collideBody();
    CollideBody bodyY = Y.collideBody();
    const CollideBody none = {};

    bool skipParts = false;
    if (X.boundsMesh.faces.size() != 0) {
        bool overlap = false;
        for (int q = 0; q < (int)Y.parts.size() && !overlap; q++)
            overlap = Y.parts[q].collide(X.boundsMesh, nullptr, none, none, nullptr) == 0;
        for (int w = 0; w < (int)Y.wheelShapes.size() && !overlap; w++)
            overlap = Y.wheelShapes[w].collide(X.boundsMesh, scene, nullptr, nullptr, nullptr, 1.0f) != 0;
        skipParts = !overlap;
    }
    if (!skipParts) {
        bool yBounds = Y.boundsMesh.faces.size() != 0;
        for (int p = 0; p < (int)X.parts.size(); p++) {
            pmesh& P = X.parts[p];
            if (!(yBounds && P.collide(Y.boundsMesh, nullptr, none, none, nullptr) != 0)) {
                for (int q = 0; q < (int)Y.parts.size(); q++) {
                    float g = P.collide(Y.parts[q], &sink, bodyX, bodyY, &holder);
                    if (g < best)
                        best = g;
                }
            }
            for (int w = 0; w < (int)Y.wheelShapes.size(); w++) {
                float g = Y.wheelShapes[w].collide(P, scene, &Y, &X, &holder, 1.0f);
                if (g < best)
                    best = g;
            }
        }
    }
    for (int w = 0; w < (int)X.wheelShapes.size(); w++) {
        WheelShape& W = X.wheelShapes[w];
        for (int q = 0; q < (int)Y.parts.size(); q++) {
            float g = W.collide(Y.parts[q], scene, &Y, &X, &holder, -1.0f);
            if (g < best)
                best = g;
        }
        for (int v = 0; v < (int)Y.wheelShapes.size(); v++) {
            float g = W.distance(Y.wheelShapes[v], scene, &X, &Y, &holder);
            if (g < best)
                best = g;
        }
    }

    if (scene.contactCursor != before && X.kind != KindStatic && Y.kind != KindStatic) {
        int r = X.restCounter < Y.restCounter ? X.restCounter : Y.restCounter;
        X.restCounter = r;
        Y.restCounter = r;
    }
    return best;
}
