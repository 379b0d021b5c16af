/*
 * Compares the generator with known outputs, then checks its seeding rules, its repeatability and
 * the form of its values. Several tests treat the object as plain bytes, so its whole state has to
 * lie inside it.
 */
#include "foundation/ranmar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

TEST(Ranmar, PublishedCheckValues)
{
    ranmar r;
    r.seed(1802, 9373);
    for (int i = 0; i < 20000; i++)
        r.next();
    const double expected[6] = {6533892, 14220222, 7275067, 6172232, 8354498, 10633180};
    for (double e : expected)
        EXPECT_EQ(r.next() * 4096.0 * 4096.0, e);
}

// Seeds outside the accepted ranges fall back to one fixed pair; the bounds themselves are valid.
TEST(Ranmar, SeedRangeFallback)
{
    ranmar ref;
    ref.seed(1231, 7354);
    // 31329 and 30082 are one past the upper bounds. One bad seed is enough to replace both, as
    // {5, -1} shows.
    const int bad[][2] = {{-1, 5}, {40000, 5}, {31329, 5}, {5, -1}, {5, 30082}};
    for (const auto& s : bad) {
        ranmar r;
        r.seed(s[0], s[1]);
        EXPECT_EQ(memcmp(&r, &ref, sizeof r), 0) << s[0] << "," << s[1];
    }
    const int good[][2] = {{0, 30081}, {31328, 0}, {0, 0}};
    for (const auto& s : good) {
        ranmar r;
        r.seed(s[0], s[1]);
        EXPECT_NE(memcmp(&r, &ref, sizeof r), 0) << s[0] << "," << s[1];
    }
}

TEST(Ranmar, DefaultSeedAndByteCopyContinueTheSameSequence)
{
    ranmar a, b, seeded;
    seeded.seed(17985, 21338);
    for (int i = 0; i < 500; i++) {
        double v = a.next();
        EXPECT_EQ(v, b.next());
        EXPECT_EQ(v, seeded.next());
    }
    // The copy is taken after 500 draws, so it must continue from the 501st value, not restart.
    ranmar copy;
    memcpy(&copy, &a, sizeof a);
    for (int i = 0; i < 500; i++)
        EXPECT_EQ(a.next(), copy.next());
}

TEST(Ranmar, ValuesAreExact24BitFractionsBelowOne)
{
    ranmar r;
    bool sawSmall = false;
    for (int i = 0; i < 1000000; i++) {
        double v = r.next();
        ASSERT_GE(v, 0.0);
        ASSERT_LT(v, 1.0);
        // 16777216 is 2^24, so a value with finer steps would leave a fraction here.
        double scaled = v * 16777216.0;
        ASSERT_EQ(scaled, std::floor(scaled));
        if (v < 1.0 / 4096)
            sawSmall = true;
    }
    EXPECT_TRUE(sawSmall);
}
