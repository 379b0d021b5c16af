// Roads as driving surfaces: a wheel rolls along a loaded road, and the autopilot's truck of a
// level with the extended set follows road 0 to its end without leaving it.

#include <gtest/gtest.h>

#include <cmath>

#include "levelfixture.h"
#include "levels/extendedset.h"
#include "levels/leveledits.h"
#include "levels/roads.h"
#include "opstream.h"
#include "vehicles/actuators.h"
#include "vehicles/driving.h"
#include "vehicles/fullcarbuild.h"
#include "vehicles/autopilot.h"
#include "vehicles/vehiclehost.h"

namespace {

void setRoad(Bridge& b, const std::vector<vec3>& dots, float width = 3)
{
    b.reset();
    b.meshes.resize(0);
    for (const vec3& d : dots) {
        b.dots.push_back(d);
        b.shape.push_back(vec3(width, 0, 0));
        b.bumps.push_back(vec3(0.3f, 0.3f, 0.3f));
        b.dotSelected.push_back(0);
    }
    b.buildMeshes(RoadMaxSamples, false);
}

// Horizontal distance from p to the sampled curve of a road.
float distanceToRoad(const Bridge& b, const vec3& p)
{
    float best = 1e30f;
    // t counts dots, its whole part being the segment. On a segment 70 long the samples lie
    // roughly 0.7 apart, so the result can be slightly larger than the true distance to the curve
    // but not meaningfully smaller.
    for (float t = 0; t <= (float)(b.dots.size() - 1); t += 0.01f) {
        vec3 q = splinePoint(b.dots.data(), b.dots.size(), t);
        float d = std::hypot(q.x - p.x, q.z - p.z);
        if (d < best)
            best = d;
    }
    return best;
}

// Tests start from an emptied global scene, road list and op buffers. The scene object itself is
// created once and then shared, so a test must place whatever it needs itself.
struct RoadDriveTest : ::testing::Test {
    void SetUp() override
    {
        if (!mainScene)
            mainScene = new Scene;
        mainScene->reset();
        bridges.resize(0);
        editorOps.resize(0);
        levelOps.resize(0);
        opCount = 0;
        installLevelEditHooks();
        installMechanismHooks();
        installVehicleStep();
        physicsVersion = 25;
        mainScene->physicsVersion = 25;
    }
    void startRun()
    {
        // Call this after roads, trucks and loose objects are placed. finishLevelLoad, the removal
        // below and the mechanisms settle what the scene holds; the pair schedule, caches and
        // inertias are then rebuilt from that, so they have to come last.
        Scene& s = *mainScene;
        finishLevelLoad();
        for (int i = 0; i < s.objectCount(); i++)
            if (s.objs[i].isAlive() && s.objs[i].drawFlag)
                s.objs[i].remove();
        buildExtendedMechanisms(s);
        s.rebuildPairSchedule();
        s.resetCellCacheAndTransforms();
        s.recomputeInertias();
        s.cellCache.clearAll();
        s.recomputeWheelInertias();
    }
};

} // namespace

TEST_F(RoadDriveTest, WheelRollsAlongTheRoad)
{
    Scene& s = *mainScene;
    bridges.resize(1);
    setRoad(bridges[0], {vec3(0, 0, 0), vec3(0, -3, 60), vec3(0, -6, 120)}, 8);
    SceneObject* wheel = s.addObject();
    WheelShape& w = wheel->wheelShapes.push_back();
    w = WheelShape();
    w.local.rotation = w.local.rotation.scaled(0.5f);
    w.computeRadius();
    w.material = MatWheel;
    wheel->frame.position = vec3(0, 1.0f, 5);
    wheel->finalize(nullptr, false, true);
    wheel->updateTransforms();
    startRun();
    wheel->velocity = vec3(0, 0, 0.05f);
    float lowest = 1e30f;
    for (int i = 0; i < 1500 && wheel->frame.position.z < 40; i++) {
        s.step();
        vec3 p = wheel->frame.position;
        // A NaN height would fail the comparison with lowest and pass unnoticed there, so bad
        // positions are caught here, at the step where they first appear.
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << i;
        // The road falls 1 in 20; the wheel's centre stays about its radius above it.
        float surface = (float)(-p.z / 20.0);
        if (p.y - surface < lowest)
            lowest = p.y - surface;
    }
    vec3 p = wheel->frame.position;
    EXPECT_GE(p.z, 40.0f) << "rolled downhill along the road";
    EXPECT_LT(std::fabs(p.x), 7.0f) << "still on the road's width";
    EXPECT_GT(lowest, 0.2f) << "never sank into the road";
}

TEST_F(RoadDriveTest, AutopilotTruckFollowsRoadZero)
{
    Scene& s = *mainScene;
    // The player's truck stands aside on its own pad.
    buildBuiltinTruck(s, -1);
    ::frame aside;
    aside.setIdentity();
    aside.position = vec3(-60, 0.4f, 0);
    transformJointGroup(s.cars[0].bodies[0], nullptr, aside);
    SceneObject* pad = s.addObject();
    ::frame at;
    at.setIdentity();
    pad->parts.push_back().makeBox(10, 1, 15, at);
    pad->parts[0].finalize();
    pad->parts[0].material = MatGround;
    // makeBox takes half sizes, so the pad's top is at y = 0, and the truck was placed 0.4 above
    // that level.
    pad->frame.position = vec3(-60, -1, -3);
    pad->finalize(nullptr, true, false);

    OpBytes ops;
    // Both ops are needed: with OpSecondTruck alone the autopilot hands out zero bytes, as the
    // idle test below shows.
    ops.u(OpExtendedSet).u(OpSecondTruck);
    Buffer stream = ops.b;
    stream.readPos = 0;
    applyEditOps(stream, 0, false);
    ASSERT_EQ(stream.readPos, (uint32_t)stream.size());
    ASSERT_EQ(s.cars.size(), 2);
    FullCar& robot = s.cars[1];
    ASSERT_EQ(robot.driver, 1);

    // Road 0 starts under the new truck and bends once; road 1 lies elsewhere.
    bridges.resize(2);
    setRoad(bridges[0], {vec3(0, -0.05f, -12), vec3(0, -0.05f, 40), vec3(12, -0.05f, 100), vec3(12, -0.05f, 170)});
    setRoad(bridges[1], {vec3(200, 0, 0), vec3(240, 0, 0)});
    startRun();
    // Four is the dot count of road 0 alone; taking in road 1 as well would make six.
    ASSERT_EQ(s.roadDots.size(), 4);

    SceneObject& cab = *robot.bodies[0];
    vec3 start = cab.frame.position;
    // The truck may settle on the road during these steps, which is why the check allows 0.6
    // instead of demanding no movement.
    for (int i = 0; i < 240; i++)
        s.step();
    EXPECT_LT((cab.frame.position - start).length(), 0.6f) << "no forward input before step 241";
    float worst = 0;
    // The loop ends 10 short of the road's last dot at z 170, or after 1800 steps if the truck
    // stalls.
    for (int i = 0; i < 1800 && cab.frame.position.z < 160; i++) {
        s.step();
        const vec3& p = cab.frame.position;
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << i;
        ASSERT_GT(p.y, -0.5f) << "fell off the road at step " << s.stepCounter;
        float off = distanceToRoad(bridges[0], p);
        if (off > worst)
            worst = off;
    }
    EXPECT_GT(cab.frame.position.z, 150.0f) << "reached the end of the road";
    EXPECT_LT(worst, 2.5f);
    EXPECT_GE(robot.waypoint, 3);
    // The player's truck got no input of its own.
    EXPECT_LT((s.cars[0].bodies[0]->frame.position - vec3(-60, 0, 0)).length(), 3.0f);
}

namespace {

// What the autopilot hands the idle truck, gathered over a run.
int autopilotCalls;
// Output bytes are OR-ed in, so this stays 0 just when each recorded call wrote nothing but zeros;
// keeping the last value would hide a brief input.
int autopilotBytes;

void recordAutopilot(Scene& scene, FullCar& car, uint8_t out[8])
{
    autopilotInput(scene, car, out);
    autopilotCalls++;
    for (int i = 0; i < 8; i++)
        autopilotBytes |= out[i];
}

} // namespace

TEST_F(RoadDriveTest, NoExtendedSetMeansAnIdleAutopilot)
{
    Scene& s = *mainScene;
    OpBytes ops;
    ops.u(OpSecondTruck);
    Buffer stream = ops.b;
    stream.readPos = 0;
    applyEditOps(stream, 0, false);
    ASSERT_EQ(s.cars.size(), 1);
    ASSERT_EQ(s.cars[0].driver, 1);
    bridges.resize(1);
    setRoad(bridges[0], {vec3(0, -0.05f, -12), vec3(0, -0.05f, 80)});
    startRun();
    // The hook is swapped after startRun, just before the counted steps, and put back ahead of the
    // checks because vehicleHost outlives the test.
    vehicleHost.autopilotInput = recordAutopilot;
    autopilotCalls = autopilotBytes = 0;
    SceneObject& cab = *s.cars[0].bodies[0];
    vec3 start = cab.frame.position;
    for (int i = 0; i < 600; i++)
        s.step();
    vehicleHost.autopilotInput = autopilotInput;
    // One truck and 600 steps give 600 calls, so the zero below is the autopilot's answer and not
    // the absence of a call.
    EXPECT_EQ(autopilotCalls, 600);
    EXPECT_EQ(autopilotBytes, 0);
    EXPECT_EQ(s.cars[0].waypoint, 0);
    EXPECT_LT(cab.frame.position.z - start.z, 3.0f) << "never drove off";
}

TEST_F(RoadDriveTest, BoxesRestOnAWideRoadWhereItWasSplit)
{
    // A road 30 wide is 61.5 across, so finishLevelLoad cuts each segment along x at
    // 0.43 min + 0.57 max; boxes dropped on both sides of that line, along the whole road,
    // must stay on it.
    Scene& s = *mainScene;
    bridges.resize(1);
    setRoad(bridges[0], {vec3(0, 0, 0), vec3(0, 0, 100)}, 30);
    ASSERT_GT(bridges[0].meshes.size(), 0);
    pmesh& first = bridges[0].meshes[0];
    first.computeLocalBox();
    // Measured before startRun, while the mesh is uncut. With x from -30.75 to 30.75 the cut lies
    // at 0.14 * 30.75 = 4.305.
    const float cutX = first.localMin.x * 0.43f + first.localMax.x * 0.57f;
    const float topY = first.localMax.y;

    std::vector<SceneObject*> boxes;
    // Rows at z 6, 18 and on to 90 give sixteen boxes. With half size 0.5 and centres 0.6 from the
    // cut, a box clears the line by 0.1 and starts over one side alone.
    for (float z = 6; z < 100; z += 12)
        for (float dx : {-0.6f, 0.6f}) {
            SceneObject* box = s.addObject();
            ::frame at;
            at.setIdentity();
            box->parts.push_back().makeBox(0.5f, 0.5f, 0.5f, at);
            box->parts[0].finalize();
            box->parts[0].material = MatBlock;
            box->frame.position = vec3(cutX + dx, topY + 1.5f, z);
            box->finalize(nullptr, false, true);
            box->updateTransforms();
            boxes.push_back(box);
        }
    int objects = s.objectCount();
    startRun();
    // One object per road mesh would make the two sides equal, so a larger count means that at
    // least one mesh was cut.
    ASSERT_GT(s.objectCount(), objects + bridges[0].meshes.size()) << "the road was split";

    for (int i = 0; i < 480; i++)
        s.step();
    for (SceneObject* box : boxes) {
        const vec3& p = box->frame.position;
        // A box resting on the road has its centre about 0.5 above the surface, so a limit of 3
        // below topY leaves slack for bumps and still catches a fall.
        EXPECT_GT(p.y, topY - 3.0f) << "fell into the road at x " << p.x << " z " << p.z;
        EXPECT_LT(box->velocity.length(), 0.01f) << "came to rest at z " << p.z;
    }
}
