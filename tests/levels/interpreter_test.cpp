// The op interpreter: accounting of opCount, stopAfter and the editor log, the recording rules,
// the skip rules of id lists, and damaged streams that must stop at the last good op.

#include <gtest/gtest.h>

#include <cmath>

#include "levelfixture.h"
#include "opstream.h"

namespace {

std::vector<uint8_t> logBytes() { return bytesOf(editorOps); }

// Runs a whole stream from raw bytes. With record off, the applied ops show up in editorOps; with
// it on, they go to levelOps and editorOps stays untouched. A stopAfter of 0 sets no limit.
void replay(const std::vector<uint8_t>& bytes, int stopAfter = 0, bool record = false)
{
    Buffer b = bufferOf(bytes);
    applyEditOps(b, stopAfter, record);
}

TEST(Interpreter, EmptyLevelCountsOneOpAndLogsItsBytes)
{
    resetLevelState();
    std::vector<uint8_t> empty(emptyLevel, emptyLevel + 12);
    replay(empty);
    EXPECT_EQ(opCount, 1);
    EXPECT_EQ(logBytes(), empty);
    EXPECT_EQ(mainScene->levelFlags, 0u);
    std::vector<uint8_t> clean = levelDigest();

    resetLevelState();
    std::vector<uint8_t> stray = empty;
    // Two extra bytes are too short for a four-byte op code, so reading must end there without
    // counting, logging or changing anything.
    stray.push_back(0x17);
    stray.push_back(0);
    replay(stray);
    EXPECT_EQ(opCount, 1);
    EXPECT_EQ(logBytes(), empty);
    EXPECT_EQ(levelDigest(), clean);
}

TEST(Interpreter, StopAfterAppliesTheFirstOpsOnly)
{
    // Each of the three ops leaves its own trace: levelFlags, the density of object 2, and the
    // cleared drawFlag of object 3. That shows exactly how far a replay went.
    OpBytes a = OpBytes().u(23).u(25).u(1);
    OpBytes b = OpBytes().u(22).i(2).f(7.0f);
    OpBytes c = OpBytes().u(19).i(3);
    std::vector<uint8_t> all = a.bytes();
    std::vector<uint8_t> ab = all;
    for (uint8_t x : b.bytes()) {
        all.push_back(x);
        ab.push_back(x);
    }
    for (uint8_t x : c.bytes())
        all.push_back(x);

    resetLevelState();
    // Op 19 clears this flag, so it has to be set beforehand for the op to be visible. The reset
    // below wipes it, which is why it is set again for the second replay.
    mainScene->objs[3].drawFlag = 1;
    replay(all, 2);
    EXPECT_EQ(opCount, 2);
    EXPECT_EQ(logBytes(), ab);
    EXPECT_EQ(mainScene->levelFlags, 1u);
    EXPECT_EQ(mainScene->objs[2].densityScale, 7.0f);
    EXPECT_EQ(mainScene->objs[3].drawFlag, 1);

    // A stop value of 0 is no limit; opCount keeps counting across calls.
    resetLevelState();
    mainScene->objs[3].drawFlag = 1;
    replay(all, 0);
    EXPECT_EQ(opCount, 3);
    EXPECT_EQ(mainScene->objs[3].drawFlag, 0);
    EXPECT_EQ(logBytes(), all);
}

TEST(Interpreter, ExecEditOpEmptiesThePublishedLogAndAppendsToTheEditorLog)
{
    resetLevelState();
    // A leftover word in the published log makes it visible that execEditOp empties it.
    levelOps.writeU32(17);
    Buffer op = OpBytes().u(3).i(4).b;
    // The read position is put in the middle of the op on purpose. The op must still be applied
    // and logged in full, so execEditOp cannot depend on where the caller left it.
    op.readPos = 3;
    execEditOp(op);
    EXPECT_EQ(levelOps.size(), 0);
    EXPECT_FALSE(mainScene->objs[4].isAlive());
    EXPECT_EQ(logBytes(), bytesOf(op));
    EXPECT_EQ(ed_selectedObjIndex, -1);
}

// Recording treats the ops in three ways. The road ops 7 and 24 take effect but are not copied,
// the removal is copied byte for byte, and the moves and scales of ops 9 and 6 stay pending on
// their objects until baking writes them as ops 16 and 15.
TEST(Interpreter, RecordingCopiesOnlyPublishedOpsAndBakesPendingEdits)
{
    resetLevelState();
    std::vector<uint8_t> stream;
    auto add = [&](const OpBytes& o) {
        for (uint8_t x : o.bytes())
            stream.push_back(x);
    };
    OpBytes removeOp = OpBytes().u(3).i(1);
    add(OpBytes().u(7).v(0, 0, 5));
    add(OpBytes().u(24).u(0).rawRoad(3, 1));
    add(removeOp);
    add(OpBytes().u(9).v(0, 0, 2).ids({2, 3}));
    add(OpBytes().u(6).i(4).v(2, 2, 2));
    // Taken before the replay, since the baked move of (0, 0, 2) is checked against it.
    vec3 before2 = mainScene->objs[2].frame.position;
    replay(stream, 0, true);

    EXPECT_EQ(bridges.size(), 1);
    EXPECT_EQ(bridges[0].dotCount(), 3);
    EXPECT_EQ(editorOps.size(), 0); // recording leaves the editor log alone
    OpBytes expected = removeOp;
    // Baked in the post pass in object order: one op 16 for the shared move, one op 15 per
    // scaled object.
    expected.u(16).v(0, 0, 2).ids({2, 3});
    // An id list is a count followed by the ids, so u(1).u(4) is the list holding object 4 alone.
    expected.u(15).v(2, 2, 2).u(1).u(4);
    EXPECT_EQ(bytesOf(levelOps), expected.bytes());
    EXPECT_EQ(mainScene->objs[2].frame.position, before2 + vec3(0, 0, 2));
    // Baking must leave every object with unit scale and no pending offset; otherwise a later bake
    // would apply the same edit twice.
    for (int i = 0; i < mainScene->objectCount(); i++) {
        EXPECT_EQ(mainScene->objs[i].pendingScale, vec3(1, 1, 1));
        EXPECT_EQ(mainScene->objs[i].pendingTransform.position, vec3());
    }
}

TEST(Interpreter, BakeInsideAnOpComesBeforeItsCopyAndRotationsGiveOp13)
{
    resetLevelState();
    std::vector<uint8_t> stream;
    auto add = [&](const OpBytes& o) {
        for (uint8_t x : o.bytes())
            stream.push_back(x);
    };
    // Op 1 leaves a pending move on object 3. Op 10 then copies that object, so the move has to be
    // baked and logged first, or a replay of the log would copy it from the old place.
    add(OpBytes().u(1).i(3).v(1, 0, 0));
    OpBytes dup = OpBytes().u(10).ids({3, 4, 2});
    add(dup);
    replay(stream, 0, true);
    OpBytes expected;
    expected.u(16).v(1, 0, 0).ids({3});
    for (uint8_t x : dup.bytes())
        expected.byte(x);
    EXPECT_EQ(bytesOf(levelOps), expected.bytes());

    resetLevelState();
    mainScene->objs[2].pendingTransform.rotation.rotateRowsByVector(vec3(0, 0.5f, 0));
    // Called directly, with no op around it, to show the form a pending rotation takes in the log.
    bakePendingEdits(2, true);
    mat3 r = mainScene->objs[2].frame.rotation;
    OpBytes rot;
    rot.u(13);
    // Op 13 carries the three rotation rows, a translation and then the id list. The translation
    // is zero here because the pending edit was a pure rotation.
    for (int k = 0; k < 3; k++)
        rot.b.writeVec3(r.row(k));
    rot.v(0, 0, 0).ids({2});
    EXPECT_EQ(bytesOf(levelOps), rot.bytes());
}

TEST(Interpreter, IdListSkipRules)
{
    resetLevelState();
    // Object 0 in the list is passed over without making the op fail, and object 5 after it is
    // still removed.
    replay(OpBytes().u(11).ids({0, 5}).bytes());
    EXPECT_TRUE(mainScene->objs[0].isAlive());
    EXPECT_FALSE(mainScene->objs[5].isAlive());

    // Duplicating a template clears the source's flag, the copy keeps it; a removed slot is
    // reused and the lower index of the pair becomes the group root.
    resetLevelState();
    mainScene->objs[2].drawFlag = 1;
    // The freed slot 1 lets the copy land below its source, which is what the group root check
    // needs. The object count therefore stays at 6.
    mainScene->objs[1].remove();
    replay(OpBytes().u(10).ids({2}).bytes());
    EXPECT_EQ(mainScene->objectCount(), 6);
    EXPECT_TRUE(mainScene->objs[1].isAlive());
    EXPECT_EQ(mainScene->objs[1].drawFlag, 1);
    EXPECT_EQ(mainScene->objs[2].drawFlag, 0);
    EXPECT_EQ(mainScene->objs[1].groupRoot, 1);
    EXPECT_EQ(mainScene->objs[2].groupRoot, 0);
    EXPECT_EQ(ed_selectedObjIndex, 1);
    EXPECT_EQ(mainScene->objs[1].frame, mainScene->objs[2].frame);

    // Op 9 moves road dots at once and objects through their pending move.
    resetLevelState();
    std::vector<uint8_t> s = OpBytes().u(7).v(0, 0, 0).bytes();
    // The list mixes three cases: -1 is skipped, a road dot id moves that dot, and 4 is a plain
    // object.
    for (uint8_t x : OpBytes().u(9).v(0, 1, 0).ids({-1, roadDotId(0, 1), 4}).bytes())
        s.push_back(x);
    vec3 before = mainScene->objs[4].frame.position;
    replay(s);
    // Op 7 placed this dot at a height of 0.5, and the move adds 1. Dot 0 is not listed and stays
    // where it was.
    EXPECT_EQ(bridges[0].dots[1], vec3(8, 1.5f, 0));
    EXPECT_EQ(bridges[0].dots[0], vec3(0, 0, 0));
    EXPECT_EQ(mainScene->objs[4].frame.position, before + vec3(0, 1, 0));
}

// Ties objects 1 and 2 into car block 0, the way the truck's bodies are tied.
void makeTruckOfBodies()
{
    Scene& s = *mainScene;
    FullCar& car = s.cars.push_back();
    car.reset();
    vec3 axis(1, 0, 0);
    // The joint links the two bodies, which lets transformJointGroup reach one from the other. The
    // ownerBlock pointers set next are what mark them as bodies of block 0.
    car.addJoint(&s.objs[1], &s.objs[2], vec3(6, 1, 2), axis, axis, axis, axis, -2, -2, -1);
    s.objs[1].ownerBlock = &car;
    s.objs[2].ownerBlock = &car;
}

TEST(Interpreter, TruckBodiesMoveTheStartFrameAndGroupsMoveTogether)
{
    resetLevelState();
    makeTruckOfBodies();
    vec3 body = mainScene->objs[2].frame.position;
    // A move aimed at a truck body is redirected: the body keeps its place and startFrame takes
    // the offset.
    replay(OpBytes().u(16).v(0, 0, 3).ids({2}).bytes());
    EXPECT_EQ(mainScene->objs[2].frame.position, body);
    EXPECT_EQ(startFrame.position, vec3(0, 0, 3));

    // Object 3 is no truck body: the group move reaches it alone; a jointed group moves whole.
    ::frame F;
    F.setIdentity();
    F.position = vec3(1, 2, 3);
    vec3 p1 = mainScene->objs[1].frame.position, p2 = mainScene->objs[2].frame.position;
    // Anchors are in body space, so moving both bodies by the same frame must leave them
    // unchanged.
    vec3 anchor = mainScene->cars[0].joints[0].anchors[1];
    // Called directly, the group move does shift the truck's bodies; the redirection to startFrame
    // belongs to the op.
    transformJointGroup(&mainScene->objs[1], nullptr, F);
    EXPECT_EQ(mainScene->objs[1].frame.position, p1 + vec3(1, 2, 3));
    EXPECT_EQ(mainScene->objs[2].frame.position, p2 + vec3(1, 2, 3));
    EXPECT_EQ(mainScene->cars[0].joints[0].anchors[1], anchor);

    // A copy shares the source's joint list; walking it from the copy must not fail.
    replay(OpBytes().u(2).i(1).bytes());
    // No slot is free, so the copy is appended and has the last index.
    int copy = mainScene->objectCount() - 1;
    EXPECT_EQ(ed_selectedObjIndex, copy);
    vec3 pc = mainScene->objs[copy].frame.position;
    transformJointGroup(&mainScene->objs[copy], nullptr, F);
    EXPECT_EQ(mainScene->objs[copy].frame.position, pc + vec3(1, 2, 3));
    // Object 1 shows the first group move but not a second one. The shared joints name objects 1
    // and 2 and not the copy, so the walk must move the copy alone.
    EXPECT_EQ(mainScene->objs[1].frame.position, p1 + vec3(1, 2, 3));
}

TEST(Interpreter, RotateGroupTurnsAboutTheObjectAndRecordingTurnsTheStart)
{
    resetLevelState();
    makeTruckOfBodies();
    vec3 p1 = mainScene->objs[1].frame.position;
    vec3 p2 = mainScene->objs[2].frame.position;
    vec3 quarter(0, 1.5707964f, 0);
    // Without recording, op 4 turns the bodies themselves about object 1. Object 2 lay p2.x - p1.x
    // away along x and ends up the same distance away along z.
    replay(OpBytes().u(4).i(1).v(quarter.x, quarter.y, quarter.z).bytes());
    vec3 d = mainScene->objs[2].frame.position - p1;
    EXPECT_NEAR(mainScene->objs[1].frame.position.x, p1.x, 1e-5);
    EXPECT_NEAR(mainScene->objs[1].frame.position.z, p1.z, 1e-5);
    EXPECT_NEAR(d.x, 0, 1e-5);
    // The absolute value leaves the direction of the turn open; just the distance is checked.
    EXPECT_NEAR(std::fabs(d.z), p2.x - p1.x, 1e-5);

    resetLevelState();
    makeTruckOfBodies();
    // With recording on, the same op leaves the bodies in place, turns startFrame and is copied to
    // the log unchanged.
    replay(OpBytes().u(4).i(1).v(quarter.x, quarter.y, quarter.z).bytes(), 0, true);
    EXPECT_EQ(mainScene->objs[2].frame.position, p2);
    mat3 turned;
    turned.rotateRowsByVector(quarter);
    EXPECT_EQ(startFrame.rotation, turned);
    EXPECT_EQ(bytesOf(levelOps), OpBytes().u(4).i(1).v(quarter.x, quarter.y, quarter.z).bytes());
}

TEST(Interpreter, ObjectRecordCountMayNotDestroyJointedSlots)
{
    resetLevelState();
    makeTruckOfBodies();
    // The op announces one record while the scene has six objects. Cutting down to one would drop
    // slots 1 and 2, which the joint still points to, so the op is refused as a whole and not even
    // counted.
    OpBytes cut = OpBytes().u(30).u(1).record(0, 0, 1, 0);
    replay(cut.bytes());
    EXPECT_EQ(opCount, 0);
    EXPECT_EQ(mainScene->objectCount(), 6);
}

TEST(Interpreter, FaceMovesThatWouldEmptyAPartAreRefused)
{
    resetLevelState();
    SceneObject& o = mainScene->objs[2];
    float mass = o.mass;
    // The threshold gets a known value because a face move must scale it with the mass: if the
    // mass grows by half, 2.0 becomes 3.0.
    float shatter = o.shatterThreshold = 2.0f;
    // Face 0's plane pulled out to 1.0: the box grows; pushed through the opposite face: refused.
    int32_t face = 0;
    float outward = (float)o.parts[0].planes[face].d + 0.5f;
    // Op 21 names the object, the part, the face and then the new plane distance itself, not a
    // change to it.
    replay(OpBytes().u(21).i(2).u(0).u((uint32_t)face).f(outward).bytes());
    EXPECT_EQ(opCount, 1);
    EXPECT_GT(o.mass, mass);
    EXPECT_FLOAT_EQ(o.shatterThreshold, shatter * o.mass / mass);

    std::vector<uint8_t> before = levelDigest();
    // This plane would lie beyond the opposite face and leave the part without volume. The refusal
    // has to come before any change, so the digest must stay equal and opCount must stay at 1.
    float through = (float)o.parts[0].planes[face].d - 5.0f;
    replay(OpBytes().u(21).i(2).u(0).u((uint32_t)face).f(through).bytes());
    EXPECT_EQ(opCount, 1);
    EXPECT_EQ(levelDigest(), before);
}

TEST(Interpreter, ScatteredTruckCopiesBelongToNoBlock)
{
    ASSERT_TRUE(buildBaseScene(1, 25));
    // The base scene is a real level, so roads and the op count are cleared to make the count
    // below refer to op 29 alone.
    bridges.resize(0);
    opCount = 0;
    int before = mainScene->objectCount();
    replay(OpBytes().u(29).bytes());
    ASSERT_EQ(opCount, 1);
    int loose = 0;
    for (int i = before; i < mainScene->objectCount(); i++) {
        SceneObject& o = mainScene->objs[i];
        // Unlike the copies made by op 2, which share the source's joint list, these must have
        // neither joints nor an owner.
        EXPECT_EQ(o.joints, nullptr);
        EXPECT_EQ(o.ownerBlock, nullptr);
        loose += o.isAlive();
    }
    EXPECT_GT(loose, 3);
    EXPECT_EQ(mainScene->gameState, 0);
}

TEST(Interpreter, CopiesOfTruckBodiesCanBeScaledAndEdited)
{
    ASSERT_TRUE(buildBaseScene(1, 25));
    bridges.resize(0);
    opCount = 0;
    // A copy by value, compared byte for byte at the end. Edits to a copied body must not write
    // through the shared joint list into the truck's own joint.
    Joint saved = mainScene->cars[0].joints[0];
    replay(OpBytes().u(2).i(1).bytes());
    ASSERT_EQ(opCount, 1);
    int copy = mainScene->objectCount() - 1;
    SceneObject& c = mainScene->objs[copy];
    ASSERT_EQ(c.joints, mainScene->objs[1].joints); // the copy shares the list
    float mass = c.mass;
    // The scales cancel out: doubling multiplies the volume by 8 and halving by 0.125. The face
    // move then uses the plane distance the part had before, so the mass must come back to its
    // starting value.
    std::vector<uint8_t> s = OpBytes().u(6).i(copy).v(2, 2, 2).bytes();
    for (uint8_t x : OpBytes().u(15).v(0.5f, 0.5f, 0.5f).ids({copy}).bytes())
        s.push_back(x);
    for (uint8_t x : OpBytes().u(21).i(copy).u(0).u(0).f(c.parts[0].planes[0].d).bytes())
        s.push_back(x);
    replay(s);
    // The duplication from the first replay plus the three ops of this stream.
    EXPECT_EQ(opCount, 4);
    EXPECT_NEAR(c.mass, mass, mass * 1e-4);
    EXPECT_EQ(c.joints, mainScene->objs[1].joints);
    EXPECT_EQ(memcmp(&mainScene->cars[0].joints[0], &saved, sizeof(Joint)), 0);
}

// ---- damaged streams ----

struct SampleOp {
    // The op covers bytes from start up to but not including end, and end is the start of the next
    // op. These offsets and the two below count from the beginning of the whole sample.
    int start, end;
    int strictIndex; // offset of an object index for which every bad value is refused, or -1
    int listIndex;   // offset of an id or index that only positive bad values break, or -1
};

struct Sample {
    std::vector<uint8_t> bytes;
    std::vector<SampleOp> ops;
};

// Builds one stream in which every op succeeds on the state left by the ops before it.
// MissingRoadDotsAndFaces refers to entries 6, 22, 23 and 25 by position, so inserting or moving
// an op means updating that table as well.
Sample sampleLevel()
{
    Sample s;
    auto add = [&](const OpBytes& o, int strict, int list) {
        int start = (int)s.bytes.size();
        for (uint8_t x : o.bytes())
            s.bytes.push_back(x);
        // Callers give offsets from the start of their op; they are stored relative to the whole
        // sample, and -1 is kept as it is.
        s.ops.push_back({start, (int)s.bytes.size(), strict < 0 ? -1 : start + strict, list < 0 ? -1 : start + list});
    };
    add(OpBytes().u(23).u(25).u(0), -1, -1);
    add(OpBytes().u(22).i(1).f(2.0f), 4, -1);
    add(OpBytes().u(19).i(2), 4, -1);
    add(OpBytes().u(1).i(3).v(1, 0, 0), 4, -1);
    add(OpBytes().u(7).v(0, 0, 5), -1, -1);
    add(OpBytes().u(24).u(1).rawRoad(3, -10), -1, -1);
    // The first id sits after the op code, the vector and the count: 4 + 12 + 4 = 20.
    add(OpBytes().u(9).v(0, 0.5f, 0).ids({4, roadDotId(0, 1), -1}), -1, 20);
    add(OpBytes().u(2).i(5), 4, -1);
    add(OpBytes().u(3).i(6), 4, -1);
    add(OpBytes().u(10).ids({1, 2}), 8, -1);
    // Offset 12 is the second id, the 7, as the first entry is the 0 that the op skips.
    add(OpBytes().u(11).ids({0, 7}), -1, 12);
    // Nine rotation floats, three translation floats and the count put the first id at 4 + 36 + 12
    // + 4 = 56.
    add(OpBytes().u(13).v(0, 0, -1).v(0, 1, 0).v(1, 0, 0).v(1, 0, 0).ids({2}), -1, 56);
    add(OpBytes().u(16).v(0, 0.5f, 0).ids({3, 4}), -1, 20);
    add(OpBytes().u(17), -1, -1);
    add(OpBytes().u(32).u(16).ids({1}), 12, -1);
    add(OpBytes().u(4).i(2).v(0, 0.3f, 0), 4, -1);
    add(OpBytes().u(5).u(2).u(2).v(0, 0, 0).v(8, 0, 0).v(3, 0.5f, 0).v(3, 0.5f, 0), -1, -1);
    {
        OpBytes b;
        b.u(14).u(1).u(2);
        b.b.writeVec3Float24(vec3(0, 0, 0));
        b.b.writeVec3Float24(vec3(8, 0, 0));
        b.b.writeVec3Float24(vec3(3, 0.5f, 0));
        b.b.writeVec3Float24(vec3(0, 0, 0));
        add(b, -1, -1);
    }
    {
        OpBytes b;
        b.u(25).u(2);
        // After this op roads 0 and 1 exist, so the later op 8 can use roadDotId(1, 0), while road
        // 2 serves as a missing target.
        for (int r = 0; r < 2; r++) {
            b.u(2);
            for (int k = 0; k < 6; k++)
                b.b.writeVec3Float24(vec3(1.0f + k, 0, 2.0f * r));
        }
        add(b, -1, -1);
    }
    add(OpBytes().u(6).i(1).v(2, 2, 2), -1, 4);
    add(OpBytes().u(15).v(1.5f, 1, 1).ids({1}), -1, 20);
    add(OpBytes().u(12).i(3).ids({1, 3}), 4, 12);
    add(OpBytes().u(20).i(1).i(2), 4, 8);
    add(OpBytes().u(21).i(1).u(0).u(2).f(0.6f), 4, -1);
    {
        OpBytes b;
        b.u(30).u(8);
        b.record(0, 0, 1, 0);
        b.record(1, 1, 4, 2).i(-1).boxMesh(0.5f).i(0);
        // Records 2 to 7 bring the total to the 8 announced above; the two numbers must change
        // together. Record 1 is the one that carries a mesh.
        for (int k = 2; k < 8; k++)
            b.record((float)k, 0, 255, 0);
        add(b, -1, -1);
    }
    add(OpBytes().u(8).v(0, 0.2f, 0).ids({1, roadDotId(1, 0)}), -1, 20);
    add(OpBytes().u(18), -1, -1);
    add(OpBytes().u(26), -1, -1);
    add(OpBytes().u(28), -1, -1);
    add(OpBytes().u(29), -1, -1);
    add(OpBytes().u(31), -1, -1);
    add(OpBytes().u(22).i(4).f(3.0f), 4, -1);
    return s;
}

// What a load leaves behind, in a form that two loads can be compared by: level state, editor log
// and op count.
struct Outcome {
    std::vector<uint8_t> digest;
    std::vector<uint8_t> log;
    int count;
};

// The reset makes the outcome depend on the bytes alone. The scene stays loaded afterwards, and
// BadObjectIndices reads its object count.
Outcome load(const std::vector<uint8_t>& bytes)
{
    resetLevelState();
    replay(bytes);
    return {levelDigest(), logBytes(), opCount};
}

// Holds the reference results for the tests below. prefixes[k] is the clean load of the first k
// ops, so there is one more entry than there are ops, and entry 0 is an empty stream.
class DamagedStreams : public ::testing::Test {
protected:
    Sample sample = sampleLevel();
    std::vector<Outcome> prefixes; // clean loads of the first k ops

    void SetUp() override
    {
        for (size_t k = 0; k <= sample.ops.size(); k++) {
            int end = k ? sample.ops[k - 1].end : 0;
            prefixes.push_back(load(std::vector<uint8_t>(sample.bytes.begin(), sample.bytes.begin() + end)));
        }
    }

    // Checks that a damaged stream ends exactly like a clean load of its first good ops. The
    // digest catches a failed op that left half its changes behind, and the log must equal the
    // sample's bytes up to the last good op.
    void expectPrefix(const std::vector<uint8_t>& damaged, size_t good, const char* what)
    {
        SCOPED_TRACE(testing::Message() << what << ", good ops " << good);
        Outcome o = load(damaged);
        const Outcome& want = prefixes[good];
        EXPECT_EQ(o.count, (int)good);
        EXPECT_EQ(o.log, want.log);
        EXPECT_TRUE(o.digest == want.digest);
        std::vector<uint8_t> bytesBefore(sample.bytes.begin(), sample.bytes.begin() + (good ? sample.ops[good - 1].end : 0));
        EXPECT_EQ(o.log, bytesBefore);
    }

    // Overwrites four bytes at any offset; the caller must make sure that at + 4 stays within the
    // vector.
    static void setWord(std::vector<uint8_t>& b, int at, int32_t v) { memcpy(&b[at], &v, 4); }
};

// The reference itself must be sound: if an op in the sample were refused, the prefixes after it
// would all be equal and the damage tests would prove little.
TEST_F(DamagedStreams, TheSampleLoadsWhole)
{
    ASSERT_GE(sample.ops.size(), 30u);
    EXPECT_EQ(prefixes.back().count, (int)sample.ops.size());
    EXPECT_EQ(prefixes.back().log, sample.bytes);
}

TEST_F(DamagedStreams, CutAtEveryByte)
{
    for (int cut = 0; cut <= (int)sample.bytes.size(); cut++) {
        size_t good = 0;
        // An op counts once its last byte is included. The first two ops are 12 bytes each, so a
        // cut at 23 gives one good op and a cut at 24 gives two.
        while (good < sample.ops.size() && sample.ops[good].end <= cut)
            good++;
        expectPrefix(std::vector<uint8_t>(sample.bytes.begin(), sample.bytes.begin() + cut), good, "cut");
    }
}

TEST_F(DamagedStreams, BadOpCodes)
{
    for (size_t i = 0; i < sample.ops.size(); i++)
        for (int32_t code : {0, 27, 33, -1}) {
            // Damage goes into a fresh copy each time. The op at i fails, so exactly i ops must
            // remain, even though the ones after it are intact.
            std::vector<uint8_t> b = sample.bytes;
            setWord(b, sample.ops[i].start, code);
            expectPrefix(b, i, "bad code");
        }
}

TEST_F(DamagedStreams, BadObjectIndices)
{
    for (size_t i = 0; i < sample.ops.size(); i++) {
        const SampleOp& op = sample.ops[i];
        // The object count at the op, from the clean load of everything before it.
        load(std::vector<uint8_t>(sample.bytes.begin(), sample.bytes.begin() + op.start));
        // The number of objects changes along the stream, so it is measured right before the op.
        // As an index it is the first value out of range.
        int32_t count = mainScene->objectCount();
        if (op.strictIndex >= 0)
            for (int32_t v : {-2, 1024, count}) {
                std::vector<uint8_t> b = sample.bytes;
                setWord(b, op.strictIndex, v);
                expectPrefix(b, i, "strict index");
            }
        if (op.listIndex >= 0)
            for (int32_t v : {1024, count}) {
                std::vector<uint8_t> b = sample.bytes;
                setWord(b, op.listIndex, v);
                expectPrefix(b, i, "listed index");
            }
    }
}

TEST_F(DamagedStreams, MissingRoadDotsAndFaces)
{
    // op is a position in sample.ops and not an op code, and offset counts from that op's start.
    // Offset 24 is the second id of the list in ops 9 and 8: 4 + 12 + 4 + 4.
    struct {
        size_t op;
        int offset;
        int32_t value;
    } cases[] = {
        {6, 24, roadDotId(0, 2)},  // road 0 has two dots
        {6, 24, roadDotId(5, 0)},  // no road 5
        {25, 24, roadDotId(2, 0)}, // op 25 left two roads
        {23, 8, 1},                // part 1 of a one-part object
        {23, 12, 6},               // face 6 of a box
        {22, 8, 1},                // merge of an object with itself
    };
    for (auto& c : cases) {
        std::vector<uint8_t> b = sample.bytes;
        // The values are plausible in form and fail just because their target does not exist, or
        // for the merge because both indices are 1.
        setWord(b, sample.ops[c.op].start + c.offset, c.value);
        expectPrefix(b, c.op, "missing target");
    }
}

} // namespace
