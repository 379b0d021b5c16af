/*
 * Checks what postSolve leaves behind after the contact rows are solved, and when impactSound
 * calls the host. The first test writes rows by hand, runs postSolve and reads back the records
 * linked from objA. The second records the sounds one object plays over a timed series of impacts.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fixture.h"
#include "physics/host.h"

static Contact* addRow(Scene& s, SceneObject* a, SceneObject* b, float impulseY)
{
    Contact* c = s.contactCursor++;
    *c = Contact();
    c->normal = vec3(0, 1, 0);
    c->objA = a;
    c->objB = b;
    c->kind = -1;
    c->impulse = vec3(0, impulseY, 0);
    c->state = RowInsideCone;
    return c;
}

TEST(PostSolve, OneWarmStartRecordPerRunOfRows)
{
    auto s = newScene();
    SceneObject* a = addPoint(*s, vec3(0, 0, 0), 1, vec3(1, 1, 1));
    SceneObject* b = addPoint(*s, vec3(0, 1, 0), 1, vec3(1, 1, 1));
    SceneObject* c = addPoint(*s, vec3(0, 2, 0), 1, vec3(1, 1, 1));
    s->contactCursor = s->contacts;
    for (int i = 0; i < 3; i++)
        addRow(*s, a, b, 1.0f + (float)i);
    // Ten rows in one run are more than a record holds: the first eight, 10 to 17, are kept and 18
    // and 19 are dropped.
    for (int i = 0; i < 10; i++)
        addRow(*s, a, c, 10.0f + (float)i);
    Joint j;
    j.objs[0] = a;
    j.objs[1] = c;
    j.flags = JointHinge;
    // Same pair as the run before it, but a joint row makes no record: its impulse goes to the
    // joint.
    Contact* jointRow = addRow(*s, a, c, 0.5f);
    jointRow->joint = &j;
    for (int i = 0; i < 2; i++)
        addRow(*s, a, b, 20.0f + (float)i);
    // Swapping the ends starts a new run, and its record hangs from b, the row's objA.
    addRow(*s, b, a, 30.0f);

    s->postSolve();

    EXPECT_EQ(s->cacheCursor - s->contactCache, 4);
    EXPECT_EQ(s->contactCursor->objA, nullptr); // end marker
    EXPECT_EQ(j.impulse, vec3(0, 0.5f, 0));
    // Newest run first in objA's list.
    struct Want { SceneObject* other; int count; float first; } want[] = {{b, 2, 20}, {c, 8, 10}, {b, 3, 1}};
    ContactCacheRecord* r = a->contactCache;
    for (const Want& w : want) {
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->other, w.other);
        EXPECT_EQ(r->count, w.count);
        EXPECT_EQ(r->impulse[0].y, w.first);
        EXPECT_EQ(r->impulse[w.count - 1].y, w.first + (float)(w.count - 1));
        r = r->next;
    }
    EXPECT_EQ(r, nullptr);
    ASSERT_NE(b->contactCache, nullptr);
    EXPECT_EQ(b->contactCache->other, a);
    EXPECT_EQ(b->contactCache->next, nullptr);
    EXPECT_EQ(c->contactCache, nullptr);
}

struct Played {
    int id;
    float gain;
};
static std::vector<Played> played;
static void recordSound(int id, const vec3&, float gain)
{
    played.push_back({id, gain});
}

TEST(PostSolve, ImpactSoundsAfterTheStartAndAtMostEveryTenSteps)
{
    physicsHost.playSoundAt = recordSound;
    auto s = newScene();
    SceneObject* o = addPoint(*s, vec3(0, 0, 0), 1, vec3(1, 1, 1));
    o->impactSoundId = 7;
    o->impactThreshold = 1.0f; // plays above 0.02
    // The cases share one object, so their order matters: the weak impact at step 300 must not
    // start the ten-step wait, or the next one would be silent.
    struct Case { int step; float impulse; bool plays; float gain; } cases[] = {
        {240, 0.1f, false, 0},     // too early in the run
        {245, 0.1f, false, 0},     // still within ten steps of the last impact
        {300, 0.01f, false, 0},    // below the threshold
        {300, 0.04f, true, 0.0625f},
        {305, 0.5f, false, 0},
        {400, 10.0f, true, 1.0f},  // gain capped
    };
    for (const Case& c : cases) {
        played.clear();
        s->stepCounter = c.step;
        o->impactSound(vec3(), c.impulse, *s);
        ASSERT_EQ(played.size(), c.plays ? 1u : 0u) << c.step << " " << c.impulse;
        if (c.plays) {
            EXPECT_EQ(played[0].id, 7);
            EXPECT_NEAR(played[0].gain, c.gain, 1e-6);
        }
    }
    // The hook is global, so it is cleared to keep later tests from calling recordSound.
    physicsHost.playSoundAt = nullptr;
}
