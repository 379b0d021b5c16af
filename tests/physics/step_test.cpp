/*
 * Checks single rules of a scene step by running small hand-built scenes and comparing them with
 * values worked out in the test. Each test starts from a fresh scene, adds point bodies where it
 * needs them, sets joints, version or replay state directly, and only then steps, because the
 * results depend on what the step finds there. Covered are free fall, the sleep counter, free
 * rotation by physics version, the state checksum and the trail.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fixture.h"

// Comparing bits is stricter than comparing floats: 0.0f and -0.0f are equal as floats but differ
// here.
static uint32_t bitsOf(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

TEST(Integrator, FreeFallFollowsTheGravitySplit)
{
    auto s = newScene();
    SceneObject* o = addPoint(*s, vec3(0, 0, 0), 1, vec3(1, 1, 1));
    double g = StepGravity;
    float y = 0, vy = 0;
    for (int i = 0; i < 50; i++) {
        s->step();
        // Explicit double arithmetic, rounded where the integrator stores.
        vy = (float)(g * (double)0.01f + vy);
        // Position moves with only 0.01 of this step's gravity in the velocity; the other 0.99
        // follows. From rest, y is about 0.01g after one step and 0.01g + 1.01g = 1.02g after two.
        y = (float)((double)y + vy);
        vy = (float)(g * (double)0.99f + vy);
        ASSERT_EQ(bitsOf(o->frame.position.y), bitsOf(y)) << i;
        ASSERT_EQ(bitsOf(o->velocity.y), bitsOf(vy)) << i;
    }
    EXPECT_EQ(o->frame.position.x, 0.0f);
    EXPECT_EQ(o->restCounter, 0);
}

TEST(Integrator, JointedObjectsNeverSleep)
{
    auto s = newScene();
    SceneObject* anchor = addPoint(*s, vec3(0, 0, 0), 1, vec3(1, 1, 1));
    SceneObject* o = addPoint(*s, vec3(0, 0, 0), 1, vec3(1, 1, 1));
    anchor->makeStatic();
    Joint j;
    j.objs[0] = anchor;
    j.objs[1] = o;
    JointNode node = {&j, nullptr};
    o->joints = &node;
    // The control: its velocity is cleared the same way but it has no joint, so its falling asleep
    // shows that the joint holds the other counter at 0.
    SceneObject* loose = addPoint(*s, vec3(5, 0, 0), 1, vec3(1, 1, 1));
    for (int i = 0; i < 40; i++) {
        o->velocity = vec3(); // held in place: no motion at all
        loose->velocity = vec3();
        loose->frame.position = vec3(5, 0, 0);
        s->step();
        ASSERT_EQ(o->restCounter, 0) << i;
    }
    EXPECT_TRUE(loose->isAsleep());
}

// An asymmetric body spinning about a tilted axis in free flight.
static void spin(Scene& s, SceneObject*& o)
{
    o = addPoint(s, vec3(0, 10, 0), 6, vec3(1, 2, 3));
    o->angularVelocity = vec3(0.02f, 0.03f, 0.01f);
}

static vec3 momentum(const SceneObject& o)
{
    // Inertia is symmetric, so the transpose changes nothing and this is inertia times angular
    // velocity.
    return o.invInertiaWorld.inverseTransposed().apply(o.angularVelocity);
}

TEST(Integrator, RotationRuleFollowsThePhysicsVersion)
{
    for (int version : {23, 24, 25}) {
        auto s = newScene();
        s->physicsVersion = version;
        SceneObject* o;
        spin(*s, o);
        vec3 w0 = o->angularVelocity;
        vec3 L0 = momentum(*o);
        bool changed = false;
        for (int i = 0; i < 1000; i++) {
            s->step();
            // Below 24 the angular velocity must stay exactly equal; from 24 on it must vary while
            // the world momentum holds within 1e-4 of its starting length.
            if (version < 24) {
                ASSERT_EQ(o->angularVelocity, w0) << i;
            } else {
                vec3 L = momentum(*o);
                ASSERT_NEAR(L.x, L0.x, 1e-4 * L0.length());
                ASSERT_NEAR(L.y, L0.y, 1e-4 * L0.length());
                ASSERT_NEAR(L.z, L0.z, 1e-4 * L0.length());
                changed |= o->angularVelocity != w0;
            }
        }
        if (version >= 24) {
            EXPECT_TRUE(changed) << version;
        }
        // The rotation stays a rotation.
        const mat3& R = o->frame.rotation;
        EXPECT_NEAR(R.row(0).length(), 1.0f, 1e-5);
        EXPECT_NEAR(R.row(0).dot(R.row(1)), 0.0, 1e-5);
    }
}

TEST(Checksum, SumsTheStateOfEverySlot)
{
    auto s = newScene();
    s->step();
    EXPECT_EQ(s->stateChecksum, 0u);

    // Static and removed slots count too; the order of the slots does not.
    auto fill = [](Scene& sc, bool swapped) {
        vec3 p[2] = {vec3(1, 2, 3), vec3(-4, 0.5f, 2)};
        for (int i = 0; i < 2; i++) {
            SceneObject* o = addPoint(sc, p[swapped ? 1 - i : i], 1, vec3(1, 1, 1));
            // Makes the body at p[1] the static one in either order: i = 1 unswapped, i = 0
            // swapped.
            if ((i == 1) != swapped)
                o->makeStatic();
        }
    };
    auto a = newScene(), b = newScene();
    fill(*a, false);
    fill(*b, true);
    a->step();
    b->step();
    EXPECT_NE(a->stateChecksum, 0u);
    EXPECT_EQ(a->stateChecksum, b->stateChecksum);

    auto c = newScene();
    fill(*c, false);
    c->objs[1].remove();
    c->objs[1].velocity.x = 1e-20f; // a removed slot is not integrated but still summed
    c->step();
    EXPECT_NE(c->stateChecksum, a->stateChecksum);
}

TEST(Trail, PointsEvery32StepsForJointedBodiesOfTheFirstBlock)
{
    for (int replay : {0, 1}) {
        auto s = newScene();
        s->replaying = (uint8_t)replay;
        SceneObject* body = addPoint(*s, vec3(0, 0, 0), 1, vec3(1, 1, 1));
        SceneObject* wheel = addPoint(*s, vec3(1, 0, 0), 1, vec3(1, 1, 1));
        SceneObject* broken = addPoint(*s, vec3(2, 0, 0), 1, vec3(1, 1, 1));
        FullCar& car = s->cars.push_back();
        car.bodyCount = 3;
        car.bodies[0] = body;
        car.bodies[1] = wheel;
        car.bodies[2] = broken;
        car.jointCount = 0; // the joints are only listed; they make no rows here
        Joint intact, lost;
        intact.objs[0] = body;
        intact.objs[1] = wheel;
        lost.objs[0] = body;
        lost.objs[1] = broken;
        lost.flags = JointBroken;
        // Body and wheel share one joint but need a node each, as a node carries its own list
        // link.
        JointNode n0 = {&intact, nullptr}, n1 = {&intact, nullptr}, n2 = {&lost, nullptr};
        body->joints = &n0;
        wheel->joints = &n1;
        broken->joints = &n2;
        // The last index is 64, so one step fewer would lose the third pair of points.
        for (int i = 0; i < 65; i++)
            s->step();
        // Steps 0, 32 and 64, two bodies each.
        EXPECT_EQ(s->trail.size(), replay ? 0 : 6) << replay;
        if (!replay) {
            // Points alternate body, wheel within a recorded step, so indices 3 and 5 are both the
            // wheel, at steps 32 and 64.
            EXPECT_EQ(s->trail[0].x, 0.0f);
            EXPECT_EQ(s->trail[1].x, 1.0f);
            EXPECT_LT(s->trail[5].y, s->trail[3].y); // the bodies fall
        }
    }
}
