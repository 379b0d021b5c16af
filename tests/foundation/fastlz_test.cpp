/*
 * Tests the FastLZ compressor and decompressor at both levels. Generated samples make round trips
 * and must shrink where they repeat, while blocks written by hand fix the encoding without relying
 * on the compressor. Malformed, damaged and random blocks then check that decoding stays within
 * the given capacity. The compressor signals refusal with -1 and the decompressor with 0, and the
 * helpers turn both results into byte vectors.
 */
#include "foundation/fastlz.h"
#include "foundation/ranmar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes compress(const Bytes& in, int level)
{
    // The output needs the full bound for the input size, since the compressor refuses anything
    // smaller.
    Bytes out(fastlzCompressBound((int)in.size()));
    int n = fastlzCompress(in.data(), (int)in.size(), out.data(), (int)out.size(), level);
    EXPECT_GE(n, 0);
    out.resize(n < 0 ? 0 : n);
    return out;
}

// Decodes with exactly the needed capacity, so any overrun would show under ASan.
int decode(const Bytes& block, Bytes& out, int capacity)
{
    out.assign(capacity, 0xEE);
    // With no capacity the decoder gets a null destination, so it must not write even one byte.
    uint8_t* dst = capacity > 0 ? out.data() : nullptr;
    int n = fastlzDecompress(block.data(), (int)block.size(), dst, capacity);
    out.resize(n);
    return n;
}

// Values run from 0 to alphabet - 1, so a small alphabet makes repeats likely.
Bytes randomBytes(ranmar& r, int n, int alphabet)
{
    Bytes b(n);
    for (int i = 0; i < n; i++)
        b[i] = (uint8_t)(r.next() * alphabet);
    return b;
}

Bytes text(const char* s) { return Bytes(s, s + strlen(s)); }

struct Sample {
    const char* name;
    Bytes data;
};

std::vector<Sample> samples()
{
    // One generator feeds the random samples in turn, so adding or reordering them changes the
    // content of those that follow.
    ranmar r;
    std::vector<Sample> s;
    s.push_back({"empty", {}});
    s.push_back({"one", {7}});
    s.push_back({"three", {1, 2, 3}});
    s.push_back({"four equal", {9, 9, 9, 9}});
    s.push_back({"random", randomBytes(r, 5000, 256)});
    s.push_back({"small alphabet", randomBytes(r, 20000, 4)});
    s.push_back({"zeros", Bytes(100000, 0)});
    Bytes rep;
    for (int i = 0; i < 3000; i++)
        for (const char* w : {"wheel ", "axle ", "hinge ", "weld "})
            rep.insert(rep.end(), w, w + strlen(w));
    s.push_back({"words", rep});
    // A random block repeated beyond the near window exercises far references at level 2.
    Bytes far = randomBytes(r, 20000, 256);
    Bytes farTwice = far;
    farTwice.insert(farTwice.end(), far.begin(), far.end());
    farTwice.insert(farTwice.end(), far.begin(), far.begin() + 1000);
    s.push_back({"far repeat", farTwice});
    // The repeat lies 70000 bytes back. A level 2 reference that far needs the two extra distance
    // bytes, holding 70000 - 8192 = 61808.
    Bytes edge = randomBytes(r, 70000, 256);
    edge.insert(edge.end(), edge.begin(), edge.begin() + 3000);
    s.push_back({"repeat at 70000", edge});
    return s;
}

} // namespace

TEST(Fastlz, RoundTripBothLevels)
{
    for (const Sample& s : samples()) {
        for (int level = 1; level <= 2; level++) {
            Bytes block = compress(s.data, level);
            if (s.data.empty()) {
                EXPECT_TRUE(block.empty());
                continue;
            }
            // The top three bits of the first byte carry the level minus one.
            EXPECT_EQ(block[0] >> 5, level - 1) << s.name;
            EXPECT_LE((int)block.size(), fastlzCompressBound((int)s.data.size()));
            Bytes out;
            EXPECT_EQ(decode(block, out, (int)s.data.size()), (int)s.data.size()) << s.name << " level " << level;
            EXPECT_TRUE(out == s.data) << s.name << " level " << level;
            // One byte short of the content is an overflow, not a shortened result.
            EXPECT_EQ(decode(block, out, (int)s.data.size() - 1), 0) << s.name;
        }
    }
}

// The compressor must actually find matches, including the far ones only level 2 can reach.
TEST(Fastlz, RepetitiveInputShrinks)
{
    for (const Sample& s : samples()) {
        if (std::string(s.name) == "zeros" || std::string(s.name) == "words") {
            EXPECT_LT(compress(s.data, 1).size(), s.data.size() / 20) << s.name;
            EXPECT_LT(compress(s.data, 2).size(), s.data.size() / 20) << s.name;
        }
        if (std::string(s.name) == "far repeat") {
            // The repeat is 20000 bytes back, beyond level 1's reach of 8192, so random data stays
            // literal and grows by a control byte per run. Level 2 can refer back to it and must
            // get the 41000 bytes below 24600.
            EXPECT_GT(compress(s.data, 1).size(), s.data.size());
            EXPECT_LT(compress(s.data, 2).size(), s.data.size() * 6 / 10);
        }
    }
}

TEST(Fastlz, CompressorRefusesBadArguments)
{
    Bytes in(100, 1), out(fastlzCompressBound(100));
    EXPECT_EQ(fastlzCompress(in.data(), 100, out.data(), (int)out.size(), 0), -1);
    EXPECT_EQ(fastlzCompress(in.data(), 100, out.data(), (int)out.size(), 3), -1);
    // One byte below the bound is refused at once, although 100 equal bytes would pack far
    // smaller.
    EXPECT_EQ(fastlzCompress(in.data(), 100, out.data(), (int)out.size() - 1, 1), -1);
    EXPECT_EQ(fastlzCompress(in.data(), -1, out.data(), (int)out.size(), 1), -1);
}

// Hand-built blocks pin the instruction encoding independently of our compressor.
TEST(Fastlz, DecodesHandBuiltBlocks)
{
    struct Case {
        const char* name;
        Bytes block;
        Bytes expected;
    };
    // Length code 7 stands for 9 bytes, the extension adds 255 + 255 + 3, and the literal before
    // the match adds one: 523 in all. An extension byte of 255 means another one follows.
    Bytes longRun(9 + 255 + 255 + 3 + 1, 'z');
    // A control byte below 32 copies that many literals plus one, so 0x02 takes three. Otherwise
    // the top three bits plus 2 give the match length, and the stored distance is one less than
    // the real one: 0x20, 0x02 copies 3 bytes from 3 back. 0xC0, 0x00 copies 8 bytes from 1 back,
    // repeating the 'x' it has just written.
    const Case cases[] = {
        {"level 1 literal", {0x02, 'a', 'b', 'c'}, text("abc")},
        {"level 1 short match", {0x02, 'a', 'b', 'c', 0x20, 0x02}, text("abcabc")},
        {"level 1 overlapping run", {0x00, 'x', 0xC0, 0x00}, text("xxxxxxxxx")},
        {"level 1 long match", {0x00, 'q', 0xE0, 0x01, 0x00}, Bytes(11, 'q')},
        {"level 2 literal", {0x20 | 0x01, 'h', 'i'}, text("hi")},
        {"level 2 extended length", {0x20, 'z', 0xE0, 255, 255, 3, 0x00}, longRun},
    };
    for (const Case& c : cases) {
        Bytes out;
        EXPECT_EQ(decode(c.block, out, (int)c.expected.size()), (int)c.expected.size()) << c.name;
        EXPECT_TRUE(out == c.expected) << c.name;
    }

    // Level 1's farthest reference: distance 8192, code (31 << 8) + 255.
    {
        Bytes data(8192 + 3);
        for (int i = 0; i < 8192; i++)
            data[i] = (uint8_t)(i * 13 + 5);
        data[8192] = data[0], data[8193] = data[1], data[8194] = data[2];
        Bytes block;
        // A literal run holds at most 32 bytes, written as control byte 31, so the data goes out
        // in 256 such runs.
        for (int i = 0; i < 8192; i += 32) {
            block.push_back(31);
            block.insert(block.end(), data.begin() + i, data.begin() + i + 32);
        }
        // Length code 1 copies 3 bytes, and the low five bits with the next byte give 7936 + 255 +
        // 1 = 8192, the very start of the output.
        block.push_back(0x20 | 31);
        block.push_back(255);
        Bytes out;
        EXPECT_EQ(decode(block, out, (int)data.size()), (int)data.size());
        EXPECT_TRUE(out == data);
    }
    // Level 2 far reference: code 8191 plus two extra bytes (hi, lo); distance 8191 + 300 + 1.
    {
        const int distance = 8191 + 300 + 1;
        Bytes data(distance + 4);
        for (int i = 0; i < distance; i++)
            data[i] = (uint8_t)(i * 7 + 1);
        for (int i = 0; i < 4; i++)
            data[distance + i] = data[i];
        Bytes block;
        for (int i = 0; i < distance; i += 32) {
            // 8492 is not a multiple of 32, so the last run holds only 12 bytes.
            int run = distance - i < 32 ? distance - i : 32;
            block.push_back((uint8_t)(run - 1));
            block.insert(block.end(), data.begin() + i, data.begin() + i + run);
        }
        // The first byte doubles as the level marker: 31 becomes 0x3F, yet it still starts a
        // literal run of 32 bytes.
        block[0] |= 0x20;
        // Length code 2 copies 4 bytes. Five set bits followed by 255 announce the far form, whose
        // extra bytes 1 and 44 make 300.
        block.push_back((2 << 5) | 31);
        block.push_back(255);
        block.push_back(300 >> 8);
        block.push_back(300 & 255);
        Bytes out;
        EXPECT_EQ(decode(block, out, (int)data.size()), (int)data.size());
        EXPECT_TRUE(out == data);
    }
}

TEST(Fastlz, RefusesMalformedBlocks)
{
    struct Case {
        const char* name;
        Bytes block;
        int capacity;
    };
    // Each block breaks one rule. In "match before start" a distance of 2 meets a single output
    // byte, and in "match past capacity" 1 + 3 bytes exceed 3. In "level 2 huge length" seven
    // extension bytes of 255 give 9 + 1785 = 1794 bytes, over the 1000 allowed.
    const Case cases[] = {
        {"empty input", {}, 100},
        {"unknown level", {0x40, 'a'}, 100},
        {"literal cut short", {0x03, 'a', 'b'}, 100},
        {"literal past capacity", {0x03, 'a', 'b', 'c', 'd'}, 3},
        {"match before start", {0x00, 'a', 0x20, 0x01}, 100},
        {"match reaching far before start", {0x01, 'a', 'b', 0x3F, 0xFF}, 100},
        {"match past capacity", {0x00, 'a', 0x20, 0x00}, 3},
        {"short match missing distance", {0x00, 'a', 0x20}, 100},
        {"level 1 long match missing bytes", {0x00, 'a', 0xE0, 0x05}, 100},
        {"level 2 length extension cut", {0x20, 'a', 0xE0, 255, 255}, 100000},
        {"level 2 far distance cut", {0x20, 'a', 0x3F, 0xFF, 0x00}, 100000},
        {"level 2 far before start", {0x20, 'a', 0x3F, 0xFF, 0x00, 0x00}, 100000},
        {"level 2 huge length", {0x20, 'a', 0xE0, 255, 255, 255, 255, 255, 255, 255, 0, 0}, 1000},
    };
    for (const Case& c : cases) {
        Bytes out;
        EXPECT_EQ(decode(c.block, out, c.capacity), 0) << c.name;
    }
    Bytes ok = {0x00, 'a'};
    Bytes out;
    // The same block is refused with no room and accepted with exactly one byte, so the capacity
    // check is exact.
    EXPECT_EQ(decode(ok, out, 0), 0);
    EXPECT_EQ(decode(ok, out, 1), 1);
}

// Cut and flipped bytes of valid blocks must only ever give a clean refusal or bounded output.
TEST(Fastlz, DamagedBlocksNeverOverrun)
{
    ranmar r;
    r.seed(4242, 77);
    for (const Sample& s : samples()) {
        // Leaves the 5000 random bytes and the 20000 of the small alphabet; the other samples are
        // too short or too long for 300 trials per level.
        if (s.data.size() < 16 || s.data.size() > 30000)
            continue;
        for (int level = 1; level <= 2; level++) {
            Bytes block = compress(s.data, level);
            int capacity = (int)s.data.size();
            for (int trial = 0; trial < 300; trial++) {
                Bytes bad = block;
                // Drawn in every trial but applied in every third one. It can be 0, which leaves
                // an empty block; the flip loop below checks for that before indexing.
                int cut = (int)(r.next() * bad.size());
                if (trial % 3 == 0)
                    bad.resize(cut);
                int flips = 1 + (int)(r.next() * 4);
                // The XOR value lies between 1 and 255, so each flip changes its byte, though a
                // second flip at the same place can undo the first.
                for (int f = 0; f < flips && !bad.empty(); f++)
                    bad[(size_t)(r.next() * bad.size())] ^= (uint8_t)(1 + r.next() * 255);
                Bytes out;
                int n = decode(bad, out, capacity);
                // Damage can still decode to wrong bytes, so only the length is checked, not the
                // content.
                ASSERT_GE(n, 0);
                ASSERT_LE(n, capacity);
            }
        }
    }
}

// Plain noise, with either level's bits in front, is decoded within bounds or refused.
TEST(Fastlz, NoiseNeverOverruns)
{
    ranmar r;
    r.seed(99, 4711);
    for (int trial = 0; trial < 2000; trial++) {
        Bytes noise = randomBytes(r, 1 + (int)(r.next() * 200), 256);
        // Keeps the low five bits and alternates the level between 1 and 2. Left random, most
        // first bytes would name an unknown level and be refused before any decoding.
        noise[0] = (uint8_t)((noise[0] & 31) | (trial % 2) << 5);
        int capacity = (int)(r.next() * 3000);
        Bytes out;
        int n = decode(noise, out, capacity);
        ASSERT_GE(n, 0);
        ASSERT_LE(n, capacity);
    }
}
