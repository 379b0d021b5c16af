// Ellipsoid shapes: mass properties by version, point and segment tests, contacts against a
// convex and a concave floor and between two shapes.

#include <gtest/gtest.h>

#include <cmath>

#include "fixture.h"
#include "geometry/cast.h"

static SceneObject* addBall(Scene& s, vec3 p, vec3 semiAxes, float angleZ = 0)
{
    SceneObject* o = s.addObject();
    WheelShape& w = o->wheelShapes.push_back();
    w.local.rotation.setRow(0, vec3(semiAxes.x, 0, 0));
    w.local.rotation.setRow(1, vec3(0, semiAxes.y, 0));
    w.local.rotation.setRow(2, vec3(0, 0, semiAxes.z));
    o->frame.position = p;
    if (angleZ != 0)
        o->frame.rotation.rotateRowsAbout(vec3(0, 0, 1), std::cos(angleZ), std::sin(angleZ));
    o->finalize(nullptr, false, true);
    return o;
}

// A static floor whose top is y = 0; concave ones get a face hash and a BSP tree, which
// sends the shape test down the hashed path.
static SceneObject* addFloor(Scene& s, bool concave)
{
    SceneObject* f = addBox(s, vec3(0, -0.5f, 0), vec3(2, 0.5f, 2), true);
    if (concave) {
        pmesh& m = f->parts[0];
        m.buildFaceHash();
        m.buildBsp();
        EXPECT_GT(m.bspNodes.size(), 0);
    }
    return f;
}

static void clearRows(Scene& s)
{
    s.contactCursor = s.contacts;
    s.pushingforcecursor = s.pushingforces;
}

static int pushCount(Scene& s)
{
    return (int)(s.pushingforcecursor - s.pushingforces);
}

TEST(WheelShape, UnitSphereMassPropertiesByVersion)
{
    WheelShape w;
    EXPECT_NEAR(w.volume(), 4.1887903f, 1e-6);
    struct {
        int version;
        vec3 diagonal;
    } cases[] = {{19, vec3(1.139351f, 8.545133f, 8.545133f)}, {20, vec3(1.139351f, 1.139351f, 1.139351f)}};
    for (auto& c : cases) {
        mat3 I;
        I.setZero();
        I.m[4] = 5.0f; // a part's share, kept only below version 20
        w.addInertia(I, c.version);
        float expectY = c.version < 20 ? c.diagonal.y + 5.0f : c.diagonal.y;
        EXPECT_NEAR(I.m[0], c.diagonal.x, 1e-5) << c.version;
        EXPECT_NEAR(I.m[4], expectY, 1e-5) << c.version;
        EXPECT_NEAR(I.m[8], c.diagonal.z, 1e-5) << c.version;
    }
}

TEST(WheelShape, PointAndSegmentTestsFollowTheTurnedEllipsoid)
{
    auto s = newScene();
    // Semi-axis 2 along the object's x, which the frame turns onto world y.
    SceneObject* o = addBall(*s, vec3(0, 0, 0), vec3(2, 1, 1), 1.5707963f);
    const WheelShape& w = o->wheelShapes[0];
    EXPECT_TRUE(w.containsPoint(vec3(0, 1.9f, 0)));
    EXPECT_FALSE(w.containsPoint(vec3(1.9f, 0, 0)));
    EXPECT_TRUE(o->containsPoint(vec3(0.2f, -1.8f, 0)));

    SegmentHit hit = {vec3(0, -3, 0), vec3(0, 3, 0), vec3(), 1.0f, -1, -1, -1};
    w.castSegment(hit, 7, 0);
    EXPECT_NEAR(hit.t, 1.0f / 6, 1e-5);
    EXPECT_EQ(hit.id1, 7);

    SegmentHit inside = {vec3(0, 0, 0), vec3(0, 3, 0), vec3(), 1.0f, -1, -1, -1};
    w.castSegment(inside, 7, 0);
    EXPECT_EQ(inside.t, 1.0f);
    EXPECT_EQ(inside.id1, -1);
}

TEST(WheelShape, ConvexAndConcaveFloorsGiveTheSameContact)
{
    struct {
        const char* feature;
        vec3 centre;
        vec3 point;
        vec3 normal;
        float depth;
    } cases[] = {
        {"face", vec3(0, 0.5f, 0), vec3(0, -0.5f, 0), vec3(0, -1, 0), 0.5f},
        {"edge", vec3(2.5f, 0.3f, 0), vec3(2, 0, 0), vec3(-0.857493f, -0.514496f, 0), 0.416904f},
        {"vertex", vec3(2.4f, 0.3f, 2.4f), vec3(2, 0, 2), vec3(-0.624695f, -0.468521f, -0.624695f), 0.359688f},
    };
    for (auto& c : cases) {
        for (int concave = 0; concave < 2; concave++) {
            auto s = newScene();
            SceneObject* floor = addFloor(*s, concave);
            SceneObject* ball = addBall(*s, c.centre, vec3(1, 1, 1));
            clearRows(*s);
            ContactCacheRecord* holder = nullptr;
            float r = ball->wheelShapes[0].collide(floor->parts[0], *s, floor, ball, &holder, 1.0f);
            EXPECT_EQ(r, 0.0f);
            ASSERT_EQ(s->rowCount(), 1) << c.feature << " concave " << concave;
            const Contact& row = s->contacts[0];
            EXPECT_NEAR(row.point.x, c.point.x, 1e-5) << c.feature << " concave " << concave;
            EXPECT_NEAR(row.point.y, c.point.y, 1e-5) << c.feature << " concave " << concave;
            EXPECT_NEAR(row.point.z, c.point.z, 1e-5) << c.feature << " concave " << concave;
            EXPECT_NEAR(row.normal.x, c.normal.x, 1e-5) << c.feature;
            EXPECT_NEAR(row.normal.y, c.normal.y, 1e-5) << c.feature;
            EXPECT_NEAR(row.normal.z, c.normal.z, 1e-5) << c.feature;
            EXPECT_EQ(row.objA, ball);
            EXPECT_EQ(row.objB, floor);
            // No wheel strength: a plain row pushed out by 0.05 of the depth per inverse mass.
            EXPECT_EQ(row.wheelImpulse, 0.0f);
            ASSERT_EQ(pushCount(*s), 1);
            float expect = 0.05f / ball->invMass * c.depth;
            EXPECT_NEAR((float)s->pushingforces[0].impulse.dot(c.normal), expect, expect * 1e-4) << c.feature;
        }
    }
}

TEST(WheelShape, BoundsModeAndTheVertexAtTheCentre)
{
    for (int concave = 0; concave < 2; concave++) {
        auto s = newScene();
        SceneObject* floor = addFloor(*s, concave);
        SceneObject* ball = addBall(*s, vec3(0, 0.5f, 0), vec3(1, 1, 1));
        clearRows(*s);
        // Without a holder only overlap is told; nothing is written.
        EXPECT_EQ(ball->wheelShapes[0].collide(floor->parts[0], *s, nullptr, nullptr, nullptr, 1.0f), 1.0f);
        ball->frame.position = vec3(0, 3, 0);
        ball->updateTransforms();
        EXPECT_EQ(ball->wheelShapes[0].collide(floor->parts[0], *s, nullptr, nullptr, nullptr, 1.0f), 0.0f);
        EXPECT_EQ(s->rowCount(), 0);
    }
    // A corner exactly at the centre has depth 0: the hashed path reports overlap at once, the
    // convex path does not count it.
    for (int concave = 0; concave < 2; concave++) {
        auto s = newScene();
        SceneObject* floor = addFloor(*s, concave);
        SceneObject* ball = addBall(*s, vec3(2, 0, 2), vec3(0.2f, 0.2f, 0.2f));
        float r = ball->wheelShapes[0].collide(floor->parts[0], *s, nullptr, nullptr, nullptr, 1.0f);
        EXPECT_EQ(r, concave ? 1.0f : 0.0f) << concave;
    }
}

TEST(WheelShape, WheelStrengthFixesTheNormalImpulse)
{
    struct {
        float wheel, floor;
        float wheelImpulse;
        int pushes;
    } cases[] = {{2, 0, 0.25f, 0}, {0, 0, 0, 1}, {1, 1, 0.25f, 0}};
    for (auto& c : cases) {
        auto s = newScene();
        SceneObject* floor = addFloor(*s, false);
        SceneObject* ball = addBall(*s, vec3(0, 0.5f, 0), vec3(1, 1, 1));
        ball->wheelStrength = c.wheel;
        floor->wheelStrength = c.floor;
        clearRows(*s);
        ContactCacheRecord* holder = nullptr;
        ball->wheelShapes[0].collide(floor->parts[0], *s, floor, ball, &holder, -1.0f);
        ASSERT_EQ(s->rowCount(), 1);
        EXPECT_NEAR(s->contacts[0].wheelImpulse, c.wheelImpulse, 1e-6) << c.wheel << "," << c.floor;
        EXPECT_NEAR(s->contacts[0].normal.y, 1.0f, 1e-6); // the sign turns it towards the ball
        EXPECT_EQ(pushCount(*s), c.pushes);
    }
}

TEST(WheelShape, WarmStartTakesTheHoldersFirstImpulse)
{
    auto s = newScene();
    SceneObject* floor = addFloor(*s, false);
    SceneObject* ball = addBall(*s, vec3(0, 0.5f, 0), vec3(1, 1, 1));
    ContactCacheRecord rec;
    rec.other = floor;
    rec.count = 1;
    rec.impulse[0] = vec3(0, 0.5f, 0);
    ContactCacheRecord* holder = &rec;
    clearRows(*s);
    ball->wheelShapes[0].collide(floor->parts[0], *s, floor, ball, &holder, -1.0f);
    ASSERT_EQ(s->rowCount(), 1);
    EXPECT_EQ(s->contacts[0].impulse, vec3(0, 0.5f, 0));
    EXPECT_NEAR(ball->velocity.y, 0.5f * ball->invMass, 1e-6); // applied at once to objA
    EXPECT_EQ(holder, &rec);                                    // the shape does not advance it
}

TEST(WheelShape, ShapeAgainstShape)
{
    auto s = newScene();
    SceneObject* a = addBall(*s, vec3(0, 0, 0), vec3(1, 1, 1));
    SceneObject* b = addBall(*s, vec3(1.5f, 0, 0), vec3(1, 1, 1));
    clearRows(*s);
    ContactCacheRecord* holder = nullptr;
    EXPECT_EQ(a->wheelShapes[0].distance(b->wheelShapes[0], *s, a, b, &holder), 0.0f);
    ASSERT_EQ(s->rowCount(), 1);
    const Contact& row = s->contacts[0];
    EXPECT_NEAR(row.point.x, 1.0f, 1e-5);
    EXPECT_NEAR(row.normal.x, -1.0f, 1e-6);
    EXPECT_EQ(row.objA, a);
    ASSERT_EQ(pushCount(*s), 1);
    float expect = (float)(0.5 / (2.0 * a->invMass) * 0.05 * 0.1);
    EXPECT_NEAR(s->pushingforces[0].impulse.x, -expect, expect * 1e-4);

    b->frame.position = vec3(2.5f, 0, 0);
    b->updateTransforms();
    clearRows(*s);
    EXPECT_NEAR(a->wheelShapes[0].distance(b->wheelShapes[0], *s, a, b, &holder), 0.25f, 1e-6);
    EXPECT_EQ(s->rowCount(), 0);
}

TEST(WheelShape, BallDroppedOnTheFloorComesToRestOnItsSurface)
{
    for (int concave = 0; concave < 2; concave++) {
        auto s = newScene();
        addFloor(*s, concave);
        // Radius above the cell size so the pair goes through the wheel.
        SceneObject* ball = addBall(*s, vec3(0, 1.5f, 0), vec3(1.2f, 1.2f, 1.2f));
        s->rebuildPairSchedule();
        for (int i = 0; i < 600; i++)
            s->step();
        EXPECT_NEAR(ball->frame.position.y, 1.2f, 0.03f) << concave;
    }
}
