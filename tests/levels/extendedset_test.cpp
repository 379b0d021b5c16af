// The extended object set: the palette, its mechanisms at run start and parking areas.

#include <gtest/gtest.h>

#include <cmath>

#include "levelfixture.h"
#include "levels/extendedset.h"
#include "levels/leveledits.h"
#include "opstream.h"
#include "vehicles/actuators.h"
#include "vehicles/driving.h"

namespace {

// Adds a one-box object centred on p. half holds half extents, so vec3(2, 0.2f, 7) gives a box 14
// long in z. isStatic also sets the last finalize argument to its opposite, and the kind follows
// from the pair.
SceneObject* addBlock(Scene& s, const vec3& p, const vec3& half, int material, bool isStatic)
{
    SceneObject* o = s.addObject();
    frame at;
    at.setIdentity();
    pmesh& part = o->parts.push_back();
    part.makeBox(half.x, half.y, half.z, at);
    part.finalize();
    part.material = material;
    o->frame.position = p;
    o->finalize(nullptr, isStatic, !isStatic);
    o->updateTransforms();
    return o;
}

// Adds a static object whose shape is one wheel shape of MatJointPin and no part. The material
// marks it as a pin for buildExtendedMechanisms, which the tests expect to consume it whether or
// not a joint results.
SceneObject* addPin(Scene& s, const vec3& p)
{
    SceneObject* o = s.addObject();
    WheelShape& w = o->wheelShapes.push_back();
    w = WheelShape();
    // The scaling has to come before computeRadius, so that the radius belongs to the shrunken
    // pin.
    w.local.rotation = w.local.rotation.scaled(0.2f);
    w.computeRadius();
    w.material = MatJointPin;
    o->frame.position = p;
    o->finalize(nullptr, true, false);
    o->updateTransforms();
    return o;
}

// Starts each test from a reset level with the edit and mechanism hooks installed and one car
// block in place. Tests address palette object k as base + k, so base must be taken before the
// palette op runs.
struct ExtendedSetTest : ::testing::Test {
    int base = 0;
    void SetUp() override
    {
        resetLevelState();
        installLevelEditHooks();
        installMechanismHooks();
        extendedSetTable.count = ExtendedSetValues;
        // Block 0 is always the player's vehicle; mechanisms come after it.
        FullCar& truck = mainScene->cars.push_back();
        truck.reset();
        base = mainScene->objectCount();
    }
    // Restores the table size that EmptyTableBuildsTheFixedLayout sets to 0; it runs even when an
    // assertion has ended the test early.
    void TearDown() override { extendedSetTable.count = ExtendedSetValues; }
    // Applies the op through the interpreter without a stop limit or recording. The result is true
    // when the read position reaches the end of the stream, which is how the tests tell an
    // accepted op from a refused one. The stream is a copy, so op itself stays unread.
    bool run(OpBytes& op)
    {
        Buffer stream = op.b;
        stream.readPos = 0;
        applyEditOps(stream, 0, false);
        return stream.readPos == (uint32_t)stream.size();
    }
    // What the run start does with the palette's templates.
    void removeTemplates()
    {
        // Takes away live objects that still carry drawFlag. Right after the palette op these are
        // slots 0 to 4 and 7, which leaves the cylinder in slot 5 and the pin in slot 6.
        for (int i = 0; i < mainScene->objectCount(); i++)
            if (mainScene->objs[i].isAlive() && mainScene->objs[i].drawFlag)
                mainScene->objs[i].remove();
    }
};

} // namespace

TEST_F(ExtendedSetTest, PaletteObjects)
{
    Scene& s = *mainScene;
    OpBytes op;
    op.u(OpExtendedSet);
    ASSERT_TRUE(run(op));
    EXPECT_EQ(s.premiumMode, 1);
    ASSERT_EQ(s.objectCount(), base + 8);
    // The three arrays run in slot order. The -1 in slot 6 skips the part check, because that
    // object is the pin and is checked through its wheel shape further down.
    const int materials[8] = {MatBasket, MatGreenCargo, MatRedCargo, MatYellowCargo, MatPink, MatConcrete, -1, MatTrigger};
    const int templates[8] = {1, 1, 1, 1, 1, 0, 0, 1};
    const int kinds[8] = {KindStatic, KindDynamic, KindDynamic, KindDynamic, KindDynamic, KindDynamic, KindStatic, KindStatic};
    for (int i = 0; i < 8; i++) {
        SceneObject& o = s.objs[base + i];
        EXPECT_EQ(o.drawFlag, templates[i]) << i;
        EXPECT_EQ(o.kind, kinds[i]) << i;
        if (materials[i] >= 0) {
            ASSERT_GT(o.parts.size(), 0) << i;
            EXPECT_EQ(o.parts[0].material, materials[i]) << i;
        }
        EXPECT_TRUE(std::isfinite(o.frame.position.x) && std::isfinite(o.mass)) << i;
    }
    SceneObject& cyl = s.objs[base + 5];
    ASSERT_EQ(cyl.parts.size(), 3);
    EXPECT_EQ(cyl.parts[1].material, MatCylinder);
    EXPECT_EQ(cyl.parts[2].material, MatCylinderCap);
    EXPECT_EQ(cyl.densityScale, 10.0f);
    // Twelve cuts 30 degrees apart keep the cylinder centred on its axis.
    EXPECT_NEAR(cyl.frame.position.x, -16.8f, 1e-4f);
    EXPECT_NEAR(cyl.frame.position.y, 2.0f, 1e-4f);
    // Vertices are relative to the object's final position. The corner is given around (-16.8, 2,
    // -20), so the expected value adds the distance between that point and the position finalize
    // arrived at.
    EXPECT_EQ(cyl.parts[0].verts[0], vec3(0.24f, 0.24f, -0.48f) + (vec3(-16.8f, 2, -20) - cyl.frame.position));
    SceneObject& pin = s.objs[base + 6];
    ASSERT_EQ(pin.wheelShapes.size(), 1);
    EXPECT_EQ(pin.wheelShapes[0].material, MatJointPin);
    EXPECT_EQ(s.objs[base + 7].isTrigger, 1);

    // A second set is refused.
    OpBytes again;
    again.u(OpExtendedSet);
    EXPECT_FALSE(run(again));
    EXPECT_EQ(s.objectCount(), base + 8);
}

// With no table values the op still succeeds and still makes eight objects, but they are all
// static, none is a template, and the special materials give way to MatConcrete, or MatPlain in
// slot 7.
TEST_F(ExtendedSetTest, EmptyTableBuildsTheFixedLayout)
{
    extendedSetTable.count = 0;
    Scene& s = *mainScene;
    OpBytes op;
    op.u(OpExtendedSet);
    ASSERT_TRUE(run(op));
    EXPECT_EQ(s.premiumMode, 1);
    ASSERT_EQ(s.objectCount(), base + 8);
    for (int i = 0; i < 8; i++) {
        SceneObject& o = s.objs[base + i];
        EXPECT_EQ(o.kind, KindStatic) << i;
        EXPECT_EQ(o.drawFlag, 0) << i;
        for (int k = 0; k < o.parts.size(); k++)
            EXPECT_EQ(o.parts[k].material, i == 7 ? MatPlain : MatConcrete) << i;
    }
    EXPECT_EQ(s.objs[base + 6].frame.position.x, 0.0f);
    EXPECT_EQ(s.objs[base + 6].wheelShapes[0].material, MatConcrete);
}

TEST_F(ExtendedSetTest, CylinderAndTriggerBecomeAMechanism)
{
    Scene& s = *mainScene;
    OpBytes op;
    op.u(OpExtendedSet);
    ASSERT_TRUE(run(op));
    int cylIndex = base + 5, plate = base + 7;
    OpBytes dup;
    dup.u(OpDuplicateList).ids({plate});
    // Duplicating the plate leaves one trigger without the template flag, so one survives
    // removeTemplates. The search below finds it by its state and does not assume which slot it
    // has.
    ASSERT_TRUE(run(dup));
    removeTemplates();
    int trigger = -1;
    for (int i = 0; i < s.objectCount(); i++)
        if (s.objs[i].isAlive() && s.objs[i].isTrigger)
            trigger = i;
    ASSERT_GE(trigger, 0);

    buildExtendedMechanisms(s);
    ASSERT_EQ(s.cars.size(), 2);
    FullCar& block = s.cars[1];
    EXPECT_EQ(block.MechanismKind, BlockCylinder);
    EXPECT_NEAR(block.actuatorStroke, 0.8f, 1e-6f);
    ASSERT_EQ(block.jointCount, 1);
    // The test masks the slider bit, since the joint may carry other flags too.
    EXPECT_EQ(block.joints[0].flags & JointSlider, JointSlider);
    EXPECT_EQ(block.joints[0].limitAngle, 99.0f);
    SceneObject& cyl = s.objs[cylIndex];
    EXPECT_EQ(cyl.kind, KindStatic);
    EXPECT_EQ(cyl.parts.size(), 2) << "the cap went to the piston";
    EXPECT_EQ(s.objs[base + 6].kind, KindRemoved) << "the unjoined pin is removed";
    // triggerBlock holds an index into cars: 1 is the cylinder's block, after the truck in block
    // 0.
    EXPECT_EQ(s.objs[trigger].triggerBlock, 1);
    EXPECT_EQ(block.triggerControlled, 1);
    SceneObject* piston = block.bodies[0];
    ASSERT_NE(piston, &cyl);
    EXPECT_EQ(piston->kind, KindDynamic);

    // Stepped with the car update, the piston runs out along the axis and comes back.
    installVehicleStep();
    s.physicsVersion = physicsVersion = 25;
    s.rebuildPairSchedule();
    // The cylinder is static, so its local z axis can be read once and kept while the piston
    // moves.
    vec3 axis = cyl.frame.rotation.row(2);
    auto extension = [&] { return (float)(piston->frame.position - cyl.frame.position).dot(axis); };
    // Thirty steps let the piston settle before its rest position is measured. The later checks
    // use differences from rest, so the offset between the two object centres drops out.
    for (int i = 0; i < 30; i++)
        s.step();
    float rest = extension();
    triggerActuator(block);
    // After 120 steps the piston should be out by the stroke of 0.8. It is triggered once, so the
    // return within the next 240 steps has to come from the actuator itself.
    for (int i = 0; i < 120; i++)
        s.step();
    float out = extension();
    EXPECT_NEAR(out - rest, 0.8f, 0.1f);
    for (int i = 0; i < 240; i++)
        s.step();
    EXPECT_NEAR(extension(), rest, 0.1f);
    EXPECT_TRUE(std::isfinite(piston->frame.position.x));
}

TEST_F(ExtendedSetTest, PinsJoinExactlyTwoObjects)
{
    Scene& s = *mainScene;
    // No palette op runs here, so the mode it would switch on is set by hand.
    s.premiumMode = 1;
    const vec3 P(50, 5, 50);
    const vec3 half(0.5f, 0.5f, 0.5f);

    // Two dynamic boxes: a pin-group joint with threshold 0.25 / (sum of inverse masses).
    SceneObject* a = addBlock(s, P + vec3(-0.6f, 0, 0), half, 4, false);
    // The boxes reach from 48.9 to 49.9 and from 50.1 to 51.1 in x, so the pin at 50 has a face
    // 0.1 away on either side.
    SceneObject* b = addBlock(s, P + vec3(0.6f, 0, 0), half, 4, false);
    SceneObject* pin = addPin(s, P);
    buildExtendedMechanisms(s);
    EXPECT_EQ(pin->kind, KindRemoved);
    ASSERT_EQ(s.cars.size(), 2);
    FullCar& group = s.cars[1];
    EXPECT_EQ(group.MechanismKind, BlockPinGroup);
    ASSERT_EQ(group.jointCount, 1);
    EXPECT_EQ(group.joints[0].objs[0], a);
    EXPECT_EQ(group.joints[0].objs[1], b);
    EXPECT_FLOAT_EQ(group.joints[0].axleOffset, 0.25f / (b->invMass + a->invMass));
    // Both bodies hold the joint at the pin's position.
    for (int k = 0; k < 2; k++) {
        // Anchors are stored in each body's own space, so each goes through its body's frame
        // before it is compared with the pin.
        vec3 at = group.joints[0].objs[k]->frame.transform(group.joints[0].anchors[k]);
        EXPECT_NEAR((at - P).length(), 0.0f, 1e-5f) << k;
    }

    // A third object in reach: no joint.
    const vec3 Q(80, 5, 50);
    addBlock(s, Q + vec3(-0.6f, 0, 0), half, 4, false);
    addBlock(s, Q + vec3(0.6f, 0, 0), half, 4, false);
    addBlock(s, Q + vec3(0, 0.6f, 0), half, 4, false);
    SceneObject* crowded = addPin(s, Q);
    // The truck: cancelled.
    const vec3 T(110, 5, 50);
    SceneObject* cab = addBlock(s, T + vec3(-0.6f, 0, 0), half, 4, false);
    // Ownership by block 0 is what makes this box part of the truck; in shape and spacing the pair
    // equals the one that was joined at P.
    cab->ownerBlock = &s.cars[0];
    addBlock(s, T + vec3(0.6f, 0, 0), half, 4, false);
    SceneObject* onTruck = addPin(s, T);
    buildExtendedMechanisms(s);
    EXPECT_EQ(crowded->kind, KindRemoved);
    EXPECT_EQ(onTruck->kind, KindRemoved);
    int joints = 0;
    // Counting starts after the truck. The total stays 1 because the first pin was removed by the
    // earlier build and the two new pins add no joint.
    for (int i = 1; i < s.cars.size(); i++)
        joints += s.cars[i].jointCount;
    EXPECT_EQ(joints, 1);
}

TEST_F(ExtendedSetTest, PinOnACylinderBodyJoinsTheCylindersBlock)
{
    Scene& s = *mainScene;
    OpBytes op;
    op.u(OpExtendedSet);
    ASSERT_TRUE(run(op));
    removeTemplates();
    SceneObject& cyl = s.objs[base + 5];
    SceneObject& pin = s.objs[base + 6];
    // The pin sits at the cylinder's end, with a box beyond it.
    pin.frame.position = cyl.frame.position + vec3(0, 0, -0.85f);
    pin.updateTransforms();
    // The arm spans -0.9 to -1.7 in z from the cylinder's centre, so its near face is 0.05 past
    // the pin at -0.85.
    SceneObject* arm = addBlock(s, cyl.frame.position + vec3(0, 0, -1.3f), vec3(0.3f, 0.3f, 0.4f), 4, false);
    buildExtendedMechanisms(s);
    ASSERT_EQ(s.cars.size(), 3) << "the cylinder's block and the pass's pin block";
    FullCar& block = s.cars[1];
    ASSERT_EQ(block.MechanismKind, BlockCylinder);
    ASSERT_EQ(block.jointCount, 2);
    Joint& j = block.joints[1];
    EXPECT_EQ(j.objs[0], &cyl);
    EXPECT_EQ(j.objs[1], arm);
    EXPECT_EQ(cyl.kind, KindDynamic) << "a pinned cylinder moves";
    EXPECT_EQ(cyl.parts[0].material, MatCylinderCap);
    EXPECT_EQ(block.bodies[0]->parent, arm);
    // The factor is 0.5 here, twice the 0.25 of a joint in a pin group.
    EXPECT_FLOAT_EQ(j.axleOffset, 0.5f / (arm->invMass + cyl.invMass));
    EXPECT_EQ(s.cars[2].jointCount, 0);
}

TEST_F(ExtendedSetTest, ParkingAreasFitTheVehicle)
{
    Scene& s = *mainScene;
    auto area = [&](float len) { return s.indexOf(addBlock(s, vec3(0, 0.2f, 0), vec3(2, 0.2f, len * 0.5f), MatParkingArea, true)); };
    // The local box is recomputed first, so the extent reflects the vertices as the fit left them.
    auto zExtent = [&](int i) {
        pmesh& m = s.objs[i].parts[0];
        m.computeLocalBox();
        return m.localMax.z - m.localMin.z;
    };
    int shortArea = area(12.6f);
    fitParkingLot(14.0f);
    EXPECT_NEAR(zExtent(shortArea), 14.0f, 1e-4f);
    EXPECT_EQ(s.objectCount(), shortArea + 1);

    // The previous area is removed so that the next fit has a single live one to work on.
    s.objs[shortArea].remove();
    int exact = area(14.0f);
    std::vector<uint8_t> before = levelDigest();
    fitParkingLot(14.0f);
    EXPECT_EQ(levelDigest(), before);
    // Lengths that are zero, negative or not a number must change nothing, just like an exact fit.
    for (float bad : {0.0f, -3.0f, NAN}) {
        fitParkingLot(bad);
        EXPECT_EQ(levelDigest(), before) << bad;
    }

    s.objs[exact].remove();
    int longArea = area(19.0f);
    fitParkingLot(14.0f);
    // Cutting 19 down to 14 leaves (19 - 14) / 2 = 2.5 at each end, and each remainder becomes an
    // object of its own.
    ASSERT_EQ(s.objectCount(), longArea + 3);
    EXPECT_NEAR(zExtent(longArea), 14.0f, 1e-4f);
    EXPECT_FLOAT_EQ(s.objs[longArea].parts[0].texScale.y, 2.0f / zExtent(longArea));
    EXPECT_EQ(s.objs[longArea].parts[0].material, MatParkingArea);
    SceneObject& plusEnd = s.objs[longArea + 1];
    SceneObject& minusEnd = s.objs[longArea + 2];
    for (SceneObject* e : {&plusEnd, &minusEnd}) {
        EXPECT_EQ(e->kind, KindStatic);
        EXPECT_EQ(e->parts[0].material, MatConcrete);
        EXPECT_EQ(e->parts[0].texScale, vec3(1, 1, 1));
        e->parts[0].computeLocalBox();
        // The area is 0.4 high and the ends lose 0.06 of that: 0.4 * 0.85 = 0.34.
        EXPECT_NEAR(e->parts[0].localMax.y - e->parts[0].localMin.y, 0.4f * (1 - 0.06f / 0.4f), 1e-4f);
        EXPECT_NEAR(zExtent(s.indexOf(e)), 2.5f, 1e-4f);
    }
    // The fitted area covers z from -7 to 7, so the centres of the end pieces must lie outside
    // that range.
    EXPECT_GT(plusEnd.frame.position.z, 7.0f);
    EXPECT_LT(minusEnd.frame.position.z, -7.0f);
}
