// Road ops that a level file or a server's package may carry to hang or end the game: a road
// of more dots than the resampling can walk, and more roads than memory holds. The op is
// refused at parse time and the stream stops there: the level keeps what came before it.

#include <gtest/gtest.h>

#include "levelfixture.h"
#include "levels/levelfile.h"
#include "levels/roads.h"
#include "opstream.h"

namespace {

struct HostileRoads : ::testing::Test {
    void SetUp() override
    {
        installRoadHooks();
        resetLevelState();
    }
};

// Header, then one new road of two dots (op 7): the good prefix.
OpBytes goodPrefix()
{
    return OpBytes().u(OpHeader).u(LevelVersion).u(0).u(OpNewRoad).v(4, 0, 6);
}

void expectOnlyThePrefix(int prefixBytes)
{
    ASSERT_EQ(bridges.size(), 1);
    EXPECT_EQ(bridges[0].dots.size(), 2);
    EXPECT_EQ(bridges[0].dots[0], vec3(4, 0, 6));
    EXPECT_GT(bridges[0].meshes.size(), 0);
    EXPECT_EQ(editorOps.size(), prefixBytes);
}

} // namespace

TEST_F(HostileRoads, RoadOfMoreDotsThanTheResamplingCanWalkIsRefused)
{
    // 2^18 + 1 dots: past t = 2^18 a step of 0.01 no longer moves a float.
    const int dots = (1 << 18) + 1;
    OpBytes b = goodPrefix();
    const int prefix = b.b.size();
    b.u(OpRoadsDelta).u(1).u((uint32_t)dots);
    for (int array = 0; array < 3; array++)
        for (int i = 0; i < dots; i++)
            b.b.writeVec3Float24(array == 0 ? vec3(i == 0 ? 0.0f : 0.5f, 0, 0) : vec3(i == 0 ? 3.0f : 0, 0, 0));
    ASSERT_TRUE(loadLevelOps(b.b, 0));
    expectOnlyThePrefix(prefix);

    // At the limit the op is taken.
    OpBytes ok = goodPrefix();
    ok.u(OpRoadsDelta).u(1).u((uint32_t)MaxRoadDots);
    for (int array = 0; array < 3; array++)
        for (int i = 0; i < MaxRoadDots; i++)
            ok.b.writeVec3Float24(array == 0 ? vec3(i == 0 ? 0.0f : 0.01f, 0, 0) : vec3(i == 0 ? 3.0f : 0, 0, 0));
    ASSERT_TRUE(loadLevelOps(ok.b, 0));
    ASSERT_EQ(bridges.size(), 1);
    EXPECT_EQ(bridges[0].dots.size(), MaxRoadDots);
    EXPECT_EQ(editorOps.size(), ok.b.size());
}

TEST_F(HostileRoads, MoreRoadsThanTheLevelMayHoldAreRefused)
{
    struct Case {
        uint32_t op, count;
        bool taken;
    } cases[] = {
        {OpRoadsOldDelta, 4000000, false},
        {OpRoadsDelta, (uint32_t)MaxRoadIndex + 1, false},
        {OpRoadsDelta, (uint32_t)MaxRoadIndex, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        resetLevelState();
        OpBytes b = goodPrefix();
        const int prefix = b.b.size();
        b.u(c.op).u(c.count);
        for (uint32_t i = 0; i < c.count; i++)
            b.u(0); // roads without dots
        ASSERT_TRUE(loadLevelOps(b.b, 0));
        if (c.taken) {
            EXPECT_EQ(bridges.size(), (int)c.count);
            EXPECT_EQ(editorOps.size(), b.b.size());
        } else {
            expectOnlyThePrefix(prefix);
        }
    }
}

TEST(RoadResampleLimits, EndsForEveryDotCountAndKeepsTheLastDot)
{
    // Far more dots than a level may carry: the scan stops where the step no longer moves the
    // curve parameter, and the road still ends on its last dot.
    const int n = (1 << 18) + 5;
    pelvector<vec3> dots;
    dots.resize((size_t)n);
    for (int i = 0; i < n; i++)
        dots[i] = vec3(0.01f * (float)i, 0, 0);
    pelvector<vec3> s;
    pelvector<float> p;
    resampleBridge(s, p, dots.data(), n, RoadSampleStep, RoadChordLimit);
    ASSERT_GE(s.size(), 2);
    EXPECT_EQ(s[s.size() - 1], dots[n - 1]);
    EXPECT_EQ(p[p.size() - 1], (float)(n - 1));
    for (int i = 1; i + 1 < p.size(); i++)
        ASSERT_GT(p[i], p[i - 1]) << i;

    // A cap on the samples gives the same first samples and one more at most.
    const vec3 two[2] = {vec3(0, 0, 0), vec3(100, 0, 0)};
    pelvector<vec3> all, capped;
    pelvector<float> allP, cappedP;
    resampleBridge(all, allP, two, 2, RoadSampleStep, RoadChordLimit);
    resampleBridge(capped, cappedP, two, 2, RoadSampleStep, RoadChordLimit, 10);
    ASSERT_GT(all.size(), 20);
    ASSERT_EQ(capped.size(), 11);
    for (int i = 0; i < capped.size(); i++) {
        EXPECT_EQ(capped[i], all[i]) << i;
        EXPECT_EQ(cappedP[i], allP[i]) << i;
    }
}
