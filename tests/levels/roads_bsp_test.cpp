// The BSP verification as level loading runs it: the road code installs the wheel-shape probe,
// every prepared road piece's tree is checked, and a solid cell that holds space outside the
// mesh is marked bad (-2) and then contributes nothing to a search.

#include <gtest/gtest.h>

#include <vector>

#include "../geometry/meshfixtures.h"
#include "geometry/bsp.h"
#include "levelfixture.h"
#include "levels/roads.h"

namespace {

struct RoadBsp : ::testing::Test {
    void SetUp() override
    {
        resetLevelState();
        installRoadHooks();
    }
    void TearDown() override { bspProbe = nullptr; }
};

// Prepared as finishLevelLoad prepares a road piece: world data, face hash, tree.
void prepare(pmesh& m)
{
    m.finalize();
    m.setTransform(frame());
    m.buildFaceHash();
    m.buildBsp();
}

pmesh boxAt(const vec3& half, const vec3& centre)
{
    frame f;
    f.position = centre;
    pmesh m;
    m.makeBox(half.x, half.y, half.z, f);
    m.setTransform(frame());
    m.ownFaceLength = m.faces.size();
    return m;
}

int badCells(const pmesh& m)
{
    int n = 0;
    for (const bspnode& b : m.bspNodes)
        n += b.inside == -2;
    return n;
}

} // namespace

TEST_F(RoadBsp, TheRoadCodeInstallsTheWheelProbe)
{
    EXPECT_EQ(bspProbe, &roadProbeTouches);
    // On a prepared piece (it has a tree) a probe of radius 0.01 touches the surface from
    // either side within that distance, and nothing further off.
    pmesh L;
    makeLPrism(L);
    prepare(L);
    struct {
        vec3 p;
        bool touches;
    } table[] = {
        {vec3(1.5f, 1.0f, 0), true},   {vec3(1.5f, 1.005f, 0), true}, {vec3(1.5f, 0.995f, 0.2f), true},
        {vec3(2, 1, 0.5f), true},      {vec3(1.5f, 1.02f, 0), false}, {vec3(1.5f, 0.98f, 0), false},
        {vec3(0.5f, 0.5f, 0), false},  {vec3(5, 0, 0), false},
    };
    for (auto& t : table)
        EXPECT_EQ(roadProbeTouches(L, t.p), t.touches) << t.p.x << " " << t.p.y << " " << t.p.z;
}

TEST_F(RoadBsp, VerificationMarksASolidCellThatHoldsEmptySpace)
{
    pmesh L;
    makeLPrism(L);
    prepare(L);
    ASSERT_TRUE(L.concave);
    ASSERT_GT(L.bspNodes.size(), 2);
    EXPECT_EQ(badCells(L), 0) << "the tree as built is right";

    // A box in the notch (x and y in [1, 2]) lies outside the L: the search finds nothing.
    pmesh notch = boxAt(vec3(0.3f, 0.3f, 0.3f), vec3(1.5f, 1.5f, 0));
    ASSERT_TRUE(searchBsp(L, notch)->wverts.empty());

    // Make the cell that holds the notch solid: the node that sends the notch box to an empty
    // cell gets a solid inside instead.
    int wrong = -1;
    for (int k = 0; k < L.bspNodes.size() && wrong < 0; k++) {
        bspnode saved = L.bspNodes[k];
        if (saved.inside < 0)
            continue;
        L.bspNodes[k].inside = -1;
        if (!searchBsp(L, notch)->wverts.empty())
            wrong = k;
        else
            L.bspNodes[k] = saved;
    }
    ASSERT_GE(wrong, 0) << "no node's inside holds the notch";

    verifyBsp(L);
    EXPECT_EQ(L.bspNodes[wrong].inside, -2);
    EXPECT_TRUE(searchBsp(L, notch)->wverts.empty()) << "a bad cell contributes nothing";
    // The cells that were right stay as they were.
    EXPECT_EQ(badCells(L), 1);
}
