// Cylinders, horn toggling, pin stress, the autopilot's bytes and the mirror frames.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "geometry/meshdraw.h"
#include "physics/scene.h"
#include "vehicles/actuators.h"
#include "vehicles/autopilot.h"
#include "vehicles/cardesc.h"
#include "vehicles/mirrors.h"

namespace {

// Sets up small scenes by hand and drives the mechanism functions on them directly, without a
// physics step, so velocities, impulses and targets show just what each call did. Cylinder tests
// trigger a block and then count updateActuator calls, pin tests write joint impulses before
// checkJointStress, and autopilot tests read back the eight input bytes. The drawing tests install
// recording functions in global hooks, which have to be cleared again before the test ends. The
// box helper makes the bodies, either static or free to move.
SceneObject* box(Scene& s, const vec3& p, bool isStatic)
{
    SceneObject* o = s.addObject();
    frame at;
    at.setIdentity();
    o->parts.push_back().makeBox(0.3f, 0.3f, 0.3f, at);
    o->frame.position = p;
    o->finalize(nullptr, isStatic, !isStatic);
    o->updateTransforms();
    return o;
}

// Each test gets a new, reset scene at physics version 25. The version matters because the pin
// thresholds depend on it.
struct MechanismTest : ::testing::Test {
    std::unique_ptr<Scene> scene{new Scene};
    void SetUp() override
    {
        scene->reset();
        scene->physicsVersion = 25;
    }
    // Piston A at z = 1 on a static cylinder C at the origin, slide anchored at z = 0.8.
    FullCar& cylinder(float stroke)
    {
        SceneObject* A = box(*scene, vec3(0, 0, 1), false);
        SceneObject* C = box(*scene, vec3(0, 0, 0), true);
        FullCar& car = scene->cars.push_back();
        car.reset();
        // The piston is given first and so becomes body 0, with the static cylinder as body 1. The
        // tests read the push from body 0.
        Joint* j = car.addJoint(A, C, vec3(0, 0, 0.8f), vec3(0, 0, 1), vec3(0, 0, 1), vec3(1, 0, 0),
                                vec3(1, 0, 0), 99.0f, 1.0f, -1);
        // The joint becomes a slide only through this flag, and its world anchor is refreshed
        // before the first update uses it.
        j->flags |= JointSlider;
        j->updateWorldAnchor();
        car.MechanismKind = BlockCylinder;
        car.actuatorStroke = stroke;
        return car;
    }
};

} // namespace

TEST_F(MechanismTest, TriggeredCylinderTravelsHoldsAndReturns)
{
    FullCar& car = cylinder(1.0f);
    triggerActuator(car);
    EXPECT_EQ(car.actuatorTarget, 1.0f);
    float prev = 0;
    for (int step = 1; step <= 41; step++) {
        updateActuator(*scene, car);
        // No single update may move further than the step limit. Reaching 1.0 in 40 updates means
        // at least 0.025 on average.
        EXPECT_LE(car.actuatorPosition - prev, ActuatorStepTravel + 1e-6f);
        prev = car.actuatorPosition;
        if (step == 40)
            EXPECT_NEAR(car.actuatorPosition, 1.0f, 1e-6f);
    }
    // After 40 updates the sum may still be off by rounding. The 41st must land exactly on the
    // target, hence the exact comparison.
    EXPECT_EQ(car.actuatorPosition, 1.0f);
    // This brings the total to 239 updates since the trigger, the last one at which the cylinder
    // still holds.
    for (int step = 42; step < 240; step++)
        updateActuator(*scene, car);
    EXPECT_EQ(car.actuatorTarget, 1.0f);
    // A second trigger restarts the count.
    triggerActuator(car);
    // Without a restart the target would drop on the first pass here. It holds for another 239
    // updates instead.
    for (int step = 1; step < 240; step++)
        updateActuator(*scene, car);
    EXPECT_EQ(car.actuatorTarget, 1.0f);
    // The 240th update after the second trigger clears the target and already starts the return in
    // the same call, so the position is below 1.0 too.
    updateActuator(*scene, car);
    EXPECT_EQ(car.actuatorTarget, 0.0f);
    EXPECT_LT(car.actuatorPosition, 1.0f);
}

TEST_F(MechanismTest, ExtensionPushesThePistonOutAlongTheAxle)
{
    FullCar& car = cylinder(1.0f);
    SceneObject& A = *car.bodies[0];
    // At rest nothing moves.
    updateActuator(*scene, car);
    EXPECT_EQ(A.velocity, vec3(0, 0, 0));
    // The smoothstep starts flat: the first step's push is far below a linear one's.
    triggerActuator(car);
    updateActuator(*scene, car);
    // On a smoothstep, 3x^2 - 2x^3, the first 0.025 of travel gives about 0.0018, against 0.025 on
    // a straight line.
    float first = A.velocity.z;
    EXPECT_GT(first, 0.0f);
    EXPECT_EQ(car.bodies[1]->velocity, vec3(0, 0, 0)) << "the cylinder is static";
    // The velocity is cleared here and again before the last update, so that the final reading
    // holds one step's push and not the sum of twenty-one.
    A.velocity.zero();
    for (int i = 0; i < 19; i++)
        updateActuator(*scene, car);
    A.velocity.zero();
    updateActuator(*scene, car); // halfway: the steepest part of the curve
    // From 0.5 to 0.525 the curve rises by about 0.0375, some twenty times the first step. A
    // factor of five leaves a wide margin.
    EXPECT_GT(A.velocity.z, 5 * first);
}

TEST_F(MechanismTest, ZeroStrokeStaysAtRest)
{
    FullCar& car = cylinder(0.0f);
    triggerActuator(car);
    for (int i = 0; i < 5; i++)
        updateActuator(*scene, car);
    SceneObject& A = *car.bodies[0];
    EXPECT_EQ(car.actuatorPosition, 0.0f);
    // With no stroke, the share of travel done would be 0 / 0. A NaN from it would spread into the
    // velocity, so the result must be finite and exactly zero.
    EXPECT_TRUE(std::isfinite(A.velocity.z));
    EXPECT_EQ(A.velocity, vec3(0, 0, 0));
}

TEST_F(MechanismTest, HornTogglesTheNearestFreeCylinder)
{
    SceneObject* near1 = box(*scene, vec3(0, 0, 5), false);
    SceneObject* near2 = box(*scene, vec3(0, 0, -5), false);
    SceneObject* nearest = box(*scene, vec3(0, 0, 1), false);
    auto block = [&](SceneObject* body, int controlled) -> FullCar& {
        FullCar& c = scene->cars.push_back();
        c.reset();
        // The block is filled by hand with one body and no joint, as the toggle needs just a
        // position, a stroke and the control flag.
        c.MechanismKind = BlockCylinder;
        c.bodies[0] = body;
        c.bodyCount = 1;
        c.actuatorStroke = 0.8f;
        c.triggerControlled = controlled;
        return c;
    };
    // No eligible block: nothing happens.
    toggleNearestCylinder(*scene, vec3(0, 0, 0));
    // This block is the closest, at distance 1, but its nonzero triggerControlled takes it out of
    // the choice. The other two are both at distance 5.
    FullCar& skipped = block(nearest, 1);
    FullCar& a = block(near1, 0);
    FullCar& b = block(near2, 0);
    toggleNearestCylinder(*scene, vec3(0, 0, 0));
    EXPECT_EQ(skipped.actuatorTarget, 0.0f);
    EXPECT_EQ(a.actuatorTarget, 0.8f) << "the earlier of two equally near blocks";
    EXPECT_EQ(b.actuatorTarget, 0.0f);
    toggleNearestCylinder(*scene, vec3(0, 0, 0));
    // No update runs in this test, so the position has not moved. The toggle must go by the
    // target, not by how far the piston has travelled.
    EXPECT_EQ(a.actuatorTarget, 0.0f) << "full target toggles back";
    // From z = -4 the second block is 1 away and the first 9, so the choice follows the given
    // point and not the order of the blocks.
    toggleNearestCylinder(*scene, vec3(0, 0, -4));
    EXPECT_EQ(b.actuatorTarget, 0.8f);
    EXPECT_EQ(a.actuatorTarget, 0.0f);
}

TEST_F(MechanismTest, PinsBreakAboveTheirScaledThreshold)
{
    struct Row {
        int version, step;
        float impulse;
        bool breaks;
    };
    // With axleOffset at 1, version 25 breaks above 10 at step 0, above 6 at step 60 and above 2
    // at step 200. Version 24 breaks above 1 at step 200. An impulse equal to the threshold holds,
    // so each pair of rows brackets one limit.
    const Row rows[] = {
        {25, 200, 2.0f, false}, {25, 200, 2.0001f, true}, {25, 0, 10.0f, false}, {25, 0, 10.001f, true},
        {25, 60, 6.0f, false},  {25, 60, 6.001f, true},   {24, 200, 1.0f, false}, {24, 200, 1.0001f, true},
    };
    FullCar& car = scene->cars.push_back();
    for (const Row& r : rows) {
        // The broken flag stays on a joint once set, so block and joint are rebuilt for each row.
        car.reset();
        car.MechanismKind = BlockPinGroup;
        car.jointCount = 1;
        Joint& j = car.joints[0];
        j = Joint();
        j.axleOffset = 1.0f;
        j.impulse = vec3(0, r.impulse, 0);
        scene->physicsVersion = r.version;
        scene->stepCounter = r.step;
        checkJointStress(*scene, car);
        EXPECT_EQ((j.flags & JointBroken) != 0, r.breaks)
            << "version " << r.version << " step " << r.step << " impulse " << r.impulse;
    }
    // A cylinder's slide (joint 0) is never tested.
    car.reset();
    car.MechanismKind = BlockCylinder;
    car.jointCount = 1;
    car.joints[0] = Joint();
    // An impulse of 100 is far above any threshold in the table, so the joint survives because it
    // is skipped and not because it is strong.
    car.joints[0].impulse = vec3(100, 0, 0);
    scene->stepCounter = 500;
    checkJointStress(*scene, car);
    EXPECT_EQ(car.joints[0].flags & JointBroken, 0);
}

TEST_F(MechanismTest, LinkedPinsShareLoadAlongTheirLine)
{
    SceneObject* o[3] = {box(*scene, vec3(0, 0, 0), false), box(*scene, vec3(2, 0, 0), false),
                         box(*scene, vec3(4, 0, 0), false)};
    for (int chained = 0; chained < 2; chained++) {
        FullCar& car = scene->cars.push_back();
        car.reset();
        car.MechanismKind = BlockPinGroup;
        car.jointCount = 2;
        Joint& K = car.joints[0];
        Joint& J = car.joints[1];
        K = Joint();
        J = Joint();
        // Chained: J's first end is K's second end, so J's impulse counts the other way.
        K.objs[0] = o[0];
        K.objs[1] = o[1];
        J.objs[0] = chained ? o[1] : o[0];
        J.objs[1] = o[2];
        K.worldAnchor = vec3(3, 0, 0);
        J.worldAnchor = vec3(1, 0, 0);
        K.impulse = vec3(0.4f, 0.1f, 0);
        J.impulse = vec3(-0.3f, 0.2f, 0);
        // A very high threshold keeps both pins whole, so the test sees the shift of load alone.
        K.axleOffset = J.axleOffset = 100;
        J.linked = &K;
        float sign = chained ? -1.0f : 1.0f;
        // Sharing may move load between the pins but not create or lose it. Unchained the sum is
        // 0.4 - 0.3 = 0.1, chained it is 0.4 + 0.3 = 0.7, and each must be the same after the
        // call.
        double before = K.impulse.x + sign * J.impulse.x;
        checkJointStress(*scene, car);
        EXPECT_NEAR(K.impulse.x + sign * J.impulse.x, before, 1e-6) << chained;
        EXPECT_NE(K.impulse.x, 0.4f) << "load moved";
        // The pins stand at x = 3 and x = 1, so their line is the x axis and the y parts must stay
        // exactly as they were.
        EXPECT_EQ(K.impulse.y, 0.1f) << "only along the line between the pins";
        EXPECT_EQ(J.impulse.y, 0.2f);
    }
}

namespace {

struct AutopilotTest : MechanismTest {
    FullCar* car;
    SceneObject* body;
    void SetUp() override
    {
        MechanismTest::SetUp();
        body = box(*scene, vec3(0, 0, 0), false);
        car = &scene->cars.push_back();
        car->reset();
        car->driver = 1;
        car->bodies[0] = body;
        car->bodyCount = 1;
        scene->premiumMode = 1;
        // Step 300 is past the starting delay, under which the forward byte stays 0 up to step
        // 240.
        scene->stepCounter = 300;
    }
    std::vector<int> input()
    {
        uint8_t out[8];
        // Filling with 7 exposes a byte that the call leaves unwritten, since a correct result in
        // these tests holds an explicit 0 there.
        memset(out, 7, sizeof(out));
        // The call may also advance car->waypoint, so reading the input twice is not the same as
        // reading it once.
        autopilotInput(*scene, *car, out);
        return std::vector<int>(out, out + 8);
    }
};

} // namespace

TEST_F(AutopilotTest, SpeedBytes)
{
    scene->roadDots.push_back(vec3(0, 0, 100));
    scene->premiumMode = 0;
    EXPECT_EQ(input(), std::vector<int>(8, 0)) << "no input without the extended set";
    scene->premiumMode = 1;

    scene->stepCounter = 240;
    EXPECT_EQ(input()[0], 0) << "never forward before step 241";
    scene->stepCounter = 241;
    EXPECT_EQ(input()[0], 255);

    scene->roadDots.resize(0);
    EXPECT_EQ(input(), std::vector<int>(8, 0)) << "no waypoints, resting";
    body->velocity = vec3(0, 0, 0.05f);
    EXPECT_EQ(input(), std::vector<int>({0, 255, 0, 0, 0, 0, 0, 0})) << "no waypoints, moving";
    // Too fast for 40 mph brakes too.
    scene->roadDots.push_back(vec3(0, 0, 100));
    // Dividing by 268.43231 turns miles per hour into scene velocity. 40 mph is about 0.149, and
    // the body is set 20 percent above that, at about 0.179.
    body->velocity = vec3(0, 0, 1.2f * 40 / 268.43231f);
    std::vector<int> fast = input();
    EXPECT_EQ(fast[0], 0);
    EXPECT_EQ(fast[1], 255);
}

TEST_F(AutopilotTest, SteeringAndWaypoints)
{
    // A forward speed of 0.1 is about 26.8 mph. The steering formula below divides by it, so it
    // must not be zero.
    body->velocity = vec3(0, 0, 0.1f);
    scene->roadDots.push_back(vec3(14.9f, 0, 0));
    scene->roadDots.push_back(vec3(-50, 0, 0));
    std::vector<int> in = input();
    EXPECT_EQ(car->waypoint, 1) << "a waypoint within 15 m is passed";
    EXPECT_EQ(in[5], 255) << "this call still steers to the old waypoint (right of the body)";
    EXPECT_EQ(in[4], 0);
    in = input();
    EXPECT_EQ(car->waypoint, 1);
    EXPECT_EQ(in[4], 255);
    EXPECT_EQ(in[5], 0);

    // A small offset gives a partial, rounded turn: v = (0.4 * -(dx / |d|) * (20 mph / fwd) - 0) * -10.
    car->waypoint = 0;
    scene->roadDots[0] = vec3(1, 0, 100);
    // Both waypoints are put at the same place, so the expected turn does not depend on which one
    // is current.
    scene->roadDots[1] = vec3(1, 0, 100);
    in = input();
    double dx = 1, len = std::sqrt(1.0 + 100.0 * 100.0);
    double v = (0.4 * (-(dx / len)) * ((20 / 268.43231) / 0.1f)) * -10.0;
    // Here v is about 0.0298, and 0.0298 * 255 is about 7.6, which rounds to 8. Plain truncation
    // would give 7.
    EXPECT_EQ(in[5], (int)std::lrint(v * 255));
    EXPECT_GT(in[5], 0);
    EXPECT_LT(in[5], 255);

    // Standing exactly on a waypoint gives no direction: a full left turn.
    scene->roadDots[0] = body->frame.position;
    car->waypoint = 0;
    in = input();
    EXPECT_EQ(in[4], 255);
    EXPECT_EQ(in[5], 0);
}

TEST(Mirrors, DefaultDescriptionLooksBackFromTheCab)
{
    makeDefaultCarDesc();
    frame base;
    base.setIdentity();
    frame m = mirrorFrame(defaultCarDesc, base, 0);
    EXPECT_EQ(m.position, vec3(-1.0f, 1.45f, 0.45f));
    vec3 look = m.rotation.apply(vec3(0, 0, 1));
    EXPECT_LT(look.z, -0.9f) << "a rear-view mirror faces backwards";
    EXPECT_NEAR(look.length(), 1.0f, 1e-5f);
    frame other = mirrorFrame(defaultCarDesc, base, 1);
    EXPECT_EQ(other.position, vec3(1.0f, 1.45f, 0.45f));

    base.rotation.rotateRowsByVector(vec3(0, 0.5f, 0));
    base.position = vec3(10, 2, -3);
    frame moved = mirrorFrame(defaultCarDesc, base, 0);
    // The mounting point is carried along by the cab's rotation and position, so a turned cab
    // moves its mirrors too.
    EXPECT_EQ(moved.position, base.transform(vec3(-1.0f, 1.45f, 0.45f)));

    std::unique_ptr<Scene> scene(new Scene);
    scene->reset();
    frame id;
    id.setIdentity();
    // Until the scene follows a car description there is no mirror to place, and the result is the
    // identity frame even though the base has been moved.
    EXPECT_EQ(playerMirrorFrame(*scene, base, 0), id);
    scene->followedCarDesc = &defaultCarDesc;
    EXPECT_EQ(playerMirrorFrame(*scene, base, 0), moved);
}

namespace {

// The recorders are free functions and keep their results in these globals. The contents outlive a
// test, so each test clears the list it uses before drawing.
std::vector<vec3> drawnCentres;
std::vector<frame> drawnFrames;

void recordEllipsoid(const vec3&, const vec3&, const vec3&, const vec3& centre, uint32_t) { drawnCentres.push_back(centre); }
void recordMesh(pmesh&, const frame* f, float radius, uint8_t)
{
    EXPECT_GT(radius, 0.0f);
    // The frame is copied, so the later checks do not depend on how long the passed pointer stays
    // valid.
    drawnFrames.push_back(*f);
}

} // namespace

TEST_F(MechanismTest, JointsDrawAtTheirAnchorsUnlessBroken)
{
    jointDebugEllipsoid = recordEllipsoid;
    drawnCentres.clear();
    SceneObject* a = box(*scene, vec3(0, 0, 0), false);
    SceneObject* b = box(*scene, vec3(2, 0, 0), false);
    SceneObject* c = box(*scene, vec3(4, 0, 0), false);
    for (SceneObject* o : {a, b, c})
        o->savePreviousTransform();
    FullCar& group = scene->cars.push_back();
    group.reset();
    group.addJoint(a, b, vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 1, 0), vec3(1, 0, 0), vec3(1, 0, 0), 99, 99, -1);
    Joint* broken = group.addJoint(b, c, vec3(3, 0, 0), vec3(0, 1, 0), vec3(0, 1, 0), vec3(1, 0, 0), vec3(1, 0, 0), 99, 99, -1);
    broken->flags |= JointBroken;
    drawJoints(*scene, group);
    EXPECT_TRUE(drawnCentres.empty()) << "a vehicle block draws no joints";
    group.MechanismKind = BlockPinGroup;
    drawJoints(*scene, group);
    // Of the two joints just the whole one, at x = 1, is drawn. The broken one at x = 3 adds
    // nothing.
    ASSERT_EQ(drawnCentres.size(), 1u);
    EXPECT_NEAR((drawnCentres[0] - vec3(1, 0, 0)).length(), 0.0f, 1e-5f);

    // A hinge: two ellipsoids half its axle length either side along the axis.
    drawnCentres.clear();
    // Assigning the flags instead of adding to them also clears the broken bit, so this joint is
    // drawn from here on.
    broken->flags = JointHinge;
    broken->axleLength = 1.0f;
    broken->axisA = broken->axisB = vec3(0, 0, 1);
    drawJoints(*scene, group);
    // One ellipsoid for the first joint and two for the hinge. Half of the axle length 1.0 puts
    // those at z = 0.5 and z = -0.5.
    ASSERT_EQ(drawnCentres.size(), 3u);
    EXPECT_NEAR((drawnCentres[1] - vec3(3, 0, 0.5f)).length(), 0.0f, 1e-5f);
    EXPECT_NEAR((drawnCentres[2] - vec3(3, 0, -0.5f)).length(), 0.0f, 1e-5f);
    // The hook is global and would go on recording in later tests if it stayed set.
    jointDebugEllipsoid = nullptr;
}

TEST(Mirrors, HousingsQueuedAtBothMirrors)
{
    makeDefaultCarDesc();
    std::unique_ptr<Scene> scene(new Scene);
    scene->reset();
    SceneObject* cab = scene->addObject();
    // Just the previous frame is given a position, since the housings are expected at mirrors
    // placed from it.
    cab->prevFrame.setIdentity();
    cab->prevFrame.position = vec3(5, 0, 1);
    FullCar& car = scene->cars.push_back();
    car.reset();
    car.bodies[0] = cab;
    car.bodyCount = 1;
    pmesh housing;
    frame at;
    at.setIdentity();
    housing.makeBox(0.1f, 0.15f, 0.05f, at);
    housing.finalize();
    housing.material = 9;
    meshdrawsink sink = {};
    sink.queueMesh = recordMesh;
    setMeshDrawSink(sink);
    drawnFrames.clear();
    drawMirrors(*scene, car);
    EXPECT_TRUE(drawnFrames.empty()) << "no housing mesh yet";
    mirrorHousingMesh = &housing;
    scene->followedCarDesc = &defaultCarDesc;
    drawMirrors(*scene, car);
    ASSERT_EQ(drawnFrames.size(), 2u);
    EXPECT_EQ(drawnFrames[0], mirrorFrame(defaultCarDesc, cab->prevFrame, 0));
    EXPECT_EQ(drawnFrames[1], mirrorFrame(defaultCarDesc, cab->prevFrame, 1));
    // Drawing sets the material to 0, and does so on the shared mesh itself. The 9 set above makes
    // the change visible.
    EXPECT_EQ(housing.material, 0);
    // The housing is a local variable, so the global pointer would dangle after the test if it
    // were not cleared.
    mirrorHousingMesh = nullptr;
    setMeshDrawSink(meshdrawsink{});
}
