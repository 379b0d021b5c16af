// AES blocks, the regions each message enciphers, the check word and the key pairs.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <cstring>
#include <vector>

#include "online/protocol/cipher.h"
#include "online/protocol/keygen.h"
#include "online/protocol/protocol.h"
#include "online/protocol/settingsfile.h"

namespace {

TEST(ProtocolCipher, AesKnownAnswer) {
    unsigned char key[16], block[16];
    for (int i = 0; i < 16; i++) {
        key[i] = (unsigned char)i;
        block[i] = (unsigned char)(i * 0x11);
    }
    const unsigned char expected[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                        0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
    ASSERT_TRUE(aesEncryptBlocks(key, block, 1));
    EXPECT_EQ(memcmp(block, expected, 16), 0);
    // The calls work in place, so block holds the ciphertext at this point and has to return to
    // 00, 11, 22 up to FF.
    ASSERT_TRUE(aesDecryptBlocks(key, block, 1));
    for (int i = 0; i < 16; i++) EXPECT_EQ(block[i], (unsigned char)(i * 0x11));
}

// The key is three 32-bit words in little-endian order followed by four zero bytes. Of the 64-bit
// first argument just the low half goes in: 0x55667788 becomes 88 77 66 55, while 0x11223344
// leaves no trace, so two values that differ in the high half alone give the same key.
TEST(ProtocolCipher, SessionKeyWords) {
    unsigned char key[16];
    makeSessionKey(0x1122334455667788ull, 0xA1A2A3A4u, 0x01020304u, key);
    const unsigned char expected[16] = {0x88, 0x77, 0x66, 0x55, 0xA4, 0xA3, 0xA2, 0xA1, 4, 3, 2, 1, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(key, expected, 16), 0);
}

// Which bytes change when a region is enciphered, compared against the declared blocks.
std::vector<int> changedBytes(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    std::vector<int> at;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i]) at.push_back((int)i);
    return at;
}

// The value is cut to one byte, so index 37 gives 262 - 256 = 6. As 7 is odd, values repeat only
// after 256 bytes, which keeps the 16-byte blocks of these short buffers different from one
// another.
std::vector<unsigned char> pattern(int n) {
    std::vector<unsigned char> v((size_t)n);
    for (int i = 0; i < n; i++) v[(size_t)i] = (unsigned char)(i * 7 + 3);
    return v;
}

// True when every byte outside [from, from + 16 * blocks) is unchanged and the blocks inside
// are not all unchanged.
bool onlyBlocksChanged(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b,
                       std::vector<std::pair<int, int>> regions) {
    // A region is a start offset and a count of 16-byte blocks. A count of 0 covers nothing, so
    // {1, 0} demands that the whole buffer is unchanged.
    for (size_t i = 0; i < a.size(); i++) {
        bool inside = false;
        for (auto r : regions) inside = inside || ((int)i >= r.first && (int)i < r.first + 16 * r.second);
        if (!inside && a[i] != b[i]) return false;
    }
    // Each listed block is compared separately, so a single block left in the clear fails the
    // check even when its neighbours changed. The regions must lie inside both vectors, because
    // memcmp reads them without a bounds check.
    for (auto r : regions)
        for (int k = 0; k < r.second; k++)
            if (memcmp(a.data() + r.first + 16 * k, b.data() + r.first + 16 * k, 16) == 0) return false;
    return true;
}

const unsigned char scoreKey[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
const unsigned char sessionKey[16] = {1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 121, 98, 219};

TEST(ProtocolCipher, ScoreBodyRegions) {
    // Byte 0 stays clear and only whole blocks after it are enciphered, (n - 1) / 16 of them. For
    // n = 16 that is 15 / 16 = 0, for 17 it is 1, and for 40 it is 2, with bytes 33 to 39 left as
    // they were.
    const int ns[] = {1, 16, 17, 33, 40};
    const int blocks[] = {0, 0, 1, 2, 2};
    for (int i = 0; i < 5; i++) {
        std::vector<unsigned char> plain = pattern(ns[i]), sealed = plain;
        ASSERT_TRUE(cipherScoreBody(sealed.data(), ns[i], scoreKey, true));
        EXPECT_TRUE(onlyBlocksChanged(plain, sealed, {{1, blocks[i]}})) << ns[i];
        if (blocks[i] == 0) EXPECT_TRUE(changedBytes(plain, sealed).empty());
        ASSERT_TRUE(cipherScoreBody(sealed.data(), ns[i], scoreKey, false));
        EXPECT_EQ(plain, sealed) << ns[i];
    }
}

TEST(ProtocolCipher, VehiclePayloadRegions) {
    // Here s counts the kind byte as well, so the payload has s - 1 bytes. One block sits at
    // offset 0, and (s - 46) / 16 more start at offset 45: 61 gives 15 / 16 = 0, 62 gives 1 and 94
    // gives 48 / 16 = 3.
    const int ss[] = {46, 61, 62, 94};
    const int blocks[] = {0, 0, 1, 3};
    for (int i = 0; i < 4; i++) {
        int s = ss[i];
        std::vector<unsigned char> plain = pattern(s - 1), sealed = plain;
        ASSERT_TRUE(cipherVehiclePayload(sealed.data(), s, sessionKey, scoreKey, true));
        EXPECT_TRUE(onlyBlocksChanged(plain, sealed, {{0, 1}, {45, blocks[i]}})) << s;
        ASSERT_TRUE(cipherVehiclePayload(sealed.data(), s, sessionKey, scoreKey, false));
        EXPECT_EQ(plain, sealed) << s;
    }
    // With s = 45 the payload ends one byte before offset 45, and the call has to report failure
    // instead of enciphering the first block alone.
    std::vector<unsigned char> tiny = pattern(44);
    EXPECT_FALSE(cipherVehiclePayload(tiny.data(), 45, sessionKey, scoreKey, true));
}

// The single enciphered block covers bytes 78 to 93, so 94 bytes are the minimum and 93 are
// refused. Those bytes include offsets 81 to 84, where levelPackageLooksValid expects its mark, so
// that check belongs after deciphering.
TEST(ProtocolCipher, LevelInfoRegion) {
    std::vector<unsigned char> plain = pattern(200), sealed = plain;
    ASSERT_TRUE(cipherLevelInfoBlock(sealed.data(), 200, sessionKey, true));
    EXPECT_TRUE(onlyBlocksChanged(plain, sealed, {{78, 1}}));
    // The wrong nonce gives a different key: the block does not come back.
    unsigned char wrong[16];
    memcpy(wrong, sessionKey, 16);
    // Byte 8 is the lowest byte of the third word that makeSessionKey writes, so one changed bit
    // there stands for another nonce.
    wrong[8] ^= 1;
    std::vector<unsigned char> other = sealed;
    cipherLevelInfoBlock(other.data(), 200, wrong, false);
    EXPECT_NE(plain, other);
    cipherLevelInfoBlock(sealed.data(), 200, sessionKey, false);
    EXPECT_EQ(plain, sealed);
    EXPECT_FALSE(cipherLevelInfoBlock(sealed.data(), 93, sessionKey, true));
}

TEST(ProtocolCheckWord, RollingValueAndStamps) {
    // The word is a rolling value modulo 2^32: start at the seed, then multiply and add the byte
    // for each byte in turn. No bytes at all leave the seed itself.
    CheckWordParams p = {0x811C9DC5u, 0x01000193u};
    const unsigned char abc[3] = {'a', 'b', 'c'};
    uint32_t h = 0x811C9DC5u;
    for (unsigned char b : abc) h = h * 0x01000193u + b;
    EXPECT_EQ(checkWord(p, abc, 3), h);
    EXPECT_EQ(checkWord(p, abc, 0), p.seed);

    std::vector<unsigned char> run = pattern(80);
    run[0] = 1;
    stampRunCheckWord(p, run.data(), 80);
    EXPECT_TRUE(runCheckWordValid(p, run.data(), 80));
    std::vector<unsigned char> copy = run;
    // The word lies inside the range it covers, so it is computed with its own four bytes set to
    // FF. Any code that recomputes it has to fill the field the same way first.
    writeU32(copy.data() + RunOffCheckWord, 0xFFFFFFFFu);
    EXPECT_EQ(readU32(run.data() + RunOffCheckWord), checkWord(p, copy.data(), 80));
    run[60] ^= 1;
    EXPECT_FALSE(runCheckWordValid(p, run.data(), 80));

    std::vector<unsigned char> block = pattern(120);
    stampLevelInfoCheckWord(p, block.data(), 120);
    // In a level info block the word is stored at offset 1 and covers offset 9 to the end, here
    // 120 - 9 = 111 bytes. It lies outside its own range, so no filler value is needed.
    EXPECT_EQ(readU32(block.data() + 1), checkWord(p, block.data() + 9, 111));
    EXPECT_TRUE(levelInfoCheckWordValid(p, block.data(), 120));
    block[5] ^= 1;  // the level id is outside the covered range
    EXPECT_TRUE(levelInfoCheckWordValid(p, block.data(), 120));
    // Byte 9 is the first covered byte, so the same one-bit change that passed at offset 5 must
    // fail here.
    block[9] ^= 1;
    EXPECT_FALSE(levelInfoCheckWordValid(p, block.data(), 120));
}

// Public-key direction of the share key as the client applies it: x^e mod n, and when the
// result needs a fifth limb, (x + 2^128)^e mod n.
void shareSealLikeClient(const NetKeys& k, unsigned char block[16]) {
    unsigned char first[16];
    memcpy(first, block, 16);
    // Both pointers start as null so that BN_dec2bn allocates the numbers, which are freed below.
    BIGNUM *n = nullptr, *e = nullptr;
    BN_dec2bn(&n, k.shareModulus);
    BN_dec2bn(&e, k.shareExponent);
    BIGNUM* x = BN_lebin2bn(block, 16, nullptr);
    BIGNUM* y = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    BN_mod_exp(y, x, e, n, ctx);
    // The result has to fit 16 bytes, but the modulus may be larger than 2^128. Adding 2^128 to x
    // gives another result to try, and its low 16 bytes are still the original block, so the
    // opener can drop the extra bit.
    if (BN_num_bits(y) > 128) {
        BN_set_bit(x, 128);
        BN_mod_exp(y, x, e, n, ctx);
    }
    BN_bn2lebinpad(y, block, 16);
    BN_free(n);
    BN_free(e);
    BN_free(x);
    BN_free(y);
    BN_CTX_free(ctx);
}

TEST(ProtocolKeys, GeneratedPairsRoundTrip) {
    NetKeys k;
    ASSERT_TRUE(generateNetKeys(&k));
    EXPECT_EQ(strlen(k.shareModulus), 39u);
    EXPECT_EQ(strlen(k.vehicleModulus), 20u);
    // An odd multiplier can be inverted modulo 2^32, so a change in one byte is still visible in
    // the check word however many bytes follow. An even one would shift early bytes out after at
    // most 32 steps.
    EXPECT_EQ(k.check.multiplier & 1u, 1u);
    for (int trial = 0; trial < 20; trial++) {
        unsigned char block[16], original[16];
        for (int i = 0; i < 16; i++) original[i] = block[i] = (unsigned char)(trial * 31 + i * 17);
        // Trial 0 uses the largest 16-byte value, 2^128 - 1, the hardest case for the size of the
        // share modulus.
        if (trial == 0) memset(block, 0xFF, 16), memcpy(original, block, 16);
        shareSealLikeClient(k, block);
        EXPECT_NE(memcmp(block, original, 16), 0);
        ASSERT_TRUE(unsealShareBlock(k, block));
        EXPECT_EQ(memcmp(block, original, 16), 0) << trial;

        // Vehicle key: the server seals with the private exponent, the client opens with e.
        unsigned char spawn[8], spawnOriginal[8];
        float xy[2] = {trial * 1.5f + 4096.0f, 4096.0f - trial};
        memcpy(spawn, xy, 8);
        memcpy(spawnOriginal, spawn, 8);
        ASSERT_TRUE(sealVehicleBlock(k, spawn));
        // Raising to the public exponent undoes the seal, so the eight bytes of the two floats
        // must match bit for bit.
        ASSERT_TRUE(modPowBlock(k.vehicleModulus, k.vehicleExponent, spawn, 8));
        EXPECT_EQ(memcmp(spawn, spawnOriginal, 8), 0) << trial;
    }
    // A value at or above the vehicle modulus cannot be sealed.
    unsigned char top[8];
    memset(top, 0xFF, 8);
    EXPECT_FALSE(sealVehicleBlock(k, top));
}

TEST(ProtocolKeys, SettingsTextRoundTrip) {
    NetKeys k;
    ASSERT_TRUE(generateNetKeys(&k));
    char text[2048];
    ASSERT_GT(formatNetKeys(k, false, text, sizeof text), 0);
    EXPECT_EQ(strstr(text, "private"), nullptr);
    // The object is static and used for two parses, so it is cleared before each one; the second
    // check then rests on the second text alone.
    static SettingsFile f;
    settingsClear(&f);
    settingsParse(&f, text);
    NetKeys back;
    ASSERT_TRUE(netKeysFromSettings(f, &back));
    EXPECT_STREQ(back.shareModulus, k.shareModulus);
    EXPECT_STREQ(back.vehicleExponent, k.vehicleExponent);
    EXPECT_EQ(back.check.seed, k.check.seed);
    EXPECT_EQ(back.check.multiplier, k.check.multiplier);
    // Text written without the private parts still loads, and the private field comes back as an
    // empty string rather than as a failure.
    EXPECT_EQ(back.sharePrivate[0], 0);
    ASSERT_GT(formatNetKeys(k, true, text, sizeof text), 0);
    settingsClear(&f);
    settingsParse(&f, text);
    ASSERT_TRUE(netKeysFromSettings(f, &back));
    EXPECT_STREQ(back.sharePrivate, k.sharePrivate);
}

TEST(ProtocolSettings, ParseRules) {
    static SettingsFile f;
    settingsClear(&f);
    // Spaces around key and value and the carriage return are trimmed, a later port1 replaces the
    // earlier one, and the malformed lines do not stop the lines after them from being read.
    settingsParse(&f, "# comment\n  host =  example.test  \r\nport1=23001\nbad line\n=novalue\nport1 = 23002\nempty =\n");
    EXPECT_STREQ(settingsGet(f, "host", ""), "example.test");
    EXPECT_EQ(settingsGetInt(f, "port1", 0), 23002);
    // A key with an empty value counts as present, so the text getter returns "" and not the
    // default. The integer getter falls back to its default both for an empty value and for text
    // that is no number, such as the host.
    EXPECT_STREQ(settingsGet(f, "empty", "x"), "");
    EXPECT_EQ(settingsGetInt(f, "empty", 5), 5);
    EXPECT_EQ(settingsGet(f, "bad line", nullptr), nullptr);
    EXPECT_EQ(settingsGetInt(f, "host", 7), 7);
}

}  // namespace

#include "online/protocol/seal.h"

namespace {

TEST(ProtocolSeal, GameTransformMatchesServerInverse) {
    NetKeys k;
    ASSERT_TRUE(generateNetKeys(&k));
    unsigned char levelStart[48], original[48];
    for (int i = 0; i < 48; i++) original[i] = levelStart[i] = (unsigned char)(i * 13 + 1);
    ASSERT_TRUE(sealLevelStart(k, levelStart));
    // Each block is sealed by itself; the server opens them one by one.
    for (int b = 0; b < 3; b++) {
        EXPECT_NE(memcmp(levelStart + 16 * b, original + 16 * b, 16), 0) << b;
        ASSERT_TRUE(unsealShareBlock(k, levelStart + 16 * b));
    }
    EXPECT_EQ(memcmp(levelStart, original, 48), 0);

    // A spawn position sealed by the server comes back minus the offsets.
    float xy[2] = {12.5f + k.spawnOffsetX, -3.25f + k.spawnOffsetY};
    unsigned char spawn[8];
    memcpy(spawn, xy, 8);
    ASSERT_TRUE(sealVehicleBlock(k, spawn));
    float x = 0, y = 0;
    ASSERT_TRUE(unsealVehicleSpawn(k, spawn, &x, &y));
    EXPECT_EQ(x, 12.5f);
    EXPECT_EQ(y, -3.25f);

    NetKeys none;
    memset(&none, 0, sizeof none);
    unsigned char untouched[48];
    memcpy(untouched, original, 48);
    // A refused call must leave all 48 bytes as they were, so a caller never ends up with a
    // half-sealed level start.
    EXPECT_FALSE(sealLevelStart(none, untouched));
    EXPECT_EQ(memcmp(untouched, original, 48), 0);
}

}  // namespace
