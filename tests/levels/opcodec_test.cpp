// The level op format: every op and road form parses and writes back byte for byte, every cut
// inside an op is refused, and the road codings keep their values.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "foundation/ranmar.h"
#include "levels/levelops.h"
#include "opstream.h"

namespace {

struct OpCase {
    const char* name;
    OpBytes bytes;
};

std::vector<OpCase> everyOp()
{
    std::vector<OpCase> c;
    auto add = [&](const char* name, OpBytes b) { c.push_back({name, b}); };
    add("1 move pending", OpBytes().u(1).i(4).v(1, -2, 0.5f));
    add("2 duplicate", OpBytes().u(2).i(3));
    add("3 remove", OpBytes().u(3).i(2));
    add("4 rotate group", OpBytes().u(4).i(1).v(0, 1.5f, 0));
    // Op 5 carries a road index and a dot count, then two vectors per dot and no bumps, so three
    // dots take six vectors. Shape y is non-zero here, so a read that moved it into bumps would
    // not by itself give these bytes back.
    add("5 old raw road", OpBytes().u(5).u(2).u(3).v(0, 0, 0).v(8, 0.5f, 0).v(1, 0, 0).v(3, 0.5f, 0.1f).v(3, 0.2f, 0)
                               .v(3, 0, 0));
    add("6 scale pending", OpBytes().u(6).i(-1).v(2, 1, 0.5f));
    add("7 new road", OpBytes().u(7).v(10, 0, -4));
    add("8 rotate selection", OpBytes().u(8).v(0, 0.25f, 0).ids({1, -1, roadDotId(0, 1)}));
    add("9 move selection", OpBytes().u(9).v(0, 0, 3).ids({2, roadDotId(1, 0)}));
    add("10 duplicate list", OpBytes().u(10).ids({1, 2, 3}));
    add("11 remove list", OpBytes().u(11).ids({0, 5}));
    add("12 subtract", OpBytes().u(12).i(3).ids({1, 3, 4}));
    add("13 transform list", OpBytes().u(13).v(0, 0, -1).v(0, 1, 0).v(1, 0, 0).v(5, 0, 1).ids({1, 2}));
    {
        OpBytes b;
        b.u(14).u(2);
        // Two dots times two arrays make four 24-bit vectors after each count. Entries after the
        // first in an array are differences, so the second dot lies at (1 + 8, 2 + 0, 3 + 1) = (9,
        // 2, 4).
        for (int r = 0; r < 2; r++) {
            b.u(2);
            b.b.writeVec3Float24(vec3(1, 2, 3));
            b.b.writeVec3Float24(vec3(8, 0, 1));
            b.b.writeVec3Float24(vec3(3, 0.5f, 0));
            b.b.writeVec3Float24(vec3(0, 0, 0));
        }
        add("14 old delta roads", b);
    }
    add("15 scale list", OpBytes().u(15).v(1.25f, 1, 1).ids({-1, 4}));
    add("16 translate list", OpBytes().u(16).v(0, 0.5f, 0).ids({0, 1, 2}));
    add("17 nothing", OpBytes().u(17));
    add("18 mirror", OpBytes().u(18));
    add("19 clear template", OpBytes().u(19).i(1));
    add("20 merge", OpBytes().u(20).i(1).i(2));
    add("21 move face", OpBytes().u(21).i(1).u(0).u(3).f(0.75f));
    add("22 density", OpBytes().u(22).i(1).f(4.0f));
    add("23 header", OpBytes().u(23).u(25).u(1));
    add("24 raw road", OpBytes().u(24).u(0).rawRoad(3, -5));
    {
        OpBytes b;
        b.u(25).u(1).u(2);
        for (int k = 0; k < 6; k++)
            b.b.writeVec3Float24(vec3(1.5f * k, 0, -2.0f));
        add("25 delta roads", b);
    }
    add("26 extended set", OpBytes().u(26));
    add("28 reset truck", OpBytes().u(28));
    add("29 scatter truck", OpBytes().u(29));
    {
        OpBytes b;
        b.u(30).u(3);
        // A part reference of -1 is followed by a new mesh, and 0 reuses the first mesh defined in
        // this op. The second record has no parts, so the third starts straight after its head.
        b.record(1, 0, 4, 2).i(-1).boxMesh(0.5f).i(0);
        b.record(2, 0, 255, 0);
        b.record(3, 1, 13, 1).i(-1).boxMesh(0.25f);
        add("30 object records", b);
    }
    add("31 second truck", OpBytes().u(31));
    add("32 set material", OpBytes().u(32).u(16).ids({1, 2}));
    return c;
}

// The raw parse must consume the exact length, and writing the parsed op must give the source
// bytes, which also catches a field that is read but not kept.
TEST(OpCodec, EveryOpRoundTripsAndRefusesEveryCut)
{
    for (OpCase& c : everyOp()) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.bytes.bytes();
        LevelOp op;
        ByteReader in{bytes.data(), (int)bytes.size(), 0};
        ASSERT_TRUE(parseLevelOpRaw(in, op, nullptr));
        EXPECT_EQ(in.pos, (int)bytes.size());
        Buffer out;
        writeLevelOp(out, op);
        EXPECT_EQ(bytesOf(out), bytes);
        // Cuts run from 0 to one byte short of the whole op, so an empty stream must be refused
        // too. By now op has been written out and compared, so it serves as scratch.
        for (int cut = 0; cut < (int)bytes.size(); cut++) {
            ByteReader part{bytes.data(), cut, 0};
            EXPECT_FALSE(parseLevelOpRaw(part, op, nullptr)) << "cut at " << cut;
            // A refused op leaves the reader at its start, which tells a caller where the good
            // part of the stream ends.
            EXPECT_EQ(part.pos, 0);
        }
    }
}

TEST(OpCodec, RefusesInvalidCodesAndValues)
{
    float nan = std::nanf("");
    // The two rows marked "bytes present" supply the data they announce, 1025 zero dot counts in
    // one case, so just the limit can refuse them. Huge counts test the size arithmetic instead:
    // 0x40000000 items of 4 bytes wrap to 0 in 32 bits, and 0xFFFFFFFF is -1 as a signed int.
    struct {
        const char* name;
        // The last two op 30 rows pack face words two to a u32, low half first. The words 3, 0, 1,
        // 9 name vertex 9 in a mesh of three vertices. In the other row a count of 2 admits just
        // the words 5 and 0, too few for a face of five.
        OpBytes bytes;
    } bad[] = {
        {"code 0", OpBytes().u(0)},
        {"code 27", OpBytes().u(27)},
        {"code 33", OpBytes().u(33)},
        {"all-ones code", OpBytes().u(0xFFFFFFFFu)},
        {"road index 1024", OpBytes().u(24).u(1024).rawRoad(2, 0)},
        {"road count beyond the bytes", OpBytes().u(25).u(0x40000000u).u(0)},
        {"dot count beyond the bytes", OpBytes().u(24).u(0).u(0x10000000u)},
        {"1025 roads, bytes present", OpBytes().u(25).u(1025).zeros(1025 * 4)},
        {"road of 65537 dots, bytes present", OpBytes().u(24).u(0).rawRoad(MaxRoadDots + 1, 0)},
        {"id count beyond the bytes", OpBytes().u(11).u(0xFFFFFFFFu).i(1)},
        {"zero scale", OpBytes().u(15).v(1, 0, 1).ids({1})},
        {"negative scale", OpBytes().u(6).i(1).v(-1, 1, 1)},
        {"NaN move", OpBytes().u(1).i(1).v(nan, 0, 0)},
        {"infinite density", OpBytes().u(22).i(1).f(INFINITY)},
        {"NaN face distance", OpBytes().u(21).i(1).u(0).u(0).f(nan)},
        {"material 30", OpBytes().u(32).u(30).ids({1})},
        {"op 30 count above 1024", OpBytes().u(30).u(1025)},
        {"op 30 mesh not yet defined", OpBytes().u(30).u(1).record(0, 0, 4, 1).i(0)},
        {"op 30 material 40", OpBytes().u(30).u(1).record(0, 0, 40, 0)},
        {"op 30 face names a missing vertex", OpBytes().u(30).u(1).record(0, 0, 4, 1).i(-1).u(3).v(0, 0, 0).v(1, 0, 0)
                                                   .v(0, 1, 0).u(4).u(3 | (0 << 16)).u(1 | (9 << 16))},
        {"op 30 face count past the words", OpBytes().u(30).u(1).record(0, 0, 4, 1).i(-1).u(3).v(0, 0, 0).v(1, 0, 0)
                                                 .v(0, 1, 0).u(2).u(5 | (0 << 16)).u(1 | (2 << 16))},
    };
    for (auto& c : bad) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.bytes.bytes();
        LevelOp op;
        ByteReader in{bytes.data(), (int)bytes.size(), 0};
        EXPECT_FALSE(parseLevelOp(in, op, nullptr));
        EXPECT_EQ(in.pos, 0);
    }
}

TEST(OpCodec, EmptyLevelAndVersionWord)
{
    const uint8_t expected[12] = {0x17, 0, 0, 0, 0x19, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(emptyLevel, expected, 12), 0);
    EXPECT_EQ(levelVersionOf(emptyLevel, 12), 25);
    // A header counts only as the first op. Op 17 comes first here, so the 23 and 25 behind it are
    // ignored and the answer is the default 7.
    OpBytes noHeader = OpBytes().u(17).u(23).u(25);
    EXPECT_EQ(levelVersionOf(noHeader.b.data.first, noHeader.b.size()), 7);
    OpBytes old = OpBytes().u(23).u(6).u(0);
    EXPECT_EQ(levelVersionOf(old.b.data.first, old.b.size()), 6);
    // Eight bytes hold the whole code and version 25, yet the result is 7: the third word belongs
    // to the header and must be there as well.
    for (int cut : {7, 8, 11})
        EXPECT_EQ(levelVersionOf(emptyLevel, cut), 7) << cut; // a header op cut short is no header
}

TEST(OpCodec, RoadDotIds)
{
    // An id is -2 - (road * 65536 + dot), so road dots take -2 and below, clear of -1 and of the
    // ids from 0 up. Road 1, dot 0 gives -2 - 65536 = -65538. Dot 65535 of road 63 checks that a
    // large dot does not carry into the road number.
    struct {
        int road, dot;
        int32_t id;
    } table[] = {{0, 3, -5}, {1, 0, -65538}, {0, 0, -2}, {63, 65535, -2 - (63 * 65536 + 65535)}};
    for (auto& t : table) {
        EXPECT_EQ(roadDotId(t.road, t.dot), t.id);
        EXPECT_EQ(roadOfId(t.id), t.road);
        EXPECT_EQ(dotOfId(t.id), t.dot);
    }
}

RoadRecord roadOf(std::initializer_list<vec3> dots)
{
    RoadRecord r;
    for (const vec3& d : dots) {
        r.dots.push_back(d);
        r.shape.push_back(vec3(3, 0, 0));
        r.bumps.push_back(vec3(0.3f, 0.3f, 0.3f));
    }
    return r;
}

RoadRecord readBack(const Buffer& b, RoadForm form, bool convert)
{
    // The checks are EXPECT because googletest's ASSERT macros cannot be used in a function that
    // returns a value.
    RoadRecord r;
    ByteReader in{b.data.first, b.size(), 0};
    EXPECT_TRUE(readRoadRecord(in, form, r, convert));
    EXPECT_EQ(in.pos, b.size());
    return r;
}

TEST(OpCodec, DeltaCodingKeepsWholeValuesAndDropsTheLowByte)
{
    Buffer b;
    writeRoadRecord(b, RoadDelta, roadOf({vec3(0, 0, 0), vec3(1.0f, 0, 0)}));
    EXPECT_EQ(b.size(), 4 + 2 * 27);
    RoadRecord r = readBack(b, RoadDelta, true);
    EXPECT_EQ(r.dots[0], vec3(0, 0, 0));
    EXPECT_EQ(r.dots[1], vec3(1.0f, 0, 0));
    // The first bump keeps 0.3's three high bytes; the second difference restores the rest.
    uint32_t bits;
    memcpy(&bits, &r.bumps[0].x, 4);
    EXPECT_EQ(bits, 0x3E999900u);
    // The writer takes each difference from the value the reader will have, not from the source.
    // 0.3f is 0x3E99999A, so the first bump loses 0x9A and the second difference is that
    // remainder; a difference between the two sources would be 0 and leave both bumps equal.
    EXPECT_NE(r.bumps[1].x, r.bumps[0].x);

    float x = std::nextafter(1.0f, 2.0f); // lowest mantissa byte non-zero
    Buffer c;
    writeRoadRecord(c, RoadDelta, roadOf({vec3(x, 0, 0), vec3(x, 0, 0)}));
    EXPECT_EQ(readBack(c, RoadDelta, true).dots[0].x, 1.0f);
}

TEST(OpCodec, DeltaCodedRandomRoadStaysWithinOneStepAndRewritesItsBytes)
{
    ranmar rng;
    RoadRecord road;
    vec3 p(0, 0, 0);
    for (int i = 0; i < 100; i++) {
        float dx = (float)(2 + rng.next() * 7) * (rng.next() < 0.5 ? -1.0f : 1.0f);
        float dz = (float)(2 + rng.next() * 7);
        p = p + vec3(dx, (float)(rng.next() - 0.5), dz);
        road.dots.push_back(p);
        road.shape.push_back(vec3((float)(1 + rng.next() * 7), 0, (float)(rng.next() - 0.5)));
        road.bumps.push_back(vec3((float)rng.next(), (float)rng.next(), (float)rng.next()));
    }
    Buffer first;
    writeRoadRecord(first, RoadDelta, road);
    RoadRecord back = readBack(first, RoadDelta, true);
    ASSERT_EQ(back.dots.size(), 100);
    // The error never builds up: each decoded value is within one truncation step (the low
    // byte of a difference) of its source.
    auto within = [](float decoded, float source, float prev) {
        // A float stores 23 mantissa bits and the coding keeps 15, so one step is 2^(exponent -
        // 15): a difference of 5 has exponent 2 and a step of 2^-13, about 0.00012. Adding 1e-30
        // keeps zero away from ilogb, which has no usable exponent for it.
        double step = std::ldexp(1.0, std::ilogb(std::fabs(source - prev) + 1e-30) - 15);
        return std::fabs((double)decoded - source) <= step + std::fabs(source) * 1.2e-7;
    };
    for (int i = 0; i < 100; i++) {
        vec3 prevSrc = i ? road.dots[i - 1] : vec3();
        EXPECT_TRUE(within(back.dots[i].x, road.dots[i].x, prevSrc.x)) << i;
        EXPECT_TRUE(within(back.dots[i].z, road.dots[i].z, prevSrc.z)) << i;
    }
    // Coding the decoded road again must give the same stream, so repeated loading and saving does
    // not drift. The comparison also covers y, shape and bumps, which the loop above leaves out.
    Buffer second;
    writeRoadRecord(second, RoadDelta, back);
    EXPECT_EQ(bytesOf(second), bytesOf(first));
}

TEST(OpCodec, OldFormsTurnLegacyBumpHeightIntoBumps)
{
    // roadOf sets the bumps to 0.3, which the old forms have no room for, so the 0.5 and 0.25
    // expected after conversion can come just from shape y.
    RoadRecord r = roadOf({vec3(0, 0, 0), vec3(8, 0, 0)});
    r.shape[0] = vec3(3, 0.5f, 0);
    r.shape[1] = vec3(4, 0.25f, 0.1f);
    for (RoadForm form : {RoadOldRaw, RoadOldDelta}) {
        SCOPED_TRACE(form);
        Buffer b;
        writeRoadRecord(b, form, r);
        EXPECT_EQ(b.size(), 4 + 2 * roadRecordDotBytes(form));
        RoadRecord kept = readBack(b, form, false);
        EXPECT_EQ(kept.shape[0], vec3(3, 0.5f, 0));
        EXPECT_EQ(kept.bumps.size(), 0);
        RoadRecord conv = readBack(b, form, true);
        EXPECT_EQ(conv.shape[0], vec3(3, 0, 0));
        EXPECT_EQ(conv.bumps[0], vec3(0.5f, 0.5f, 0.5f));
        EXPECT_EQ(conv.bumps[1], vec3(0.25f, 0.25f, 0.25f));
        EXPECT_EQ(conv.shape[1].y, 0.0f);
    }
}

TEST(OpCodec, ObjectRecordsReuseMeshesByReference)
{
    OpBytes b;
    b.u(30).u(2);
    b.record(1, 0, 4, 2).i(-1).boxMesh(0.5f).i(0);
    b.record(2, 1, 13, 1).i(0);
    std::vector<uint8_t> bytes = b.bytes();
    LevelOp op;
    ByteReader in{bytes.data(), (int)bytes.size(), 0};
    ASSERT_TRUE(parseLevelOp(in, op, nullptr));
    ASSERT_EQ(op.records.size(), 2);
    ASSERT_EQ(op.newMeshes.size(), 1);
    // Part references of both records share one flat list, and firstPart is a record's offset in
    // it: the first record's two parts put the second at 2.
    EXPECT_EQ(op.partMeshes.size(), 3);
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(op.partMeshes[k], 0);
    EXPECT_EQ(op.newMeshes[0].verts.size(), 8);
    EXPECT_EQ(op.records[1].material, 13);
    EXPECT_EQ(op.records[1].state, 1);
    EXPECT_EQ(op.records[0].firstPart, 0);
    EXPECT_EQ(op.records[1].firstPart, 2);
    EXPECT_EQ(op.records[0].densityScale, 1.5f);
}

TEST(OpCodec, TransientOps)
{
    for (uint32_t code = 0; code <= 33; code++) {
        bool expected = code == 1 || code == 5 || code == 6 || code == 7 || code == 8 || code == 9 || code == 24;
        EXPECT_EQ(isTransientOp(code), expected) << code;
    }
}

} // namespace
