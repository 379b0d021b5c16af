// Selection rotation, merging, op 30's records and mirroring, on the small fixture scene.

#include <gtest/gtest.h>

#include <cmath>

#include "levelfixture.h"
#include "levels/leveledits.h"
#include "levels/roads.h"
#include "opstream.h"

namespace {

// Adds one road of two dots, at x = 0 and x = 10, to the small scene. Tests also call SetUp in
// mid-body to get the starting state back before they replay a log.
struct EditTest : ::testing::Test {
    void SetUp() override
    {
        resetLevelState();
        installLevelEditHooks();
        // Has to follow resetLevelState, which empties bridges. The four arrays below run in
        // parallel, one entry for each dot.
        bridges.resize(1);
        Bridge& b = bridges[0];
        for (float x : {0.0f, 10.0f}) {
            b.dots.push_back(vec3(x, 0, 0));
            b.shape.push_back(vec3(3, 0, 0));
            b.bumps.push_back(vec3(0.3f, 0.3f, 0.3f));
            b.dotSelected.push_back(0);
        }
    }
};

// The tolerance applies to each component on its own, not to the distance.
void expectNear(const vec3& a, const vec3& b, float tol)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// A rotation vector: its direction is the axis and its length the angle in radians, here half of
// pi about y.
const vec3 QuarterTurnY(0, 1.5707964f, 0);

} // namespace

TEST_F(EditTest, RotateSelectionTurnsAboutTheWeightedCentre)
{
    Scene& s = *mainScene;
    vec3 p = s.objs[1].frame.position;
    vec3 dot = bridges[0].dots[1];
    // The object weighs 1 and the road dot 0.1. With p = (4, 1, 2) and dot = (10, 0, 0) the sum is
    // (5, 1, 2), and dividing by 1.1 gives about (4.55, 0.91, 1.82).
    vec3 c = (p + dot * 0.1f) * (1.0f / 1.1f);
    // Objects and road dots share one id list. The -1 in the middle is an empty slot that must be
    // skipped without ending the list.
    int32_t ids[3] = {1, -1, roadDotId(0, 1)};
    mat3 M;
    M.setIdentity();
    M.rotateRowsByVector(QuarterTurnY);
    rotateSelection(QuarterTurnY, 3, ids, false, false);
    // The object turns about c, not about its own position.
    expectNear(s.objs[1].frame.position, c + M.apply(p - c), 1e-5f);
    // The box lies about 0.58 from c in the xz plane, so a quarter turn moves it about 0.81. A
    // turn about its own position would move it by 0.
    EXPECT_GT((s.objs[1].frame.position - p).length(), 0.5f);
    // The dot is compared exactly, so this repeats the steps in order: subtract the centre, turn,
    // add the centre.
    vec3 d = dot - c;
    d.rotateBy(QuarterTurnY);
    EXPECT_EQ(bridges[0].dots[1], c + d);
    EXPECT_NEAR((bridges[0].dots[1] - c).length(), (dot - c).length(), 1e-5f);
    // The turned dot's road keeps its meshes until an op marks it dirty.
    EXPECT_EQ(bridges[0].dirty, 0);
}

TEST_F(EditTest, RotateSelectionPendingAndEmptyLists)
{
    Scene& s = *mainScene;
    std::vector<uint8_t> before = levelDigest();
    // With nothing but empty slots there is no weight and so no centre to turn about; the call
    // must change nothing.
    int32_t none[2] = {-1, -1};
    rotateSelection(QuarterTurnY, 2, none, false, false);
    EXPECT_EQ(levelDigest(), before);

    ::frame f1 = s.objs[1].frame, f2 = s.objs[2].frame;
    // With the last argument true the turn collects in pendingTransform and the frames stay put.
    // Both objects get the same transform because they turn about one shared centre.
    int32_t ids[2] = {1, 2};
    rotateSelection(QuarterTurnY, 2, ids, false, true);
    EXPECT_EQ(s.objs[1].frame, f1);
    EXPECT_EQ(s.objs[2].frame, f2);
    ::frame id;
    id.setIdentity();
    EXPECT_NE(s.objs[1].pendingTransform, id);
    EXPECT_EQ(s.objs[1].pendingTransform, s.objs[2].pendingTransform);
}

TEST_F(EditTest, LoggedRotationEqualsTheDirectOne)
{
    Scene& s = *mainScene;
    int32_t ids[3] = {1, 3, roadDotId(0, 0)};
    rotateSelection(QuarterTurnY, 3, ids, false, false);
    ::frame direct1 = s.objs[1].frame, direct3 = s.objs[3].frame;
    vec3 directDot = bridges[0].dots[0];

    // Back to the state the direct call started from. Without this the op would turn the selection
    // a second time.
    SetUp();
    OpBytes op;
    op.u(OpRotateSelection).v(QuarterTurnY.x, QuarterTurnY.y, QuarterTurnY.z).ids({1, 3, roadDotId(0, 0)});
    Buffer stream = op.b;
    // applyEditOps reads from readPos, so the copied op has to be rewound first.
    stream.readPos = 0;
    applyEditOps(stream, 0, false);
    EXPECT_EQ(s.objs[1].frame, direct1);
    EXPECT_EQ(s.objs[3].frame, direct3);
    EXPECT_EQ(bridges[0].dots[0], directDot);
}

TEST_F(EditTest, MirrorTwiceRestoresEverythingBitForBit)
{
    Scene& s = *mainScene;
    int32_t ids[1] = {2};
    // A turn about all three axes fills the off-diagonal terms; on an unturned box the sign checks
    // below would compare zeros.
    rotateSelection(vec3(0.3f, 0.7f, -0.2f), 1, ids, false, false);
    startFrame.rotation.rotateRowsByVector(vec3(0, 0.4f, 0));
    startFrame.position = vec3(3, 0.4f, -7);
    std::vector<uint8_t> before = levelDigest();
    vec3 p2 = s.objs[2].frame.position;
    ::frame start = startFrame;
    mat3 r2 = s.objs[2].frame.rotation;

    mirrorLevelX(false);
    EXPECT_EQ(s.objs[2].frame.position, vec3(-p2.x, p2.y, p2.z));
    EXPECT_EQ(startFrame.position, vec3(-start.position.x, start.position.y, start.position.z));
    // S R S keeps the diagonal and flips the off-diagonal terms of the first row and column.
    const mat3& R = s.objs[2].frame.rotation;
    // S is diag(-1, 1, 1), so the term in row i and column j is multiplied by S's entries i and j:
    // m[0] by -1 * -1, m[1] by -1 * 1, m[4] by 1 * 1.
    EXPECT_EQ(R.m[0], r2.m[0]);
    EXPECT_EQ(R.m[1], -r2.m[1]);
    EXPECT_EQ(R.m[3], -r2.m[3]);
    EXPECT_EQ(R.m[4], r2.m[4]);
    EXPECT_EQ(R.m[8], r2.m[8]);
    EXPECT_EQ(bridges[0].dots[1], vec3(-10, 0, 0));
    EXPECT_EQ(bridges[0].dirty, 1);

    mirrorLevelX(false);
    // Each mirroring leaves the road dirty, and the digest includes that flag. It was 0 when
    // before was taken, so it is cleared for the comparison.
    bridges[0].dirty = 0;
    EXPECT_EQ(levelDigest(), before);
}

// The first argument survives and takes over the second one's parts. Both objects start static, at
// x = 20 and x = 30, yet the result is dynamic.
TEST_F(EditTest, MergeMakesOneDynamicObject)
{
    Scene& s = *mainScene;
    SceneObject* wall = addTestBox(s, vec3(30, 2, 2), 1.0f, 4, true);
    int w = s.indexOf(wall);
    wall->shatterThreshold = 0.75f;
    s.objs[5].shatterThreshold = 0.5f;
    ASSERT_EQ(s.objs[5].kind, KindStatic);
    // World positions are taken before the merge, because afterwards the wall is removed and its
    // vertices are stored relative to the merged object's moved frame.
    std::vector<vec3> wallWorld;
    for (int i = 0; i < wall->parts[0].verts.size(); i++)
        wallWorld.push_back(wall->frame.transform(wall->parts[0].verts[i]));

    mergeObjects(5, w);
    SceneObject& a = s.objs[5];
    EXPECT_EQ(a.kind, KindDynamic);
    EXPECT_EQ(s.objs[w].kind, KindRemoved);
    // The thresholds add up: 0.5 + 0.75.
    EXPECT_EQ(a.shatterThreshold, 1.25f);
    ASSERT_EQ(a.parts.size(), 2);
    EXPECT_EQ(a.parts[1].density, 1.0f);
    EXPECT_EQ(a.parts[1].material, 4);
    ASSERT_EQ(a.parts[1].verts.size(), (int)wallWorld.size());
    for (int i = 0; i < a.parts[1].verts.size(); i++)
        expectNear(a.frame.transform(a.parts[1].verts[i]), wallWorld[i], 1e-5f);
    // The centre of mass lies between the two boxes now.
    EXPECT_GT(a.frame.position.x, 20.0f);
    EXPECT_LT(a.frame.position.x, 30.0f);
}

// Records match objects by position: the first describes slot 0, and one past the last slot makes
// a new object. A removed object keeps its slot, so the count still grows from n to n + 1.
TEST_F(EditTest, ObjectRecordsReplaceTheObjectList)
{
    Scene& s = *mainScene;
    int n = s.objectCount();
    int parts3 = s.objs[3].parts.size();
    OpBytes op;
    op.u(OpObjectRecords).u((uint32_t)n + 1);
    op.record(0, 0, MatRemoveRecord, 0);          // slot 0: the ground goes
    op.record(7, 0, 9, 0);                        // slot 1: placed, static
    op.record(8, 1, 9, 0);                        // slot 2: asleep
    op.record(9, 2, 9, 0);                        // slot 3: awake
    op.record(10, 2, 9, 0);                       // slot 4
    op.record(11, 2, 9, 0);                       // slot 5
    // The last argument of record is the number of meshes that follow. Each is either -1 with the
    // mesh data or the index of a mesh given earlier in the op; with 0 meshes, as in slot 3, the
    // object keeps its parts.
    op.record(12, 2, 13, 2).i(-1).boxMesh(0.5f).u(0); // slot 6: a new mesh and mesh 0 again
    Buffer stream = op.b;
    stream.readPos = 0;
    applyEditOps(stream, 0, false);
    // A log read to its end shows that the op was accepted; the checks below mean nothing
    // otherwise.
    ASSERT_EQ(stream.readPos, (uint32_t)stream.size()) << "op refused";
    ASSERT_EQ(s.objectCount(), n + 1);
    EXPECT_EQ(s.objs[0].kind, KindRemoved);
    EXPECT_EQ(s.objs[1].kind, KindStatic);
    EXPECT_EQ(s.objs[2].kind, KindDynamic);
    // Asleep and awake are both dynamic and differ in restCounter: 120 for state 1, 0 for state 2.
    EXPECT_EQ(s.objs[2].restCounter, 120);
    EXPECT_EQ(s.objs[3].restCounter, 0);
    EXPECT_EQ(s.objs[3].parts.size(), parts3);
    mat3 R;
    R.setIdentity();
    // The half radian about y, like the 1.5, 0.25 and 3 checked below, is not passed to record
    // above; the helper fills it in.
    R.rotateColumnsBy(vec3(0, 0.5f, 0));
    EXPECT_EQ(s.objs[1].frame.rotation, R);
    EXPECT_NEAR(s.objs[1].frame.position.x, 7.0f, 1e-5f);
    EXPECT_EQ(s.objs[1].densityScale, 1.5f);
    EXPECT_EQ(s.objs[1].shatterThreshold, 0.25f);
    EXPECT_EQ(s.objs[1].breakSoundId, 3);
    SceneObject& fresh = s.objs[n];
    ASSERT_EQ(fresh.parts.size(), 2);
    EXPECT_EQ(fresh.parts[0].material, 13);
    EXPECT_EQ(fresh.parts[1].material, 13);
    EXPECT_EQ(fresh.parts[0].verts.size(), fresh.parts[1].verts.size());
    EXPECT_EQ(fresh.kind, KindDynamic);
}

TEST_F(EditTest, LaterReferenceTakesItsOwnMaterial)
{
    Scene& s = *mainScene;
    int n = s.objectCount();
    OpBytes op;
    op.u(OpObjectRecords).u((uint32_t)n + 2);
    // Every existing slot needs its record first, so that the two after the loop land in slots n
    // and n + 1.
    for (int i = 0; i < n; i++)
        op.record(4.0f * i, 0, 9, 0);
    op.record(30, 2, 13, 1).i(-1).boxMesh(0.5f);
    // Reuses mesh 0 of the record before but names material 15. The shape is shared, the material
    // is not.
    op.record(40, 2, 15, 1).u(0);
    Buffer stream = op.b;
    stream.readPos = 0;
    applyEditOps(stream, 0, false);
    ASSERT_EQ(s.objectCount(), n + 2);
    EXPECT_EQ(s.objs[n].parts[0].material, 13);
    EXPECT_EQ(s.objs[n + 1].parts[0].material, 15);
    EXPECT_EQ(s.objs[n].parts[0].verts.size(), s.objs[n + 1].parts[0].verts.size());
}

TEST_F(EditTest, EditorActionsReplayFromTheLogToTheSameScene)
{
    Scene& s = *mainScene;
    OpBytes rotate;
    rotate.u(OpRotateSelection).v(0.1f, 0.8f, -0.3f).ids({1, 2, roadDotId(0, 1)});
    OpBytes mirror;
    mirror.u(OpMirrorX);
    OpBytes merge;
    merge.u(OpMerge).u(3).u(4);
    OpBytes records;
    // The count is taken before any op runs. It still fits after the merge, since object 4 is only
    // marked removed and keeps its slot.
    records.u(OpObjectRecords).u((uint32_t)s.objectCount());
    for (int i = 0; i < s.objectCount(); i++)
        records.record(3.0f * i, i == 2 ? 0 : 2, 9, 0);
    // The rotation runs again at the end, on objects the records have placed, so the replay also
    // depends on the order of the ops.
    for (OpBytes* op : {&rotate, &mirror, &merge, &records, &rotate}) {
        // A fresh copy for each run, so the second rotation starts from an unread op.
        Buffer one = op->b;
        execEditOp(one);
    }
    EXPECT_EQ(s.objs[3].parts.size(), 2) << "merged";
    EXPECT_EQ(s.objs[2].kind, KindStatic) << "placed by the records";
    std::vector<uint8_t> live = levelDigest();
    // The log must be copied out here, because SetUp empties editorOps.
    Buffer log;
    log.writeBytes(editorOps.data.data(), editorOps.size());

    SetUp();
    log.readPos = 0;
    applyEditOps(log, 0, false);
    EXPECT_EQ(log.readPos, (uint32_t)log.size());
    EXPECT_EQ(levelDigest(), live);
}
