#include "foundation/detmath.h"

#include <cstring>

#include "foundation/lanes.h"
#include "foundation/pelassert.h"

namespace {

// Reciprocal factorials 1/n!, n = 0..15, as double.
constexpr double invFact[16] = {
    1.0,
    1.0,
    1.0 / 2.0,
    1.0 / 6.0,
    1.0 / 24.0,
    1.0 / 120.0,
    1.0 / 720.0,
    1.0 / 5040.0,
    1.0 / 40320.0,
    1.0 / 362880.0,
    1.0 / 3628800.0,
    1.0 / 39916800.0,
    1.0 / 479001600.0,
    1.0 / 6227020800.0,
    1.0 / 87178291200.0,
    1.0 / 1307674368000.0,
};

// Reduce x by the nearest multiple k of pi; r lies in [-pi/2, pi/2].
inline double reduce(double x, int32_t& k) {
    k = roundToInt(x * detInvPi);
    return x - (double)k * detPi;
}

inline double parity(int32_t k) { return (double)(1 - 2 * (k & 1)); }

inline uint32_t floatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

inline float bitsFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

inline double absd(double v) { return v < 0 ? -v : v; }

}  // namespace

double detSin(double x) {
    int32_t k;
    double r = reduce(x, k);
    double r2 = r * r;
    double p = r;
    double s = p;
    for (int n = 3; n <= 15; n += 2) {
        p = p * r2;
        double term = p * invFact[n];
        s = ((n >> 1) & 1) ? s - term : s + term;
    }
    return s * parity(k);
}

double detCos(double x) {
    int32_t k;
    double r = reduce(x, k);
    double r2 = r * r;
    double p = 1.0;
    double s = 1.0;
    for (int n = 2; n <= 14; n += 2) {
        p = p * r2;
        double term = p * invFact[n];
        s = ((n >> 1) & 1) ? s - term : s + term;
    }
    return s * parity(k);
}

// The two series share the reduction and r*r; lane 0 is detSin's series and lane 1 detCos's,
// term for term (sine term n goes with cosine term n - 1, and both signs follow (n >> 1) & 1).
void detSinCos(double x, double& sine, double& cosine) {
    int32_t k;
    double r = reduce(x, k);
    Lanes2 r2 = both(r * r);
    Lanes2 p = {r, 1.0};
    Lanes2 s = p;
    for (int n = 3; n <= 15; n += 2) {
        p = p * r2;
        Lanes2 term = p * Lanes2{invFact[n], invFact[n - 1]};
        s = ((n >> 1) & 1) ? s - term : s + term;
    }
    s = s * both(parity(k));
    sine = s[0];
    cosine = s[1];
#ifndef __OPTIMIZE__
    // Unoptimised builds (the determinism matrix) compare with the two functions.
    double plainSine = detSin(x), plainCosine = detCos(x);
    PELASSERT(memcmp(&plainSine, &sine, 8) == 0 && memcmp(&plainCosine, &cosine, 8) == 0, 0, 0);
#endif
}

double detExp(double x) {
    int32_t k = roundToInt(x);
    double f = x - (double)k;
    double term = 1.0;
    double s = 1.0;
    for (int n = 1; n <= 12; n++) {
        term = term / (double)n * f;
        s = s + term;
    }
    double base = detE;
    // Magnitude taken unsigned so that INT_MIN (NaN, overflow) stays defined.
    uint32_t m = (uint32_t)k;
    if (k < 0) {
        base = detInvE;
        m = 0u - m;
    }
    double p = 1.0;
    for (int bit = 0; bit < 12; bit++) {
        if (m & (1u << bit)) p = p * base;
        base = base * base;
    }
    return p * s;
}

double detLog(float x) {
    uint32_t bits = floatBits(x);
    uint32_t top = bits >> 24;
    // Sign cleared, exponent forced to 126 or 127 keeping its lowest bit: m in [0.5, 2).
    double m = (double)bitsFloat((bits & 0x00FFFFFFu) | 0x3F000000u);
    double u = 1.0 - 0.5 / m;
    double p = 1.0;
    double s = 0.0;
    for (int n = 1; n <= 39; n++) {
        p = p * u;
        s = s + p / (double)n;
    }
    int8_t e = (int8_t)(uint8_t)((top * 2u + 129u) & 0xFFu);
    return s + (double)e * detLn2;
}

double detAtan2(double a, double b) {
    if (absd(b) >= absd(a)) {
        double q = a / b;
        double sum = a < 0 ? detPi : 0.0;
        double p = q;
        double step = -q * q;
        for (int n = 1; n <= 399; n += 2) {
            double term = p / (double)n;
            sum = sum + term;
            if (absd(term) < 1e-7) break;
            p = p * step;
        }
        return sum;
    }
    if (b != b) return 0.0;
    return detHalfPi - detAtan2(b, a);
}

double detAsin(double x) {
    double x2 = x * x;
    double x3 = x * x2;
    double x5 = x3 * x2;
    double x7 = x5 * x2;
    double x9 = x7 * x2;
    double x11 = x9 * x2;
    return ((((x + x3 * 0.1666666666) + x5 * (double)0.075f) + x7 * 0.04464285714) + x9 * 0.03038194444) +
           x11 * 0.02237215909;
}
