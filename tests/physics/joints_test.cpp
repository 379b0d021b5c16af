// Joints: ball, hinge, slider and axle rows, angle limits, the axle spring and the lost wheel,
// row capacities, and whole scenes (a pendulum, a hinged flap, a slider, a cart on a ramp).

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixture.h"
#include "physics/host.h"

// Tests each joint feature twice over: on hand-made points, where rows and impulses can be
// compared with exact arithmetic, and in small scenes stepped whole, where only the resulting
// motion is judged. The row tests make a block, join bodies in it, rewind the row cursors, let the
// scene add the joint rows and then read the rows, or the velocities and impulses left after the
// solve. Rewinding comes first because rows are appended at the cursors and tests index them from
// the start of the array. The limit row cursor is not rewound, so tests that count limit rows work
// on a new scene.
static void clearRows(Scene& s)
{
    s.contactCursor = s.contacts;
    s.pushingforcecursor = s.pushingforces;
}

// Rows of the block's joints, then the solver as the step runs it.
static void solveJoints(Scene& s, FullCar& car)
{
    clearRows(s);
    for (int i = 0; i < car.jointCount; i++)
        s.addJointRows(car.joints[i]);
    s.shuffleContacts();
    s.solve();
}

static const vec3 X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);

TEST(Joints, AddJointRegistersBodiesOnceAndThreadsBothLists)
{
    auto s = newScene();
    SceneObject* a = addPoint(*s, vec3(0, 0, 0), 1, vec3(1, 1, 1));
    SceneObject* b = addPoint(*s, vec3(2, 0, 0), 1, vec3(1, 1, 1));
    FullCar& car = s->cars.push_back();
    EXPECT_EQ(car.wheelsOnAxle, 9999);
    EXPECT_EQ(car.hornTick, -9999);
    // With both bodies unturned, an anchor is the joint point minus the body's centre: (1,0,0) -
    // (0,0,0) for a and (1,0,0) - (2,0,0) = (-1,0,0) for b. The kind argument -3 must give a
    // hinge.
    Joint* j = car.addJoint(a, b, vec3(1, 0, 0), X, Y, Z, Z, -1.0f, -3.0f, -1);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->flags, JointHinge);
    EXPECT_EQ(j->anchors[0], vec3(1, 0, 0));
    EXPECT_EQ(j->anchors[1], vec3(-1, 0, 0));
    EXPECT_NEAR(j->restRotation.z, 1.5707963f, 1e-6); // x onto y: a quarter turn about z
    EXPECT_EQ(a->joints->joint, j);
    EXPECT_EQ(b->joints->joint, j);
    EXPECT_EQ(a->ownerBlock, &car);
    EXPECT_EQ(a->jointWith(*b), j);

    SceneObject* w = addPoint(*s, vec3(0, -1, 1.5f), 1, vec3(1, 1, 1));
    Joint* axle = car.addWheelJoint(a, w, vec3(0, -1, 0), X, Z, -0.25f);
    ASSERT_TRUE(axle);
    EXPECT_EQ(axle->flags, JointAxle);
    EXPECT_EQ(axle->limitAngle, 9999.0f);
    // The wheel is held at its own centre, so its anchor is zero although the joint point lies 1.5
    // away; that distance is kept as the axle length.
    EXPECT_EQ(axle->anchors[1], vec3());
    EXPECT_NEAR(axle->axleLength, 1.5f, 1e-6);
    EXPECT_EQ(axle->axleOffset, -0.25f);
    EXPECT_EQ(axle->axleAxis, Z);
    EXPECT_EQ(axle->axisA, X);

    // Filling up with the same two bodies uses joint slots only, so the body count must stay at
    // the three already registered: a, b and w.
    while (car.jointCount < MaxBlockJoints)
        ASSERT_TRUE(car.addJoint(a, b, vec3(1, 0, 0), Z, Z, Z, Z, -1.0f, -2.0f, -1));
    EXPECT_EQ(car.bodyCount, 3);
    // The 133rd is refused, but a new object is still registered.
    SceneObject* c = addPoint(*s, vec3(4, 0, 0), 1, vec3(1, 1, 1));
    EXPECT_EQ(car.addJoint(a, c, vec3(3, 0, 0), Z, Z, Z, Z, -1.0f, -2.0f, -1), nullptr);
    EXPECT_EQ(car.bodyCount, 4);
    EXPECT_EQ(car.jointCount, MaxBlockJoints);

    car.clear();
    EXPECT_EQ(car.bodyCount, 0);
    EXPECT_FALSE(a->isAlive());
    EXPECT_TRUE(j->flags & JointBroken);
}

TEST(Joints, HingeFreesOrLimitsTheAxialTurn)
{
    // A row limit of 0 leaves the turn about the hinge axis free. With a limit of 5, the axial row
    // may take out at most that impulse.
    struct {
        float rowLimit;
        float axialDemand;
    } cases[] = {{0, 0.3f}, {5, 1.0f}};
    for (auto& c : cases) {
        auto s = newScene();
        // Both centres on the anchor: the point row gives no torque.
        SceneObject* a = addPoint(*s, vec3(0, 0, 0), 1, vec3(100, 100, 100));
        SceneObject* b = addPoint(*s, vec3(0, 0, 0), 1, vec3(100, 100, 100));
        FullCar& car = s->cars.push_back();
        Joint* j = car.addJoint(a, b, vec3(0, 0, 0), Z, Z, Z, Z, -1.0f, -3.0f, -1);
        j->rowLimit = c.rowLimit;
        // Each body has inverse inertia 0.01, so the pair answers with 0.02 per unit of impulse.
        // The x and y turns need only 0.5 and 1, and vanish in both cases. The axial turn of 1.0
        // would need 1 / 0.02 = 50; cut to 5 it loses 0.1 and keeps 0.9.
        a->angularVelocity = vec3(0.01f, 0.02f, c.axialDemand);
        solveJoints(*s, car);
        vec3 rel = a->angularVelocity - b->angularVelocity;
        EXPECT_NEAR(rel.x, 0, 1e-6) << c.rowLimit;
        EXPECT_NEAR(rel.y, 0, 1e-6) << c.rowLimit;
        if (c.rowLimit == 0) {
            EXPECT_NEAR(rel.z, c.axialDemand, 1e-6);
            EXPECT_NEAR(j->angularImpulse.z, 0, 1e-6);
        } else {
            // The full demand (50) is cut to the limit; the rest of the turn stays.
            EXPECT_LE(std::fabs(j->angularImpulse.z), c.rowLimit * (1 + 1e-5));
            // Together with the upper bound this shows the row is saturated at its limit, not
            // merely somewhere below it.
            EXPECT_GT(std::fabs(j->angularImpulse.z), c.rowLimit * 0.999f);
            EXPECT_NEAR(rel.z, c.axialDemand - c.rowLimit * 0.02f, 1e-4);
        }
    }
}

TEST(Joints, AngleLimitRowOnlyPastTheLimit)
{
    // The bodies are turned 0.5 rad apart below, so 0.2 is exceeded and 0.8 is not; a negative
    // angle means there is no limit.
    struct {
        float limitAngle;
        bool row;
    } cases[] = {{-1.0f, false}, {0.2f, true}, {0.8f, false}};
    for (auto& c : cases) {
        auto s = newScene();
        SceneObject* a = addPoint(*s, vec3(0, 0, 0), 1, vec3(1, 1, 1));
        SceneObject* b = addPoint(*s, vec3(0, 0, 0), 1, vec3(1, 1, 1));
        FullCar& car = s->cars.push_back();
        Joint* j = car.addJoint(a, b, vec3(0, 0, 0), Z, Z, Z, Z, c.limitAngle, -2.0f, -1);
        a->frame.rotation.rotateRowsAbout(Y, std::cos(0.5), std::sin(0.5));
        // The rotation was changed by hand, so the world inertia has to be brought in line with it
        // before solving.
        a->updateWorldInertia();
        // A non-zero start value tells an accumulator that was left alone (still 3) from one that
        // was cleared because the angle is inside its limit (0).
        j->limitImpulse = 3.0f;
        solveJoints(*s, car);
        int rows = (int)(s->limitRowCursor - s->limitRows);
        EXPECT_EQ(rows, c.row ? 1 : 0) << c.limitAngle;
        if (c.limitAngle < 0)
            EXPECT_EQ(j->limitImpulse, 3.0f); // no limit: the accumulator is left alone
        else if (!c.row)
            EXPECT_EQ(j->limitImpulse, 0.0f);
        else
            EXPECT_NEAR(s->limitRows[0].angle, 0.5f, 1e-5);
    }
}

TEST(Joints, AxleSpringRowAndPush)
{
    // The joint is made with the wheel at height 0.5. At 0.5 and 0.2 only the axle's own row is
    // expected; 0.6 and -0.2 also bring a spring row, with its normal up and down respectively.
    struct {
        float wheelY;
        int rows;
        float sign;
        float y;
    } cases[] = {{0.5f, 1, 0, 0}, {0.6f, 2, 1, 0.1f}, {0.2f, 1, 0, 0}, {-0.2f, 2, -1, 1.2f}};
    for (auto& c : cases) {
        auto s = newScene();
        SceneObject* body = addPoint(*s, vec3(0, 1, 0), 2, vec3(1, 1, 1));
        SceneObject* wheel = addPoint(*s, vec3(1, 0.5f, 0), 1, vec3(1, 1, 1));
        FullCar& car = s->cars.push_back();
        Joint* j = car.addWheelJoint(body, wheel, vec3(0, 0.5f, 0), X, Z, 0.0f);
        // Moved after the joint is made, so that the anchors still describe the height of 0.5 and
        // the wheel is displaced from it.
        wheel->frame.position.y = c.wheelY;
        clearRows(*s);
        s->addJointRows(*j);
        ASSERT_EQ(s->rowCount(), c.rows) << c.wheelY;
        EXPECT_EQ(s->contacts[0].kind, -4);
        if (c.rows == 1)
            continue;
        const Contact& spring = s->contacts[1];
        EXPECT_EQ(spring.joint, nullptr);
        EXPECT_EQ(spring.normal, vec3(0, c.sign, 0));
        EXPECT_EQ(spring.point, wheel->frame.position);
        const PushingForce& push = s->pushingforcecursor[-1];
        // The divisor is the sum of the inverse masses, 1 for the wheel and 0.5 for the body of
        // mass 2. At height 0.6 the push is 0.1 * 0.01 / 1.5, about 0.00067. At -0.2 the length
        // used is 1.2, which is the body's height minus the wheel's and not the 0.7 below the
        // anchor, giving -0.008.
        EXPECT_NEAR(push.impulse.y, c.sign * c.y * 0.01f / (1.0f + 0.5f), 1e-6) << c.wheelY;
        EXPECT_EQ(push.objA, body);
    }
}

namespace {
// The host hooks are plain functions without a context argument, so they report to the tests
// through these two variables, which are reset for each case.
int messages;
int lastSound;
void countMessage(const char*, int ticks)
{
    messages++;
    EXPECT_EQ(ticks, 280);
}
void recordSound(int id, const vec3&, float)
{
    lastSound = id;
}
} // namespace

TEST(Joints, WheelLostOnceFromTheSpringOrThePostSolve)
{
    physicsHost.showMessage = countMessage;
    physicsHost.playSoundAt = recordSound;
    // The impulse fed in is 0.5 on both routes. Strength 1 puts the threshold at 0.8 * 0.5 / 1 =
    // 0.4, so the wheel comes off; strength 0 must keep it on.
    struct {
        float strength;
        bool viaPostSolve;
        bool lost;
    } cases[] = {{1, false, true}, {1, true, true}, {0, false, false}, {0, true, false}};
    for (auto& c : cases) {
        messages = 0;
        lastSound = 0;
        auto s = newScene();
        SceneObject* body = addPoint(*s, vec3(0, 1, 0), 2, vec3(1, 1, 1));
        SceneObject* wheel = addPoint(*s, vec3(1, 0.5f, 0), 1, vec3(1, 1, 1));
        wheel->wheelStrength = c.strength; // threshold 0.8 * 0.5 / strength
        FullCar& car = s->cars.push_back();
        Joint* j = car.addWheelJoint(body, wheel, vec3(0, 0.5f, 0), X, Z, 0.0f);
        ContactCacheRecord rec;
        if (!c.viaPostSolve) {
            wheel->frame.position.y = 0.6f; // the spring row is made
            rec.other = wheel;
            rec.count = 1;
            // On the spring route the load comes from the body's cached contact with the wheel,
            // not from a solved row.
            rec.impulse[0] = vec3(0, 0.5f, 0);
            body->contactCache = &rec;
        }
        // The second pass repeats the overload on a joint that is already broken: the message
        // count and the scheduled pair must both stay at one.
        for (int pass = 0; pass < 2; pass++) {
            clearRows(*s);
            s->addJointRows(*j);
            if (c.viaPostSolve) {
                // The solver is not run; the impulse is written straight into the axle's row for
                // the post-solve to judge.
                s->contacts[0].impulse = vec3(0, 0, 0.5f);
                s->postSolve();
            }
        }
        if (!c.lost) {
            EXPECT_EQ(j->flags, JointAxle);
            EXPECT_EQ(messages, 0);
            continue;
        }
        EXPECT_EQ(j->flags, JointPassive | JointBroken) << c.viaPostSolve;
        EXPECT_EQ(messages, 1);
        EXPECT_EQ(lastSound, 5);
        // The loose wheel now meets the body: scheduled with the higher object first.
        int found = 0;
        for (const PairBucket& b : s->pairBuckets)
            for (const PairNode& n : b)
                if (n.objA == wheel && n.objB == body)
                    found++;
        EXPECT_EQ(found, 1);
    }
    // The host is shared by the whole program, so the hooks are taken out again before other tests
    // run.
    physicsHost.showMessage = nullptr;
    physicsHost.playSoundAt = nullptr;
}

TEST(Joints, RowCapacitiesAreKept)
{
    auto s = newScene();
    SceneObject* a = addPoint(*s, vec3(0, 0, 0), 1, vec3(1, 1, 1));
    SceneObject* b = addPoint(*s, vec3(0, 0, 0), 1, vec3(1, 1, 1));
    a->frame.rotation.rotateRowsAbout(Y, std::cos(0.5), std::sin(0.5));
    // A block takes at most 132 joints, so six blocks of 120 are needed to reach 720. Each joint
    // is turned 0.5 rad against a limit of 0.1, so each one asks for a limit row as well.
    for (int k = 0; k < 6; k++) {
        FullCar& car = s->cars.push_back();
        for (int i = 0; i < 120; i++)
            car.addJoint(a, b, vec3(0, 0, 0), Z, Z, Z, Z, 0.1f, -3.0f, -1);
    }
    clearRows(*s);
    s->collide();
    // Each joint still gets its one contact row; the separate joint and limit row arrays are the
    // ones expected to stop exactly at their capacity.
    EXPECT_EQ(s->rowCount(), 720);
    s->shuffleContacts();
    s->solve();
    EXPECT_EQ(s->jointRowCursor - s->jointRows, MaxJointRows);
    EXPECT_EQ(s->limitRowCursor - s->limitRows, MaxLimitRows);
    // The later passes are run on the full arrays too, although no values are checked after them.
    s->applyLimitCorrections();
    s->correctJointDrift();
    s->postSolve();
}

// Small scenes stepped whole.
struct Hung {
    // Owns everything the other members point to, so those pointers are valid only while this
    // scene lives.
    std::unique_ptr<Scene> s;
    SceneObject* anchor;
    SceneObject* bob;
    Joint* joint;
};

static Hung hang(float length, float angle, float kindArg, float limitAngle)
{
    Hung h;
    h.s = newScene();
    vec3 pivot(0, 5, 0);
    h.anchor = addBox(*h.s, pivot, vec3(0.1f, 0.1f, 0.1f), true);
    // The angle is measured from hanging straight down: 0 puts the bob below the pivot, a quarter
    // turn puts it level with the pivot.
    vec3 at = pivot + vec3(length * std::sin(angle), -length * std::cos(angle), 0);
    h.bob = addBox(*h.s, at, vec3(0.1f, 0.1f, 0.1f));
    FullCar& car = h.s->cars.push_back();
    h.joint = car.addJoint(h.anchor, h.bob, pivot, Z, Z, Z, Z, limitAngle, kindArg, -1);
    // The schedule is built from the scene as it stands, so this comes after both the boxes and
    // the joint are in place.
    h.s->rebuildPairSchedule();
    return h;
}

TEST(Joints, PendulumSwingsWithItsPeriodAndKeepsItsAnchor)
{
    const float L = 1.0f;
    Hung h = hang(L, 0.2f, -2.0f, -1.0f);
    // Gravity is per step squared, which makes the period below a number of steps. It is negated
    // because the square root needs a positive value.
    double g = -StepGravity;
    double icm = (0.2 * 0.2 + 0.2 * 0.2) / 12;
    // Physical pendulum: a box of side 0.2 has (0.04 + 0.04) / 12 = 0.0067 per unit mass about its
    // centre, plus L squared for the distance to the pivot. The last factor, 1.0025, corrects for
    // the swing of 0.2 rad.
    double period = 2 * 3.14159265 * std::sqrt((icm + L * L) / (g * L)) * (1 + 0.2 * 0.2 / 16);
    std::vector<int> crossings;
    float prevX = h.bob->frame.position.x;
    float worstGap = 0;
    for (int i = 0; i < 1200; i++) {
        h.s->step();
        // A sleeping bob would stop swinging and spoil the timing.
        ASSERT_FALSE(h.bob->isAsleep());
        float x = h.bob->frame.position.x;
        if ((prevX > 0) != (x > 0))
            crossings.push_back(i);
        prevX = x;
        vec3 wa0 = h.anchor->frame.transform(h.joint->anchors[0]);
        vec3 wa1 = h.bob->frame.transform(h.joint->anchors[1]);
        // Both anchors are taken to world space, where they would coincide if the joint were
        // perfect; the distance is its drift.
        float gap = (wa1 - wa0).length();
        if (gap > worstGap)
            worstGap = gap;
    }
    EXPECT_LT(worstGap, 0.005f);
    ASSERT_GE(crossings.size(), 5u);
    // The bob passes the middle twice per period, so crossings 0 to 4 span two periods. The size
    // check before this must stop the test, since it guards the index.
    double measured = (crossings[4] - crossings[0]) / 2.0;
    EXPECT_NEAR(measured, period, period * 0.03) << "expected " << period;
}

TEST(Joints, HingeAngleLimitHolds)
{
    // Hung out sideways (a quarter turn from hanging), the flap falls until its limit.
    for (float limit : {0.3f, -1.0f}) {
        // Both boxes start unturned although the bob is out sideways, so the limited angle starts
        // at 0 and would reach about 1.57 when the flap hangs straight down.
        Hung h = hang(1.0f, 1.5707963f, -3.0f, limit);
        float most = 0;
        for (int i = 0; i < 600; i++) {
            h.s->step();
            // The bob's rotation times the transpose of the anchor's is the turn between them, and
            // the length of its rotation vector is the angle in radians.
            vec3 v = h.bob->frame.rotation.mulTransposed(h.anchor->frame.rotation).rotationVector();
            if (v.length() > most)
                most = v.length();
        }
        if (limit > 0)
            EXPECT_LT(most, limit + 0.05f);
        else
            EXPECT_GT(most, 1.0f); // without a limit it swings through
        // The hinge keeps its axis: the flap turns only about z.
        EXPECT_NEAR(h.bob->frame.rotation.row(2).z, 1.0f, 1e-3);
    }
}

TEST(Joints, SliderMovesOnlyAlongItsAxis)
{
    auto s = newScene();
    SceneObject* base = addBox(*s, vec3(3, 3, 0), vec3(0.2f, 0.2f, 0.2f), true);
    SceneObject* slide = addBox(*s, vec3(0, 3, 0), vec3(0.2f, 0.1f, 0.3f));
    // Turn the slider so that its z axis points down a diagonal.
    vec3 axis = vec3(1, 1, 0).normalized();
    // The slider keeps the base's turn, so both are turned alike.
    for (SceneObject* o : {base, slide}) {
        // Cosine 0 and sine 1 make a quarter turn, which takes the z row to a 45 degree slope with
        // a y part of about 0.71 either way. Gravity then has a share along the sliding axis.
        o->frame.rotation.rotateRowsAbout(axis, 0.0, 1.0);
        // The boxes were finalized before being turned, so their derived transforms and inertia
        // must be refreshed by hand.
        o->updateTransforms();
        o->updateWorldInertia();
    }
    vec3 h = slide->frame.rotation.row(2);
    ASSERT_GT(std::fabs(h.y), 0.5f);
    FullCar& car = s->cars.push_back();
    Joint* j = car.addJoint(base, slide, slide->frame.position, Z, Z, Z, Z, -1.0f, -2.0f, -1);
    // The slider kind is set directly on the joint after it has been made with another kind
    // argument.
    j->flags = JointSlider;
    s->rebuildPairSchedule();
    vec3 start = slide->frame.position;
    mat3 turn = slide->frame.rotation;
    // A cylinder's stroke: the row point is the anchors' midpoint, so long travel moves it
    // off the slider's centre.
    for (int i = 0; i < 45; i++)
        s->step();
    vec3 d = slide->frame.position - start;
    // Taking away the part of the travel along the axis leaves the sideways drift, which may be at
    // most one hundredth of the travel.
    vec3 across = d - h * (float)h.dot(d);
    EXPECT_GT(d.length(), 0.05f);
    EXPECT_LT(across.length(), d.length() * 0.01f);
    for (int k = 0; k < 9; k++)
        EXPECT_NEAR(slide->frame.rotation.m[k], turn.m[k], 1e-3);
}

TEST(Joints, CartRollsDownTheRamp)
{
    // With wheel strength 0 the wheels do not come off, so the run tests only the axles and the
    // rolling.
    Cart c = buildCart(25, 0);
    float z0 = c.body->frame.position.z;
    // The ramp ends at z = 14 (it is 28 long).
    for (int i = 0; i < 750 && c.body->frame.position.z < 12.0f; i++)
        c.s->step();
    physicsVersion = 25;
    // The cart starts at z = -8 and the loop ends early once it passes 12, hence a distance of 20.
    EXPECT_GT(c.body->frame.position.z - z0, 20.0f);
    // The ramp's own tilt of 0.12 rad gives about 0.99 here; 0.9 allows a lean of roughly 0.45
    // rad.
    EXPECT_GT(c.body->frame.rotation.row(1).y, 0.9f); // still on its wheels
    for (SceneObject* w : c.wheels) {
        // Seen from the body, each wheel was placed at x = 1 or -1, whatever way the cart has
        // turned since.
        vec3 local = c.body->frame.inverseTransform(w->frame.position);
        EXPECT_NEAR(std::fabs(local.x), 1.0f, 0.05f); // axles held
        EXPECT_GT(w->angularVelocity.length(), 0.01f);  // and the wheels turn
    }
}

// A block whose body list is nearly full refuses a joint that would add more bodies than fit,
// and registers none of them; joints between bodies it already has still go in.
TEST(Joints, FullBodyListRefusesNewBodiesWholesale)
{
    auto s = newScene();
    FullCar& car = s->cars.push_back();
    std::vector<SceneObject*> objs;
    for (int i = 0; i < MaxBlockBodies + 1; i++)
        objs.push_back(addPoint(*s, vec3((float)i, 0, 0), 1, vec3(1, 1, 1)));
    // Written straight into the list, which fills the bodies without using up joint slots. One
    // place stays free and two objects remain outside.
    for (int i = 0; i < MaxBlockBodies - 1; i++)
        car.bodies[car.bodyCount++] = objs[i];

    // Two new bodies need two places and one is left, so the count must not move even for the body
    // that would have fitted.
    EXPECT_EQ(car.addJoint(objs[MaxBlockBodies - 1], objs[MaxBlockBodies], vec3(), Z, Z, Z, Z, -1.0f, -2.0f, -1),
              nullptr);
    EXPECT_EQ(car.bodyCount, MaxBlockBodies - 1);

    // One known and one new body: the new one takes the last place. After that only joints between
    // listed bodies are accepted.
    ASSERT_TRUE(car.addJoint(objs[0], objs[MaxBlockBodies - 1], vec3(), Z, Z, Z, Z, -1.0f, -2.0f, -1));
    EXPECT_EQ(car.bodyCount, MaxBlockBodies);
    EXPECT_TRUE(car.addJoint(objs[0], objs[1], vec3(), Z, Z, Z, Z, -1.0f, -2.0f, -1));
    EXPECT_EQ(car.addJoint(objs[0], objs[MaxBlockBodies], vec3(), Z, Z, Z, Z, -1.0f, -2.0f, -1), nullptr);
    EXPECT_EQ(car.bodyCount, MaxBlockBodies);
}
