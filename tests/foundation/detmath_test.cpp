#include "foundation/detmath.h"

#include <gtest/gtest.h>

#include <climits>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

uint64_t bitsOf(double d) {
    uint64_t u;
    memcpy(&u, &d, 8);
    return u;
}

TEST(DetMath, ExactValuesAtSpecialPoints) {
    EXPECT_EQ(bitsOf(detSin(0.0)), bitsOf(0.0));
    EXPECT_EQ(detCos(0.0), 1.0);
    // k = 1, r = 0: the sign flip gives negative zero.
    EXPECT_EQ(detSin(detPi), 0.0);
    EXPECT_TRUE(std::signbit(detSin(detPi)));
    EXPECT_EQ(detCos(detPi), -1.0);
    EXPECT_EQ(detExp(0.0), 1.0);
    EXPECT_EQ(bitsOf(detExp(-1.0)), bitsOf(detInvE));
    EXPECT_EQ(bitsOf(detExp(1.0)), bitsOf(detE));
    EXPECT_EQ(bitsOf(detLog(2.0f)), bitsOf(detLn2));
    EXPECT_EQ(bitsOf(detLog(-2.0f)), bitsOf(detLn2));
    EXPECT_NEAR(detLog(1.0f), 0.0, 1e-13);
    EXPECT_EQ(detSqrt(4.0f), 2.0f);
    EXPECT_EQ(detInvSqrt(4.0f), 0.5);
    EXPECT_TRUE(std::isinf(detInvSqrt(0.0f)));
}

TEST(DetMath, ExpIgnoresIntegerBitsAbove11) {
    // Kept for recorded runs: k = 4096 has no bit in 0..11, so only the fraction series counts.
    EXPECT_EQ(detExp(4096.0), 1.0);
    EXPECT_EQ(detExp(4097.0), detE);
}

TEST(DetMath, Atan2Table) {
    struct Case {
        double a, b, want, tol;
    } cases[] = {
        {1, 1, 0.784148171209704, 1e-14},  // 200 terms, not pi/4
        {-1, 2, detPi + std::atan(-0.5), 1e-7},
        {1, -2, std::atan(-0.5), 1e-7},
        {1, 0, detHalfPi, 0},
        {0, 1, 0, 0},
        {2, 1, std::atan(2.0), 1e-7},
        {-2, 1, detHalfPi - std::atan(-0.5), 1e-7},  // pi/2 - detAtan2(1, -2): differs from libm by pi
        {3, NAN, 0, 0},
    };
    for (const Case& c : cases) EXPECT_NEAR(detAtan2(c.a, c.b), c.want, c.tol) << c.a << "," << c.b;
    // The documented error of the truncated series near 45 degrees.
    EXPECT_NEAR(std::fabs(detAtan2(1, 1) - detPi / 4), 1.25e-3, 1e-5);
}

TEST(DetMath, Atan2AgreesWithLibmModuloPi) {
    double worst = 0;
    for (int i = -180; i <= 180; i++) {
        double ang = i * (detPi / 180.0) * 0.999;
        double a = std::sin(ang), b = std::cos(ang);
        double d = detAtan2(a, b) - std::atan2(a, b);
        d -= detPi * std::round(d / detPi);
        worst = std::max(worst, std::fabs(d));
    }
    EXPECT_LT(worst, 1.3e-3);
}

TEST(DetMath, RoundToIntTiesToEvenAndIndefinite) {
    struct Case {
        double v;
        int32_t want;
    } cases[] = {{0.5, 0},   {1.5, 2},      {2.5, 2},          {3.5, 4},          {-0.5, 0},
                 {-1.5, -2}, {-2.5, -2},    {-0.6, -1},        {0.4, 0},          {1e-300, 0},
                 {NAN, INT_MIN}, {3e9, INT_MIN}, {-3e9, INT_MIN}, {2147483647.0, INT_MAX}, {INFINITY, INT_MIN}};
    for (const Case& c : cases) {
        EXPECT_EQ(roundToInt(c.v), c.want) << c.v;
        // 2147483647 has no float; it rounds up to 2^31, which is out of range.
        if (c.v != 2147483647.0) {
            EXPECT_EQ(roundToInt((float)c.v), c.want) << c.v << "f";
        }
    }
}

TEST(DetMath, RoundToIntAtTheEdges) {
    const double inf = INFINITY, nan = NAN;
    struct Case {
        double v;
        int32_t want;
    } doubles[] = {
        {0.0, 0}, {-0.0, 0}, {4e-320, 0}, {-4e-320, 0},  // signed zero and subnormals
        {-nan, INT_MIN}, {-inf, INT_MIN}, {DBL_MAX, INT_MIN}, {-DBL_MAX, INT_MIN},
        {2147483646.5, 2147483646}, {2147483647.49, INT_MAX}, {2147483647.5, INT_MIN},  // ties up out of range
        {-2147483647.5, INT_MIN}, {-2147483648.49, INT_MIN}, {-2147483648.5, INT_MIN},  // even -2^31, in range
        {-2147483648.51, INT_MIN}, {-2147483649.0, INT_MIN}, {4503599627370497.0, INT_MIN},
    };
    for (const Case& c : doubles) EXPECT_EQ(roundToInt(c.v), c.want) << c.v;
    struct FloatCase {
        float v;
        int32_t want;
    } floats[] = {
        {0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {-2.5f, -2}, {-0.0f, 0}, {1e-40f, 0}, {-1e-45f, 0},
        {8388607.5f, 8388608}, {8388609.0f, 8388609}, {2147483520.0f, 2147483520}, {-2147483520.0f, -2147483520},
        {2147483648.0f, INT_MIN}, {-2147483648.0f, INT_MIN}, {-2147483904.0f, INT_MIN}, {FLT_MAX, INT_MIN},
        {(float)inf, INT_MIN}, {(float)-inf, INT_MIN}, {(float)nan, INT_MIN}, {(float)-nan, INT_MIN},
    };
    for (const FloatCase& c : floats) EXPECT_EQ(roundToInt(c.v), c.want) << c.v << "f";
}

uint32_t floatBits(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}
float floatOf(uint32_t u) {
    float f;
    memcpy(&f, &u, 4);
    return f;
}

TEST(DetMath, SqrtAtTheEdges) {
    plat::setupSimulationFpu();
    struct Case {
        uint32_t in, want;
    } cases[] = {
        {0x00000000, 0x00000000}, {0x80000000, 0x80000000},  // +0, -0 keeps its sign
        {0x7F800000, 0x7F800000}, {0xFF800000, 0xFFC00000},  // +inf; -inf is invalid
        {0xBF800000, 0xFFC00000}, {0x80000001, 0xFFC00000},  // -1 and the smallest negative subnormal
        {0x7FC00000, 0x7FC00000}, {0xFFC00000, 0xFFC00000},  // quiet NaNs come back as they are
        {0x7FC12345, 0x7FC12345}, {0xFFD00001, 0xFFD00001},  // with sign and payload
        {0x7F812345, 0x7FC12345}, {0xFF800001, 0xFFC00001},  // signalling NaNs come back quiet
        {0x3F800000, 0x3F800000}, {0x40800000, 0x40000000},  // 1, 4
        {0x7F7FFFFF, 0x5F7FFFFF}, {0x00800000, 0x20000000},  // FLT_MAX, FLT_MIN
        {0x00000001, 0x1A3504F3}, {0x00000004, 0x1AB504F3},  // subnormals stay apart from zero
    };
    for (const Case& c : cases)
        EXPECT_EQ(floatBits(detSqrt(floatOf(c.in))), c.want) << std::hex << c.in;
    // Correctly rounded over every binade, subnormals included: the double root rounded once
    // more to float is exact, as double carries more than twice float's bits.
    int wrong = 0;
    for (uint64_t u = 1; u < 0x7F800000u; u += 0x1F1F1u) {
        float x = floatOf((uint32_t)u);
        if (floatBits(detSqrt(x)) != floatBits((float)std::sqrt((double)x))) wrong++;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(DetMath, SinCosAccurateOverWideRange) {
    // Truncation after eight terms at |r| = pi/2: r^17/17! for the sine, r^16/16! (6.5e-11) for
    // the cosine.
    double worstSin = 0, worstCos = 0;
    for (int i = -20000; i <= 20000; i++) {
        double x = i * 0.005 + i * 1e-7;
        worstSin = std::max(worstSin, std::fabs(detSin(x) - std::sin(x)));
        worstCos = std::max(worstCos, std::fabs(detCos(x) - std::cos(x)));
    }
    EXPECT_LT(worstSin, 1e-11);
    EXPECT_LT(worstCos, 7e-11);
    // Halfway points between multiples of pi reduce to +-pi/2 and still land on the right sign.
    for (int n = 0; n <= 5; n++) {
        double x = (n + 0.5) * detPi;
        EXPECT_NEAR(detSin(x), std::sin(x), 1e-11) << n;
        EXPECT_NEAR(detCos(x), std::cos(x), 7e-11) << n;
    }
}

TEST(DetMath, ExpAndLogAccuracy) {
    double worst = 0;
    for (int i = -7000; i <= 7000; i++) {
        double x = i * 0.1 + 0.0123;
        double want = std::exp(x);
        worst = std::max(worst, std::fabs(detExp(x) - want) / want);
    }
    EXPECT_LT(worst, 1e-12);
    // The 39-term series is weakest for mantissas near 2 (u near 0.75).
    double worstLog = 0;
    for (float x = 1e-37f; x < 1e37f; x *= 1.37f) worstLog = std::max(worstLog, std::fabs(detLog(x) - std::log((double)x)));
    EXPECT_LT(worstLog, 2e-6);
    double nearOne = 0;
    for (float x = 0.75f; x < 1.4f; x += 0.001f) nearOne = std::max(nearOne, std::fabs(detLog(x) - std::log((double)x)));
    EXPECT_LT(nearOne, 1e-8);
}

TEST(DetMath, AsinForSmallArguments) {
    for (double x = -0.3; x <= 0.3; x += 0.01) EXPECT_NEAR(detAsin(x), std::asin(x), 1e-8) << x;
    EXPECT_EQ(detAsin(0.0), 0.0);
    EXPECT_EQ(detAsin(-0.2), -detAsin(0.2));
}

TEST(DetMath, SinCosTogetherAreTheTwoFunctions) {
    std::vector<double> xs = {0.0, -0.0, 1e-300, -1e-12, detPi, -detPi, detHalfPi, 1e6, -3e9, 5e9, INFINITY, -INFINITY, NAN};
    for (int i = -400; i <= 400; i++) xs.push_back(i * 0.0173 + 1e-7 * i);
    for (double x : xs) {
        double s, c;
        detSinCos(x, s, c);
        EXPECT_EQ(bitsOf(s), bitsOf(detSin(x))) << x;
        EXPECT_EQ(bitsOf(c), bitsOf(detCos(x))) << x;
    }
}

std::vector<uint64_t> battery() {
    std::vector<uint64_t> out;
    for (int i = -50; i <= 50; i++) {
        double x = i * 1.37 + 0.001;
        out.push_back(bitsOf(detSin(x)));
        out.push_back(bitsOf(detCos(x)));
        out.push_back(bitsOf(detExp(x * 0.2)));
        out.push_back(bitsOf(detLog((float)(x * x + 0.5))));
        out.push_back(bitsOf(detAtan2(x, 3.0 - i)));
        out.push_back(bitsOf(detInvSqrt((float)(x * x))));
        out.push_back((uint64_t)(uint32_t)roundToInt(x * 0.5));
    }
    return out;
}

TEST(DetMath, SameBitsOnAFreshThreadAfterFpuSetup) {
    plat::setupSimulationFpu();
    std::vector<uint64_t> here = battery();
    std::vector<uint64_t> there;
    std::thread t([&] {
        // A library may have left flush-to-zero and another rounding mode behind.
        plat::setFpuControl(plat::fpuControl() | 0x8040 | 0x6000);
        plat::setupSimulationFpu();
        there = battery();
    });
    t.join();
    EXPECT_EQ(here, there);
}

}  // namespace
