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

// The plane of the floor's top face, the one collide judges the shape apart by.
static int topFace(const pmesh& m)
{
    for (int k = 0; k < (int)m.wplanes.size(); k++)
        if (m.wplanes[k].normal.y > 0.9f)
            return k;
    return -1;
}

// A floor whose top face is y = 0.2189 and the same floor without faces, which leaves collide
// only its vertex and edge tests: the answer the skip must not change. Odd coordinates, so that
// the tests' differences and products round.
struct ApartCase {
    std::unique_ptr<Scene> s = newScene();
    SceneObject* floor;
    SceneObject* bare;
    SceneObject* ball;
    int top; // found once: the degenerate-face case zeroes its normal
    // skew leans the first axis towards the second: axes far from orthogonal.
    ApartCase(vec3 semiAxes, float angleX, float angleZ, vec3 half = vec3(1, 0.5f, 1), float skew = 0)
    {
        floor = addBox(*s, vec3(1.3712f, -0.2811f, 0.5583f), half, true);
        bare = addBox(*s, vec3(1.3712f, -0.2811f, 0.5583f), half, true);
        bare->parts[0].faces.resize(0);
        ball = addBall(*s, vec3(0, 1, 0), semiAxes, angleZ);
        ball->wheelShapes[0].local.rotation.setRow(0, vec3(semiAxes.x, skew, 0));
        ball->frame.rotation.rotateRowsAbout(vec3(1, 0, 0), std::cos(angleX), std::sin(angleX));
        ball->updateTransforms();
        top = topFace(floor->parts[0]);
        EXPECT_GE(top, 0);
    }
    // The centre that puts the shape's lowest point on the floor's edge of least z, alongX from
    // its corner of least x.
    vec3 touchingCentre(float alongX = 0) const
    {
        vec3 corner = floor->parts[0].wverts[0];
        for (const vec3& v : floor->parts[0].wverts)
            if (v.x <= corner.x && v.y >= corner.y && v.z <= corner.z)
                corner = v;
        const mat3& A = ball->wheelShapes[0].world.rotation;
        double ay[3] = {A.row(0).y, A.row(1).y, A.row(2).y};
        double h = std::sqrt(ay[0] * ay[0] + ay[1] * ay[1] + ay[2] * ay[2]);
        double x = (double)corner.x + alongX, y = corner.y, z = corner.z;
        for (int i = 0; i < 3; i++) {
            x += A.row(i).x * ay[i] / h;
            y += A.row(i).y * ay[i] / h;
            z += A.row(i).z * ay[i] / h;
        }
        return vec3((float)x, (float)y, (float)z);
    }
    void place(vec3 p)
    {
        ball->frame.position = p;
        ball->updateTransforms();
    }
    bool miss() { return ball->wheelShapes[0].verticesAndEdgesMiss(floor->parts[0], top); }
    bool touch() { return ball->wheelShapes[0].collide(bare->parts[0], *s, nullptr, nullptr, nullptr, 1.0f) == 1.0f; }
};

TEST(WheelShape, ApartFromAConvexPartOnlyWhenNoVertexOrEdgeTestCanTouch)
{
    // Clearly apart above the floor, clearly into it, and data that must never let the skip fire.
    {
        ApartCase c(vec3(0.45f, 0.45f, 0.3f), 0.4f, 0.3f);
        vec3 p = c.touchingCentre();
        c.place(p + vec3(0, 0.01f, 0));
        EXPECT_TRUE(c.miss());
        EXPECT_FALSE(c.touch());
        c.place(p - vec3(0, 0.01f, 0));
        EXPECT_FALSE(c.miss());
        EXPECT_TRUE(c.touch());
        c.place(p + vec3(0, 0.01f, 0));
        c.floor->parts[0].wverts[3].x = NAN;
        EXPECT_FALSE(c.miss());
        c.floor->parts[0].wverts[3].x = INFINITY;
        EXPECT_FALSE(c.miss());
        c.floor->parts[0].wverts[3] = c.bare->parts[0].wverts[3];
        EXPECT_TRUE(c.miss());
        c.floor->parts[0].wplanes[c.top].normal = vec3(); // a degenerate face
        EXPECT_FALSE(c.miss());
    }
    // The lowest point of shapes turned many ways swept across the floor's corner a float step at
    // a time: the vertex and edge tests there round either way, and the skip must stay on the far
    // side of every rounding.
    // A long floor touched mid-edge puts the edge test's rounding far above a float step of the
    // shape's size.
    struct {
        vec3 axes, floorHalf;
        float alongX, skew;
    } cases[] = {{vec3(0.45f, 0.45f, 0.3f), vec3(1, 0.5f, 1), 0, 0},
                 {vec3(1, 1, 1), vec3(1, 0.5f, 1), 0, 0},
                 {vec3(0.31f, 0.9f, 0.52f), vec3(1, 0.5f, 1), 0, 0},
                 {vec3(0.05f, 3.7f, 0.6f), vec3(1, 0.5f, 1), 0, 0},
                 {vec3(0.45f, 0.45f, 0.3f), vec3(1000, 0.5f, 1), 1000, 0},
                 {vec3(0.45f, 0.45f, 0.3f), vec3(1, 0.5f, 1), 0, 0.4f}};
    int touches = 0, misses = 0;
    for (auto& cs : cases) {
        const vec3& axes = cs.axes;
        ApartCase c(axes, 0, 0, cs.floorHalf, cs.skew);
        for (int turn = 0; turn < 200; turn++) {
            float angleX = 0.37f + 0.91f * turn, angleZ = 0.11f + 1.73f * turn;
            c.ball->frame.rotation.setIdentity();
            c.ball->frame.rotation.rotateRowsAbout(vec3(0, 0, 1), std::cos(angleZ), std::sin(angleZ));
            c.ball->frame.rotation.rotateRowsAbout(vec3(1, 0, 0), std::cos(angleX), std::sin(angleX));
            c.ball->updateTransforms();
            vec3 p0 = c.touchingCentre(cs.alongX), p = p0;
            for (int k = 0; k < 12; k++)
                p.y = std::nextafter(p.y, -10.0f);
            for (int k = 0; k < 24; k++) {
                c.place(p);
                bool miss = c.miss(), touch = c.touch();
                EXPECT_FALSE(miss && touch) << cs.floorHalf.x << " " << axes.x << " " << turn << " " << k;
                touches += touch;
                misses += miss;
                p.y = std::nextafter(p.y, 10.0f);
            }
            // And on out to clearly apart and clearly into it (where skewed axes' tests reach).
            for (double gap = 1e-6; gap < 0.5; gap *= 2)
                for (float side : {1.0f, -1.0f}) {
                    c.place(p0 + vec3(0, side * (float)gap, 0));
                    bool miss = c.miss(), touch = c.touch();
                    EXPECT_FALSE(miss && touch) << axes.x << " " << turn << " " << side * gap;
                    touches += touch;
                    misses += miss;
                }
        }
    }
    EXPECT_GT(touches, 0);
    EXPECT_GT(misses, 0);
}
