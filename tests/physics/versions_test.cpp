// Physics versions: every version's checksum stream repeats, the cart scene tells the
// contact passes, the wheel inertia and the drift term apart, and a crafted row tells the
// lower clamp of the version-25 cone.

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "fixture.h"

static std::vector<uint32_t> cartStream(int version)
{
    Cart c = buildCart(version, 0.5f);
    std::vector<uint32_t> sums;
    for (int i = 0; i < 300; i++) {
        c.s->step();
        sums.push_back(c.s->stateChecksum);
    }
    physicsVersion = 25;
    return sums;
}

TEST(Versions, StreamsRepeatAndDifferBetweenVersions)
{
    std::map<int, std::vector<uint32_t>> streams;
    for (int v : {0, 19, 23, 24, 25}) {
        streams[v] = cartStream(v);
        EXPECT_EQ(cartStream(v), streams[v]) << "version " << v;
    }
    int versions[] = {0, 19, 23, 24};
    for (int a = 0; a < 4; a++)
        for (int b = a + 1; b < 4; b++)
            EXPECT_NE(streams[versions[a]], streams[versions[b]]) << versions[a] << " vs " << versions[b];
}

TEST(Versions, ConeClampSeparates24From25)
{
    // A row whose projector leans off its normal: the cone scale comes out negative.
    float impulse[2][3];
    for (int v = 24; v <= 25; v++) {
        auto s = newScene();
        SceneObject* a = addPoint(*s, vec3(0, 1, 0), 1, vec3(1, 1, 1));
        SceneObject* b = addPoint(*s, vec3(0, 0, 0), 1, vec3(1, 1, 1));
        s->physicsVersion = v;
        s->contactCursor = s->contacts;
        Contact& c = *s->contactCursor++;
        c = Contact();
        c.objA = a;
        c.objB = b;
        c.point = vec3(0, 0.5f, 0);
        c.normal = vec3(0, 1, 0);
        c.projector = vec3(0, 0.1f, 0);
        c.invMass.setZero();
        c.impulse = vec3(0.1f, 1, 0);
        s->contactOrder[0] = &c;
        if (v == 24)
            s->solveContactsV24(1.0f);
        else
            s->solveContacts(1.0f);
        impulse[v - 24][0] = c.impulse.x;
        impulse[v - 24][1] = c.impulse.y;
        impulse[v - 24][2] = c.impulse.z;
    }
    // Version 25 keeps only the normal part; 24 scales the tangent by the negative factor.
    EXPECT_NEAR(impulse[1][0], 0, 1e-7);
    EXPECT_NEAR(impulse[1][1], 0.1f, 1e-6);
    EXPECT_LT(impulse[0][0], 0);
}
