// Roads: curve, resampling, segment meshes, loading into the scene, picking and logging.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "geometry/cast.h"
#include "levelfixture.h"
#include "levels/roads.h"

namespace {

// The four per-dot arrays grow in step, so index i means the same dot in each of them. Width goes
// into shape.x and slant into shape.z, the same for the whole road. The meshes are emptied too, so
// a later mesh count comes from the test's own build.
void setRoad(Bridge& b, const std::vector<vec3>& dots, float width = 3, float slant = 0)
{
    b.reset();
    b.meshes.resize(0);
    for (const vec3& d : dots) {
        b.dots.push_back(d);
        b.shape.push_back(vec3(width, 0, slant));
        b.bumps.push_back(vec3(0.3f, 0.3f, 0.3f));
        b.dotSelected.push_back(0);
    }
}

// Uses the same step and chord limit as the resampling tests, so a test can first pin the sample
// count that its split rule depends on.
int sampleCount(const std::vector<vec3>& dots)
{
    pelvector<vec3> s;
    pelvector<float> p;
    resampleBridge(s, p, dots.data(), (int)dots.size(), RoadSampleStep, RoadChordLimit);
    return s.size();
}

// Every directed edge has exactly one opposite, the volume is positive and finite, nothing
// is NaN.
void expectClosedSolid(pmesh& m, const char* what)
{
    // Failures below name the case. An ASSERT leaves only this helper, so the calling test still
    // goes on with its next mesh.
    SCOPED_TRACE(what);
    // Counts how often a directed edge is walked. Two faces that meet along vertices 3 and 7 must
    // walk it once as 3->7 and once as 7->3, which gives two entries of 1.
    std::map<std::pair<int, int>, int> edges;
    int at = 0;
    while (at < m.faces.size()) {
        // The face list is flat: a corner count, then that many vertex indices. A triangle stored
        // as 3, 0, 1, 2 moves the position on by 4. The sign of the count is ignored.
        int n = std::abs(m.faces[at]);
        ASSERT_GE(n, 3);
        for (int k = 0; k < n; k++) {
            // The modulo joins the last corner to the first, so the closing edge of the polygon is
            // counted as well.
            int a = m.faces[at + 1 + k], b = m.faces[at + 1 + (k + 1) % n];
            ASSERT_LT(a, m.verts.size());
            edges[{a, b}]++;
        }
        at += n + 1;
    }
    // Without faces the loop below would have nothing to reject, and an empty mesh would pass as
    // closed.
    ASSERT_FALSE(edges.empty());
    for (auto& [e, count] : edges) {
        EXPECT_EQ(count, 1) << e.first << "->" << e.second;
        auto back = edges.find({e.second, e.first});
        EXPECT_TRUE(back != edges.end() && back->second == 1) << e.first << "->" << e.second << " open";
    }
    for (int i = 0; i < m.verts.size(); i++)
        ASSERT_TRUE(std::isfinite(m.verts[i].x) && std::isfinite(m.verts[i].y) && std::isfinite(m.verts[i].z));
    vec3 c;
    float v = m.volumeAndCentroid(c, m.verts);
    EXPECT_TRUE(std::isfinite(v) && v > 0) << v;
}

struct RoadTest : ::testing::Test {
    void SetUp() override
    {
        resetLevelState();
        // Starts from zero so that a count above zero after finishLevelLoad comes from this test's
        // own splitting.
        bspMemoryCount = 0;
    }
};

} // namespace

TEST(RoadCurve, PassesThroughDotsAndEndsOnTheLast)
{
    const vec3 p[4] = {vec3(0, 0, 0), vec3(3, 1, 2), vec3(5, 0, 7), vec3(9, 2, 8)};
    for (int i = 0; i < 4; i++) {
        // Whole parameters are dot indices, and the comparison has no tolerance: the curve must
        // give back the dot's exact floats.
        vec3 q = splinePoint(p, 4, (float)i);
        EXPECT_EQ(q, p[i]) << i;
    }
    // Past the last dot the curve stays on it.
    EXPECT_EQ(splinePoint(p, 4, 3.7f), p[3]);
    // The last of four dots has parameter 3, so 3.2 lies past the end. The tangent there is the
    // last chord, (9, 2, 8) - (5, 0, 7) = (4, 2, 1).
    EXPECT_EQ(splineTangent(p, 4, 3.2f), p[3] - p[2]);
    // Two dots make a straight line through them, with the chord as tangent.
    const vec3 line[2] = {vec3(1, 2, 3), vec3(5, 2, 3)};
    // A quarter of the way from x = 1 to x = 5 is 1 + 0.25 * 4 = 2.
    vec3 mid = splinePoint(line, 2, 0.25f);
    EXPECT_FLOAT_EQ(mid.x, 2.0f);
    EXPECT_FLOAT_EQ(mid.y, 2.0f);
    vec3 tan = splineTangent(line, 2, 0.25f);
    // The tangent keeps the chord's length of 4; it is not a unit vector.
    EXPECT_FLOAT_EQ(tan.x, 4.0f);
    EXPECT_FLOAT_EQ(tan.z, 0.0f);
}

TEST(RoadResample, ChordsAboutRootTwoAndExactEnds)
{
    const vec3 d[2] = {vec3(0, 0, 0), vec3(10, 0, 0)};
    pelvector<vec3> s;
    pelvector<float> p;
    resampleBridge(s, p, d, 2, RoadSampleStep, RoadChordLimit);
    ASSERT_GE(s.size(), 8);
    EXPECT_EQ(s[0], d[0]);
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_EQ(s[s.size() - 1], d[1]);
    EXPECT_EQ(p[p.size() - 1], 1.0f);
    // The last chord is left out because it takes what remains: seven chords of 1.414 reach 9.9 of
    // the 10, and the exact end dot adds one of about 0.1. With the start that makes 1 + 7 + 1 = 9
    // samples.
    for (int i = 1; i + 1 < s.size(); i++) {
        float chord = (s[i] - s[i - 1]).length();
        EXPECT_NEAR(chord, std::sqrt(2.0f), 2e-3f) << i;
        EXPECT_GT(p[i], p[i - 1]);
    }
    // The scan goes on from t after each sample, so the chords never shrink to the bisection's
    // width.
    EXPECT_EQ(s.size(), 9);
}

TEST(RoadResample, DegenerateDotCounts)
{
    pelvector<vec3> s;
    pelvector<float> p;
    const vec3 same[3] = {vec3(2, 1, 0), vec3(2, 1, 0), vec3(2, 1, 0)};
    // Dots on one spot give no distance to step along, so just the two ends come out. The end
    // keeps the parameter of the third dot, 2.
    resampleBridge(s, p, same, 3, RoadSampleStep, RoadChordLimit);
    ASSERT_EQ(s.size(), 2);
    EXPECT_EQ(s[0], same[0]);
    EXPECT_EQ(s[1], same[2]);
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_EQ(p[1], 2.0f);
    for (int n : {0, 1}) {
        // s and p still hold two entries from the call before, so the zero sizes also show that
        // old output is removed.
        resampleBridge(s, p, same, n, RoadSampleStep, RoadChordLimit);
        EXPECT_EQ(s.size(), 0) << n;
        EXPECT_EQ(p.size(), 0) << n;
    }
}

TEST(RoadHit, SegmentThroughTriangleButNotThroughItsCorners)
{
    // The long edge is x + y = 4: (1, 1) has the sum 2 and lies inside, (3, 3) has the sum 6 and
    // lies outside.
    const vec3 tri[3] = {vec3(0, 0, 0), vec3(4, 0, 0), vec3(0, 4, 0)};
    EXPECT_TRUE(segmentHitsTriangle(tri, vec3(1, 1, -1), vec3(1, 1, 1)));
    // Reversing the segment must not change the answer, so a crossing counts from either side of
    // the face.
    EXPECT_TRUE(segmentHitsTriangle(tri, vec3(1, 1, 1), vec3(1, 1, -1)));
    EXPECT_FALSE(segmentHitsTriangle(tri, vec3(3, 3, -1), vec3(3, 3, 1)));  // outside an edge
    EXPECT_FALSE(segmentHitsTriangle(tri, vec3(1, 1, 0.5f), vec3(1, 1, 1)));  // one side
    EXPECT_FALSE(segmentHitsTriangle(tri, vec3(0, 0, 0), vec3(1, 1, 1)));     // shared corner
}

TEST_F(RoadTest, RebuildIsBitIdentical)
{
    // Road 0 is built twice and road 1 once from the same dots. A difference between them would
    // mean that the first build left something behind that the second one picked up.
    bridges.resize(2);
    setRoad(bridges[0], {vec3(0, 0, 0), vec3(12, 1, 10), vec3(30, 0, 5), vec3(40, 3, 30)});
    setRoad(bridges[1], {vec3(0, 0, 0), vec3(12, 1, 10), vec3(30, 0, 5), vec3(40, 3, 30)});
    bridges[0].buildMeshes(RoadMaxSamples, false);
    bridges[1].buildMeshes(RoadMaxSamples, false);
    bridges[0].buildMeshes(RoadMaxSamples, false);
    ASSERT_GT(bridges[0].meshes.size(), 0);
    ASSERT_EQ(bridges[0].meshes.size(), bridges[1].meshes.size());
    for (int k = 0; k < bridges[0].meshes.size(); k++) {
        pmesh& a = bridges[0].meshes[k];
        pmesh& b = bridges[1].meshes[k];
        ASSERT_EQ(a.verts.size(), b.verts.size());
        ASSERT_EQ(a.faces.size(), b.faces.size());
        // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 would count as
        // different.
        EXPECT_EQ(0, memcmp(a.verts.data(), b.verts.data(), sizeof(vec3) * a.verts.size()));
        // A face index is a 16-bit integer, hence 2 bytes for each.
        EXPECT_EQ(0, memcmp(a.faces.data(), b.faces.data(), 2 * a.faces.size()));
        EXPECT_EQ(a.material, MatRoad);
        EXPECT_EQ(b.material, MatRoad);
    }
}

TEST_F(RoadTest, SegmentsSplitAtThirtyTwoUnlessFewerThanFourRemain)
{
    bridges.resize(1);
    std::vector<vec3> shortRoad = {vec3(0, 0, 0), vec3(0, 0, 47.5f)};
    std::vector<vec3> longRoad = {vec3(0, 0, 0), vec3(0, 0, 49.0f)};
    // 47.5 / 1.414 = 33.6 gives 33 full chords, plus the first and the last sample: 35. For 49 it
    // is 34.6, so 34 + 2 = 36. Beyond the first 32 samples that leaves 3, too few for a segment of
    // their own, or 4, just enough.
    ASSERT_EQ(sampleCount(shortRoad), 35);
    ASSERT_EQ(sampleCount(longRoad), 36);

    setRoad(bridges[0], shortRoad);
    bridges[0].buildMeshes(RoadMaxSamples, false);
    EXPECT_EQ(bridges[0].meshes.size(), 1);

    setRoad(bridges[0], longRoad);
    bridges[0].buildMeshes(RoadMaxSamples, false);
    ASSERT_EQ(bridges[0].meshes.size(), 2);
    // The second segment starts on the first one's last cross-section: same points exactly.
    pmesh& first = bridges[0].meshes[0];
    pmesh& second = bridges[0].meshes[1];
    // The second mesh begins with its starting cross-section, so its first vertices are the shared
    // ones. Their place in the first mesh is not assumed, so it is searched for an exact match.
    for (int k = 0; k < RoadProfilePoints; k++) {
        bool found = false;
        for (int i = 0; i < first.verts.size() && !found; i++)
            found = first.verts[i] == second.verts[k];
        EXPECT_TRUE(found) << k;
    }
    // A cap of samples limits the build.
    bridges[0].buildMeshes(20, false);
    // 20 samples span at most 19 chords of 1.414, about 26.9 along z, while the whole road would
    // reach 49.
    ASSERT_EQ(bridges[0].meshes.size(), 1);
    EXPECT_LT(bridges[0].meshes[0].localMax.z, 30.0f);
}

TEST_F(RoadTest, BuiltMeshesAreClosedSolids)
{
    struct Case {
        const char* name;
        std::vector<vec3> dots;
        float width, slant;
    };
    // The bends and the loop bring parts of a road close to or through each other, so the builder
    // may cut these roads short. The test accepts that and asks only that the meshes which are
    // kept are closed.
    std::vector<Case> cases = {
        {"straight", {vec3(0, 0, 0), vec3(0, 0, 60)}, 3, 0},
        {"s-curve", {vec3(0, 0, 0), vec3(10, 1, 15), vec3(-10, 2, 30), vec3(0, 0, 45)}, 3, 0},
        {"hairpin", {vec3(0, 0, 0), vec3(0, 0, 20), vec3(3, 0, 22), vec3(6, 0, 20), vec3(6, 0, 0)}, 3, 0},
        {"wide", {vec3(0, 0, 0), vec3(20, 0, 20), vec3(40, 0, 0)}, 8, 0},
        {"loop through itself", {vec3(0, 0, -6), vec3(6, 0, 0), vec3(0, 0, 6), vec3(-6, 0, 0), vec3(0, 0, -6), vec3(6, 0, 0), vec3(8, 0, 8)}, 3, 0},
        {"slant left", {vec3(0, 0, 0), vec3(20, 2, 20), vec3(40, 0, 0)}, 3, 1},
        {"slant right", {vec3(0, 0, 0), vec3(20, 2, 20), vec3(40, 0, 0)}, 3, -1},
    };
    Case many{"200 dots", {}, 3, 0};
    for (int i = 0; i < 200; i++)
        many.dots.push_back(vec3(30.0f * (float)std::sin(i * 0.05), 0.02f * i, 4.0f * i));
    cases.push_back(many);
    bridges.resize(1);
    for (Case& c : cases) {
        setRoad(bridges[0], c.dots, c.width, c.slant);
        bridges[0].buildMeshes(RoadMaxSamples, false);
        // Without this a road with no meshes would skip the loop below and pass.
        ASSERT_GT(bridges[0].meshes.size(), 0) << c.name;
        for (int k = 0; k < bridges[0].meshes.size(); k++)
            expectClosedSolid(bridges[0].meshes[k], c.name);
    }
    // A straight road is never shortened: its last mesh reaches the last dot's cross-section.
    setRoad(bridges[0], cases[0].dots);
    bridges[0].buildMeshes(RoadMaxSamples, false);
    pmesh& last = bridges[0].meshes[bridges[0].meshes.size() - 1];
    // The box is worked out anew from the vertices before its upper end is read.
    last.computeLocalBox();
    EXPECT_GT(last.localMax.z, 59.0f);
}

TEST_F(RoadTest, DegenerateRoadsGiveNoMeshesAndNoObjects)
{
    // No dot, a single dot, and two or four dots on one spot: none of these has a length to build
    // along.
    const std::vector<std::vector<vec3>> table = {
        {},
        {vec3(1, 2, 3)},
        {vec3(1, 2, 3), vec3(1, 2, 3)},
        {vec3(1, 2, 3), vec3(1, 2, 3), vec3(1, 2, 3), vec3(1, 2, 3)},
    };
    // One bridge for each row stays in the list, so finishLevelLoad below meets all the degenerate
    // roads together.
    bridges.resize((size_t)table.size());
    for (size_t i = 0; i < table.size(); i++) {
        setRoad(bridges[(int)i], table[i]);
        bridges[(int)i].buildMeshes(RoadMaxSamples, false);
        EXPECT_EQ(bridges[(int)i].meshes.size(), 0) << i;
    }
    int before = mainScene->objectCount();
    finishLevelLoad();
    EXPECT_EQ(mainScene->objectCount(), before);
    // Normalising a direction of zero length would give NaN, so the positions of the objects
    // already in the scene are checked too.
    for (int i = 0; i < mainScene->objectCount(); i++) {
        const vec3& p = mainScene->objs[i].frame.position;
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    }
}

namespace {

// Volume of a mesh's local data.
double meshVolume(pmesh& m)
{
    vec3 c;
    // Widened to double so that adding up many pieces brings in little rounding of its own.
    return (double)m.volumeAndCentroid(c, m.verts);
}

} // namespace

TEST_F(RoadTest, FinishLevelLoadSplitsWideRoadsIntoSolidStaticPieces)
{
    // Segments of 32 samples are about 44 long: only a road wider than the 50 of a split
    // (width 30 gives 61.5 across) or with far-apart samples is split. Road 1 is too small to
    // split and goes in whole.
    bridges.resize(2);
    // Road 0 reaches about 31 to either side of x = 0, and road 1 starts near x = 80. The gap lets
    // the sum further down tell their pieces apart by x alone.
    setRoad(bridges[0], {vec3(0, 0, 0), vec3(0, 0, 100)}, 30);
    setRoad(bridges[1], {vec3(80, 0, 0), vec3(100, 0, 30), vec3(100, 0, 60)});
    double unsplit[2] = {0, 0};
    for (int r = 0; r < 2; r++) {
        bridges[r].buildMeshes(RoadMaxSamples, false);
        for (int k = 0; k < bridges[r].meshes.size(); k++)
            unsplit[r] += meshVolume(bridges[r].meshes[k]);
        ASSERT_GT(unsplit[r], 0) << r;
    }
    // Objects from this index on are the ones the load added.
    int before = mainScene->objectCount();
    finishLevelLoad();
    Scene& s = *mainScene;
    // If no mesh were split, the load would add at most one object for each mesh.
    ASSERT_GT(s.objectCount(), before + bridges[0].meshes.size() + bridges[1].meshes.size())
        << "the wide road was split";
    double volume[2] = {0, 0};
    for (int i = before; i < s.objectCount(); i++) {
        SceneObject& o = s.objs[i];
        EXPECT_EQ(o.kind, KindStatic) << i;
        ASSERT_EQ(o.parts.size(), 1);
        pmesh& part = o.parts[0];
        EXPECT_EQ(part.material, MatRoad);
        // A cut opens a mesh, so a piece is closed only if the cut has been covered with new
        // faces.
        expectClosedSolid(part, "piece");
        part.computeWorldBox();
        EXPECT_LE(part.worldMax.x - part.worldMin.x, 50.0f) << i;
        EXPECT_LE(part.worldMax.z - part.worldMin.z, 50.0f) << i;
        EXPECT_NE(part.checksum, 1u) << "still marked " << i;
        // A piece whose lowest x is above 60 belongs to road 1, the others to road 0.
        volume[part.worldMin.x > 60 ? 1 : 0] += meshVolume(part);
    }
    // The volumes must agree to one part in ten thousand, so a piece that was lost or kept twice
    // would show.
    for (int r = 0; r < 2; r++)
        EXPECT_NEAR(volume[r], unsplit[r], unsplit[r] * 1e-4) << "road " << r;
    EXPECT_GT(bspMemoryCount, 0);
    // These are road 0's two dots; road 1 has three, so its dots would give another count.
    ASSERT_EQ(s.roadDots.size(), 2);
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(s.roadDots[i], bridges[0].dots[i]);
}

TEST_F(RoadTest, PiecesBeyondTheObjectLimitAreDropped)
{
    Scene& s = *mainScene;
    // Leaves exactly two places free, while the road below needs at least three.
    while (s.objectCount() < OBJPERSCENE - 2)
        s.addObject();
    bridges.resize(1);
    setRoad(bridges[0], {vec3(0, 0, 0), vec3(0, 0, 150), vec3(0, 0, 300)});
    bridges[0].buildMeshes(RoadMaxSamples, false);
    ASSERT_GT(bridges[0].meshes.size(), 2);
    finishLevelLoad();
    EXPECT_EQ(s.objectCount(), OBJPERSCENE);
    // The last place went to a road piece: the load fills the scene up before it drops the rest.
    EXPECT_EQ(s.objs[OBJPERSCENE - 1].kind, KindStatic);
}

TEST_F(RoadTest, PickingFindsTheNearestDot)
{
    bridges.resize(2);
    setRoad(bridges[0], {vec3(0, 0, 0), vec3(10, 0, 0)});
    setRoad(bridges[1], {vec3(0, 0, 5), vec3(10, 0, 5), vec3(20, 0, 5)});
    SegmentHit hit;
    hit.start = vec3(10, 10, 5);
    hit.end = vec3(10, -10, 5);
    // t starts at the far end of the segment and the ids at -1, which stands for no hit, so a dot
    // found along the way can replace them.
    hit.t = 1.0f;
    hit.id1 = -1;
    hit.id2 = -1;
    pickBridgeDots(*mainScene, hit);
    // A road is reported as -2 minus its index, so road 1 gives -3; id2 is the dot's index within
    // the road.
    EXPECT_EQ(hit.id1, -3);
    EXPECT_EQ(hit.id2, 1);
    // A dot is picked as a ball of radius 0.5: the segment enters it at y = 0.5, and (10 - 0.5) /
    // 20 = 0.475.
    EXPECT_NEAR(hit.t, 0.475f, 1e-4f);
    // A segment passing 0.6 away misses.
    hit.start = vec3(10.6f, 10, 0);
    hit.end = vec3(10.6f, -10, 0);
    hit.t = 1.0f;
    hit.id1 = hit.id2 = -1;
    pickBridgeDots(*mainScene, hit);
    // The nearest dot, at x = 10, is 0.6 away and so outside the 0.5 radius; the id keeps its
    // starting value.
    EXPECT_EQ(hit.id1, -1);
}

TEST_F(RoadTest, LoggedRoadChangeReplaysToTheSameRoad)
{
    bridges.resize(1);
    setRoad(bridges[0], {vec3(0, 0, 0), vec3(5, 1, 9), vec3(7, 0, 20)}, 4, 0.25f);
    // One dot gets bumps unlike its neighbours', so values stored under the wrong dot would show.
    bridges[0].bumps[1] = vec3(0.1f, 0.7f, 0.2f);
    editorOps.resize(0);
    logBridgeOp(0);
    EXPECT_GT(editorOps.size(), 8);
    Bridge& b = bridges[0];
    ASSERT_EQ(b.dots.size(), 3);
    // The dots, bumps and shape must come through the logging call with their floats unchanged,
    // hence the exact comparisons.
    EXPECT_EQ(b.dots[1], vec3(5, 1, 9));
    EXPECT_EQ(b.bumps[1], vec3(0.1f, 0.7f, 0.2f));
    EXPECT_EQ(b.shape[2], vec3(4, 0, 0.25f));
    EXPECT_EQ(b.dotSelected.size(), 3);
    // The dirty mark makes the editor build the meshes again when it next draws the road.
    EXPECT_EQ(b.dirty, 1);

    // The log rebuilds the road on an empty list.
    Buffer replay;
    // The bytes are copied out first because editorOps is emptied before the replay.
    replay.writeBytes(editorOps.data.data(), editorOps.size());
    // This ends the use of b, which refers into the list. With no road left, the replay has to add
    // one by itself.
    bridges.resize(0);
    editorOps.resize(0);
    replay.readPos = 0;
    applyEditOps(replay, 0, false);
    ASSERT_EQ(bridges.size(), 1);
    ASSERT_EQ(bridges[0].dots.size(), 3);
    EXPECT_EQ(bridges[0].dots[2], vec3(7, 0, 20));
}
