// Building vehicle blocks: the built-in truck's objects, joints, masses and meshes, extra
// bodies, refusals and the lift of the last block.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "truckfixture.h"
#include "vehicles/fullcarbuild.h"

namespace {

// Builds a truck of two bodies and ten wheels through buildFullCar and checks the scene against
// known counts, masses, anchors and extents. Object 0 is the ground, so the first truck takes
// objects 1 to 12: tractor, trailer, then the wheels axle by axle. A build at the identity pose
// has no lift and serves as the reference, while resetDefaultTruck and addDefaultTruck also raise
// a block by 0.4. The shared defaultCarDesc must be filled by makeDefaultCarDesc before a build
// reads it. Slot -1 adds a block.
FullCar* buildAtIdentity(Scene& scene, int slot)
{
    makeDefaultCarDesc();
    frame pose;
    pose.setIdentity();
    return buildFullCar(scene, pose, builtinTruckStream, (int)sizeof(builtinTruckStream), defaultCarDesc, slot);
}

TEST(FullCarBuild, BuiltInTruckObjectsJointsAndMasses)
{
    auto scene = groundScene();
    resetDefaultTruck(*scene);
    ASSERT_EQ(1, scene->cars.size());
    FullCar& car = scene->cars[0];

    EXPECT_EQ(1 + 12, scene->objectCount());
    EXPECT_EQ(12, car.bodyCount);
    EXPECT_EQ(11, car.jointCount);
    // Eleven joints with two ends each give the 22 nodes.
    EXPECT_EQ(22, car.nodeCount);
    EXPECT_EQ(0u, car.noCargo);
    EXPECT_EQ(0, car.driver);
    EXPECT_EQ(BlockVehicle, car.MechanismKind);
    // The comparison is bytewise, so the block must hold an exact copy of the description, not
    // just equal fields.
    EXPECT_EQ(0, memcmp(&car.cardesc, &defaultCarDesc, sizeof(CarDesc)));
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(&scene->object(1 + i), car.bodies[i]) << i;

    // Bodies: parts, materials by body index, masses forced to the targets.
    SceneObject& tractor = scene->object(1);
    SceneObject& trailer = scene->object(2);
    EXPECT_EQ(12, tractor.parts.size());
    EXPECT_EQ(9, trailer.parts.size());
    EXPECT_EQ(0, tractor.wheelShapes.size());
    for (int i = 0; i < tractor.parts.size(); i++)
        EXPECT_EQ(0, tractor.parts[i].material);
    for (int i = 0; i < trailer.parts.size(); i++)
        EXPECT_EQ(27, trailer.parts[i].material);
    EXPECT_NEAR(5.3, tractor.mass, 5.3e-5);
    EXPECT_NEAR(4.0, trailer.mass, 4.0e-5);
    EXPECT_FLOAT_EQ(1.4f, tractor.fallApartThreshold);
    EXPECT_FLOAT_EQ(1.0f, trailer.fallApartThreshold);
    EXPECT_EQ(3, tractor.impactSoundId);
    EXPECT_EQ(4, trailer.impactSoundId);
    // The block's mass covers wheels as well as both bodies. The lambda adds the ten wheels in
    // double, so the sum adds little rounding of its own to the 1e-4 tolerance.
    EXPECT_NEAR(car.mass, tractor.mass + trailer.mass + [&] {
        double m = 0;
        for (int i = 3; i <= 12; i++) m += scene->object(i).mass;
        return m;
    }(), 1e-4);

    // Wheels: axle order, first side at x = a.x (negative), twins inwards.
    const double track[5] = {0.86390495, 0.86462975, 0.86464691, 0.86519241, 0.86520958};
    int shapes = 0;
    for (int i = 3; i <= 12; i++) {
        SceneObject& w = scene->object(i);
        // Wheels come in pairs: objects 3 and 4 give axle 0, objects 11 and 12 give axle 4. The
        // odd or even place within the pair picks the side.
        int axle = (i - 3) / 2;
        float side = ((i - 3) % 2 == 0) ? -1.0f : 1.0f;
        shapes += w.wheelShapes.size();
        ASSERT_EQ(axle == 0 ? 1 : 2, w.wheelShapes.size()) << i;
        EXPECT_NEAR(side * track[axle], w.wheelShapes[0].world.position.x, 1e-5) << i;
        if (axle > 0) {
            // Twins sit 0.2 apart and the object's frame lies midway. On axle 1 the outer wheel is
            // at 0.8646, the inner at 0.6646 and the frame at 0.7646.
            EXPECT_NEAR(side * (track[axle] - 0.2), w.wheelShapes[1].world.position.x, 1e-5) << i;
            EXPECT_NEAR(side * (track[axle] - 0.1), w.frame.position.x, 1e-5) << i;
        }
        EXPECT_EQ(2, w.wheelShapes[0].material);
        EXPECT_FLOAT_EQ(5.0f, w.wheelStrength);
        // Axles 0 to 2 hang on the tractor, axles 3 and 4 on the trailer. The carrying body is the
        // joint's first end and the wheel its second, an order the anchor checks below rely on.
        EXPECT_EQ(axle < 3 ? &tractor : &trailer, w.joints->joint->objs[0]) << i;
        EXPECT_EQ(&w, w.joints->joint->objs[1]);
        EXPECT_EQ(nullptr, w.joints->next) << "one joint per wheel";
    }
    // Two single front wheels plus eight twin pairs: 2 + 8 * 2 = 18.
    EXPECT_EQ(18, shapes);

    // Joints: ten axles, then the coupling.
    for (int j = 0; j < 10; j++) {
        const Joint& J = car.joints[j];
        EXPECT_EQ(JointAxle, J.flags) << j;
        EXPECT_EQ(9999.0f, J.limitAngle) << j;
        EXPECT_FLOAT_EQ(0.14f, J.axleOffset) << j;
        EXPECT_EQ(vec3(), J.anchors[1]) << j;
        EXPECT_EQ(vec3(0, 0, 1), J.axleAxis) << j;
        EXPECT_EQ(vec3(1, 0, 0), J.axisA) << j;
        // The anchor is the axle's mid point, raised by the mount height on axle 0; the
        // length runs to the wheel's centre of mass, between the twins on axles 1-4.
        double expected = j < 2 ? std::hypot(track[0], 0.06) : track[j / 2] - 0.1;
        // On axle 0 the length is the hypotenuse of 0.8639 and 0.06, about 0.8660. On axle 1 it is
        // 0.8646 - 0.1 = 0.7646, with no height term.
        EXPECT_NEAR(expected, J.axleLength, 1e-5) << j;
    }
    const Joint& coupling = car.joints[10];
    EXPECT_EQ(JointPassive, coupling.flags);
    EXPECT_EQ(&tractor, coupling.objs[0]);
    EXPECT_EQ(&trailer, coupling.objs[1]);
    EXPECT_EQ(-2.0f, coupling.limitAngle);
    for (int e = 0; e < 2; e++) {
        // Each end's anchor is kept in its own object's axes. Taken to world space, both must meet
        // at one point, or the coupling would start out stretched. The 0.4 in the height is the
        // lift from resetDefaultTruck.
        vec3 at = coupling.objs[e]->frame.transform(coupling.anchors[e]);
        EXPECT_NEAR(0.0, at.x, 1e-5) << e;
        EXPECT_NEAR(0.81596136 + 0.4, at.y, 1e-5) << e;
        EXPECT_NEAR(-0.15455818, at.z, 1e-5) << e;
    }
}

TEST(FullCarBuild, PartsAreClosedConvexSolidsInsideTheExtents)
{
    auto scene = groundScene();
    ASSERT_NE(nullptr, buildAtIdentity(*scene, -1));
    struct {
        int object;
        vec3 lo, hi;
    } bodies[] = {{1, vec3(-1.0323f, 0.257f, -1.092f), vec3(1.0323f, 2.626f, 4.397f)},
                  {2, vec3(-1.0196f, 0.376f, -9.093f), vec3(1.0196f, 1.906f, 0.661f)}};
    const int allowedVertices[] = {8, 10, 12, 16};
    for (const auto& b : bodies) {
        SceneObject& o = scene->object(b.object);
        // The box starts inside out, so the first part's bounds replace these values whatever they
        // are.
        vec3 lo(1e9f, 1e9f, 1e9f), hi(-1e9f, -1e9f, -1e9f);
        for (int i = 0; i < o.parts.size(); i++) {
            pmesh& p = o.parts[i];
            EXPECT_EQ(0, p.concave) << b.object << " part " << i;
            EXPECT_TRUE(p.validate(64)) << b.object << " part " << i;
            int v = p.verts.size();
            EXPECT_NE(std::end(allowedVertices), std::find(std::begin(allowedVertices), std::end(allowedVertices), v));
            // The sizes fit prisms whose faces each take one entry plus one per corner. With
            // n-sided ends that is 5n for the side quads and 2(n + 1) for the ends, or 7n + 2: 8
            // vertices give n = 4 and 30 entries, 16 give n = 8 and 58.
            EXPECT_EQ(v == 8 ? 30 : v == 10 ? 37 : v == 12 ? 44 : 58, p.faces.size()) << b.object << " part " << i;
            vec3 c;
            EXPECT_GT(p.volumeAndCentroid(c, p.verts), 1e-4f) << b.object << " part " << i;
            // The world box has to be computed before worldMin and worldMax are read below.
            p.computeWorldBox();
            lo = vec3(std::min(lo.x, p.worldMin.x), std::min(lo.y, p.worldMin.y), std::min(lo.z, p.worldMin.z));
            hi = vec3(std::max(hi.x, p.worldMax.x), std::max(hi.y, p.worldMax.y), std::max(hi.z, p.worldMax.z));
        }
        const float eps = 1e-4f;
        EXPECT_GE(lo.x, b.lo.x - eps);
        EXPECT_GE(lo.y, b.lo.y - eps);
        EXPECT_GE(lo.z, b.lo.z - eps);
        EXPECT_LE(hi.x, b.hi.x + eps);
        EXPECT_LE(hi.y, b.hi.y + eps);
        EXPECT_LE(hi.z, b.hi.z + eps);
        // The truck fills its extents: nothing is far inside them either.
        EXPECT_NEAR(b.lo.y, lo.y, 0.01f);
        EXPECT_NEAR(b.hi.y, hi.y, 0.01f);
        EXPECT_NEAR(b.lo.z, lo.z, 0.01f);
        EXPECT_NEAR(b.hi.z, hi.z, 0.01f);
        EXPECT_NEAR(b.hi.x, hi.x, 0.01f);
    }
}

TEST(FullCarBuild, StreamMadeForAPoseBuildsTheTruckThere)
{
    auto reference = groundScene();
    // This build also fills defaultCarDesc, which the posed build below passes on without filling
    // it again.
    ASSERT_NE(nullptr, buildAtIdentity(*reference, -1));

    frame pose;
    pose.setIdentity();
    pose.rotation.rotateRowsBy(vec3(0.1f, 0.5f, -0.05f));
    pose.position = vec3(5, 1, -3);
    // The stream and the builder must get the same pose. The object frames below then equal the
    // pose composed with the reference frames.
    std::vector<uint8_t> s = builtinStreamAt(pose);
    auto scene = groundScene();
    FullCar* car = buildFullCar(*scene, pose, s.data(), (int)s.size(), defaultCarDesc, -1);
    ASSERT_NE(nullptr, car);
    ASSERT_EQ(13, scene->objectCount());
    for (int i = 1; i <= 12; i++) {
        frame expected = pose.compose(reference->object(i).frame);
        const frame& got = scene->object(i).frame;
        for (int k = 0; k < 9; k++)
            EXPECT_NEAR(expected.rotation.m[k], got.rotation.m[k], 1e-5) << i;
        EXPECT_NEAR(expected.position.x, got.position.x, 1e-4) << i;
        EXPECT_NEAR(expected.position.y, got.position.y, 1e-4) << i;
        EXPECT_NEAR(expected.position.z, got.position.z, 1e-4) << i;
        EXPECT_NEAR(reference->object(i).mass, scene->object(i).mass, 1e-5) << i;
    }
    // Joint anchors in object axes do not depend on the pose, except that the front axle's
    // mount height is added along world y, not along the pose's up axis.
    const FullCar& r = reference->cars[0];
    const vec3 mount(0, 0.06f, 0);
    // The mount height is turned into the posed object's axes, and the upright value already in
    // the reference anchor is taken off. What remains is the shift to expect on the body end of
    // joints 0 and 1.
    const vec3 tilt = mount.toLocal(pose.rotation) - mount;
    for (int j = 0; j < 11; j++)
        for (int e = 0; e < 2; e++) {
            vec3 expected = r.joints[j].anchors[e];
            if (j < 2 && e == 0)
                expected += tilt;
            EXPECT_NEAR(expected.x, car->joints[j].anchors[e].x, 1e-4) << j;
            EXPECT_NEAR(expected.y, car->joints[j].anchors[e].y, 1e-4) << j;
            EXPECT_NEAR(expected.z, car->joints[j].anchors[e].z, 1e-4) << j;
        }
    // Guards the test itself: with a shift near zero, the loop above would pass even if the mount
    // followed the pose's up axis. At 0.004 the shift is forty times the anchor tolerance.
    EXPECT_GT(tilt.length(), 0.004f) << "the pose tilts the axle";
}

TEST(FullCarBuild, ExtraStreamBodyIsDroppedAndRefusalsAddNothing)
{
    // A third body (a copy of the cab) before the end of the list.
    std::vector<uint8_t> s = builtinStream();
    // The copied body needs a leading four-byte value of 1 ahead of its own bytes.
    std::vector<uint8_t> extra(4);
    putU32(extra, 0, 1);
    extra.insert(extra.end(), s.begin() + CabDensity, s.begin() + CabDensity + CabBytes);
    s.insert(s.begin() + BodyListEnd, extra.begin(), extra.end());
    // The insertion made the stream longer, so its stored length has to be brought up to date
    // before the build.
    fixLength(s);

    makeDefaultCarDesc();
    auto scene = groundScene();
    frame pose;
    pose.setIdentity();
    FullCar* car = buildFullCar(*scene, pose, s.data(), (int)s.size(), defaultCarDesc, -1);
    ASSERT_NE(nullptr, car);
    EXPECT_EQ(1 + 12, scene->objectCount());
    EXPECT_EQ(12, car->bodyCount);
    EXPECT_EQ(11, car->jointCount);
    // With the count still at 13, this shows that the dropped body leaves no removed object behind
    // in the scene.
    for (int i = 0; i < scene->objectCount(); i++)
        EXPECT_TRUE(scene->object(i).isAlive()) << i;

    // Descriptions that may not be built, and a scene without room, change nothing.
    CarDesc bad = defaultCarDesc;
    bad.wheels[3].body = 2;
    EXPECT_EQ(nullptr, buildFullCar(*scene, pose, builtinTruckStream, (int)sizeof(builtinTruckStream), bad, 0));
    // Starting again from the good description leaves the wheel count as the only reason for this
    // refusal.
    bad = defaultCarDesc;
    bad.wheelCount = 13;
    EXPECT_EQ(nullptr, buildFullCar(*scene, pose, builtinTruckStream, (int)sizeof(builtinTruckStream), bad, -1));
    EXPECT_EQ(1, scene->cars.size());
    EXPECT_EQ(13, scene->objectCount());
    EXPECT_EQ(12, scene->cars[0].bodyCount);

    // Filling stops with 11 places free, one short of the 12 objects a truck needs. The refusal
    // must therefore come before any object is added, as the unchanged count below confirms.
    while (scene->objectCount() < OBJPERSCENE - 11)
        scene->addObject();
    int before = scene->objectCount();
    EXPECT_EQ(nullptr, buildAtIdentity(*scene, -1));
    EXPECT_EQ(before, scene->objectCount());
    EXPECT_EQ(1, scene->cars.size());
}

TEST(FullCarBuild, LiftMovesTheLastBlockOnly)
{
    auto reference = groundScene();
    ASSERT_NE(nullptr, buildAtIdentity(*reference, -1));

    auto one = groundScene();
    resetDefaultTruck(*one);
    ASSERT_EQ(13, one->objectCount());
    for (int i = 1; i <= 12; i++) {
        const frame& a = reference->object(i).frame;
        const frame& b = one->object(i).frame;
        // Rotation, x and z are compared exactly, since the lift may touch nothing but the height.
        EXPECT_EQ(a.rotation, b.rotation) << i;
        EXPECT_EQ(a.position.x, b.position.x) << i;
        EXPECT_FLOAT_EQ(a.position.y + 0.4f, b.position.y) << i;
        EXPECT_EQ(a.position.z, b.position.z) << i;
        // Parts follow their object.
        if (one->object(i).parts.size() > 0) {
            // The world vertices are stored apart from the frame, so a lift that moved just the
            // frame would leave the meshes 0.4 too low.
            EXPECT_NEAR(reference->object(i).parts[0].wverts[0].y + 0.4f, one->object(i).parts[0].wverts[0].y, 1e-5);
        }
    }

    // With a second truck behind block 0, a rebuild of block 0 lifts the second truck.
    addDefaultTruck(*one);
    ASSERT_EQ(2, one->cars.size());
    // Ground plus two trucks: 1 + 2 * 12 = 25, with the second truck at objects 13 to 24.
    ASSERT_EQ(25, one->objectCount());
    float secondY = one->object(13).frame.position.y;
    EXPECT_FLOAT_EQ(reference->object(1).frame.position.y + 0.4f, secondY);
    resetDefaultTruck(*one);
    // Removed objects keep their places, so the rebuilt truck is appended at 25 to 36 and the
    // count grows to 37.
    ASSERT_EQ(37, one->objectCount());
    for (int i = 1; i <= 12; i++)
        EXPECT_EQ(KindRemoved, one->object(i).kind) << i;
    // Block 0 keeps its slot but must point at the new objects, not the removed ones.
    EXPECT_EQ(&one->object(25), one->cars[0].bodies[0]);
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(reference->object(1 + i).frame, one->object(25 + i).frame) << "block 0 stays at the pose";
    // The second truck has now been lifted twice, so it stands 0.8 above the reference.
    EXPECT_FLOAT_EQ(secondY + 0.4f, one->object(13).frame.position.y);
}

} // namespace
