/*
 * Checks the digest against known vectors, against itself with the input cut up differently, and
 * against libcrypto. The one-call sha256() and the sequence of sha256Start(), sha256Update() and
 * sha256Finish() must give the same 32 bytes for the same input.
 */
#include "foundation/sha256.h"
#include "cryptooracle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string hex(const uint8_t* d, int n)
{
    std::string s;
    char b[3];
    for (int i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

std::string digestOf(const std::string& text)
{
    uint8_t d[32];
    sha256(text.data(), (uint32_t)text.size(), d);
    return hex(d, 32);
}

} // namespace

TEST(Sha256, PublishedVectors)
{
    EXPECT_EQ(digestOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digestOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // This text has 56 bytes: with the padding byte and the 8-byte length it needs 65, so the
    // padding spills into a second block.
    EXPECT_EQ(digestOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");

    // One million 'a', fed in uneven pieces so that the buffered path carries most of it.
    std::string chunk(997, 'a');
    sha256Context ctx;
    sha256Start(&ctx);
    // 1003 pieces of 997 bytes make 999991, and the last piece has 9. As 997 is 37 more than a
    // multiple of 64, the fill of the buffer keeps shifting.
    uint32_t left = 1000000;
    while (left > 0) {
        uint32_t n = left < chunk.size() ? left : (uint32_t)chunk.size();
        sha256Update(&ctx, chunk.data(), n);
        left -= n;
    }
    uint8_t d[32];
    sha256Finish(&ctx, d);
    EXPECT_EQ(hex(d, 32), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, SplitUpdatesMatchOneCall)
{
    uint8_t data[200];
    for (int i = 0; i < 200; i++)
        data[i] = (uint8_t)(i * 37 + 11);
    uint8_t whole[32];
    sha256(data, 200, whole);

    // Each row adds up to 200. The rows cover a block completed exactly by the second piece (1 +
    // 63), an empty update, whole blocks only, and stops at 55, 56 and 64 bytes.
    const std::vector<std::vector<uint32_t>> splits = {
        {1, 63, 136}, {0, 200}, {64, 64, 64, 8}, {55, 1, 8, 136}, {199, 1}};
    for (const auto& split : splits) {
        sha256Context ctx;
        sha256Start(&ctx);
        uint32_t at = 0;
        for (uint32_t n : split) {
            sha256Update(&ctx, data + at, n);
            at += n;
        }
        ASSERT_EQ(at, 200u);
        uint8_t d[32];
        sha256Finish(&ctx, d);
        EXPECT_EQ(memcmp(d, whole, 32), 0) << split[0];
    }
}

// Every length around the padding boundaries (55/56, 63/64, 119/120 and beyond).
TEST(Sha256, AgreesWithLibcryptoForLengthsUpTo300)
{
    CryptoOracle ref;
    ASSERT_TRUE(ref.load());
    uint8_t data[300];
    for (int i = 0; i < 300; i++)
        data[i] = (uint8_t)(i ^ (i >> 3) ^ 0x5a);
    for (uint32_t n = 0; n <= 300; n++) {
        uint8_t ours[32], theirs[32];
        sha256(data, n, ours);
        ref.SHA256(data, n, theirs);
        // Stops at the first differing length, since later ones would mostly repeat the failure.
        ASSERT_EQ(hex(ours, 32), hex(theirs, 32)) << "length " << n;
    }
}
