/*
 * Pins the byte layout and cursor rules of Buffer, first in memory and then through files. Writes
 * append at the end of the data while reads advance readPos, so a buffer can be filled and read
 * back without rewinding. The checks look both at the raw bytes and at the values the reads
 * return. The file tests pair save with load inside a temporary directory made afresh for each
 * test.
 */
#include "foundation/buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Comparing bit patterns tells -0.0f from 0.0f, which compare equal as floats.
uint32_t bitsOf(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

float floatOf(uint32_t u) {
    float f;
    memcpy(&f, &u, 4);
    return f;
}

std::vector<uint8_t> bytes(const Buffer& b) { return std::vector<uint8_t>(b.data.begin(), b.data.end()); }

Buffer bufferOf(const std::vector<uint8_t>& v) {
    Buffer b;
    b.writeBytes(v.data(), (int)v.size());
    return b;
}

// Each test works in its own directory, which is also the current one, so nothing is shared
// between tests.
class BufferFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/hb_buffer_XXXXXX";
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override {
        // Step out of the directory before deleting it; if that fails, the directory is left
        // behind.
        if (chdir("/tmp") == 0) std::filesystem::remove_all(dir);
    }
    std::string path(const char* name) const { return dir + "/" + name; }
    std::string dir;
};

TEST(Buffer, LittleEndianRoundTrips) {
    Buffer b;
    b.writeU32(0x12345678u);
    b.writeU32((uint32_t)-2);
    b.writeFloat(-1.5f);
    b.writeVec3(vec3(1e-30f, -0.0f, 12345.678f));
    const uint8_t raw[] = {9, 8, 7};
    b.writeBytes(raw, 3);
    std::vector<uint8_t> head(b.data.begin(), b.data.begin() + 12);
    // Lowest byte first: -2 is 0xFFFFFFFE and gives FE FF FF FF, and -1.5f is 0xBFC00000 and gives
    // 00 00 C0 BF.
    EXPECT_EQ(head, (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xC0, 0xBF}));
    EXPECT_EQ(b.size(), 12 + 12 + 3);
    EXPECT_EQ(b.readU32(), 0x12345678u);
    EXPECT_EQ((int32_t)b.readU32(), -2);
    EXPECT_EQ(b.readFloat(), -1.5f);
    vec3 v = b.readVec3();
    EXPECT_EQ(bitsOf(v.x), bitsOf(1e-30f));
    EXPECT_EQ(bitsOf(v.y), bitsOf(-0.0f));
    EXPECT_EQ(v.z, 12345.678f);
    uint8_t out[3];
    EXPECT_EQ(b.readBytes(out, 3), 3);
    EXPECT_EQ(memcmp(out, raw, 3), 0);
    EXPECT_EQ(b.remaining(), 0);
}

TEST(Buffer, ReadsPastTheEndGiveSentinelsAndKeepTheCursor) {
    Buffer b = bufferOf({1, 2, 3});
    // Three bytes are too few for a word, so the read returns all ones and consumes nothing.
    EXPECT_EQ(b.readU32(), 0xFFFFFFFFu);
    EXPECT_EQ(b.readPos, 0u);
    EXPECT_EQ(b.readFloat(), 0.0f);
    EXPECT_EQ(b.readPos, 0u);
    uint8_t out[10];
    // Unlike the fixed-size reads, readBytes hands over what is left and moves the cursor by that
    // amount, here 3 of the 10 asked for.
    EXPECT_EQ(b.readBytes(out, 10), 3);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(b.readPos, 3u);
    EXPECT_EQ(b.readBytes(out, 10), 0);

    // 00 80 3F are the upper three bytes of 0x3F800000, which is 1.0f. The two bytes after them
    // are too few for another value.
    Buffer c = bufferOf({0, 0x80, 0x3F, 0xAA, 0xBB});
    EXPECT_EQ(c.readFloat24(), 1.0f);
    EXPECT_EQ(c.readFloat24(), 0.0f);
    EXPECT_EQ(c.readPos, 3u);
    EXPECT_EQ(c.remaining(), 2);
    // readPointer gives the address of the byte at the cursor and does not advance it.
    EXPECT_EQ(*c.readPointer(), 0xAA);
    vec3 v = c.readVec3Float24();
    EXPECT_EQ(v, vec3());
    EXPECT_EQ(c.readPos, 3u);
    // A stored all-ones word looks the same as the end of data.
    Buffer d;
    d.writeU32(0xFFFFFFFFu);
    EXPECT_EQ(d.readU32(), 0xFFFFFFFFu);
    // Only the cursor tells the two apart: it moved to 4 here, but stays put when data runs out.
    EXPECT_EQ(d.readPos, 4u);
}

// The lowest mantissa byte is dropped, not rounded: 0x3F8000FF comes back as 0x3F800000, where
// rounding to nearest would give 0x3F800100.
TEST(Buffer, Float24KeepsTheThreeHighBytes) {
    struct Case {
        uint32_t bits;
    } cases[] = {{0x3F800000u}, {0x3F8000FFu}, {bitsOf(-123.456f)}, {bitsOf(1e-30f)}, {bitsOf(-7e20f)}};
    for (const Case& c : cases) {
        Buffer b;
        b.writeVec3Float24(vec3(floatOf(c.bits), 0, 0));
        ASSERT_EQ(b.size(), 9);
        EXPECT_EQ(b.data[0], (uint8_t)(c.bits >> 8));
        EXPECT_EQ(b.data[1], (uint8_t)(c.bits >> 16));
        EXPECT_EQ(b.data[2], (uint8_t)(c.bits >> 24));
        EXPECT_EQ(bitsOf(b.readFloat24()), c.bits & 0xFFFFFF00u);
    }
    Buffer one;
    one.writeVec3Float24(vec3(1.0f, floatOf(0x3F8000FFu), -2.0f));
    EXPECT_EQ(bytes(one), (std::vector<uint8_t>{0x00, 0x80, 0x3F, 0x00, 0x80, 0x3F, 0x00, 0x00, 0xC0}));
    EXPECT_EQ(one.readVec3Float24(), vec3(1, 1, -2));
}

TEST(Buffer, AppendRangeTable) {
    Buffer other = bufferOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    struct Case {
        // A negative count means everything from the offset on, and a count that is too large is
        // cut to what exists. An offset at the end or below zero appends nothing; {-1, 3} is not
        // shifted to start at 0.
        int offset, count;
        std::vector<uint8_t> want;
    } cases[] = {
        {2, -1, {2, 3, 4, 5, 6, 7, 8, 9}},
        {2, 100, {2, 3, 4, 5, 6, 7, 8, 9}},
        {2, 8, {2, 3, 4, 5, 6, 7, 8, 9}},
        {2, 3, {2, 3, 4}},
        {10, 5, {}},
        {0, 0, {}},
        {-1, 3, {}},
        {9, -7, {9}},
    };
    for (const Case& c : cases) {
        // The leading 0xEE shows that existing content stays in front of the appended bytes.
        Buffer b = bufferOf({0xEE});
        b.appendRange(other, c.offset, c.count);
        std::vector<uint8_t> want = {0xEE};
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(bytes(b), want) << c.offset << "," << c.count;
    }
    Buffer b;
    b.appendBuffer(other, 4);
    EXPECT_EQ(bytes(b), (std::vector<uint8_t>{0, 1, 2, 3}));
    // Appending from itself, across a reallocation.
    Buffer self = bufferOf({1, 2});
    // The first call doubles 1,2 to 1,2,1,2; the second copies two bytes from offset 1 of that
    // result, which are 2,1.
    self.appendRange(self, 0, -1);
    self.appendRange(self, 1, 2);
    EXPECT_EQ(bytes(self), (std::vector<uint8_t>{1, 2, 1, 2, 2, 1}));
    Buffer grow = bufferOf({5, 6});
    // The source points into the buffer's own storage, so growing must not lose those bytes before
    // they are copied.
    grow.writeBytes(grow.data.first, 2);
    EXPECT_EQ(bytes(grow), (std::vector<uint8_t>{5, 6, 5, 6}));
}

TEST(Buffer, AssignAndResizeLeaveTheCursor) {
    Buffer b = bufferOf({1, 2, 3, 4, 5});
    // The cursor is 2 throughout: assigning two bytes leaves 2 - 2 = 0 to read, and resizing to 6
    // leaves 6 - 2 = 4.
    b.readPos = 2;
    const uint8_t src[] = {7, 8};
    b.assign(src, 2);
    EXPECT_EQ(bytes(b), (std::vector<uint8_t>{7, 8}));
    EXPECT_EQ(b.readPos, 2u);
    EXPECT_EQ(b.remaining(), 0);
    b.resize(6);
    EXPECT_EQ(b.size(), 6);
    EXPECT_EQ(b.remaining(), 4);
}

TEST_F(BufferFiles, LoadMissingAndEmptyFiles) {
    Buffer b = bufferOf({1, 2, 3});
    // Both cases return 0, but a missing file leaves the old content while an empty one replaces
    // it with nothing.
    EXPECT_EQ(b.load(path("missing.trk").c_str()), 0);
    EXPECT_EQ(bytes(b), (std::vector<uint8_t>{1, 2, 3}));
    std::ofstream(path("empty.trk"));
    EXPECT_EQ(b.load(path("empty.trk").c_str()), 0);
    EXPECT_EQ(b.size(), 0);
    // A directory opens but has no size to read.
    Buffer c = bufferOf({4});
    EXPECT_EQ(c.load(dir.c_str()), 0);
    EXPECT_EQ(c.size(), 1);
}

TEST_F(BufferFiles, MegabyteRoundTrip) {
    std::mt19937 rng(1234);
    Buffer b;
    std::vector<uint8_t> v(1 << 20);
    for (uint8_t& x : v) x = (uint8_t)rng();
    b.writeBytes(v.data(), (int)v.size());
    ASSERT_TRUE(b.save(path("big.dat").c_str()));
    EXPECT_FALSE(std::filesystem::exists(path("big.dat.tmp")));
    Buffer c;
    // Plants an open chunk to show that a successful load also discards the chunk stack.
    c.chunkStack.push_back(BufferChunk{1, 2});
    EXPECT_EQ(c.load(path("big.dat").c_str()), 1 << 20);
    EXPECT_EQ(c.chunkStack.size(), 0);
    EXPECT_EQ(bytes(c), v);
    EXPECT_EQ(c.readPos, 0u);
    // Saving an empty buffer truncates the file.
    Buffer empty;
    ASSERT_TRUE(empty.save(path("big.dat").c_str()));
    EXPECT_EQ(std::filesystem::file_size(path("big.dat")), 0u);
}

TEST_F(BufferFiles, FailedSaveReportsAndKeepsTheOldFile) {
    Buffer old = bufferOf({1, 2, 3, 4});
    ASSERT_TRUE(old.save(path("level.trk").c_str()));
    // The temporary file cannot be created (a directory is in its place), even for root.
    ASSERT_EQ(mkdir(path("level.trk.tmp").c_str(), 0700), 0);
    Buffer next = bufferOf({9, 9});
    EXPECT_FALSE(next.save(path("level.trk").c_str()));
    Buffer check;
    EXPECT_EQ(check.load(path("level.trk").c_str()), 4);
    EXPECT_EQ(bytes(check), bytes(old));
    // A missing parent directory is reported through the return value too, without ending the
    // process.
    EXPECT_FALSE(next.save(path("no/such/dir/x.trk").c_str()));
}

TEST_F(BufferFiles, SaveWithOpenChunkIsFatal) {
    Buffer b;
    b.chunkStack.push_back();
    // The death test runs save in a child process and matches the pattern, a regular expression,
    // against its stderr; hence the escaped parentheses.
    EXPECT_EXIT(b.save(path("x.trk").c_str()), ::testing::ExitedWithCode(ASSERT_EXIT_CODE),
                "buffer: line 200: chunkStack.size\\(\\)==0 = 0,0");
}

}  // namespace
