/*
 * Checks BigNumber arithmetic and the publicKeyTransform built on it, using fixed cases, random
 * operands and contracts that must abort. Random operands are made as hex text, given to both
 * BigNumber and libcrypto, and the results compared as hex text again. The transform tests then
 * use modPow, itself checked against libcrypto, to work out what each sealed block should hold and
 * to open it with the private exponent. The death tests run last and expect a fixed exit code and
 * message.
 */
#include "foundation/bignumber.h"
#include "foundation/ranmar.h"
#include "cryptooracle.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Upper case on purpose: it serves as the digit alphabet for fromHex and the source of digits for
// randomHex, and it matches both "%X" and the text from BN_bn2hex.
const char* const HexDigits = "0123456789ABCDEF";

// Limbs are stored lowest first, so printing starts from the last one. Only that one goes
// unpadded; the others need all eight digits, so {0, 0, 1} becomes 1 followed by 16 zeros. Zero is
// the number without limbs. A superfluous zero limb at the top would print as a leading 0 and fail
// the comparison, so the tests also catch results that were not trimmed.
std::string toHex(const BigNumber& v)
{
    if (v.limbs.size() == 0)
        return "0";
    std::string s = v.sign < 0 ? "-" : "";
    char b[16];
    snprintf(b, sizeof b, "%X", v.limbs[v.limbs.size() - 1]);
    s += b;
    for (int i = v.limbs.size() - 2; i >= 0; i--) {
        snprintf(b, sizeof b, "%08X", v.limbs[i]);
        s += b;
    }
    return s;
}

// The constructor skips characters outside the alphabet, the minus among them, so the sign is set
// here. "-0" stays positive, since zero has sign 1.
BigNumber fromHex(const std::string& hex)
{
    bool negative = !hex.empty() && hex[0] == '-';
    BigNumber v(hex.c_str(), 0, HexDigits, 16);
    if (negative && !v.isZero())
        v.sign = -1;
    return v;
}

std::vector<uint32_t> limbsOf(const BigNumber& v) { return std::vector<uint32_t>(v.limbs.begin(), v.limbs.end()); }

// Runs a gtest death statement in a scratch directory, so the assertion log lands there.
void enterScratchDir()
{
    // mkdtemp writes the chosen name into the template, so it must be a writable array.
    char dir[] = "/tmp/hb_bignumber_XXXXXX";
    if (mkdtemp(dir) && chdir(dir) == 0)
        return;
    // Death by a signal does not match ExitedWithCode, so a failed setup cannot be taken for the
    // expected assertion.
    abort();
}

// Wraps the libcrypto calls the comparison needs. load() must succeed before anything else is
// used. The context is freed in the destructor body, while the member c that provides the function
// still exists.
struct Oracle {
    CryptoOracle c;
    CryptoOracle::BnCtx* ctx = nullptr;

    bool load()
    {
        if (!c.load())
            return false;
        ctx = c.BN_CTX_new();
        return ctx != nullptr;
    }
    ~Oracle()
    {
        if (ctx)
            c.BN_CTX_free(ctx);
    }
    // Given a null pointer, BN_hex2bn allocates the number. The caller owns it and frees it with
    // BN_free.
    CryptoOracle::Bn* bn(const std::string& hex)
    {
        CryptoOracle::Bn* b = nullptr;
        c.BN_hex2bn(&b, hex.c_str());
        return b;
    }
    // OpenSSL prints whole bytes; drop its leading zero nibble.
    std::string hex(CryptoOracle::Bn* b)
    {
        char* t = c.BN_bn2hex(b);
        std::string s = t;
        // OpenSSL allocated the text, so OpenSSL's own free function has to release it; the
        // std::string already holds a copy.
        c.CRYPTO_free(t, __FILE__, __LINE__);
        // The sign is kept while zeros are dropped: "-0A" becomes "-A", and text of zeros only
        // becomes "0", as toHex prints it.
        size_t start = s[0] == '-' ? 1 : 0;
        size_t nz = s.find_first_not_of('0', start);
        if (nz == std::string::npos)
            return "0";
        return s.substr(0, start) + s.substr(nz);
    }
};

// The length is drawn first, from 0 to maxBits / 4 digits (0 to 50 for 200 bits), so short numbers
// and zero occur as well as full-size ones.
std::string randomHex(ranmar& r, int maxBits, bool allowNegative)
{
    int nibbles = (int)(r.next() * (maxBits / 4 + 1));
    std::string s;
    if (allowNegative && r.next() < 0.5)
        s += '-';
    s += '0'; // a leading zero must not matter
    for (int i = 0; i < nibbles; i++)
        s += HexDigits[(int)(r.next() * 16)];
    return s;
}

} // namespace

TEST(BigNumber, ReadsDigitTexts)
{
    struct Case {
        const char* text;
        int length;
        const char* alphabet;
        int base;
        std::vector<uint32_t> limbs;
    };
    // Expected limbs are lowest first: 2^64 is {0, 0, 1} and 2^128 + 1 is {1, 0, 0, 0, 1}. Length
    // 0 reads to the end of the text, 3 stops after three characters. Characters that are not
    // digits are skipped, not treated as the end: "12a3" reads as 123.
    const Case cases[] = {
        {"000123", 0, nullptr, 10, {123}},
        {"12a3", 0, nullptr, 10, {123}},
        {"1,000", 0, nullptr, 10, {1000}},
        {"12345", 3, nullptr, 10, {123}},
        {"ff", 0, "0123456789abcdef", 16, {255}},
        {"FF", 0, "0123456789abcdef", 16, {}}, // not in the alphabet
        {"", 0, nullptr, 10, {}},
        {"18446744073709551616", 0, nullptr, 10, {0, 0, 1}},
        {"340282366920938463463374607431768211457", 0, nullptr, 10, {1, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        BigNumber v(c.text, c.length, c.alphabet, c.base);
        EXPECT_EQ(limbsOf(v), c.limbs) << c.text;
        EXPECT_EQ(v.sign, 1);
    }
}

TEST(BigNumber, SignsCarriesAndZero)
{
    BigNumber a = BigNumber(5) - BigNumber(7);
    EXPECT_EQ(a.sign, -1);
    EXPECT_EQ(limbsOf(a), std::vector<uint32_t>{2});
    // -2 + 2 must give the one form of zero, without limbs and with sign 1; a negative zero would
    // break comparisons with BigNumber(0).
    a += BigNumber(2);
    EXPECT_TRUE(a.isZero());
    EXPECT_EQ(a.sign, 1);
    EXPECT_TRUE(a == BigNumber(0));

    // Both limbs are all ones, so the carry runs through them and adds a third. Increment and +=
    // are checked separately.
    BigNumber top("18446744073709551615");
    ++top;
    EXPECT_EQ(limbsOf(top), (std::vector<uint32_t>{0, 0, 1}));
    BigNumber m("18446744073709551615");
    m += BigNumber(1);
    EXPECT_EQ(limbsOf(m), (std::vector<uint32_t>{0, 0, 1}));

    // The magnitude 2^31 does not fit an int, so it cannot be had by negating the argument as an
    // int.
    BigNumber low(INT_MIN);
    EXPECT_EQ(low.sign, -1);
    EXPECT_EQ(limbsOf(low), std::vector<uint32_t>{0x80000000u});

    BigNumber x("123456789012345678901234567890");
    BigNumber same = x;
    EXPECT_TRUE((x - same).isZero());
    // Adding a number to itself is different: the death test below expects a += a to be fatal.
    x -= x; // subtracting itself is allowed
    EXPECT_TRUE(x.isZero());
    EXPECT_FALSE(BigNumber(3) == BigNumber(-3));

    BigNumber e;
    BigNumber r;
    r.modPow(BigNumber(12345), e, BigNumber(1));
    EXPECT_EQ(limbsOf(r), std::vector<uint32_t>{1}); // exponent 0 gives 1 unreduced
}

// Our arithmetic against libcrypto's on random operands up to 200 bits.
TEST(BigNumber, AgreesWithLibcrypto)
{
    Oracle o;
    ASSERT_TRUE(o.load());
    ranmar r;
    // A fixed seed gives the same operands on each run, so a failure can be repeated.
    r.seed(1234, 5678);
    CryptoOracle::Bn* out = o.c.BN_new();
    CryptoOracle::Bn* rem = o.c.BN_new();
    for (int i = 0; i < 400; i++) {
        std::string ha = randomHex(r, 200, true), hb = randomHex(r, 200, true);
        BigNumber a = fromHex(ha), b = fromHex(hb);
        CryptoOracle::Bn *oa = o.bn(ha), *ob = o.bn(hb);

        BigNumber sum = a;
        sum += b;
        o.c.BN_add(out, oa, ob);
        ASSERT_EQ(toHex(sum), o.hex(out)) << ha << " + " << hb;

        BigNumber diff = a - b;
        o.c.BN_sub(out, oa, ob);
        ASSERT_EQ(toHex(diff), o.hex(out)) << ha << " - " << hb;

        BigNumber prod = a * b;
        o.c.BN_mul(out, oa, ob, o.ctx);
        ASSERT_EQ(toHex(prod), o.hex(out)) << ha << " * " << hb;

        // Shifts of 0 to 99 bits cover whole limbs (32, 64, 96) as well as the distances between
        // them.
        int shift = (int)(r.next() * 100);
        o.c.BN_lshift(out, oa, shift);
        ASSERT_EQ(toHex(a << shift), o.hex(out)) << ha << " << " << shift;

        EXPECT_EQ(a == b, toHex(a) == toHex(b));
        o.c.BN_free(oa);
        o.c.BN_free(ob);
    }
    for (int i = 0; i < 300; i++) {
        // Operands are not negative because divide treats a negative dividend as fatal. Every
        // other divisor has at most 64 bits, so short and long divisors both get their share.
        std::string ha = randomHex(r, 200, false), hb = randomHex(r, i % 2 ? 200 : 64, false);
        BigNumber a = fromHex(ha), b = fromHex(hb);
        // A zero divisor is fatal too. Skipping comes before the OpenSSL numbers are made, so
        // nothing is left unfreed.
        if (b.isZero())
            continue;
        CryptoOracle::Bn *oa = o.bn(ha), *ob = o.bn(hb);
        BigNumber q;
        BigNumber::divide(a, b, q);
        o.c.BN_div(out, rem, oa, ob, o.ctx);
        ASSERT_EQ(toHex(q), o.hex(out)) << ha << " / " << hb;
        ASSERT_EQ(toHex(a % b), o.hex(rem)) << ha << " % " << hb;
        o.c.BN_free(oa);
        o.c.BN_free(ob);
    }
    for (int i = 0; i < 100; i++) {
        std::string hb = randomHex(r, 200, false), he = randomHex(r, 48, false), hm = randomHex(r, 200, false);
        BigNumber base = fromHex(hb), ex = fromHex(he), mod = fromHex(hm);
        // Modulus 0 has no result. With exponent 0 modPow gives 1 unreduced, which under modulus 1
        // differs from the mathematical result 0, so these edge cases are left out.
        if (mod.limbs.size() == 0 || (mod.limbs.size() == 1 && mod.limbs[0] == 1) || ex.isZero())
            continue;
        CryptoOracle::Bn *ob = o.bn(hb), *oe = o.bn(he), *om = o.bn(hm);
        BigNumber y;
        y.modPow(base, ex, mod);
        o.c.BN_mod_exp(out, ob, oe, om, o.ctx);
        ASSERT_EQ(toHex(y), o.hex(out)) << hb << " ^ " << he << " mod " << hm;
        o.c.BN_free(ob);
        o.c.BN_free(oe);
        o.c.BN_free(om);
    }
    o.c.BN_free(out);
    o.c.BN_free(rem);
}

namespace {

// Fixture key pairs of the two real shapes (share: modulus just above 2^128; vehicle: between
// 10^19 and 2^64), and one whose 39-digit modulus lies near 10^39 so that results above 2^128
// are common.
struct TestKey {
    const char* modulus;
    const char* exponent;
    const char* privateExponent;
};
const TestKey ShareKey = {"340282366920938463622637905753206055847", "557",
                          "290797857548234665464903891542956449221"};
const TestKey VehicleKey = {"10000000025325211999", "59", "9491525441683648179"};
// The modulus is about 2.94 * 2^128, so only about a third of the results fit four limbs. A block
// raised by 2^128 is below 2^129, still under the modulus, and can therefore be recovered.
const TestKey WideKey = {"999999999999999999296937569171519521171", "101",
                         "376237623762376237331865728564453053277"};

KeyPair publicHalf(const TestKey& k) { return KeyPair(BigNumber(k.modulus), BigNumber(k.exponent)); }

// Words are taken lowest first. Without trim() a block with zero words at the top would keep empty
// limbs and no longer match the same number computed by modPow.
BigNumber blockValue(const uint32_t* w, int count)
{
    BigNumber v;
    for (int i = 0; i < count; i++)
        v.pushLimb(w[i]);
    v.trim();
    return v;
}

void randomBlock(ranmar& r, uint32_t* w, int count)
{
    for (int i = 0; i < count; i++)
        w[i] = (uint32_t)(r.next() * 65536) << 16 | (uint32_t)(r.next() * 65536);
}

} // namespace

// The share key seals 16-byte blocks with the public exponent; the private one opens them.
TEST(PublicKeyTransform, ShareKeySealsAndOpens)
{
    KeyPair key = publicHalf(ShareKey);
    BigNumber n(ShareKey.modulus), d(ShareKey.privateExponent);
    ranmar r;
    for (int i = 0; i < 40; i++) {
        // Only the four middle words are passed; the first and the last are guards that show a
        // write outside the block.
        uint32_t buf[6];
        randomBlock(r, buf, 6);
        uint32_t orig[6];
        memcpy(orig, buf, sizeof buf);
        ASSERT_TRUE(publicKeyTransform(buf + 1, 16, key));
        EXPECT_EQ(buf[0], orig[0]);
        EXPECT_EQ(buf[5], orig[5]);
        EXPECT_NE(memcmp(buf + 1, orig + 1, 16), 0);
        BigNumber opened;
        opened.modPow(blockValue(buf + 1, 4), d, n);
        EXPECT_EQ(toHex(opened), toHex(blockValue(orig + 1, 4)));
    }
}

// The server seals 8-byte spawn positions with its private exponent; the client opens them
// with the public one. Only the two words of the block are touched.
TEST(PublicKeyTransform, VehicleKeyOpensServerSealedBlocks)
{
    KeyPair key = publicHalf(VehicleKey);
    BigNumber n(VehicleKey.modulus), d(VehicleKey.privateExponent);
    ranmar r;
    for (int i = 0; i < 40; i++) {
        uint32_t x[2];
        randomBlock(r, x, 2);
        // The mask leaves at most 2^63 - 1, about 9.22 * 10^18, which is below the modulus of
        // about 10^19. A larger value would come back reduced.
        x[1] &= 0x7FFFFFFF; // the server keeps the sealed value below the modulus
        BigNumber sealed;
        sealed.modPow(blockValue(x, 2), d, n);
        uint32_t buf[4] = {0xAAAAAAAA, 0, 0, 0x55555555};
        // A small sealed value may have fewer than two limbs; the zeros already in buf then serve
        // as its upper words.
        for (int k = 0; k < sealed.limbs.size(); k++)
            buf[1 + k] = sealed.limbs[k];
        ASSERT_TRUE(publicKeyTransform(buf + 1, 8, key));
        EXPECT_EQ(buf[0], 0xAAAAAAAAu);
        EXPECT_EQ(buf[3], 0x55555555u);
        EXPECT_EQ(buf[1], x[0]);
        EXPECT_EQ(buf[2], x[1]);
    }
}

// A first result of five limbs is transformed again as x + 2^128; when that still needs five
// limbs the block is refused and left as it was.
TEST(PublicKeyTransform, FifthLimbRetriesThenRefuses)
{
    KeyPair key = publicHalf(WideKey);
    BigNumber n(WideKey.modulus), d(WideKey.privateExponent);
    BigNumber twoTo128 = BigNumber(1) << 128;
    ranmar r;
    // Counted so that the test fails if the random blocks never reach one of the three outcomes.
    int direct = 0, retried = 0, refused = 0;
    for (int i = 0; i < 60; i++) {
        uint32_t buf[4], orig[4];
        randomBlock(r, buf, 4);
        memcpy(orig, buf, sizeof buf);
        BigNumber x = blockValue(orig, 4);
        BigNumber first;
        // The first result is computed here independently, to know which outcome the transform has
        // to show for this block.
        first.modPow(x, key.exponent, n);
        bool ok = publicKeyTransform(buf, 16, key);
        if (first.limbs.size() <= 4) {
            direct++;
            ASSERT_TRUE(ok);
            EXPECT_EQ(toHex(blockValue(buf, 4)), toHex(first));
            continue;
        }
        BigNumber shifted = x;
        shifted += twoTo128;
        BigNumber second;
        second.modPow(shifted, key.exponent, n);
        if (second.limbs.size() <= 4) {
            retried++;
            ASSERT_TRUE(ok);
            BigNumber opened;
            opened.modPow(blockValue(buf, 4), d, n);
            EXPECT_EQ(toHex(opened), toHex(shifted)); // the holder of d drops the top bit
        } else {
            refused++;
            EXPECT_FALSE(ok);
            EXPECT_EQ(memcmp(buf, orig, 16), 0);
        }
    }
    EXPECT_GT(direct, 0);
    EXPECT_GT(retried, 0);
    EXPECT_GT(refused, 0);
}

TEST(PublicKeyTransform, RefusesWhatCannotBeUndone)
{
    ranmar r;
    // Modulus 3 * 2^127: a retried block of x >= 2^127 would pass the modulus.
    KeyPair crafted(BigNumber(3) << 127, BigNumber(101));
    int refusedTooLarge = 0;
    for (int i = 0; i < 60; i++) {
        uint32_t buf[4], orig[4];
        randomBlock(r, buf, 4);
        // With the top bit set x is at least 2^127, so x + 2^128 reaches the modulus and would
        // come back reduced. That rules out the retry, and only blocks whose first result fits
        // four limbs may succeed.
        buf[3] |= 0x80000000u;
        memcpy(orig, buf, sizeof buf);
        BigNumber first;
        first.modPow(blockValue(orig, 4), crafted.exponent, crafted.modulus);
        bool ok = publicKeyTransform(buf, 16, crafted);
        EXPECT_EQ(ok, first.limbs.size() <= 4);
        if (!ok) {
            refusedTooLarge++;
            EXPECT_EQ(memcmp(buf, orig, 16), 0);
        }
    }
    EXPECT_GT(refusedTooLarge, 0);

    // A small exponent takes no retry: an 8-byte block under a 130-bit modulus does not fit.
    KeyPair wide(BigNumber(WideKey.modulus), BigNumber(3));
    uint32_t two[2] = {0x12345678, 0x9ABCDEF0};
    EXPECT_FALSE(publicKeyTransform(two, 8, wide));
    EXPECT_EQ(two[0], 0x12345678u);

    uint32_t w[4] = {1, 2, 3, 4};
    KeyPair share = publicHalf(ShareKey);
    // A length that is no whole number of 4-byte words, an empty block and a zero modulus are each
    // refused; the checks below find the first and last words unchanged.
    EXPECT_FALSE(publicKeyTransform(w, 6, share));
    EXPECT_FALSE(publicKeyTransform(w, 0, share));
    EXPECT_FALSE(publicKeyTransform(w, 16, KeyPair(BigNumber("0"), BigNumber(557))));
    EXPECT_EQ(w[0], 1u);
    EXPECT_EQ(w[3], 4u);
}

TEST(BigNumberDeathTest, BrokenContractsAreFatal)
{
    // The statement runs in a child process, so its change of directory does not reach the other
    // tests. The expected text includes where the assertion stands in the source, so moving those
    // checks means updating these strings.
    EXPECT_EXIT(
        {
            enterScratchDir();
            BigNumber q;
            BigNumber::divide(BigNumber(5), BigNumber(0), q);
        },
        testing::ExitedWithCode(ASSERT_EXIT_CODE), "bignumber: line 483: 0 = 0,0");
    EXPECT_EXIT(
        {
            enterScratchDir();
            BigNumber a(5);
            a += a;
        },
        testing::ExitedWithCode(ASSERT_EXIT_CODE), "bignumber: line 165: &o != this");
    // A negative dividend trips a different assertion from the zero divisor above.
    EXPECT_EXIT(
        {
            enterScratchDir();
            BigNumber q;
            BigNumber::divide(BigNumber(-5), BigNumber(2), q);
        },
        testing::ExitedWithCode(ASSERT_EXIT_CODE), "line 480");
}
