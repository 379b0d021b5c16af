/*
 * Pins down how the fixed-capacity append buffers fill up: integers go in low byte first, and no
 * append moves length past LIMIT. Both buffers live at namespace scope and are shared by the
 * tests, so every scenario starts with clear() and none relies on what an earlier one left. Each
 * append reports through its bool whether everything fitted, and the tests check that result
 * together with length.
 */
#include "foundation/fixedbuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

FixedBuffer big;       // too large for the stack
FixedBuffer8k small8k;

TEST(FixedBuffer, AppendsAreLittleEndianAndInOrder)
{
    big.clear();
    EXPECT_TRUE(big.putByte(0xAB));
    EXPECT_TRUE(big.putInt32(0x11223344));
    EXPECT_TRUE(big.putInt64(0x0102030405060708LL));
    EXPECT_TRUE(big.putString("hi"));
    const unsigned char want[] = {0xAB, 0x44, 0x33, 0x22, 0x11, 0x08, 0x07, 0x06,
                                  0x05, 0x04, 0x03, 0x02, 0x01, 'h', 'i'};
    // 1 + 4 + 8 + 2 = 15 bytes: putString adds the characters but does not count a terminator in
    // length.
    ASSERT_EQ(big.length, (int)sizeof want);
    EXPECT_EQ(0, memcmp(big.data, want, sizeof want));
    EXPECT_STREQ(big.terminate(), "\xAB\x44\x33\x22\x11\x08\x07\x06\x05\x04\x03\x02\x01hi");
}

TEST(FixedBuffer, NoAppendPassesTheLimit)
{
    const int L = FixedBuffer::LIMIT;
    struct Case {
        const char* what;
        int before;  // length before the append
        // A plain function pointer is enough because the lambdas capture nothing: big is a global.
        bool (*append)();
        bool ok;
        int after;
    };
    // Integers and strings go in whole or not at all, so a refused one leaves length alone;
    // putBytes instead fills the space that is left and returns false.
    const Case cases[] = {
        {"putInt32 into 3 bytes", L - 3, [] { return big.putInt32(7); }, false, L - 3},
        {"putInt32 into 4 bytes", L - 4, [] { return big.putInt32(7); }, true, L},
        {"putInt64 into 7 bytes", L - 7, [] { return big.putInt64(7); }, false, L - 7},
        {"putString into 2 bytes", L - 2, [] { return big.putString("abc"); }, false, L - 2},
        {"putString exactly", L - 3, [] { return big.putString("abc"); }, true, L},
        {"putBytes cut", L - 2, [] { return big.putBytes("abc", 3); }, false, L},
        {"putByte when full", L, [] { return big.putByte('z'); }, false, L},
    };
    std::vector<unsigned char> pre(L, 'p');
    for (const Case& c : cases) {
        big.clear();
        ASSERT_TRUE(big.putBytes(pre.data(), c.before)) << c.what;
        EXPECT_EQ(c.append(), c.ok) << c.what;
        EXPECT_EQ(big.length, c.after) << c.what;
    }
    // A cut putBytes keeps the bytes that fit.
    big.clear();
    big.putBytes(pre.data(), L - 3);
    EXPECT_FALSE(big.putBytes("abcdef", 6));
    EXPECT_EQ(0, memcmp(big.data + L - 3, "abc", 3));
    // The terminator of a full buffer still lies inside the buffer.
    big.terminate();
    EXPECT_EQ(big.data[L], 0);
}

TEST(FixedBuffer, SmallBufferHasItsOwnLimitAndClearBumpsGeneration)
{
    small8k.clear();
    uint32_t g = small8k.generation;
    std::string chunk(FixedBuffer8k::LIMIT - 1, 'a');
    EXPECT_TRUE(small8k.putString(chunk.c_str()));
    // One byte is left, so two are refused without using it up, and the next single byte still
    // fits.
    EXPECT_FALSE(small8k.putString("bc"));
    EXPECT_EQ(small8k.length, FixedBuffer8k::LIMIT - 1);
    EXPECT_TRUE(small8k.putString("b"));
    EXPECT_EQ(small8k.length, FixedBuffer8k::LIMIT);
    EXPECT_EQ(strlen(small8k.terminate()), (size_t)FixedBuffer8k::LIMIT);
    small8k.clear();
    EXPECT_EQ(small8k.length, 0);
    EXPECT_NE(small8k.generation, g);
}

} // namespace
