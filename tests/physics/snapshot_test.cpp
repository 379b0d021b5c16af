// Snapshots and scene copies: a restored run repeats its checksums, broken objects come back,
// and a copied scene steps on its own storage.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fixture.h"
#include "physics/snapshot.h"

namespace {

// The cart on its ramp, a pink glass box dropped on the ramp ahead of it, and a loose box.
struct World {
    Cart cart;
    SceneObject* glass;
};

World buildWorld()
{
    World w;
    w.cart = buildCart(25, 0);
    Scene& s = *w.cart.s;
    w.glass = addBox(s, vec3(0, 3.2f, 2), vec3(0.6f, 0.6f, 0.6f));
    w.glass->parts[0].material = 20;
    w.glass->shatterThreshold = 0.002f;
    addBox(s, vec3(1.5f, 2.5f, -3), vec3(0.3f, 0.3f, 0.3f));
    s.rebuildPairSchedule();
    return w;
}

std::vector<uint32_t> run(Scene& s, int steps)
{
    std::vector<uint32_t> sums;
    for (int i = 0; i < steps; i++) {
        s.step();
        sums.push_back(s.stateChecksum);
    }
    return sums;
}

// Everything of a scene's state that a step reads or writes, hashed.
uint32_t stateHash(Scene& s)
{
    uint32_t h = 2166136261u;
    auto mix = [&](const void* p, size_t n) {
        const unsigned char* b = (const unsigned char*)p;
        for (size_t i = 0; i < n; i++)
            h = (h ^ b[i]) * 16777619u;
    };
    for (int i = 0; i < s.objectCount(); i++) {
        SceneObject& o = s.object(i);
        mix(&o.frame, sizeof(o.frame));
        mix(&o.velocity, sizeof(vec3));
        mix(&o.angularVelocity, sizeof(vec3));
        mix(&o.kind, 1);
        mix(&o.restCounter, 4);
        for (int k = 0; k < (int)o.parts.size(); k++)
            mix(o.parts[k].wverts.data(), sizeof(vec3) * o.parts[k].wverts.size());
        for (ContactCacheRecord* r = o.contactCache; r; r = r->next)
            mix(r->impulse, sizeof(r->impulse));
    }
    for (int i = 0; i < s.cars.size(); i++)
        mix(&s.cars[i], sizeof(FullCar));
    for (const PairBucket& b : s.pairBuckets) {
        int n = b.size();
        mix(&n, 4);
        mix(b.data(), sizeof(PairNode) * n);
    }
    mix(&s.rng, sizeof(s.rng));
    mix(&s.stepCounter, 4);
    return h;
}

} // namespace

TEST(Snapshot, RestoredRunRepeatsItsChecksums)
{
    for (int n : {0, 1, 361}) {
        World w = buildWorld();
        Scene& s = *w.cart.s;
        run(s, n);
        SceneSnapshot snap;
        s.saveSnapshot(snap);
        std::vector<uint32_t> first = run(s, 100);
        s.restoreSnapshot(snap);
        EXPECT_EQ(s.stepCounter, n);
        std::vector<uint32_t> again = run(s, 100);
        EXPECT_EQ(first, again) << "saved at step " << n;

        // Restore and save again at once (a retry), restore that: the same run once more.
        s.restoreSnapshot(snap);
        SceneSnapshot second;
        s.saveSnapshot(second);
        s.restoreSnapshot(second);
        EXPECT_EQ(run(s, 100), first) << "saved again at step " << n;
    }
}

TEST(Snapshot, ShatteredGlassIsWholeAgainAfterTheRestore)
{
    World w = buildWorld();
    Scene& s = *w.cart.s;
    int objects = s.objectCount();
    SceneSnapshot snap;
    s.saveSnapshot(snap);
    run(s, 150);
    ASSERT_FALSE(w.glass->isAlive()) << "the glass box should have shattered on the ramp";
    ASSERT_GT(s.objectCount(), objects);
    EXPECT_EQ(w.glass->parts[0].material, 21);
    s.restoreSnapshot(snap);
    EXPECT_EQ(s.objectCount(), objects);
    EXPECT_EQ(w.glass->kind, KindDynamic);
    EXPECT_EQ(w.glass->parts[0].material, 20);
    // Its parts are back where the snapshot had them.
    vec3 c = w.glass->parts[0].worldCentre;
    EXPECT_NEAR(c.y, w.glass->frame.position.y, 1e-4);
}

TEST(Snapshot, CopiedSceneStepsOnItsOwn)
{
    World w = buildWorld();
    std::unique_ptr<Scene> source = std::move(w.cart.s);
    run(*source, 40);
    source->followedCarDesc = &source->cars[0].cardesc;
    std::unique_ptr<Scene> copy = newScene();
    copy->copyFrom(*source);
    EXPECT_EQ(copy->followedCarDesc, &copy->cars[0].cardesc);
    EXPECT_EQ(copy->cars[0].bodies[0], &copy->object(1));
    EXPECT_EQ(copy->cellCacheRef, &copy->cellCache);
    EXPECT_EQ(copy->contactCursor, copy->contacts);

    uint32_t before = stateHash(*source);
    std::vector<uint32_t> copied = run(*copy, 200);
    EXPECT_EQ(stateHash(*source), before);
    // The copy is faithful: the source, stepped the same, gives the same stream.
    EXPECT_EQ(run(*source, 200), copied);
    source.reset();
    run(*copy, 50);
    EXPECT_EQ(copy->stepCounter, 290);
}
