/*
 * Checks CompressSession, which packs bytes into bzip2 streams and unpacks them under an output
 * limit. Compressing appends to the session's output, while each decompress starts it anew, so a
 * reader can be reused. The tests feed generated content through both directions, then join, cut
 * and damage the streams to pin what is kept, what is refused and how the limit counts.
 */
#include "foundation/compress.h"
#include "foundation/ranmar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const pelvector<uint8_t>& v) { return Bytes(v.begin(), v.end()); }

Bytes streamOf(const Bytes& content)
{
    CompressSession session;
    EXPECT_TRUE(session.compress(content.data(), (int)content.size()));
    return bytesOf(session.output);
}

Bytes join(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// About 70% of the bytes come from 'a' to 'd' and the rest from the whole byte range, so the
// content compresses but is not trivial. The same seedA gives the same bytes again.
Bytes sampleContent(int n, int seedA)
{
    ranmar r;
    r.seed(seedA, 99);
    Bytes b(n);
    for (int i = 0; i < n; i++)
        b[i] = (uint8_t)(r.next() < 0.7 ? 'a' + (int)(r.next() * 4) : r.next() * 256);
    return b;
}

} // namespace

TEST(CompressSession, EmptyInputGivesAStreamOfBlockSizeThree)
{
    Bytes stream = streamOf({});
    ASSERT_GE(stream.size(), 4u);
    EXPECT_EQ(std::string(stream.begin(), stream.begin() + 4), "BZh3");
    CompressSession session;
    // A stream that holds nothing succeeds even with a limit of 0, whereas input of zero length is
    // refused in DamagedInput.
    EXPECT_TRUE(session.decompress(stream.data(), (int)stream.size(), 0));
    EXPECT_EQ(session.output.size(), 0);
}

// Several blocks of 300,000 bytes each, and a session that compresses twice appends two
// streams that decode joined.
TEST(CompressSession, RoundTripAndConcatenatedStreams)
{
    Bytes first = sampleContent(700000, 1), second = sampleContent(1234, 2);
    CompressSession writer;
    ASSERT_TRUE(writer.compress(first.data(), (int)first.size()));
    // Marks where the second stream begins, so the first can also be decoded alone.
    size_t firstSize = writer.output.size();
    ASSERT_TRUE(writer.compress(second.data(), (int)second.size()));
    EXPECT_GT((size_t)writer.output.size(), firstSize);
    Bytes both = bytesOf(writer.output);

    CompressSession reader;
    ASSERT_TRUE(reader.decompress(both.data(), (int)firstSize, (int)first.size()));
    EXPECT_TRUE(bytesOf(reader.output) == first);
    ASSERT_TRUE(reader.decompress(both.data(), (int)both.size(), (int)(first.size() + second.size())));
    EXPECT_TRUE(bytesOf(reader.output) == join(first, second));
}

TEST(CompressSession, DamagedInput)
{
    Bytes a = sampleContent(5000, 3), b = sampleContent(4000, 4);
    Bytes sa = streamOf(a), sb = streamOf(b);
    Bytes cutB(sb.begin(), sb.begin() + sb.size() / 2);
    Bytes flippedB = sb;
    // XOR with a nonzero value is certain to change the byte, and the middle lies well past the
    // stream header.
    flippedB[flippedB.size() / 2] ^= 0x5A;
    Bytes cutA(sa.begin(), sa.begin() + sa.size() / 2);
    Bytes flippedA = sa;
    flippedA[sa.size() / 2] ^= 0x5A;

    struct Case {
        const char* name;
        Bytes input;
        bool ok;
        Bytes expected;
    };
    // The first stream decides success. Once it has decoded, a later broken stream or noise is
    // dropped whole, with none of its partial output kept. If the first one fails, the output is
    // empty. bzip2 block digits run from 1 to 9, so "BZh0" is no header.
    const Case cases[] = {
        {"stream and three noise bytes", join(sa, {0x12, 0x34, 0x56}), true, a},
        {"stream and a cut second stream", join(sa, cutB), true, a},
        {"stream and a damaged second stream", join(sa, flippedB), true, a},
        {"two streams and a cut third", join(join(sa, sb), cutB), true, join(a, b)},
        {"first stream cut in half", cutA, false, {}},
        {"first stream damaged", flippedA, false, {}},
        {"no stream magic", {'B', 'Z', 'h', '0', 1, 2, 3, 4}, false, {}},
        {"nothing", {}, false, {}},
    };
    for (const Case& c : cases) {
        CompressSession session;
        EXPECT_EQ(session.decompress(c.input.data(), (int)c.input.size(), 1 << 20), c.ok) << c.name;
        EXPECT_TRUE(bytesOf(session.output) == c.expected) << c.name;
    }
}

TEST(CompressSession, OutputBound)
{
    Bytes a = sampleContent(3000, 5);
    Bytes sa = streamOf(a);
    CompressSession session;
    EXPECT_TRUE(session.decompress(sa.data(), (int)sa.size(), 3000));
    EXPECT_EQ(session.output.size(), 3000);
    // The limit is inclusive: 3000 bytes fit in 3000 but not in 2999. The failure also clears the
    // output of the successful call before it.
    EXPECT_FALSE(session.decompress(sa.data(), (int)sa.size(), 2999));
    EXPECT_EQ(session.output.size(), 0);

    // The bound counts every stream, not only the first.
    Bytes twice = join(sa, sa);
    EXPECT_FALSE(session.decompress(twice.data(), (int)twice.size(), 5999));
    EXPECT_TRUE(session.decompress(twice.data(), (int)twice.size(), 6000));

    // Eight megabytes of zeros pack into a few hundred bytes; decoding them against a
    // 64 KB bound stops early and never holds more than about twice the bound.
    Bytes zeros(8 << 20, 0);
    Bytes bomb = streamOf(zeros);
    ASSERT_LT(bomb.size(), 2000u);
    CompressSession victim;
    EXPECT_FALSE(victim.decompress(bomb.data(), (int)bomb.size(), 65536));
    EXPECT_EQ(victim.output.size(), 0);
    // The size is back to 0 after the failure, so capacity is what can still show the growth: at
    // most 131076 bytes, against 8388608 of content.
    EXPECT_LE(victim.output.capacity(), 2 * 65537 + 2);
}
