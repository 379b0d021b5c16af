/*
 * Checks how a scene resets, hands out object slots and refuses more when full, and how objects
 * copy and classify themselves. Each test builds its own scene with newScene and fills it through
 * addObject or addBox. Slots are handed out in order, and a removed object keeps its place.
 */
#include <gtest/gtest.h>

#include "fixture.h"

TEST(Scene, FreshSceneIsEmptyWithSeededGenerator)
{
    auto s = newScene();
    s->stepCounter = 7; // reset must clear what a run left behind
    s->stateChecksum = 99;
    s->addObject();
    s->reset();
    EXPECT_EQ(s->objs.size(), 0);
    EXPECT_EQ(s->cars.size(), 0);
    EXPECT_EQ(s->stepCounter, 0);
    EXPECT_EQ(s->stateChecksum, 0u);
    for (int b = 0; b < PairWheelSize; b++)
        ASSERT_EQ(s->pairBuckets[b].size(), 0) << b;
    // The reference has to lead to this scene's own cache, not to another scene's.
    EXPECT_EQ(s->cellCacheRef, &s->cellCache);
    ranmar ref;
    ref.seed(8888, 3333);
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(s->rng.next(), ref.next()) << i;
}

TEST(Scene, RemovedSlotsStayAndBreakTheirJoints)
{
    auto s = newScene();
    SceneObject* a = s->addObject();
    SceneObject* b = s->addObject();
    SceneObject* c = s->addObject();
    Joint j;
    j.objs[0] = a;
    j.objs[1] = b;
    JointNode node = {&j, nullptr};
    // Only b lists the joint, so remove() has to reach it through this node to break it.
    b->joints = &node;

    b->remove();
    EXPECT_EQ(b->kind, KindRemoved);
    EXPECT_FALSE(b->isAlive());
    EXPECT_TRUE(j.flags & JointBroken);
    SceneObject* d = s->addObject();
    // Index 3, not 1: the removed slot is not reused, so indices and pointers to other objects
    // keep their meaning.
    EXPECT_EQ(s->indexOf(d), 3);
    EXPECT_EQ(&s->objs[0], a);
    EXPECT_EQ(&s->objs[2], c);
    EXPECT_EQ(a->kind, KindDynamic);
}

TEST(Scene, FullSceneRefusesTheNextObject)
{
    auto s = newScene();
    for (int i = 0; i < OBJPERSCENE; i++)
        ASSERT_NE(s->addObject(), nullptr) << i;
    EXPECT_EQ(s->addObject(), nullptr);
    EXPECT_EQ(s->objs.size(), OBJPERSCENE);
}

TEST(SceneObject, CopyOwnsItsPartsAndShapes)
{
    auto s = newScene();
    SceneObject* o = addBox(*s, vec3(1, 2, 3), vec3(0.5f, 0.5f, 0.5f));
    o->wheelShapes.push_back(WheelShape());
    vec3 corner = o->parts[0].verts[0];
    {
        // The copy has its own block so that its destructor has run before the checks below, which
        // would then also notice storage shared with the original.
        SceneObject copy(*o);
        ASSERT_EQ(copy.parts.size(), 1);
        ASSERT_NE(copy.parts[0].verts.data(), o->parts[0].verts.data());
        copy.parts[0].verts[0] = vec3(9, 9, 9);
        copy.parts[0].verts.push_back(vec3(1, 1, 1));
        copy.wheelShapes[0].local.position = vec3(5, 5, 5);
        copy.parts.push_back();
    }
    EXPECT_EQ(o->parts.size(), 1);
    EXPECT_EQ(o->parts[0].verts[0], corner);
    EXPECT_EQ(o->parts[0].verts.size(), 8);
    EXPECT_EQ(o->wheelShapes[0].local.position, vec3());
}

TEST(SceneObject, CargoIsTheMaterialOfTheFirstPart)
{
    auto s = newScene();
    SceneObject* o = s->addObject();
    // Without parts there is no first material to read, and the answer is no.
    EXPECT_FALSE(o->isCargo());
    struct Case { int material; bool cargo; } cases[] = {{3, true}, {19, true}, {0, false}, {8, false}};
    o->parts.push_back();
    for (const Case& c : cases) {
        o->parts[0].material = c.material;
        EXPECT_EQ(o->isCargo(), c.cargo) << c.material;
    }
}
