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

void Scene::clearPairSchedule()
{
    free(pairNodes.first);
    pairNodes.first = pairNodes.last = pairNodes.capEnd = nullptr;
    for (int i = 0; i < PairWheelSize; i++)
        pairBuckets[i] = -1;
    pairFreeHead = -1;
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
    int node;
    if (pairFreeHead == -1) {
        node = pairNodes.size();
        pairNodes.push_back();
    } else {
        node = pairFreeHead;
        pairFreeHead = pairNodes[node].next;
    }
    PairNode& n = pairNodes[node];
    n.objA = A;
    n.objB = B;
    n.next = pairBuckets[slot];
    pairBuckets[slot] = node;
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

    // The due bucket, as it was when taken: a freed node is reused at once by the
    // rescheduling, so the next index is read first. Nodes are held by index because the
    // pool may grow while the bucket is walked.
    int node = pairBuckets[old];
    while (node != -1) {
        SceneObject* A = pairNodes[node].objA;
        SceneObject* B = pairNodes[node].objB;
        int next = pairNodes[node].next;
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
        pairNodes[node].objA = nullptr;
        pairNodes[node].objB = nullptr;
        pairNodes[node].next = pairFreeHead;
        pairFreeHead = node;
        schedulePair(A, B, gap);
        if (contactCursor != before) {
            A->touched = 1;
            B->touched = 1;
        }
        node = next;
    }
    pairBuckets[old] = -1;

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
