/*
 * Checks the contact solver on small hand-written scenes, mostly one dynamic box against a static
 * floor. Rows are appended through contactCursor, shuffleContacts puts them in solving order, and
 * solve then changes both the rows' impulses and the objects' velocities. The tests read both
 * sides: the impulse and state kept in the row, and the motion left in the box. Several repeat
 * over physics versions, because the random draws and the row states depend on the version.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fixture.h"

TEST(Solver, PassCountsShrinkWithManyRows)
{
    // The expected counts fit 2160 / rows and 2340 / rows rounded down, capped at 12 and 13: 181
    // rows give 11.9 and 12.9, so 11 and 12, while 500 rows give 4.3 and 4.7, so 4 for both.
    struct Case { int rows, first, second; } cases[] = {
        {0, 12, 13}, {180, 12, 13}, {181, 11, 12}, {500, 4, 4}, {2046, 1, 1}};
    for (const Case& c : cases) {
        int a, b;
        solverPassCounts(c.rows, &a, &b);
        EXPECT_EQ(a, c.first) << c.rows;
        EXPECT_EQ(b, c.second) << c.rows;
    }
}

// A row between a dynamic object and a static one, written as the collision code does.
static Contact* addRow(Scene& s, SceneObject* a, SceneObject* b, vec3 point, vec3 normal)
{
    Contact* c = s.contactCursor++;
    *c = Contact();
    c->point = point;
    c->normal = normal;
    c->objA = a;
    c->objB = b;
    c->kind = -1;
    return c;
}

TEST(Solver, ShuffleDrawsByVersionAndWheelShapes)
{
    struct Case {
        const char* what;
        int version;
        int rows;
        int wheelSlots[2];
        int draws;
    } cases[] = {
        {"version 23 draws once per row", 23, 8, {-1, -1}, 8},
        {"version 25 without wheel shapes draws nothing", 25, 8, {-1, -1}, 0},
        {"version 25 draws for rows whose slot has shapes", 25, 8, {2, 5}, 2},
        {"rows past the object slots have no shapes", 24, 40, {2, -1}, 1},
    };
    for (const Case& c : cases) {
        auto s = newScene();
        s->physicsVersion = c.version;
        SceneObject* floor = addPoint(*s, vec3(0, 0, 0), 1, vec3(1, 1, 1));
        floor->makeStatic();
        for (int i = 1; i < 8; i++)
            addPoint(*s, vec3(0, (float)i, 0), 1, vec3(1, 1, 1));
        for (int slot : c.wheelSlots)
            if (slot >= 0)
                s->objs[slot].wheelShapes.push_back(WheelShape());
        s->contactCursor = s->contacts;
        // Slot 0 is the floor, so objA cycles through slots 1 to 7. The draw goes by the row's
        // number, not by its objects: with 40 rows, six of them have slot 2 as objA, yet only row
        // 2 matches the slot with a wheel shape, so one draw is expected.
        for (int i = 0; i < c.rows; i++)
            addRow(*s, &s->objs[1 + i % 7], floor, vec3(0, 0, 0), vec3(0, 1, 0));
        s->shuffleContacts();
        // Draws are counted indirectly: a second generator with the scene's seed is advanced by
        // the expected number, and the next values agree only if both stand at the same place in
        // the stream.
        ranmar ref;
        ref.seed(8888, 3333);
        for (int i = 0; i < c.draws; i++)
            ref.next();
        EXPECT_EQ(s->rng.next(), ref.next()) << c.what;
        // Still a permutation of the rows.
        bool seen[64] = {};
        // Subtracting the array start turns each pointer into a row number. With as many entries
        // as rows, seeing every number means none is repeated.
        for (int i = 0; i < c.rows; i++)
            seen[s->contactOrder[i] - s->contacts] = true;
        for (int i = 0; i < c.rows; i++)
            EXPECT_TRUE(seen[i]) << c.what << " row " << i;
    }
}

struct RowScene {
    std::unique_ptr<Scene> s = newScene();
    SceneObject* floor;
    SceneObject* box;
    RowScene(int version = 25)
    {
        s->physicsVersion = version;
        floor = addPoint(*s, vec3(0, -10, 0), 1, vec3(1, 1, 1));
        floor->makeStatic();
        box = addPoint(*s, vec3(0, 0.5f, 0), 1, vec3(0.1667f, 0.1667f, 0.1667f));
        s->contactCursor = s->contacts;
    }
    void solve()
    {
        // The shuffle also fills contactOrder, so it has to run after the last row is added and
        // before the solve.
        s->shuffleContacts();
        s->solve();
    }
};

TEST(Solver, RowsHoldAFallingBoxAndLetALiftedOneGo)
{
    for (int version : {0, 19, 24, 25}) {
        RowScene r(version);
        r.box->velocity = vec3(0.01f, -0.02f, 0);
        vec3 corners[4] = {vec3(-0.5f, 0, -0.5f), vec3(0.5f, 0, -0.5f), vec3(0.5f, 0, 0.5f), vec3(-0.5f, 0, 0.5f)};
        for (const vec3& p : corners)
            addRow(*r.s, r.box, r.floor, p, vec3(0, 1, 0));
        r.solve();
        EXPECT_NEAR(r.box->velocity.y, 0.0f, 1e-4) << version;
        for (Contact* c = r.s->contacts; c < r.s->contactCursor; c++) {
            EXPECT_GT(c->impulse.dot(c->normal), 0.0) << version;
            // The cone states are checked only from version 24 on; for the older ones only the
            // motion and the sign of the impulse count.
            if (version >= 24) {
                EXPECT_TRUE(c->state == RowOnCone || c->state == RowInsideCone) << version;
            }
        }

        RowScene lifted(version);
        lifted.box->velocity = vec3(0, 0.05f, 0);
        for (const vec3& p : corners)
            addRow(*lifted.s, lifted.box, lifted.floor, p, vec3(0, 1, 0));
        lifted.solve();
        for (Contact* c = lifted.s->contacts; c < lifted.s->contactCursor; c++) {
            EXPECT_EQ(c->impulse, vec3()) << version;
            if (version >= 19) {
                EXPECT_EQ(c->state, RowSeparated) << version;
            }
        }
        // Compared exactly, not nearly: rows only push, so a box already moving away must not be
        // touched at all.
        EXPECT_EQ(lifted.box->velocity, vec3(0, 0.05f, 0)) << version;
    }
}

TEST(Solver, FrictionStaysInsideTheCone)
{
    RowScene r;
    r.box->velocity = vec3(0.3f, -0.01f, 0); // sliding fast: friction limited by the cone
    addRow(*r.s, r.box, r.floor, vec3(0, 0, 0), vec3(0, 1, 0));
    r.solve();
    Contact& c = r.s->contacts[0];
    EXPECT_EQ(c.state, RowOnCone);
    float n = c.impulse.y;
    float t = std::hypot(c.impulse.x, c.impulse.z);
    EXPECT_GT(n, 0.0f);
    // The friction may not exceed the normal impulse; the small factor only leaves room for float
    // rounding.
    EXPECT_LT(t, n * 1.0001f);
    EXPECT_LT(c.impulse.x, 0.0f); // against the sliding direction
    EXPECT_GT(r.box->velocity.x, 0.0f);
}

TEST(Solver, RowWithoutTangentialPartIsInsideTheCone)
{
    RowScene r;
    // With the centre on the contact point there is no lever arm, and the velocity is purely along
    // the normal, so the tangential length is zero. The finite check below would show a division
    // by it.
    r.box->frame.position = vec3(0, 0, 0);
    r.box->velocity = vec3(0, -0.02f, 0);
    addRow(*r.s, r.box, r.floor, vec3(0, 0, 0), vec3(0, 1, 0));
    r.solve();
    Contact& c = r.s->contacts[0];
    EXPECT_EQ(c.state, RowInsideCone);
    EXPECT_TRUE(std::isfinite(c.impulse.y));
    EXPECT_NEAR(c.impulse.y, 0.02f, 1e-6);
    EXPECT_EQ(r.box->velocity.y, 0.0f);
}

TEST(Solver, WheelRowsFixTheNormalImpulseAndBoundFriction)
{
    struct Case { vec3 velocity; float wheel; } cases[] = {
        {vec3(0.5f, -0.01f, 0.2f), 0.01f},  // fast slide: friction at its bound
        {vec3(0, 0.2f, 0), 0.01f},          // moving away: still the fixed normal impulse
        {vec3(1e6f, 0, -1e6f), 0.003f},     // huge tangential demand
        {vec3(0, -0.001f, 0), 0.02f},       // no tangential part at all
    };
    for (const Case& k : cases) {
        RowScene r;
        r.box->frame.position = vec3(0, 0.3f, 0);
        r.box->velocity = k.velocity;
        Contact* c = addRow(*r.s, r.box, r.floor, vec3(0, 0, 0), vec3(0, 1, 0));
        c->wheelImpulse = k.wheel;
        r.solve();
        EXPECT_EQ(c->state, RowWheel);
        EXPECT_FLOAT_EQ(c->impulse.y, k.wheel);
        float t = std::hypot(c->impulse.x, c->impulse.z);
        // Friction is bounded by 0.99 of the fixed normal impulse, so a wheel impulse of 0.01
        // allows at most 0.0099 sideways, however fast the box slides.
        EXPECT_LE(t, 0.99f * k.wheel * 1.000001f);
        EXPECT_TRUE(std::isfinite(r.box->velocity.x));
    }
}

TEST(Solver, RowsBetweenMasslessObjectsAreNeutralised)
{
    RowScene r;
    SceneObject* other = addPoint(*r.s, vec3(0, 0, 0), 1, vec3(1, 1, 1));
    other->makeStatic();
    Contact* c = addRow(*r.s, other, r.floor, vec3(0, 0, 0), vec3(0, 1, 0));
    r.solve();
    EXPECT_EQ(c->impulse, vec3());
    // Neither end can move, so there is no response to solve for. As a wheel row with zero normal
    // impulse its friction bound is zero too, and it pushes nothing.
    EXPECT_EQ(c->state, RowWheel);
    EXPECT_EQ(other->velocity, vec3());
}

TEST(Solver, DroppedRowsGiveTheirImpulseBack)
{
    RowScene r;
    r.box->velocity = vec3(0, -0.02f, 0);
    Contact* c = addRow(*r.s, r.box, r.floor, vec3(0.2f, 0, 0.1f), vec3(0, 1, 0));
    // A warm start as the collision code applies it.
    c->impulse = vec3(0.001f, 0.03f, 0);
    // The row's impulse and the velocity must agree before the drop: this lifts the box from -0.02
    // to 0.01, and dropping the row has to take the same 0.03 away, along with the spin from the
    // off-centre point.
    r.box->applyImpulseAt(c->point, c->impulse);
    r.s->dropContactsOf(r.box);
    EXPECT_NEAR(r.box->velocity.y, -0.02f, 1e-7);
    EXPECT_NEAR(r.box->velocity.x, 0.0f, 1e-7);
    EXPECT_NEAR(r.box->angularVelocity.length(), 0.0f, 1e-6);
    // Giving the impulse back may leave rounding, so the exact comparison after the solve starts
    // from this value.
    vec3 before = r.box->velocity;
    r.s->shuffleContacts();
    r.s->solveContacts(1.0f);
    EXPECT_EQ(r.box->velocity, before);
    EXPECT_EQ(c->impulse, vec3());
}

TEST(Solver, PushingForcesMoveBothEnds)
{
    RowScene r;
    SceneObject* other = addPoint(*r.s, vec3(3, 0, 0), 2, vec3(1, 1, 1));
    r.s->pushingforcecursor = r.s->pushingforces;
    PushingForce* p = r.s->pushingforcecursor++;
    p->point = r.box->frame.position;
    p->objA = r.box;
    p->objB = other;
    p->impulse = vec3(0, 0.01f, 0);
    r.s->applyPushingForces(1.0f);
    EXPECT_FLOAT_EQ(r.box->velocity.y, 0.01f);
    // Equal and opposite impulses, divided by each mass: 0.01 / 1 for the box and -0.01 / 2 for
    // the other.
    EXPECT_FLOAT_EQ(other->velocity.y, -0.005f);
}
