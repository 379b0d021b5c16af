// The pair scheduler (a 256-slot time wheel), the broad phase of a step and the narrow-phase
// dispatch of one pair. The order of the pair tests decides the order of the rows and so the
// solver's results: every ordering rule here is part of the replayed behaviour.

#include <cmath>
#include <cstring>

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
    pairInputCounter = 0;
}

// The multiplier of a pair's closing speed (the number of dynamic objects in it), 0 when the
// pair is never tested by the schedule.
static inline int pairWeight(const SceneObject* A, const SceneObject* B, float cellSize)
{
    int k = (A->kind == KindDynamic ? 1 : 0) + (B->kind == KindDynamic ? 1 : 0);
    if (k == 0)
        return 0;
    // Small dynamic objects meet static ones through the cell cache instead.
    if (A->kind == KindDynamic && A->radius < cellSize && B->kind == KindStatic)
        return 0;
    if (B->kind == KindDynamic && B->radius < cellSize && A->kind == KindStatic)
        return 0;
    if (A->kind == KindRemoved || B->kind == KindRemoved)
        return 0;
    if (A->isLinkedTo(*B))
        return 0;
    return k;
}

void Scene::schedulePair(SceneObject* A, SceneObject* B, float gap)
{
    PELASSERT(B < A, indexOf(B), indexOf(A));
    int k = pairWeight(A, B, cellCache.cellSize);
    if (k == 0)
        return;
    int delay = pairDelay(gap, A->velocity.length(), B->velocity.length(), k);
    int slot = (wheelPosition + delay) & (PairWheelSize - 1);
    PairNode& n = pairBuckets[slot].push_back();
    n.objA = A;
    n.objB = B;
    n.stamp = 0;
    n.delay = 0;
    n.overlap = 0;
    n.touched = 0;
}

void SceneObject::forgetPairInputs()
{
    // No kind has these bits, so the next note differs.
    pairInputs[7] = 0xffffffffu;
    pairInputsChanged = 0xffffffffu;
    pairNotedWalk = 0;
}

// A pair's delay and overlap are functions of these bits of its two objects alone, so a pair
// whose objects both kept them since the pair was last tested gets the same answer again.
static inline uint64_t load64(const void* p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

static inline uint32_t load32(const void* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

inline void SceneObject::notePairInputs(uint32_t& counter)
{
    // The noted words: position, velocity, radius and kind. Compared in place, the common case
    // (nothing changed) builds no copy.
    const unsigned char* p = (const unsigned char*)&frame.position;
    const unsigned char* v = (const unsigned char*)&velocity;
    uint64_t differ = (load64(p) ^ load64(pairInputs)) | (load32(p + 8) ^ pairInputs[2]) | (load32(v) ^ pairInputs[3]) |
                      (load64(v + 4) ^ load64(pairInputs + 4)) | (load32(&radius) ^ pairInputs[6]) |
                      ((uint32_t)kind ^ pairInputs[7]);
    if (differ == 0)
        return;
    memcpy(pairInputs, &frame.position, 12);
    memcpy(pairInputs + 3, &velocity, 12);
    memcpy(pairInputs + 6, &radius, 4);
    pairInputs[7] = kind;
    pairSpeed = velocity.length();
    pairInputsChanged = ++counter;
}

void Scene::forgetPairResults()
{
    for (PairBucket& bucket : pairBuckets)
        for (PairNode& n : bucket)
            n.stamp = 0;
    for (int i = 0; i < objs.size(); i++)
        objs[i].forgetPairInputs();
    pairInputCounter = 0;
    pairWalkCounter = 0;
}

// Notes o's pair inputs unless this walk did already: within the walk only a pair's own test
// pushes its two objects (warm starts), and they are noted again after it, so an object noted
// once in a walk keeps its noted inputs current for the rest of it.
inline void Scene::notePairInputsOnce(SceneObject* o)
{
    if (o->pairNotedWalk != pairWalkCounter) {
        o->notePairInputs(pairInputCounter);
        o->pairNotedWalk = pairWalkCounter;
        return;
    }
#ifndef __OPTIMIZE__
    // Unoptimised builds (the determinism matrix) check that claim.
    uint32_t counter = pairInputCounter;
    o->notePairInputs(counter);
    PELASSERT(counter == pairInputCounter, indexOf(o), (int)pairWalkCounter);
#endif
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

    // Far below the counter's end, so that no walk can run it over; a walk number is never
    // that of an earlier walk an object may still hold.
    if (pairInputCounter > 0xf0000000u || pairWalkCounter == 0xffffffffu)
        forgetPairResults();
    pairWalkCounter += 1;
    // A pair's two objects are noted as the walk first reaches them (and again after a test,
    // which may push them), not every object before the walk: a kept answer is taken only when
    // neither object's noted bits changed after the pair's stamp, and the noted bits are the
    // current ones at that moment, so the answer is that of the current inputs whenever it is
    // taken. Noting later only merges changes that cancel out into none, for which the kept
    // answer is the recomputed one too (the answer is a function of the bits). Objects no due
    // pair names are not visited.
    int n = objs.size();

    // The due bucket, last scheduled first. Nothing lands in it while it is walked: a delay
    // of at most 254 from the new wheel position never reaches the old one.
    PairBucket& due = pairBuckets[old];
    float cs = cellCache.cellSize;
    for (int i = due.size() - 1; i >= 0; i--) {
        const PairNode node = due[i];
        SceneObject* A = node.objA;
        SceneObject* B = node.objB;
        Contact* before = contactCursor;
        notePairInputsOnce(A);
        notePairInputsOnce(B);
        bool reuse = A->pairInputsChanged <= node.stamp && B->pairInputsChanged <= node.stamp;
        float gap = 0;
        bool overlap;
        if (reuse) {
            overlap = node.overlap;
        } else {
            float d = (A->frame.position - B->frame.position).length();
            gap = (float)((double)d - ((double)A->radius + B->radius));
            overlap = gap < 0;
        }
#ifndef __OPTIMIZE__
        // Unoptimised builds (the determinism matrix) work a kept answer out afresh and compare.
        float freshGap = (float)((double)(A->frame.position - B->frame.position).length() - ((double)A->radius + B->radius));
        PELASSERT(!reuse || (freshGap < 0) == overlap, indexOf(A), indexOf(B));
#endif
        if (overlap) {
            if (A->radius < B->radius)
                A->collide(B, *this, node.touched);
            else
                B->collide(A, *this, node.touched);
            gap = 0;
            // The test may have pushed either object.
            A->notePairInputs(pairInputCounter);
            B->notePairInputs(pairInputCounter);
            reuse = reuse && A->pairInputsChanged <= node.stamp && B->pairInputsChanged <= node.stamp;
        }
        int k = pairWeight(A, B, cs);
        if (k != 0) {
            uint32_t stamp = node.stamp;
            int16_t delay = node.delay;
            uint8_t wasOverlap = node.overlap;
            if (!reuse) {
                stamp = pairInputCounter;
                delay = (int16_t)pairDelay(gap, A->pairSpeed, B->pairSpeed, k);
                wasOverlap = overlap;
            }
#ifndef __OPTIMIZE__
            PELASSERT(!reuse || delay == (int16_t)pairDelay(overlap ? 0.0f : freshGap, A->pairSpeed, B->pairSpeed, k),
                      indexOf(A), indexOf(B));
#endif
            // Written field by field into its place: a node put together on the stack and then
            // copied is read back wider than its fields were stored, which stalls the copy.
            PairBucket& bucket = pairBuckets[(wheelPosition + delay) & (PairWheelSize - 1)];
            PairNode* next = bucket.roomAtEnd(1);
            next->objA = A;
            next->objB = B;
            next->stamp = stamp;
            next->delay = delay;
            next->overlap = wasOverlap;
            next->touched = contactCursor != before;
            bucket.grownBy(1);
        }
        if (contactCursor != before) {
            A->touched = 1;
            B->touched = 1;
        }
    }
    due.resize(0);

    // Small awake dynamic objects against the static objects listed in their cell.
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

// A wheel shape far from a convex part, so that its test against the part finds nothing. Every
// candidate of that test (a vertex or an edge point inside the shape, or where the line from the
// shape's centre to its deepest point crosses the face) is a point both inside the shape and on
// the part: within the longest semi-axis of the shape's centre when its axes are orthogonal, and
// within the part's radius of the part's centre (the bound the mesh pair test trusts as well). A
// shape whose axes are not near orthogonal is always tested, and the margin covers the rounding
// of the tests and of near orthogonal axes many times over.
static bool wheelFarFromPart(const WheelShape& W, const pmesh& P)
{
    if (P.bspNodes.size() > 0)
        return false;
    double d2 = (W.world.position - P.worldCentre).lengthSq();
    // Near ones go to the test at once (the shape's radius is its longest semi-axis); only the
    // answer "far" below must be exact.
    double near = ((double)W.radius + P.radius) * 1.01;
    if (!(d2 > near * near))
        return false;
    const mat3& A = W.world.rotation;
    vec3 a = A.row(0), b = A.row(1), c = A.row(2);
    double aa = a.lengthSq(), bb = b.lengthSq(), cc = c.lengthSq();
    const double skew = 1e-6; // squared cosine between two axes
    double ab = a.dot(b), ac = a.dot(c), bc = b.dot(c);
    if (!(ab * ab <= skew * aa * bb && ac * ac <= skew * aa * cc && bc * bc <= skew * bb * cc))
        return false;
    double longest = aa > bb ? aa : bb;
    longest = longest > cc ? longest : cc;
    double reach = (detSqrt((float)longest) + (double)P.radius) * 1.01 + 0.001;
    return d2 > reach * reach;
}

// One wheel shape against one part (holder set): what WheelShape::collide returns, with a
// shape far from a convex part answered without the test.
static float wheelAgainstPart(WheelShape& W, pmesh& P, Scene& scene, SceneObject* objB, SceneObject* objA,
                              ContactCacheRecord** holder, float sign)
{
    if (wheelFarFromPart(W, P)) {
#ifndef __OPTIMIZE__
        // Unoptimised builds (the determinism matrix) check that the test finds nothing.
        PELASSERT(W.collide(P, scene, nullptr, nullptr, nullptr, sign) == 0, scene.indexOf(objA), scene.indexOf(objB));
#endif
        return 0.0f; // the test's answer when it writes no row
    }
    return W.collide(P, scene, objB, objA, holder, sign);
}

float SceneObject::collide(SceneObject* other, Scene& scene, bool touchedBefore)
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
                    // Two single parts that touched in the pair's last test most likely still do,
                    // and then the contact-only test's look for a plane that holds them apart
                    // costs more than it saves. Both tests write the same.
                    float g = touchedBefore && X.parts.size() == 1 && Y.parts.size() == 1
                                  ? P.collide(Y.parts[q], &sink, bodyX, bodyY, &holder)
                                  : P.collideContacts(Y.parts[q], &sink, bodyX, bodyY, &holder);
                    if (g < best)
                        best = g;
                }
            }
            for (int w = 0; w < (int)Y.wheelShapes.size(); w++) {
                float g = wheelAgainstPart(Y.wheelShapes[w], P, scene, &Y, &X, &holder, 1.0f);
                if (g < best)
                    best = g;
            }
        }
    }
    for (int w = 0; w < (int)X.wheelShapes.size(); w++) {
        WheelShape& W = X.wheelShapes[w];
        for (int q = 0; q < (int)Y.parts.size(); q++) {
            float g = wheelAgainstPart(W, Y.parts[q], scene, &Y, &X, &holder, -1.0f);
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
