#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixture.h"
#include "foundation/detmath.h"
#include "physics/snapshot.h"

// Bucket index of a pair (by its objects), -1 when not scheduled.
static int bucketOf(Scene& s, SceneObject* a, SceneObject* b)
{
    for (int k = 0; k < PairWheelSize; k++)
        for (const PairNode& n : s.pairBuckets[k])
            if (n.objA == a && n.objB == b)
                return k;
    return -1;
}

static int scheduledCount(Scene& s)
{
    int count = 0;
    for (int k = 0; k < PairWheelSize; k++)
        count += s.pairBuckets[k].size();
    return count;
}

// A bucket's pairs' first objects in the order the step walks them (last scheduled first).
static std::vector<SceneObject*> walkOrder(Scene& s, int bucket)
{
    std::vector<SceneObject*> order;
    const PairBucket& b = s.pairBuckets[bucket];
    for (int i = b.size() - 1; i >= 0; i--)
        order.push_back(b[i].objA);
    return order;
}

TEST(PairSchedule, DelayFromGapAndSpeeds)
{
    struct Case {
        const char* what;
        bool bothDynamic;
        float gap;
        int delay;
    } cases[] = {
        {"dynamic at rest against static, 10 m", false, 10.0f, 143},
        {"two dynamic at rest, 10 m", true, 10.0f, 71},
        {"delay 300 folds back", false, 300 * 0.07f, 254 - 300 % 64},
        {"delay 254 stays", false, 254 * 0.07f, 254},
        {"overlapping spheres are due next step", true, 0.0f, 0},
        {"undefined gap", false, NAN, 254},
        {"infinite gap", false, INFINITY, 254},
    };
    for (const Case& c : cases) {
        auto s = newScene();
        SceneObject* b = addPoint(*s, vec3(0, 0, 0), 1, vec3(1, 1, 1));
        SceneObject* a = addPoint(*s, vec3(0, 0, 0), 1, vec3(1, 1, 1));
        a->radius = b->radius = 2.0f; // big: not a cell-cache pair
        if (!c.bothDynamic)
            b->makeStatic();
        s->wheelPosition = 200;
        s->schedulePair(a, b, c.gap);
        EXPECT_EQ(bucketOf(*s, a, b), (200 + c.delay) % 256) << c.what;
    }
}

TEST(PairSchedule, SpeedShortensTheDelay)
{
    auto s = newScene();
    SceneObject* b = addPoint(*s, vec3(0, 0, 0), 1, vec3(1, 1, 1));
    SceneObject* a = addPoint(*s, vec3(0, 0, 0), 1, vec3(1, 1, 1));
    a->radius = b->radius = 2.0f;
    a->velocity = vec3(0.3f, 0.4f, 0); // |v| = 0.5
    b->velocity = vec3(0, 0, 0.43f);
    s->schedulePair(a, b, 10.0f);
    EXPECT_EQ(bucketOf(*s, a, b), 5); // 10 / ((0.5 + 0.43 + 0.07) * 2) = 5
}

TEST(PairSchedule, PairsThatNeverCollideAreNotScheduled)
{
    auto s = newScene();
    SceneObject* floor = addPoint(*s, vec3(0, 0, 0), 1, vec3(1, 1, 1));
    floor->makeStatic();
    floor->radius = 50;
    SceneObject* small = addPoint(*s, vec3(0, 1, 0), 1, vec3(1, 1, 1));
    small->radius = 0.5f;
    SceneObject* big = addPoint(*s, vec3(0, 3, 0), 1, vec3(1, 1, 1));
    big->radius = 1.5f;
    SceneObject* wall = addPoint(*s, vec3(9, 0, 0), 1, vec3(1, 1, 1));
    wall->makeStatic();
    SceneObject* gone = addPoint(*s, vec3(0, 5, 0), 1, vec3(1, 1, 1));
    gone->radius = 2;
    gone->remove();
    SceneObject* child = addPoint(*s, vec3(0, 7, 0), 1, vec3(1, 1, 1));
    child->radius = 2;
    child->parent = big;

    s->rebuildPairSchedule();
    EXPECT_EQ(bucketOf(*s, small, floor), -1); // meets the floor through the cell cache
    EXPECT_NE(bucketOf(*s, big, floor), -1);
    EXPECT_EQ(bucketOf(*s, wall, floor), -1); // two static objects
    EXPECT_NE(bucketOf(*s, big, small), -1);
    EXPECT_EQ(bucketOf(*s, child, big), -1); // parent link
    EXPECT_NE(bucketOf(*s, child, small), -1);
    for (int k = 0; k < PairWheelSize; k++)
        for (const PairNode& n : s->pairBuckets[k])
            ASSERT_TRUE(n.objA != gone && n.objB != gone);
}

TEST(PairSchedule, LinkTestFollowsTheHigherObjectsJoints)
{
    auto s = newScene();
    SceneObject* body = addPoint(*s, vec3(0, 0, 0), 1, vec3(1, 1, 1));
    SceneObject* wheel = addPoint(*s, vec3(1, 0, 0), 1, vec3(1, 1, 1));
    body->radius = wheel->radius = 2;
    Joint axle;
    axle.objs[0] = body;
    axle.objs[1] = wheel;
    axle.flags = JointAxle;
    JointNode nb = {&axle, nullptr}, nw = {&axle, nullptr};
    body->joints = &nb;
    wheel->joints = &nw;
    s->rebuildPairSchedule();
    EXPECT_EQ(bucketOf(*s, wheel, body), -1);
    // A lost wheel (passive end, broken) collides with its body again.
    axle.flags = JointPassive | JointBroken;
    s->rebuildPairSchedule();
    EXPECT_NE(bucketOf(*s, wheel, body), -1);
}

TEST(PairSchedule, BucketsAreWalkedLastInFirstOut)
{
    auto s = newScene();
    SceneObject* base = addPoint(*s, vec3(0, 0, 0), 1, vec3(1, 1, 1));
    std::vector<SceneObject*> others;
    for (int i = 0; i < 3; i++)
        others.push_back(addPoint(*s, vec3(0, 0, 3.0f + 2.0f * (float)i), 1, vec3(1, 1, 1)));
    for (SceneObject* o : others) {
        o->radius = 1;
        o->restCounter = 100; // asleep: no gravity, gaps stay the same
    }
    base->restCounter = 100;
    base->radius = 1;
    // All three due at the next step, scheduled first to last.
    for (SceneObject* o : others)
        s->schedulePair(o, base, 0.0f);
    ASSERT_EQ(walkOrder(*s, 0)[0], others[2]);
    s->collide();
    // Walked last scheduled first and rescheduled in that order, so the buckets they land in
    // hold them the other way round.
    EXPECT_EQ(s->pairBuckets[0].size(), 0);
    EXPECT_EQ(scheduledCount(*s), 3);
    int b0 = bucketOf(*s, others[0], base);
    int b1 = bucketOf(*s, others[1], base);
    int b2 = bucketOf(*s, others[2], base);
    EXPECT_GT(b0, 1);
    EXPECT_GT(b1, b0);
    EXPECT_GT(b2, b1);
}

TEST(PairSchedule, SameBucketRescheduleKeepsEveryPair)
{
    // Pairs due together and rescheduled into one bucket all land there, walked in reverse.
    auto s = newScene();
    SceneObject* base = addPoint(*s, vec3(0, 0, 0), 1, vec3(1, 1, 1));
    std::vector<SceneObject*> others;
    for (int i = 0; i < 5; i++) {
        SceneObject* o = addPoint(*s, vec3(0, 50, 0), 1, vec3(1, 1, 1));
        o->restCounter = 100;
        o->radius = 1;
        others.push_back(o);
    }
    base->restCounter = 100;
    base->radius = 1;
    for (SceneObject* o : others)
        s->schedulePair(o, base, 0.0f);
    s->collide();
    int landing = bucketOf(*s, others[0], base);
    ASSERT_NE(landing, -1);
    std::vector<SceneObject*> order = walkOrder(*s, landing);
    ASSERT_EQ(order.size(), 5u);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(order[i], others[i]) << i;
    EXPECT_EQ(scheduledCount(*s), 5);
}

TEST(PairSchedule, OverlappingPairIsTestedAndDueAgainNextStep)
{
    auto s = newScene();
    SceneObject* lower = addBox(*s, vec3(0, 0, 0), vec3(1, 1, 1));
    SceneObject* upper = addBox(*s, vec3(0.3f, 1.9f, 0), vec3(1, 1, 1));
    s->rebuildPairSchedule();
    ASSERT_EQ(bucketOf(*s, upper, lower), 0);
    s->contactCursor = s->contacts;
    s->collide();
    EXPECT_GT(s->rowCount(), 0);
    EXPECT_TRUE(lower->touched && upper->touched);
    EXPECT_EQ(bucketOf(*s, upper, lower), s->wheelPosition);
    // Equal radii: the lower object tests the pair, so it is objA of the rows; the normal
    // points from objB into objA.
    const Contact& c = s->contacts[0];
    EXPECT_EQ(c.objA, lower);
    EXPECT_EQ(c.objB, upper);
    EXPECT_LT(c.normal.y, -0.9f);
}

namespace {

// Boxes that settle on a floor and fall asleep, three of them big enough to meet the floor
// through the schedule, others far away, and a box thrown into the pile later.
struct RestingPile {
    std::unique_ptr<Scene> s;
    std::vector<SceneObject*> boxes;
    SceneObject* thrown;
};

RestingPile buildRestingPile()
{
    RestingPile p;
    p.s = newScene();
    addBox(*p.s, vec3(0, -0.5f, 0), vec3(40, 0.5f, 40), true);
    for (int i = 0; i < 12; i++) {
        float h = i % 5 == 0 ? 0.9f : 0.35f;
        p.boxes.push_back(addBox(*p.s, vec3(-4.0f + 2.1f * (float)(i % 4), h + 0.02f, -2.0f + 2.1f * (float)(i / 4)),
                                 vec3(h, h, h)));
    }
    // Far ones, whose pairs with the pile wait long and so notice small changes of speed.
    for (int i = 0; i < 8; i++)
        addBox(*p.s, vec3(15.0f + 2.0f * (float)i, 0.3f, -9.0f + 3.0f * (float)i), vec3(0.3f, 0.3f, 0.3f));
    p.thrown = addBox(*p.s, vec3(-12, 1.5f, 0), vec3(0.4f, 0.4f, 0.4f));
    p.s->rebuildPairSchedule();
    return p;
}

// The checksums of a run of the pile: asleep, then a box thrown in, a sleeping box moved by an
// edit, a big one sliding, another removed, and a restore of an earlier snapshot. With `recompute` every kept pair
// result is dropped before every step, so each pair is worked out from the objects again.
std::vector<uint32_t> runRestingPile(bool recompute)
{
    RestingPile p = buildRestingPile();
    Scene& s = *p.s;
    std::vector<uint32_t> sums;
    auto run = [&](int steps) {
        for (int i = 0; i < steps; i++) {
            if (recompute)
                s.forgetPairResults();
            s.step();
            sums.push_back(s.stateChecksum);
        }
    };
    run(300);
    EXPECT_TRUE(p.boxes[1]->isAsleep());
    p.thrown->velocity = vec3(0.12f, 0.01f, 0);
    // A big box slides along the floor, awake, while the others rest.
    p.boxes[10]->velocity = vec3(0, 0, 0.05f);
    run(200);
    SceneSnapshot snap;
    s.saveSnapshot(snap);
    SceneObject* moved = p.boxes[6];
    moved->frame.position += vec3(0, 0, 0.75f);
    moved->updateTransforms();
    run(100);
    p.boxes[11]->remove();
    run(100);
    s.restoreSnapshot(snap);
    run(150);
    return sums;
}

} // namespace

TEST(PairSchedule, KeptPairResultsGiveTheSameRunAsRecomputedOnes)
{
    std::vector<uint32_t> kept = runRestingPile(false);
    std::vector<uint32_t> recomputed = runRestingPile(true);
    ASSERT_EQ(kept.size(), recomputed.size());
    for (size_t i = 0; i < kept.size(); i++)
        ASSERT_EQ(kept[i], recomputed[i]) << "step " << i;
}

TEST(PairSchedule, LaterPairOfTheWalkSeesTheSpeedAnEarlierTestGaveItsObject)
{
    // A big box resting on the floor (awake, with warm starts from its last step) and a far
    // small box asleep. Both pairs are due at once, the floor pair walked first: its test pushes
    // the big box, and the far pair's delay must follow the pushed speed.
    auto s = newScene();
    SceneObject* floor = addBox(*s, vec3(0, -0.5f, 0), vec3(40, 0.5f, 40), true);
    SceneObject* big = addBox(*s, vec3(0, 0.9f, 0), vec3(0.9f, 0.9f, 0.9f));
    SceneObject* far = addBox(*s, vec3(22, 0.3f, 0), vec3(0.3f, 0.3f, 0.3f));
    s->rebuildPairSchedule();
    for (int i = 0; i < 5; i++)
        s->step();
    ASSERT_FALSE(big->isAsleep());
    far->restCounter = 100;
    far->velocity = vec3();
    s->clearPairSchedule();
    s->schedulePair(far, big, 0.0f);
    s->schedulePair(big, floor, 0.0f);
    s->contactCursor = s->contacts;
    float before = big->velocity.length();
    s->collide();
    float after = big->velocity.length();
    ASSERT_NE(before, after) << "the floor pair's warm start should push the big box";
    float d = (far->frame.position - big->frame.position).length();
    float gap = (float)((double)d - ((double)far->radius + big->radius));
    double q = (double)gap / (((double)far->velocity.length() + after + 0.07f) * 2);
    ASSERT_LT(q, 254.0);
    int delay = roundToInt(q);
    double qBefore = (double)gap / (((double)far->velocity.length() + before + 0.07f) * 2);
    ASSERT_NE(roundToInt(qBefore), delay) << "move the far box: the push does not change the delay";
    EXPECT_EQ(bucketOf(*s, far, big), (s->wheelPosition + delay) & (PairWheelSize - 1));
}

namespace {

// The rows from objA's cursor on, as points and normals.
std::vector<float> rowsFrom(const Scene& s, const Contact* from)
{
    std::vector<float> out;
    for (const Contact* c = from; c < s.contactCursor; c++)
        for (float v : {c->point.x, c->point.y, c->point.z, c->normal.x, c->normal.y, c->normal.z, c->wheelImpulse})
            out.push_back(v);
    return out;
}

} // namespace

// A wheel shape meets each part of an object through the pair test as through the shape's own
// test, also where the pair test answers a far shape without it: placements on both sides of
// the bound, the shape and the parts turned, and a shape whose axes are not orthogonal.
TEST(PairTest, WheelShapeAgainstPartsAnswersAsTheShapeTest)
{
    for (bool skewed : {false, true}) {
        auto s = newScene();
        SceneObject* block = s->addObject();
        frame at;
        at.setIdentity();
        pmesh& slab = block->parts.push_back();
        slab.makeBox(1.2f, 0.3f, 0.8f, at);
        slab.finalize();
        at.position = vec3(0, 0.9f, 0.4f);
        pmesh& post = block->parts.push_back();
        post.makeBox(0.25f, 0.6f, 0.25f, at);
        post.finalize();
        block->frame.rotation.rotateRowsByVector(vec3(0.3f, 0.7f, -0.2f));
        block->finalize(nullptr, true, true);

        SceneObject* wheel = s->addObject();
        WheelShape& shape = wheel->wheelShapes.push_back();
        shape.local.rotation = mat3(vec3(0.45f, 0, 0), vec3(0, 0.45f, 0), vec3(0, 0, 0.2f));
        if (skewed)
            shape.local.rotation.setRow(1, vec3(0.3f, 0.3f, 0));
        wheel->frame.rotation.rotateRowsByVector(vec3(-0.5f, 0.2f, 0.9f));
        wheel->finalize(nullptr, false, true);
        wheel->wheelStrength = 1.0f;

        int hits = 0, beyond = 0;
        for (int i = 0; i < 600; i++) {
            // Directions spread over the sphere, distances from well inside to past the bound.
            float u = (float)i * 0.61803399f, v = (float)i * 0.3819660f;
            vec3 dir((float)detCos(6.2831853 * u), (float)((double)(v - (float)(int)v) * 2 - 1),
                     (float)detSin(6.2831853 * u));
            dir = dir.normalized();
            float reach = (float)((double)shape.radius + block->radius);
            float d = (float)((double)reach * (0.3 + 1.2 * (double)(i % 50) / 49.0));
            wheel->frame.position = block->frame.position + dir * d;
            wheel->updateTransforms();
            for (int q = 0; q < (int)block->parts.size(); q++)
                if ((shape.world.position - block->parts[q].worldCentre).length() >
                    (float)((double)shape.radius + block->parts[q].radius) * 1.02f)
                    beyond++;

            // Each order of the pair test against the shape's own tests, part by part.
            for (int order = 0; order < 2; order++) {
                s->contactCursor = s->contacts;
                s->pushingforcecursor = s->pushingforces;
                if (order == 0)
                    wheel->collide(block, *s);
                else
                    block->collide(wheel, *s);
                std::vector<float> viaPair = rowsFrom(*s, s->contacts);
                s->contactCursor = s->contacts;
                s->pushingforcecursor = s->pushingforces;
                for (int q = 0; q < (int)block->parts.size(); q++) {
                    ContactCacheRecord* holder = nullptr;
                    if (order == 0)
                        shape.collide(block->parts[q], *s, block, wheel, &holder, -1.0f);
                    else
                        shape.collide(block->parts[q], *s, wheel, block, &holder, 1.0f);
                }
                std::vector<float> direct = rowsFrom(*s, s->contacts);
                ASSERT_EQ(viaPair, direct) << "placement " << i << " order " << order << " skewed " << skewed;
                if (order == 0 && !direct.empty())
                    hits++;
            }
        }
        EXPECT_GT(hits, 20);
        EXPECT_GT(beyond, 200);
    }
}
