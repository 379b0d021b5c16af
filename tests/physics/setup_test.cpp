/*
 * Checks the step that turns an object's parts into a body: finalize derives mass, inertia, radius
 * and a frame centred on the mass, and makeStatic takes the mass properties away again. The tests
 * add parts or wheel shapes in local coordinates, finalise, and compare against values worked out
 * by hand for simple boxes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fixture.h"

TEST(ObjectSetup, FinaliseMovesTheFrameToTheCentreOfMass)
{
    auto s = newScene();
    SceneObject* o = s->addObject();
    frame at;
    at.setIdentity();
    at.position = vec3(2, 0, 0);
    pmesh& part = o->parts.push_back();
    part.makeBox(0.5f, 0.5f, 0.5f, at);
    part.finalize();
    // A rotated object: the shift is applied along the rotated axes.
    o->frame.rotation = mat3(vec3(0, 0, -1), vec3(0, 1, 0), vec3(1, 0, 0));
    o->frame.position = vec3(10, 0, 0);
    o->updateTransforms();
    // Taken before finalising: the frame and the local vertices shift in opposite ways, so this
    // corner must stay put in the world.
    vec3 worldCorner = o->parts[0].wverts[0];

    o->finalize(nullptr, false, true);

    EXPECT_NEAR(o->frame.position.x, 10, 1e-6);
    // The centre of mass lies 2 along local x, which this rotation turns to world -z, so the frame
    // goes from (10, 0, 0) to (10, 0, -2).
    EXPECT_NEAR(o->frame.position.z, -2, 1e-6);
    EXPECT_NEAR(o->localOrigin.x, -2, 1e-6);
    EXPECT_NEAR(o->mass, 1.0f, 1e-5);
    EXPECT_NEAR(o->invMass, 1.0f, 1e-5);
    // Half the diagonal of a unit cube: sqrt(3 * 0.25), about 0.866.
    EXPECT_NEAR(o->radius, std::sqrt(0.75f), 1e-5);
    EXPECT_EQ(o->kind, KindDynamic);
    EXPECT_NEAR(o->parts[0].wverts[0].x, worldCorner.x, 1e-5);
    EXPECT_NEAR(o->parts[0].wverts[0].y, worldCorner.y, 1e-5);
    EXPECT_NEAR(o->parts[0].wverts[0].z, worldCorner.z, 1e-5);
    // The inverse inertia of a unit cube: roughly 6 about every axis.
    EXPECT_NEAR(o->invInertiaLocal.m[0], 6.0f, 0.6f);
    EXPECT_GT(o->invInertiaWorld.m[4], 5.0f);
}

TEST(ObjectSetup, FinaliseStaticZeroesTheMassProperties)
{
    auto s = newScene();
    SceneObject* o = addBox(*s, vec3(0, -1, 0), vec3(5, 1, 5), true);
    o->velocity = vec3(1, 1, 1);
    o->makeStatic();
    EXPECT_EQ(o->kind, KindStatic);
    EXPECT_EQ(o->mass, 0.0f);
    EXPECT_EQ(o->invMass, 0.0f);
    EXPECT_EQ(o->velocity, vec3());
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(o->invInertiaLocal.m[i], 0.0f);
        EXPECT_EQ(o->invInertiaWorld.m[i], 0.0f);
    }
    // Impulses do not reach it.
    o->applyImpulseAt(vec3(0, 0, 0), vec3(0, 5, 0));
    EXPECT_EQ(o->velocity, vec3());
}

TEST(ObjectSetup, BoundsMeshOnlyFromThreeParts)
{
    auto s = newScene();
    SceneObject* o = s->addObject();
    frame at;
    at.setIdentity();
    for (int i = 0; i < 3; i++) {
        at.position = vec3((float)i * 2, 0, 0);
        pmesh& part = o->parts.push_back();
        part.makeBox(0.5f, 0.5f, 0.5f, at);
        part.finalize();
        // Rebuilt after each part: one or two parts leave the mesh empty, the third fills it.
        o->buildBoundsMesh();
        if (i < 2) {
            EXPECT_EQ(o->boundsMesh.faces.size(), 0) << i;
        }
    }
    ASSERT_GT(o->boundsMesh.faces.size(), 0);
    o->boundsMesh.computeLocalBox();
    // Boxes centred at x = 0, 2 and 4 with half size 0.5 span -0.5 to 4.5.
    EXPECT_NEAR(o->boundsMesh.localMin.x, -0.5f, 1e-6);
    EXPECT_NEAR(o->boundsMesh.localMax.x, 4.5f, 1e-6);
    EXPECT_NEAR(o->boundsMesh.localMax.y, 0.5f, 1e-6);

    // After finalising, the parts sit around the centre of mass (x = 2) and the box with them.
    o->frame.position = vec3(0, 3, 0);
    o->finalize(nullptr, false, true);
    o->boundsMesh.computeLocalBox();
    EXPECT_NEAR(o->boundsMesh.localMin.x, -2.5f, 1e-5);
    EXPECT_NEAR(o->boundsMesh.localMax.x, 2.5f, 1e-5);
    o->boundsMesh.computeWorldBox();
    // The frame now sits at x = 2, y = 3, so the world box starts at 2 - 2.5 = -0.5 and tops out
    // at 3 + 0.5 = 3.5.
    EXPECT_NEAR(o->boundsMesh.worldMin.x, -0.5f, 1e-5);
    EXPECT_NEAR(o->boundsMesh.worldMax.y, 3.5f, 1e-5);
}

TEST(ObjectSetup, RadiusCoversWheelShapes)
{
    auto s = newScene();
    SceneObject* o = s->addObject();
    WheelShape& w = o->wheelShapes.push_back();
    w = WheelShape();
    w.local.rotation = mat3(vec3(0.3f, 0, 0), vec3(0, 0.5f, 0), vec3(0, 0, 0.5f));
    w.local.position = vec3(0, 0, 0);
    // There are no parts here, so a usable mass and inertia must come out of the wheel shape
    // alone.
    o->finalize(nullptr, false, true);
    EXPECT_NEAR(o->radius, 0.5f, 1e-6);
    EXPECT_GT(o->mass, 0.0f);
    EXPECT_TRUE(std::isfinite(o->invInertiaLocal.m[0]));
}
