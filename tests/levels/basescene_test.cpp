// Base scenes by level version and the default cargo: object indices, the bits that matter to
// the checksum, and identical rebuilds.

#include <gtest/gtest.h>

#include <cstring>

#include "levelfixture.h"
#include "vehicles/cardesc.h"

namespace {

// Tells -0.0 (0x80000000) from 0.0 (0), which compare equal as floats.
uint32_t bitsOf(float f)
{
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

// Objects as the checksum and the op logs see them.
std::vector<uint8_t> sceneBytes()
{
    std::vector<uint8_t> d;
    Scene& s = *mainScene;
    // Fields are appended one by one rather than whole objects, because padding bytes and pointers
    // such as joints could differ between two equal scenes. The order of the objects counts as
    // well.
    for (int i = 0; i < s.objectCount(); i++) {
        SceneObject& o = s.objs[i];
        appendRaw(d, &o.kind, 1);
        appendRaw(d, &o.frame, sizeof(o.frame));
        appendRaw(d, &o.velocity, sizeof(o.velocity));
        appendRaw(d, &o.mass, 4);
        appendRaw(d, &o.invInertiaLocal, sizeof(o.invInertiaLocal));
        appendRaw(d, &o.restCounter, 4);
        appendRaw(d, &o.shatterThreshold, 4);
        appendRaw(d, &o.densityScale, 4);
        appendRaw(d, &o.breakSoundId, 4);
        for (int k = 0; k < o.parts.size(); k++) {
            appendRaw(d, &o.parts[k].material, 4);
            appendRaw(d, &o.parts[k].texScale, sizeof(vec3));
            appendRaw(d, &o.parts[k].texOrigin, sizeof(vec3));
            appendRaw(d, o.parts[k].verts.data(), sizeof(vec3) * o.parts[k].verts.size());
            // Each face index is taken as two bytes.
            appendRaw(d, o.parts[k].faces.data(), 2 * o.parts[k].faces.size());
        }
    }
    return d;
}

// Extent along z of the object's first part, measured on the raw vertices without applying the
// object's frame.
float partLength(int object)
{
    const pmesh& p = mainScene->objs[object].parts[0];
    float lo = 1e30f, hi = -1e30f;
    // The start values lie far outside any scene, so the first vertex replaces both.
    for (int i = 0; i < p.verts.size(); i++) {
        lo = p.verts[i].z < lo ? p.verts[i].z : lo;
        hi = p.verts[i].z > hi ? p.verts[i].z : hi;
    }
    return hi - lo;
}

int materialOf(int object) { return mainScene->objs[object].parts[0].material; }

TEST(BaseScene, CurrentSceneIndices)
{
    ASSERT_TRUE(buildBaseScene(1, 25));
    Scene& s = *mainScene;
    // The index checks below depend on this number: object 0 is the ground, 1 to 12 are the truck
    // and 13 to 35 are everything else. A different number would shift them all, so the test stops
    // here.
    ASSERT_EQ(builtinTruckObjects(), 12);
    EXPECT_EQ(s.objectCount(), 36);
    ASSERT_EQ(s.cars.size(), 1);
    EXPECT_EQ(materialOf(0), MatGround);
    EXPECT_TRUE(s.objs[0].isStatic());
    for (int i = 1; i <= 12; i++) {
        EXPECT_NE(s.objs[i].joints, nullptr) << i;
        EXPECT_EQ(s.objs[i].ownerBlock, &s.cars[0]) << i;
    }
    // Compares addresses: the car's first body has to be the scene object itself, not an equal
    // copy.
    EXPECT_EQ(s.cars[0].bodies[0], &s.objs[1]);
    for (int i = 13; i < 36; i++)
        EXPECT_EQ(s.objs[i].joints, nullptr) << i;

    EXPECT_EQ(materialOf(29), MatParkingArea);
    EXPECT_TRUE(s.objs[29].isStatic());
    EXPECT_EQ(partLength(29), 19.0f);
    // The quotient is formed in double and then rounded once to float; the comparison is exact.
    EXPECT_EQ(s.objs[29].parts[0].texScale.y, (float)(2.0 / 19.0));
    EXPECT_EQ(s.objs[24].parts[0].faceCount(), 14); // 12 sides, top and bottom
    EXPECT_EQ(s.objs[25].parts[0].faceCount(), 26);
    EXPECT_EQ(materialOf(13), MatConcrete);
    EXPECT_EQ(materialOf(16), MatRoadClosed);
    EXPECT_EQ(s.objs[16].breakSoundId, 7);
    EXPECT_EQ(s.objs[16].restCounter, 200);
    for (int j = 0; j < 3; j++) {
        SCOPED_TRACE(j);
        // Boards are at 30, 32 and 34 and bricks at 31, 33 and 35, which is the last of the 36
        // objects.
        int board = 30 + 2 * j, brick = 31 + 2 * j;
        EXPECT_EQ(materialOf(board), MatCircuitBoard);
        EXPECT_EQ(materialOf(brick), MatBrick);
        // The velocity has to be negative zero. A plain float comparison would also accept
        // positive zero, although the bytes differ.
        EXPECT_EQ(bitsOf(s.objs[board].velocity.x), 0x80000000u);
        EXPECT_EQ(bitsOf(s.objs[brick].velocity.x), 0x80000000u);
        EXPECT_EQ(s.objs[board].densityScale, 10.0f);
        EXPECT_EQ(s.objs[brick].shatterThreshold, 0.038f);
        EXPECT_EQ(s.objs[board].kind, KindDynamic);
    }
    // The counterpart to the boards and bricks: this object's zero carries no sign.
    EXPECT_EQ(bitsOf(s.objs[22].velocity.x), 0u);
}

TEST(BaseScene, ParkingAreaLengthByVersion)
{
    struct {
        int version;
        // Versions 8 and 9 sit on either side of the change in length, and 25 shows that the
        // longer one stays. The number of objects is the same in each case.
        float length;
    } table[] = {{8, 12.6f}, {9, 19.0f}, {25, 19.0f}};
    for (auto& t : table) {
        ASSERT_TRUE(buildBaseScene(1, t.version));
        EXPECT_EQ(partLength(29), t.length) << t.version;
        EXPECT_EQ(mainScene->objectCount(), 36);
    }
}

TEST(BaseScene, TestCourseOfVersionsSixAndSeven)
{
    ASSERT_TRUE(buildBaseScene(1, 7));
    Scene& s = *mainScene;
    EXPECT_EQ(s.objectCount(), 49);
    EXPECT_EQ(materialOf(1), MatBrick);
    EXPECT_EQ(bitsOf(s.objs[1].velocity.x), 0x80000000u);
    EXPECT_EQ(materialOf(5), MatParkingArea);
    EXPECT_EQ(materialOf(6), MatCircuitBoard);
    // In this layout the truck comes last: 0 to 36 are unjointed, and its twelve objects follow at
    // 37 to 48.
    for (int i = 0; i <= 36; i++)
        EXPECT_EQ(s.objs[i].joints, nullptr) << i;
    for (int i = 37; i <= 48; i++)
        EXPECT_EQ(s.objs[i].ownerBlock, &s.cars[0]) << i;
    // Spacer plates lie about 10000 beyond x = 48.
    EXPECT_GT(s.objs[19].frame.position.x, 10000.0f);
    EXPECT_EQ(materialOf(36), MatPlain);
    // Taken before the next build replaces the scene; version 6 then has to give exactly the same
    // bytes.
    std::vector<uint8_t> seven = sceneBytes();

    ASSERT_TRUE(buildBaseScene(1, 6));
    EXPECT_EQ(sceneBytes(), seven);
}

TEST(BaseScene, RebuildsBitForBit)
{
    // One version from each of the two layouts. The second build starts from whatever the first
    // left behind, so state that leaks between builds would show as a difference.
    for (int version : {7, 25}) {
        ASSERT_TRUE(buildBaseScene(1, version));
        std::vector<uint8_t> first = sceneBytes();
        ASSERT_TRUE(buildBaseScene(1, version));
        EXPECT_EQ(sceneBytes(), first) << version;
    }
}

// Kept at namespace scope so that the hook below can write to them without capturing anything.
vec3 cameraAt;
int cameraResets;

TEST(BaseScene, OldVersionsBuildNothingButTheCameraResets)
{
    levelHooks.resetFlyCamera = [](const vec3& at) {
        cameraAt = at;
        cameraResets++;
    };
    ASSERT_TRUE(buildBaseScene(1, 25));
    // A build that succeeds leaves the camera alone.
    EXPECT_EQ(cameraResets, 0);
    // A marker value: if it is still there after the two refused builds, they left the existing
    // scene untouched.
    mainScene->objs[3].densityScale = 99;
    EXPECT_FALSE(buildBaseScene(0, 5));
    EXPECT_FALSE(buildBaseScene(0, -7));
    // One reset for each refused version, the negative one included.
    EXPECT_EQ(cameraResets, 2);
    EXPECT_EQ(cameraAt, vec3(0, 1.75f, -3.0f));
    EXPECT_EQ(mainScene->objs[3].densityScale, 99.0f);
    // Unhooked so that later tests do not keep changing the counters.
    levelHooks.resetFlyCamera = nullptr;
}

// Counts objects that are both alive and cargo; each true condition adds 1.
int countCargo()
{
    int n = 0;
    for (int i = 0; i < mainScene->objectCount(); i++)
        n += mainScene->objs[i].isAlive() && mainScene->objs[i].isCargo();
    return n;
}

TEST(DefaultCargo, TenBoxesOnTheBuiltInTruckEveryTime)
{
    ASSERT_TRUE(buildBaseScene(1, 25));
    addDefaultCargo(*mainScene);
    EXPECT_EQ(countCargo(), 10);
    // 36 base objects plus 10 boxes. New boxes are appended, so the first of them is at index 36.
    EXPECT_EQ(mainScene->objectCount(), 46);
    SceneObject& first = mainScene->objs[36];
    EXPECT_EQ(first.densityScale, 1.1f);
    EXPECT_EQ(first.kind, KindDynamic);
    std::vector<uint8_t> once = sceneBytes();

    ASSERT_TRUE(buildBaseScene(1, 25));
    addDefaultCargo(*mainScene);
    // Equal bytes mean that the box sizes and places do not depend on how often cargo was added
    // before.
    EXPECT_EQ(sceneBytes(), once);

    // A second call finds cargo on board and adds nothing.
    addDefaultCargo(*mainScene);
    EXPECT_EQ(countCargo(), 10);
}

TEST(DefaultCargo, LevelsCanTurnItOff)
{
    ASSERT_TRUE(buildBaseScene(1, 25));
    mainScene->levelFlags = LevelNoDefaultCargo;
    addDefaultCargo(*mainScene);
    EXPECT_EQ(countCargo(), 0);

    ASSERT_TRUE(buildBaseScene(1, 25));
    // Turns an ordinary object into cargo. The count then stays at 1, that object alone, since
    // cargo already present keeps the default boxes away.
    mainScene->objs[20].setMaterial(MatYellowCargo);
    addDefaultCargo(*mainScene);
    EXPECT_EQ(countCargo(), 1);

    resetLevelState(); // boxes and no car block
    addDefaultCargo(*mainScene);
    EXPECT_EQ(countCargo(), 0);
}

// The cargo boxes made for one body whose cargo range is [0, end]: half extents and centre z.
struct CargoBoxes {
    // half and z run in parallel: the same index describes the same box.
    std::vector<vec3> half;
    std::vector<float> z;
};

// Uses an identity frame, so a box's world z is also its place along the cargo range.
CargoBoxes cargoFor(float end)
{
    resetLevelState();
    CarDesc desc;
    desc.bodyCount = 1;
    desc.bodies[0].cargoStart = 0;
    desc.bodies[0].cargoEnd = end;
    ::frame B;
    B.setIdentity();
    // Whatever the reset scene already holds is left out; only objects added from this index on
    // are measured.
    int before = mainScene->objectCount();
    addCargoBoxes(*mainScene, B, desc);
    CargoBoxes out;
    for (int i = before; i < mainScene->objectCount(); i++) {
        pmesh& box = mainScene->objs[i].parts[0];
        // The box limits have to be computed from the mesh before they are read on the next line.
        box.computeLocalBox();
        out.half.push_back((box.localMax - box.localMin) * 0.5f);
        out.z.push_back(mainScene->objs[i].frame.position.z);
    }
    return out;
}

TEST(DefaultCargo, ShortRangesGetSmallerBoxes)
{
    // Every call draws the same sizes; a range shorter than 2.01 shrinks them (x by 0.8, y by
    // 0.8 squared), a longer range only adds boxes, one every 0.8 from the start.
    CargoBoxes small = cargoFor(2.0f), full = cargoFor(2.01f), longer = cargoFor(2.5f);
    // The sizes are asserted because the loop and the check of longer.z[3] index into these
    // vectors. Boxes start at 0, 0.8, 1.6 and 2.4, so a range ending at 2.0 or 2.01 holds three
    // and one ending at 2.5 holds four.
    ASSERT_EQ(small.half.size(), 3u);
    ASSERT_EQ(full.half.size(), 3u);
    ASSERT_EQ(longer.half.size(), 4u);
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(small.half[i].x / full.half[i].x, 0.8, 1e-6);
        // 0.8 * 0.8 = 0.64. Dividing by the full-size box cancels the drawn size and leaves only
        // the shrink factor.
        EXPECT_NEAR(small.half[i].y / full.half[i].y, 0.64, 1e-6);
        EXPECT_FLOAT_EQ(small.half[i].z, 0.4f);
        EXPECT_FLOAT_EQ(full.half[i].z, 0.4f);
        // Exact equality: a longer range must not disturb the sizes drawn for the earlier boxes.
        EXPECT_EQ(longer.half[i], full.half[i]);
        EXPECT_TRUE(full.half[i].x >= 0.4f && full.half[i].x <= 0.7f) << full.half[i].x;
        EXPECT_TRUE(full.half[i].y >= 0.1f && full.half[i].y <= 0.3f) << full.half[i].y;
        EXPECT_NEAR(small.z[i], 0.8f * (float)i, 1e-5f);
    }
    EXPECT_NEAR(longer.z[3], 2.4f, 1e-5f);
    // The boxes do not all come out alike.
    EXPECT_NE(full.half[0], full.half[1]);
}

} // namespace

namespace {

// The checksums of the first steps of the loaded base scene with its cargo and no input.
std::vector<uint32_t> stepChecksums(int version, int steps)
{
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns one.
    EXPECT_TRUE(buildBaseScene(1, version));
    Scene& s = *mainScene;
    addDefaultCargo(s);
    // These preparations come after the cargo is added, so they work on the complete scene, and
    // before the first step.
    s.rebuildPairSchedule();
    s.resetCellCacheAndTransforms();
    s.recomputeInertias();
    s.recomputeWheelInertias();
    std::vector<uint32_t> sums;
    for (int i = 0; i < steps; i++) {
        s.step();
        // One checksum is kept per step, so a mismatch also shows the step at which two runs part.
        sums.push_back(s.stateChecksum);
    }
    return sums;
}

TEST(BaseScene, RebuiltScenesStepIdentically)
{
    for (int version : {7, 25}) {
        SCOPED_TRACE(version);
        std::vector<uint32_t> first = stepChecksums(version, 240);
        EXPECT_EQ(stepChecksums(version, 240), first);
        // The truck settles on the ground instead of falling through or blowing up.
        const vec3 p = mainScene->cars[0].bodies[0]->frame.position;
        // The scene still standing here is that of the second run, after its 240 steps. The bounds
        // are loose on purpose: they check that the truck came to a plausible height, not an exact
        // one.
        EXPECT_GT(p.y, 0.3f);
        EXPECT_LT(p.y, 3.0f);
    }
}

} // namespace
