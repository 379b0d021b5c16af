// The driving model on the built-in truck, updated directly (no physics step in between unless
// a test says so): input laws and generator draws, the steering limit, reversing, brakes, horn,
// lost axles, and a reproducible checksum stream.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "foundation/detmath.h"
#include "physics/host.h"
#include "truckfixture.h"
#include "vehicles/driving.h"
#include "vehicles/fullcarbuild.h"
#include "vehicles/vehiclehost.h"

namespace {

// Drives the built-in truck with chosen input bytes and checks the state it reaches and the calls
// it makes to its host. Truck updates the vehicle code alone, one call per step, while Road lets
// the physics step call it, for tests that need real motion. The host calls land in the global rec
// through the fakes. Creating a Truck, or a Road, which holds one, resets rec, so a test must read
// what one truck caused before it makes the next.
struct Recorded {
    std::vector<std::string> log;
    std::vector<std::string> messages;
    struct Effect {
        int id;
        vec3 at;
        float gain;
        bool positional;
    };
    std::vector<Effect> effects;
    int cylinderToggles = 0;
    vec3 cylinderPoint;
    // Both stay at -1 until the engine-sound fake is called.
    float engineThrottle = -1, enginePitch = -1;
};
Recorded rec;

int fakeLog(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    rec.log.push_back(text);
    return n;
}

// Replaces the whole host, not just the hooks set here, so a hook that an earlier test added, such
// as updateActuator, does not carry over.
void installFakes()
{
    rec = Recorded();
    vehicleHost = VehicleHost();
    vehicleHost.logPrintf = fakeLog;
    vehicleHost.showMessage = [](const char* text, int ticks) {
        rec.messages.push_back(std::string(text) + "/" + std::to_string(ticks));
    };
    vehicleHost.playEffect = [](int id, float gain) { rec.effects.push_back({id, vec3(), gain, false}); };
    vehicleHost.playEffect3D = [](int id, const vec3& at, float gain) { rec.effects.push_back({id, at, gain, true}); };
    vehicleHost.toggleNearestCylinder = [](Scene&, const vec3& p) {
        rec.cylinderToggles++;
        rec.cylinderPoint = p;
    };
    vehicleHost.updateEngineSound = [](float t, float p) {
        rec.engineThrottle = t;
        rec.enginePitch = p;
    };
}

struct Truck {
    std::unique_ptr<Scene> scene = groundScene();
    // Points into scene->cars. One test adds blocks to that array and goes on using this pointer,
    // so it relies on the elements staying where they are.
    FullCar* car;
    Truck()
    {
        // Must come before the truck is built, so that host calls made while building it reach the
        // fakes.
        installFakes();
        resetDefaultTruck(*scene);
        car = &scene->cars[0];
        // The throttle does not move before step 3, so starting at 10 lets a test see an effect
        // from its first update.
        scene->stepCounter = 10;
    }
    // One update with the given bytes; the step counter advances as in a physics step.
    void drive(std::initializer_list<int> pressed, int value = 255) { drive(std::vector<int>(pressed), value); }
    void drive(const std::vector<int>& pressed, int value = 255)
    {
        // The row is cleared first, so a call states the whole input of one step and bytes it does
        // not name are released.
        memset(scene->inputRows[0], 0, sizeof(scene->inputRows[0]));
        for (int b : pressed)
            scene->inputRows[0][b] = (uint8_t)value;
        // The update sees the counter before it is advanced: the first call after construction
        // runs as step 10.
        updateAllCars(*scene);
        scene->stepCounter++;
    }
    SceneObject& body0() { return *car->bodies[0]; }
    int mphLines() const
    {
        int n = 0;
        for (const std::string& s : rec.log)
            n += s.find("MPH") != std::string::npos;
        return n;
    }
};

// Positions of the bytes in an input row. The row is eight bytes long, and End is the last of
// them.
enum { Forward, Brake, Boost, Backward, Left, Right, Horn, End };

TEST(Driving, InputLawsAndGeneratorDraws)
{
    struct Case {
        const char* what;
        std::vector<int> pressed;
        int value;
        int startStep;
        int steps;
        // One draw for each control byte of at least 128. End takes none, so eight pressed bytes
        // cost seven draws, and at 127 nothing counts as pressed.
        int drawsPerStep;
        // NAN marks a value the case does not check.
        float throttle, brake;
    } cases[] = {
        {"nothing pressed", {}, 255, 10, 8, 0, 0.0f, 0.0f},
        {"forward and brake", {Forward, Brake}, 255, 10, 1, 2, 0.0f, 0.2f},
        {"forward", {Forward}, 255, 10, 1, 1, 0.05f, 0.0f},
        {"forward, first steps", {Forward}, 255, 0, 3, 1, 0.0f, 0.0f},
        {"forward and left", {Forward, Left}, 255, 10, 4, 2, NAN, 0.0f},
        {"every byte and the end marker", {Forward, Brake, Boost, Backward, Left, Right, Horn, End}, 255, 10, 3, 7, NAN, NAN},
        {"half pressed", {Forward, Left, Horn}, 128, 10, 2, 3, NAN, 0.0f},
        {"just below half", {Forward, Left, Horn}, 127, 10, 2, 0, NAN, 0.0f},
    };
    for (const Case& c : cases) {
        Truck t;
        t.scene->stepCounter = c.startStep;
        // A copy taken before the drive. It skips the expected number of draws and must then give
        // the same next number as the truck's generator. Forward and brake for one step cost 2
        // draws, and one more or fewer would put the two out of step.
        ranmar reference = t.scene->rng;
        for (int k = 0; k < c.steps; k++)
            t.drive(c.pressed, c.value);
        for (int k = 0; k < c.steps * c.drawsPerStep; k++)
            reference.next();
        EXPECT_EQ(reference.next(), t.scene->rng.next()) << c.what;
        if (!std::isnan(c.throttle)) {
            EXPECT_FLOAT_EQ(c.throttle, t.car->throttle) << c.what;
        }
        if (!std::isnan(c.brake)) {
            EXPECT_FLOAT_EQ(c.brake, t.car->brake) << c.what;
        }
        if (c.pressed.empty()) {
            EXPECT_EQ(0.0f, t.car->steering) << c.what;
        }
    }

    // Forward at step 3 is the first one that moves the throttle.
    Truck t;
    t.scene->stepCounter = 3;
    t.drive({Forward});
    EXPECT_FLOAT_EQ(0.05f, t.car->throttle);
    t.drive({Forward});
    // Each step closes 5% of the gap to full throttle: 0.05 first, then 0.05 + 0.95 * 0.05 =
    // 0.0975.
    EXPECT_FLOAT_EQ(0.05f + 0.95f * 0.05f, t.car->throttle);
}

TEST(Driving, SteeringLimitBySpeed)
{
    Truck t;
    // At exactly zero speed the limit is atan2(L, -0) x -1.1: negative, and left steers right.
    t.drive({Left});
    EXPECT_NEAR(-M_PI / 2 * 1.1, t.car->maxSteer, 2e-6);
    // The wheel moves 0.013 of the way from 0 to the limit in one step, here about -1.728 * 0.013
    // = -0.0225.
    EXPECT_FLOAT_EQ(t.car->maxSteer * 0.013f, t.car->steering);

    // Any small forward speed: clamped to 0.93, left positive, right negative.
    Truck s;
    s.body0().velocity = s.body0().frame.rotation.row(2) * 0.01f;
    s.drive({Left});
    EXPECT_EQ(0.93f, s.car->maxSteer);
    EXPECT_GT(s.car->steering, 0.0f);
    // The velocity is set again so that both updates see the same speed and hit the same clamp.
    s.body0().velocity = s.body0().frame.rotation.row(2) * 0.01f;
    float before = s.car->steering;
    s.drive({Right});
    EXPECT_LT(s.car->steering, before);
    // With the first step at about 0.0121, this one adds (-0.93 - 0.0121) * 0.0195, about -0.0184,
    // and ends near -0.0063.
    EXPECT_FLOAT_EQ(before + (-0.93f - before) * (0.013f * 1.5f), s.car->steering) << "against the turn: 1.5 x rate";

    // At speed the limit falls as 1.1 atan(L / (v^2 0.6 / |g|)).
    const float L = 3.2070832f;
    for (float v : {0.1f, 0.2f, 0.3f}) {
        // For v = 0.2, x is about 35.3 and the limit 1.1 atan(3.207 / 35.3), about 0.0998. All
        // three speeds stay below the 0.93 clamp, which would otherwise hide the formula.
        double x = 0.6 * v * v / 0.00068055559;
        EXPECT_NEAR(1.1 * std::atan(L / x), steeringLimit(25, L, v, 0, v, 0, 0, 0), 1e-5) << v;
        EXPECT_NEAR(1.1 * std::atan(L / x), steeringLimit(19, L, v, 0, v, 0, 0, 0), 1e-5) << v;
    }
    // The speed factor widens the limit; boost widens it too.
    EXPECT_GT(steeringLimit(25, L, 0.3f, 0, 0.3f, 0, 0.5f, 0), steeringLimit(25, L, 0.3f, 0, 0.3f, 0, 0, 0));
    EXPECT_NEAR(1.5 * steeringLimit(25, L, 0.3f, 0, 0.3f, 0, 0, 0), steeringLimit(25, L, 0.3f, 0, 0.3f, 0, 0, 255), 1e-6);
    // Sliding sideways adds the slip angle from version 21 on (0.7 with the turn, 1.0 against it).
    float base = steeringLimit(25, L, 0.3f, 0, 0.3f, 0, 0, 0);
    // The slip is about 0.0666 and the base about 0.0444, so the limit is near 0.091 with the
    // turn. The sign of the sixth argument, 0.1 or -0.1, picks the factor.
    float slip = (float)detAtan2(0.02, 0.3);
    EXPECT_NEAR(base + slip * 0.7, steeringLimit(25, L, 0.3f, 0.02f, 0.3f, 0.1f, 0, 0), 2e-6);
    EXPECT_NEAR(base + slip * 1.0, steeringLimit(25, L, 0.3f, 0.02f, 0.3f, -0.1f, 0, 0), 2e-6);
    EXPECT_EQ(base, steeringLimit(20, L, 0.3f, 0.02f, 0.3f, 0.1f, 0, 0));
    // Sliding purely sideways: the slip term (a right angle) is skipped from version 22 on,
    // and kept in version 21, where it saturates the limit.
    EXPECT_EQ(steeringLimit(25, L, 0.3f, 0.3f, 0, 0, 0, 0), steeringLimit(20, L, 0.3f, 0.3f, 0, 0, 0, 0));
    EXPECT_LT(steeringLimit(25, L, 0.3f, 0.3f, 0, 0, 0, 0), 0.1f);
    EXPECT_EQ(0.93f, steeringLimit(21, L, 0.3f, 0.3f, 0, 0, 0, 0));
}

TEST(Driving, ReversingBrakesUntilTheSpinHasFallen)
{
    struct {
        int version;
        // The version 19 rows carry their values in lo and hi, the others in spin. The bounds are
        // strict: a magnitude of 0.014 is not enough from version 20 on, nor 0.01 before it.
        float t, spin, lo, hi;
        bool reversing;
    } cases[] = {
        {25, -1.0f, -0.02f, 0, 0, true},     // backward while rolling forward
        {25, -1.0f, -0.014f, 0, 0, false},   // the test is strict
        {25, -1.0f, 0.02f, 0, 0, false},     // already rolling backward
        {25, 1.0f, 0.015f, 0, 0, true},      // forward while rolling backward
        {25, 1.0f, -0.05f, 0, 0, false},
        {25, 0.01f, 1.0f, 0, 0, false},      // too little input
        {20, -0.5f, -0.0141f, 0, 0, true},
        {19, 1.0f, 0, -0.011f, 0, true},     // old rule: the driven wheels' extremes
        {19, 1.0f, 0, -0.01f, 0, false},
        {19, -1.0f, 0, 0, 0.011f, true},
        {19, -1.0f, 0, -1.0f, 0.01f, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.reversing, reversingDirection(c.version, c.t, c.spin, c.lo, c.hi))
            << c.version << " " << c.t << " " << c.spin << " " << c.lo << " " << c.hi;

    // On the truck: the smoothed spin after this step decides.
    Truck t;
    t.car->wheelSpin = -0.02f; // 0.8 x -0.02 = -0.016 after smoothing
    t.drive({Backward});
    // While the wheels still turn the other way, the backward byte works as a brake: it gives the
    // same 0.2 that one step of the brake byte gives.
    EXPECT_EQ(0.0f, t.car->throttle);
    EXPECT_FLOAT_EQ(0.2f, t.car->brake);
    Truck u;
    u.car->wheelSpin = -0.017f; // -0.0136 after smoothing
    u.drive({Backward});
    // -0.0136 is within the 0.014 bound, so the same input now drives backward with the usual
    // first step of 5%.
    EXPECT_FLOAT_EQ(-0.05f, u.car->throttle);
    EXPECT_EQ(0.0f, u.car->brake);
}

TEST(Driving, BrakeReleaseSoundsOnce)
{
    Truck t;
    // The latch is set once the brake has passed 0.5, and the loop stops there. Pressing makes no
    // sound; the sound belongs to the release that follows.
    while (t.car->brake <= 0.5f)
        t.drive({Brake});
    EXPECT_EQ(1, t.car->brakeLatch);
    EXPECT_TRUE(rec.effects.empty());
    for (int k = 0; k < 40; k++)
        t.drive({});
    EXPECT_EQ(0, t.car->brakeLatch);
    // Forty released steps must give one sound and not one per step, which is what clearing the
    // latch ensures.
    ASSERT_EQ(1u, rec.effects.size());
    EXPECT_EQ(6, rec.effects[0].id);
    EXPECT_EQ(0.5f, rec.effects[0].gain);
    EXPECT_FALSE(rec.effects[0].positional);

    // A vehicle without cargo plays no release sound.
    Truck n;
    n.car->noCargo = 1;
    while (n.car->brake <= 0.5f)
        n.drive({Brake});
    for (int k = 0; k < 40; k++)
        n.drive({});
    EXPECT_TRUE(rec.effects.empty());
}

TEST(Driving, HornSequence)
{
    Truck t;
    t.scene->stepCounter = 100;
    t.drive({Horn});
    ASSERT_EQ(1u, rec.effects.size());
    EXPECT_EQ(10, rec.effects[0].id);
    EXPECT_TRUE(rec.effects[0].positional);
    EXPECT_EQ(1.0f, rec.effects[0].gain);
    vec3 expected = t.body0().frame.position + t.body0().frame.rotation.row(2) * 3.0f;
    EXPECT_NEAR(expected.z, rec.effects[0].at.z, 1e-6);
    EXPECT_NEAR(expected.y, rec.effects[0].at.y, 1e-6);
    ASSERT_EQ(1u, rec.messages.size());
    EXPECT_EQ("Honk-honk!/80", rec.messages[0]);
    EXPECT_EQ(100, t.car->hornTick);

    // Covers steps 101 to 129. The toggle is due 30 steps after the horn began at 100, so none may
    // have happened yet.
    while (t.scene->stepCounter < 130)
        t.drive({Horn});
    EXPECT_EQ(0, rec.cylinderToggles);
    t.drive({Horn}); // tick 130
    EXPECT_EQ(1, rec.cylinderToggles);
    EXPECT_EQ(t.body0().frame.position, rec.cylinderPoint);
    // This value marks a horn that is still held after its toggle. It blocks both a second honk
    // and a second toggle until a step with the byte released puts it back to 0.
    EXPECT_EQ(-99, t.car->hornTick);
    while (t.scene->stepCounter < 300)
        t.drive({Horn});
    EXPECT_EQ(1u, rec.effects.size());
    EXPECT_EQ(1u, rec.messages.size());
    EXPECT_EQ(1, rec.cylinderToggles);

    t.drive({});
    EXPECT_EQ(0, t.car->hornTick);
    t.drive({Horn});
    EXPECT_EQ(2u, rec.effects.size());

    // A short honk toggles the cylinder 30 steps later all the same.
    Truck s;
    s.scene->stepCounter = 50;
    s.drive({Horn});
    // The last update in this loop runs as step 80, which is 50 + 30.
    while (s.scene->stepCounter <= 80)
        s.drive({});
    EXPECT_EQ(1, rec.cylinderToggles);
    // Unlike in the held case, the start tick is still there after the toggle.
    EXPECT_EQ(50, s.car->hornTick);
}

TEST(Driving, LostAxlesAndMissingJoints)
{
    Truck t;
    t.drive({Forward});
    EXPECT_EQ(10, t.car->wheelsOnAxle);
    EXPECT_EQ(1, t.mphLines());
    EXPECT_EQ("turnon", rec.log.back());
    EXPECT_FLOAT_EQ(0.5f * t.car->enginePitch, rec.enginePitch);

    // Both driven axles broken (wheel objects 5-8): no speed line, finite spin and pitch.
    for (int i = 5; i <= 8; i++)
        t.scene->object(i).joints->joint->flags = 12;
    // The first update has already logged a speed line, so the log is emptied before counting
    // again.
    rec.log.clear();
    for (int k = 0; k < 50; k++)
        t.drive({Forward});
    EXPECT_EQ(0, t.mphLines());
    // Four of the ten wheels are broken, which leaves six.
    EXPECT_EQ(6, t.car->wheelsOnAxle);
    // No driven wheel is left to take the spin from, so it must be exactly zero. A NaN here would
    // spread into the pitch and then into the bodies, which the checks below look at.
    EXPECT_EQ(0.0f, t.car->wheelSpin);
    EXPECT_TRUE(std::isfinite(t.car->enginePitch));
    EXPECT_TRUE(std::isfinite(rec.enginePitch));
    for (int i = 0; i < t.scene->objectCount(); i++) {
        const SceneObject& o = t.scene->object(i);
        EXPECT_TRUE(std::isfinite(o.angularVelocity.x) && std::isfinite(o.angularVelocity.y) &&
                    std::isfinite(o.angularVelocity.z) && std::isfinite(o.velocity.y))
            << i;
    }

    // A wheel whose joint list is empty counts as lost.
    Truck u;
    u.scene->object(3).joints = nullptr;
    u.drive({Forward, Left});
    EXPECT_EQ(9, u.car->wheelsOnAxle);
    EXPECT_TRUE(std::isfinite(u.car->steering));
}

TEST(Driving, FollowedFramesAndEngine)
{
    Truck t;
    t.scene->followedDriver = 0;
    t.drive({Forward});
    EXPECT_EQ(t.body0().frame, t.scene->followedFrame);
    EXPECT_EQ(&t.car->cardesc, t.scene->followedCarDesc);
    // The blend sits 40% of the way to the trailer.
    float z0 = t.body0().frame.position.z, z1 = t.car->bodies[1]->frame.position.z;
    EXPECT_NEAR(0.6 * z0 + 0.4 * z1, t.scene->followedBlendFrame.position.z, 1e-5);

    // The pitch climbs 0.01 a step towards at least 0.8 + |throttle| / 2.
    EXPECT_FLOAT_EQ(0.01f, t.car->enginePitch);
    for (int k = 1; k < 30; k++)
        t.drive({Forward});
    // One step before the loop and 29 in it, at 0.01 each. The target is at least 0.8, so the
    // climb has not ended yet.
    EXPECT_NEAR(0.30, t.car->enginePitch, 1e-5);
    EXPECT_FLOAT_EQ(0.5f * t.car->enginePitch, rec.enginePitch);
    EXPECT_FLOAT_EQ(t.car->throttle, rec.engineThrottle);

    Truck other;
    // No vehicle here has driver 5, so the followed description must stay null.
    other.scene->followedDriver = 5;
    other.drive({Forward});
    EXPECT_EQ(nullptr, other.scene->followedCarDesc);
}

TEST(Driving, BlocksAreUpdatedInOrderByKind)
{
    Truck t;
    // Static so that the hook lambdas can reach it without a capture. It therefore outlives the
    // test and is cleared before use.
    static std::vector<std::string> calls;
    calls.clear();
    vehicleHost.updateActuator = [](Scene& s, FullCar& c) { calls.push_back("cylinder " + std::to_string(&c - &s.cars[0])); };
    vehicleHost.checkJointStress = [](Scene& s, FullCar& c) { calls.push_back("pins " + std::to_string(&c - &s.cars[0])); };
    t.scene->cars.push_back().MechanismKind = BlockPinGroup;
    t.scene->cars.push_back().MechanismKind = BlockCylinder;
    t.scene->cars.push_back().MechanismKind = BlockPinGroup;
    t.drive({Forward});
    // The calls follow the order of the blocks in the array, and each block's kind only picks the
    // hook. Grouped by kind, both pin blocks would have come together.
    EXPECT_EQ((std::vector<std::string>{"pins 1", "cylinder 2", "pins 3"}), calls);
    EXPECT_FLOAT_EQ(0.05f, t.car->throttle) << "the vehicle block ran first";
    EXPECT_EQ("turnon", rec.log.back());

    // A second vehicle reads its own input row.
    addDefaultTruck(*t.scene);
    // Index 4, after the first truck and the three blocks added above.
    FullCar& second = t.scene->cars[4];
    second.driver = 3;
    // updateAllCars is called directly here, so nothing else clears the row that the last drive
    // call filled.
    memset(t.scene->inputRows[0], 0, 8);
    t.scene->inputRows[3][Backward] = 255;
    updateAllCars(*t.scene);
    // A released throttle loses 5% a step, from 0.05 to 0.0475.
    EXPECT_FLOAT_EQ(0.05f * 0.95f, t.car->throttle) << "block 0 let go";
    EXPECT_FLOAT_EQ(-0.05f, second.throttle);
}

// The truck on the ground, stepped by the physics with the vehicle hook installed.
struct Road {
    Truck t;
    Road()
    {
        t.scene->rebuildPairSchedule();
        // Truck starts its counter at 10; runs through the physics start at 0 instead, so step k
        // of a run is also tick k.
        t.scene->stepCounter = 0;
        installVehicleStep();
    }
    // The hook is global, so this takes it away from any other Road still alive. Don't step an
    // older Road after a newer one has been destroyed.
    ~Road() { physicsHost.updateAllCars = nullptr; }
    void run(int steps, std::initializer_list<int> pressed)
    {
        for (int k = 0; k < steps; k++) {
            // The input is written anew for each step, so nothing carries over from an earlier run
            // call.
            memset(t.scene->inputRows[0], 0, 8);
            for (int b : pressed)
                t.scene->inputRows[0][b] = 255;
            t.scene->step();
        }
    }
    SceneObject& cab() { return t.body0(); }
    vec3 heading() { return cab().frame.rotation.row(2); }
    // The cosine of the tilt: 1 when upright. The 0.99 asked for below allows about 8 degrees.
    float up() { return cab().frame.rotation.row(1).y; }
};

TEST(Driving, ForwardReachesAPlateauAndTheBrakeStops)
{
    Road r;
    r.run(300, {Forward});
    float at300 = r.t.car->forwardSpeed;
    r.run(300, {Forward});
    float at600 = r.t.car->forwardSpeed;
    EXPECT_GT(at300, 0.03f);
    EXPECT_GT(at600, at300 + 0.03f);
    r.run(2400, {Forward});
    float at3000 = r.t.car->forwardSpeed;
    r.run(600, {Forward});
    float at3600 = r.t.car->forwardSpeed;
    EXPECT_GT(at3000, at600);
    // Another 600 steps may change the speed by 1% at most, which is how the test knows the truck
    // had stopped gaining.
    EXPECT_NEAR(at3000, at3600, 0.01f * at3600) << "top speed reached";
    EXPECT_GT(r.cab().frame.position.z, 500.0f);
    EXPECT_LT(std::fabs(r.cab().frame.position.x), 5.0f);
    EXPECT_GT(r.up(), 0.99f);
    EXPECT_EQ(10, r.t.car->wheelsOnAxle);

    Road b;
    b.run(600, {Forward});
    b.run(600, {Brake});
    EXPECT_LT(std::fabs(b.t.car->forwardSpeed), 1e-3f);
    EXPECT_LT(b.cab().velocity.length(), 1e-3f);
    float z = b.cab().frame.position.z;
    // With the brake still on, the truck must not creep: 120 more steps may move it by no more
    // than 0.01.
    b.run(120, {Brake});
    EXPECT_NEAR(z, b.cab().frame.position.z, 0.01f) << "held by the brake";
    EXPECT_GT(b.up(), 0.99f);
}

TEST(Driving, TurnsTheWayTheInputSaysAndReverses)
{
    // Left is -x: the first wheel of each axle sits there.
    for (int side : {Left, Right}) {
        Road r;
        r.run(240, {Forward});
        r.run(180, {Forward, side});
        // Multiplying by the side's sign lets the same inequalities check a left turn towards -x
        // and a right turn towards +x.
        float sign = side == Left ? -1.0f : 1.0f;
        EXPECT_GT(sign * r.heading().x, 0.2f) << side;
        EXPECT_GT(sign * r.cab().frame.position.x, 1.0f) << side;
        EXPECT_GT(r.up(), 0.98f) << side;
        EXPECT_EQ(side == Left, r.t.car->steering > 0) << side;
    }

    Road back;
    float z = back.cab().frame.position.z;
    back.run(480, {Backward});
    EXPECT_LT(back.t.car->forwardSpeed, -0.02f);
    EXPECT_LT(back.cab().frame.position.z, z - 2.0f);
    EXPECT_GT(back.t.car->wheelSpin, 0.0f) << "positive spin is backward";
}

// A 30-second drive: forward, a left turn, the horn, braking, backward.
std::vector<uint32_t> scriptedRun()
{
    Road r;
    std::vector<uint32_t> sums;
    for (int k = 0; k < 3600; k++) {
        uint8_t* in = r.t.scene->inputRows[0];
        memset(in, 0, 8);
        in[Forward] = k < 1500 ? 255 : 0;
        in[Left] = k > 700 && k < 900 ? 255 : 0;
        in[Boost] = k > 1000 && k < 1100 ? 255 : 0;
        // Held for 60 steps from tick 200, so the cylinder toggles at tick 230 while the horn is
        // still down, and only once.
        in[Horn] = k >= 200 && k < 260 ? 255 : 0;
        in[Brake] = k >= 1500 && k < 2400 ? 255 : 0;
        in[Backward] = k >= 2400 ? 255 : 0;
        r.t.scene->step();
        sums.push_back(r.t.scene->stateChecksum);
    }
    return sums;
}

TEST(Driving, ScriptedRunRepeatsAcrossProcesses)
{
    std::vector<uint32_t> here = scriptedRun();
    EXPECT_EQ(here, scriptedRun());
    // The second run has reset rec, so the count is that run's alone and not the sum of both.
    EXPECT_EQ(1, rec.cylinderToggles) << "the horn was held past 30 steps";

    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        std::vector<uint32_t> there = scriptedRun();
        size_t bytes = there.size() * sizeof(uint32_t);
        const char* p = (const char*)there.data();
        // A pipe may take fewer bytes than offered, so the rest of the 3600 * 4 = 14400 is sent in
        // further calls.
        while (bytes > 0) {
            ssize_t n = write(fds[1], p, bytes);
            if (n <= 0)
                _exit(1);
            p += n;
            bytes -= (size_t)n;
        }
        // _exit ends the child without running exit handlers or flushing stdio buffers copied from
        // the parent, which would print their contents twice.
        _exit(0);
    }
    // The parent must close its own write end. Otherwise a child that dies early would leave the
    // read below waiting for an end of file that can't come.
    close(fds[1]);
    std::vector<uint32_t> there(here.size());
    size_t got = 0, want = there.size() * sizeof(uint32_t);
    while (got < want) {
        ssize_t n = read(fds[0], (char*)there.data() + got, want - got);
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    close(fds[0]);
    int status = 0;
    // The child is waited for after the pipe has been read. In the other order, a child blocked on
    // a full pipe and a waiting parent would hold each other up.
    waitpid(child, &status, 0);
    ASSERT_EQ(want, got);
    EXPECT_EQ(here, there);
}

} // namespace
