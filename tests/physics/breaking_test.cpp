// Breaking: the impulse sums and thresholds, shattering (seeds from the scene generator,
// conserved volume and momentum, the sound gate, capacity) and falling apart.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixture.h"
#include "physics/host.h"

namespace {
std::vector<int> sounds;
int missionFailures;
void recordSound(int id, const vec3&, float)
{
    sounds.push_back(id);
}
void recordFailure(Scene&)
{
    missionFailures++;
}

// Records sounds and mission failures for one scope and starts from empty records. The destructor
// sets the hooks to null and does not restore former values, so two of these must not be nested.
// Declared before the scene, it outlives the scene.
struct Hooks {
    Hooks()
    {
        sounds.clear();
        missionFailures = 0;
        physicsHost.playSoundAt = recordSound;
        physicsHost.failMission = recordFailure;
    }
    ~Hooks()
    {
        physicsHost.playSoundAt = nullptr;
        physicsHost.failMission = nullptr;
    }
};

// One row carrying `load` into obj from a static floor, as the first solver loop leaves it.
void loadRow(Scene& s, SceneObject* obj, SceneObject* floor, float load)
{
    // Rewinding the cursor drops any earlier rows, so the scene holds exactly this one when
    // checkBreaking sums the impulses.
    s.contactCursor = s.contacts;
    Contact& c = *s.contactCursor++;
    c = Contact();
    c.objA = obj;
    c.objB = floor;
    c.point = obj->frame.position - vec3(0, 0.1f, 0);
    c.normal = vec3(0, 1, 0);
    // The impulse lies along the normal, so its length is load itself.
    c.impulse = vec3(0, load, 0);
}

// Adds up the parts one by one from their local vertices, so the object's position does not
// matter, but parts that overlap are counted twice.
double partsVolume(SceneObject& o)
{
    double v = 0;
    for (int i = 0; i < (int)o.parts.size(); i++) {
        vec3 c;
        v += o.parts[i].volumeAndCentroid(c, o.parts[i].verts);
    }
    return v;
}
} // namespace

// The load must exceed four times shatterThreshold, and the mass must reach 0.1. At density 1 a
// half size of 0.18 gives 0.36^3 = 0.047, too light, and 0.5 gives 1. Material 8 fails the mission
// in both sizes, so that rule does not depend on the object shattering.
TEST(Breaking, ShatterThresholdsByMassAndMaterial)
{
    struct {
        float half;
        int material;
        bool shatters;
        bool fails;
    } cases[] = {{0.18f, 0, false, false}, {0.18f, 8, false, true}, {0.5f, 0, true, false}, {0.5f, 8, true, true}};
    for (auto& c : cases) {
        Hooks hooks;
        auto s = newScene();
        SceneObject* floor = addBox(*s, vec3(0, -1, 0), vec3(5, 0.5f, 5), true);
        SceneObject* o = addBox(*s, vec3(0, 0.5f, 0), vec3(c.half, c.half, c.half));
        o->parts[0].material = c.material;
        o->shatterThreshold = 0.1f;
        ASSERT_EQ(o->mass < 0.1f, !c.shatters); // 0.36^3 is below the lightest shatterable mass
        loadRow(*s, o, floor, 0.5f); // 0.5 > 4 x 0.1
        s->checkBreaking();
        EXPECT_EQ(o->isAlive(), !c.shatters) << c.half << " " << c.material;
        // Two objects were added, so a count above 2 means that fragments were appended.
        EXPECT_EQ(s->objectCount() > 2, c.shatters);
        EXPECT_EQ(missionFailures, c.fails ? 1 : 0);
        // The load on the floor is summed too.
        EXPECT_EQ(floor->impulseSum, 0.5f);
    }
    // At the threshold nothing happens.
    auto s = newScene();
    SceneObject* floor = addBox(*s, vec3(0, -1, 0), vec3(5, 0.5f, 5), true);
    SceneObject* o = addBox(*s, vec3(0, 0.5f, 0), vec3(0.5f, 0.5f, 0.5f));
    // 4 x 0.125 is exactly 0.5 in binary, equal to the load, which shows that the comparison is
    // strict.
    o->shatterThreshold = 0.125f;
    loadRow(*s, o, floor, 0.5f);
    s->checkBreaking();
    EXPECT_TRUE(o->isAlive());
}

TEST(Breaking, ShatterDrawsTwelveAndConservesVolumeAndMomentum)
{
    Hooks hooks;
    auto s = newScene();
    SceneObject* o = s->addObject();
    frame at;
    at.setIdentity();
    pmesh& big = o->parts.push_back();
    big.makeBox(1, 1, 1, at);
    big.finalize();
    big.material = 20;
    // Volume 8 at density 2 gives mass 16. The chip adds 0.1^3 = 0.001, the two figures in the
    // momentum factor below.
    big.density = 2.0f;
    // A small part far from every seed: all of it falls in one fragment, too small to keep.
    at.position = vec3(0.9f, 0.9f, 0.9f);
    pmesh& chip = o->parts.push_back();
    chip.makeBox(0.05f, 0.05f, 0.05f, at);
    chip.finalize();
    o->frame.position = vec3(1, 2, 3);
    o->frame.rotation.rotateRowsAbout(vec3(0, 1, 0), std::cos(0.3), std::sin(0.3));
    o->finalize(nullptr, false, true);
    o->velocity = vec3(0.01f, -0.02f, 0.005f);
    o->angularVelocity = vec3(0.001f, 0.002f, -0.003f);
    double volume = 8.0;
    // The chip's share of the mass is dropped with it.
    vec3 bigCentre = o->frame.transform(o->localOrigin);
    // Finalising moved the frame to the common centre of mass, and localOrigin is the old origin
    // seen from there, which is the big box's centre. The expected momentum is the velocity at
    // that point times the mass without the chip.
    vec3 momentum = o->velocityAt(bigCentre) * (float)(o->mass * 16.0 / (16.0 + 0.001));
    vec3 parentPosition = o->frame.position;

    // A copy taken before the shatter. Moved on by twelve draws, it must agree with the scene's
    // generator on the next number; one draw more or less would put the two out of step.
    ranmar reference = s->rng;
    // Past step 120, so the break sound is not held back.
    s->stepCounter = 500;
    s->shatter(o, o->frame.position);
    for (int i = 0; i < 12; i++)
        reference.next();
    // Every first try lands inside the box: exactly 12 draws.
    EXPECT_EQ(reference.next(), s->rng.next());

    EXPECT_FALSE(o->isAlive());
    // The material goes from 20 to 21 on the removed parent too, and the fragments checked below
    // carry 21.
    EXPECT_EQ(o->parts[0].material, 21);
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0], 2);
    // The parent keeps slot 0 after its removal, so the fragments start at index 1.
    int fragments = s->objectCount() - 1;
    EXPECT_GE(fragments, 2);
    EXPECT_LE(fragments, 5);
    double sum = 0;
    // The sum relies on a default-constructed vec3 being zero.
    vec3 p;
    for (int i = 1; i < s->objectCount(); i++) {
        SceneObject& f = s->object(i);
        sum += partsVolume(f);
        EXPECT_NEAR(f.mass, partsVolume(f) * 2.0, 1e-4); // fragments keep the density
        p += f.velocity * f.mass;
        // A threshold of 1e35 is out of reach of ordinary impulses, so a fragment does not shatter
        // again.
        EXPECT_EQ(f.shatterThreshold, 1e35f);
        for (int k = 0; k < (int)f.parts.size(); k++) {
            vec3 c;
            // Pieces below a volume of 0.01 are not kept, which is what drops the chip with its
            // 0.001.
            EXPECT_GE(f.parts[k].volumeAndCentroid(c, f.parts[k].verts), 0.01f);
            EXPECT_EQ(f.parts[k].material, 21);
        }
        // The fragment moves with the parent's rigid velocity field.
        vec3 expect = o->velocity + (f.frame.position - parentPosition).cross(o->angularVelocity);
        // In expect the offset comes first in the cross product and the angular velocity second;
        // swapping them would flip the sign of the turning part.
        EXPECT_NEAR(f.velocity.x, expect.x, 1e-7);
        EXPECT_NEAR(f.velocity.y, expect.y, 1e-7);
        EXPECT_EQ(f.angularVelocity, o->angularVelocity);
    }
    EXPECT_NEAR(sum, volume, volume * 1e-4);
    // All three tolerances are taken from the y component, the largest, because a tolerance
    // relative to a small component would be too tight for float sums.
    EXPECT_NEAR(p.x, momentum.x, 1e-4 * std::fabs(momentum.y));
    EXPECT_NEAR(p.y, momentum.y, 1e-4 * std::fabs(momentum.y));
    EXPECT_NEAR(p.z, momentum.z, 1e-4 * std::fabs(momentum.y));
}

TEST(Breaking, ShatterSoundOnlyAfterTheFirstSecond)
{
    for (int step : {100, 120, 121}) {
        Hooks hooks;
        auto s = newScene();
        SceneObject* o = addBox(*s, vec3(0, 0, 0), vec3(0.5f, 0.5f, 0.5f));
        o->breakSoundId = 9;
        s->stepCounter = step;
        s->shatter(o, o->frame.position);
        // The gate is strict: step 120 is still silent and 121 is the first step with a sound.
        EXPECT_EQ(sounds.size(), step > 120 ? 1u : 0u) << step;
        if (!sounds.empty())
            EXPECT_EQ(sounds[0], 9);
    }
}

TEST(Breaking, ShatterIntoAFullSceneStopsAtTheCapacity)
{
    Hooks hooks;
    auto s = newScene();
    SceneObject* o = addBox(*s, vec3(0, 0, 0), vec3(0.5f, 0.5f, 0.5f));
    // Fills the scene close to its limit, so that the fragments of one box run into OBJPERSCENE.
    // The boxes stand one unit apart with a half size of 0.1 and do not touch.
    while (s->objectCount() < 1020)
        addBox(*s, vec3(10, 0, (float)s->objectCount()), vec3(0.1f, 0.1f, 0.1f));
    s->shatter(o, o->frame.position);
    EXPECT_EQ(s->objectCount(), OBJPERSCENE);
    // And the step's guard leaves a scene this full alone.
    SceneObject* last = &s->object(OBJPERSCENE - 1);
    // A load of 1 is well past a threshold of 0, so the impulse alone would not hold the object
    // back.
    last->shatterThreshold = 0;
    loadRow(*s, last, o, 1.0f);
    s->checkBreaking();
    EXPECT_TRUE(last->isAlive());
}

// The load is compared with fallApartThreshold directly, without the factor of four used for
// shattering. 2.0 against 2.0 changes nothing, while 2.5 breaks the body into one object per part.
TEST(Breaking, PlayersCarFallsApartPastItsThreshold)
{
    for (float load : {2.0f, 2.5f}) {
        Hooks hooks;
        auto s = newScene();
        SceneObject* floor = addBox(*s, vec3(0, -1, 0), vec3(5, 0.5f, 5), true);
        SceneObject* body = s->addObject();
        frame at;
        at.setIdentity();
        for (int k = 0; k < 3; k++) {
            at.position = vec3(k * 1.0f - 1.0f, 0, 0);
            pmesh& m = body->parts.push_back();
            // The third box has a bounding radius of sqrt(1.6^2 + 0.4^2 + 0.4^2), about 1.7, and
            // the other two about 0.69. They lie on either side of the 1.5 that decides the new
            // threshold.
            m.makeBox(k == 2 ? 1.6f : 0.4f, 0.4f, 0.4f, at);
            m.finalize();
        }
        body->frame.position = vec3(0, 1, 0);
        body->finalize(nullptr, false, true);
        body->velocity = vec3(0.01f, 0, 0);
        FullCar& car = s->cars.push_back();
        SceneObject* other = addBox(*s, vec3(3, 1, 0), vec3(0.2f, 0.2f, 0.2f));
        Joint* j = car.addJoint(body, other, vec3(2, 1, 0), vec3(0, 0, 1), vec3(0, 0, 1), vec3(0, 0, 1), vec3(0, 0, 1),
                                -1.0f, -2.0f, -1);
        body->fallApartThreshold = 2.0f;
        // Counted after the floor, the body and the other box are in place, so the new parts are
        // the objects from this index on.
        int before = s->objectCount();
        loadRow(*s, body, floor, load);
        s->checkBreaking();
        if (load <= 2.0f) {
            EXPECT_TRUE(body->isAlive());
            EXPECT_EQ(s->gameState, 0);
            continue;
        }
        EXPECT_FALSE(body->isAlive());
        // The joint held the body that is now gone, so it has to be marked broken along with it.
        EXPECT_TRUE(j->flags & JointBroken);
        EXPECT_EQ(s->gameState, 3);
        ASSERT_EQ(s->objectCount(), before + 3);
        ASSERT_EQ(sounds.size(), 1u);
        EXPECT_EQ(sounds[0], 11);
        for (int i = before; i < before + 3; i++) {
            SceneObject& part = s->object(i);
            EXPECT_EQ(part.parts.size(), 1);
            EXPECT_EQ(part.densityScale, 2.0f);
            EXPECT_EQ(part.velocity, body->velocity);
            // Only the long part (radius above 1.5) crumbles at its next impact.
            EXPECT_EQ(part.shatterThreshold, i == before + 2 ? 0.0001f : 1e35f);
        }
    }
}
