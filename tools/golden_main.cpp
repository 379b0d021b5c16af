// Determinism canary: prints, one per line, the bit patterns of a fixed battery of core
// computations. Every build of the core (any optimisation level, sanitizers) must print the
// same text; scripts/determinism.sh compares them and a unit test checks each section's hash.
//
// Adding a section: write `void goldenXxx(GoldenOut& out)` that feeds values to `out`, and add
// it to goldenSections (and its hash to the golden test). Never change an existing section's
// inputs: a changed line means the simulation's bits changed.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "foundation/buffer.h"
#include "foundation/detmath.h"
#include "foundation/mathtypes.h"
#include "platform/platform.h"

struct GoldenOut {
    FILE* file = nullptr;  // null: hash only
    const char* section = "";
    uint64_t hash = 14695981039346656037ull;
    int lines = 0;

    void text(const char* line) {
        for (const char* p = line; *p; p++) hash = (hash ^ (uint8_t)*p) * 1099511628211ull;
        hash = (hash ^ '\n') * 1099511628211ull;
        lines++;
        if (file) fprintf(file, "%s\n", line);
    }
    void hex(const char* name, int index, uint64_t bits, int digits) {
        char line[160];
        snprintf(line, sizeof line, "%s.%s[%d] %0*llx", section, name, index, digits, (unsigned long long)bits);
        text(line);
    }
    void d(const char* name, int index, double v) {
        uint64_t u;
        memcpy(&u, &v, 8);
        hex(name, index, u, 16);
    }
    void f(const char* name, int index, float v) {
        uint32_t u;
        memcpy(&u, &v, 4);
        hex(name, index, u, 8);
    }
    void i(const char* name, int index, int32_t v) { hex(name, index, (uint32_t)v, 8); }
    void v(const char* name, int index, const vec3& a) {
        f(name, index * 3, a.x);
        f(name, index * 3 + 1, a.y);
        f(name, index * 3 + 2, a.z);
    }
    void m(const char* name, int index, const mat3& a) {
        for (int k = 0; k < 9; k++) f(name, index * 9 + k, a.m[k]);
    }
    void fr(const char* name, int index, const frame& a) {
        m(name, index, a.rotation);
        v(name, index, a.position);
    }
};

// Fixed pseudo-random inputs (xorshift32), independent of any library.
struct GoldenInputs {
    uint32_t s;
    explicit GoldenInputs(uint32_t seed) : s(seed) {}
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // A float in [-range, range] on a grid of range/10000.
    float uniform(float range) { return (float)((int)(next() % 20001) - 10000) * (range / 10000.0f); }
    vec3 vec(float range) {
        float x = uniform(range);
        float y = uniform(range);
        float z = uniform(range);
        return vec3(x, y, z);
    }
    mat3 rotation() {
        mat3 r;
        r.rotateRowsByVector(vec(3.0f));
        return r;
    }
};

void goldenDetmath(GoldenOut& out) {
    for (int k = 0; k <= 640; k++) {
        double x = -100.0 + k * 0.3137;
        out.d("sin", k, detSin(x));
        out.d("cos", k, detCos(x));
    }
    const double special[] = {0.0, detPi, -detPi, 0.5 * detPi, 1.5 * detPi, 2.5 * detPi, 5.5 * detPi, 1e-8, -1e-8, 12345.678};
    for (int k = 0; k < 10; k++) {
        out.d("sinSpecial", k, detSin(special[k]));
        out.d("cosSpecial", k, detCos(special[k]));
    }
    for (int k = 0; k <= 350; k++) out.d("exp", k, detExp(-30.0 + k * 0.173));
    const double expSpecial[] = {-1.0, 0.0, 1.0, 700.0, -700.0, 4096.5, 0.5, -0.5};
    for (int k = 0; k < 8; k++) out.d("expSpecial", k, detExp(expSpecial[k]));
    float lx = 1e-30f;
    for (int k = 0; k < 380; k++, lx *= 1.5f) {
        out.d("log", k, detLog(lx));
        out.d("logNeg", k, detLog(-lx));
    }
    int n = 0;
    for (int ia = -8; ia <= 8; ia++)
        for (int ib = -8; ib <= 8; ib++) {
            if (ia == 0 && ib == 0) continue;  // 0/0: a NaN whose sign is not worth pinning
            out.d("atan2", n++, detAtan2(ia * 0.375, ib * 0.4));
        }
    for (int k = 0; k <= 100; k++) out.d("asin", k, detAsin(-0.5 + k * 0.01));
    for (int k = 0; k <= 200; k++) {
        float x = k * 0.731f + 1e-3f;
        out.f("sqrt", k, detSqrt(x));
        out.d("invSqrt", k, detInvSqrt(x));
    }
    for (int k = 0; k <= 160; k++) {
        out.i("round", k, roundToInt(-20.0 + k * 0.25));
        out.i("roundF", k, roundToInt(-20.0f + k * 0.25f));
    }
    const double big[] = {2147483647.0, 2147483647.5, -2147483648.0, -2147483648.5, 3e9, -3e9, 1e300};
    for (int k = 0; k < 7; k++) out.i("roundBig", k, roundToInt(big[k]));
}

void goldenVectors(GoldenOut& out) {
    GoldenInputs in(0x1234567u);
    for (int k = 0; k < 200; k++) {
        vec3 a = in.vec(10.0f), b = in.vec(10.0f);
        if (k % 17 == 0) a = vec3();
        out.d("dot", k, a.dot(b));
        out.d("lengthSq", k, a.lengthSq());
        out.v("cross", k, a.cross(b));
        out.f("length", k, a.length());
        vec3 n = a;
        out.f("normalizeFactor", k, n.normalize());
        out.v("normalized", k, n);
        vec3 s = b;
        out.f("setLengthFactor", k, s.setLength(in.uniform(5.0f)));
        out.v("setLength", k, s);
        out.v("perpendicular", k, a.perpendicular());
        vec3 axis = b.normalized();
        vec3 r = a;
        r.rotateAbout(axis, detCos(k * 0.1), detSin(k * 0.1));
        out.v("rotateAbout", k, r);
        vec3 q = a;
        q.rotateBy(b * 0.3f);
        out.v("rotateBy", k, q);
        vec3 c = a;
        c.removeComponent(axis);
        out.v("removeComponent", k, c);
    }
}

void goldenMatrices(GoldenOut& out) {
    GoldenInputs in(0xBEEF01u);
    for (int k = 0; k < 100; k++) {
        mat3 a = in.rotation(), b = in.rotation();
        vec3 r = in.vec(2.0f), v = in.vec(20.0f);
        out.m("rotation", k, a);
        out.v("apply", k, a.apply(v));
        out.v("toLocal", k, v.toLocal(a));
        out.m("mul", k, a.mul(b));
        out.m("mulTransposed", k, a.mulTransposed(b));
        // Inputs drawn one per statement (argument order is the compiler's choice), last
        // argument first: the order the stored hashes were made with.
        vec3 s2 = in.vec(3.0f), s1 = in.vec(3.0f), s0 = in.vec(3.0f);
        mat3 s(s0, s1, s2);
        out.m("inverseTransposed", k, s.inverseTransposed());
        mat3 o = s;
        o.orthonormalize();
        out.m("orthonormalize", k, o);
        mat3 rb = a, rv = a, cb = a, cv = a;
        rb.rotateRowsBy(r);
        rv.rotateRowsByVector(r);
        cb.rotateColumnsBy(r);
        cv.rotateColumnsByVector(r);
        out.m("rotateRowsBy", k, rb);
        out.m("rotateRowsByVector", k, rv);
        out.m("rotateColumnsBy", k, cb);
        out.m("rotateColumnsByVector", k, cv);
        mat3 x = a, y = a;
        x.rotateX(k * 0.07 - 3.0);
        y.rotateY(k * 0.07 - 3.0);
        out.m("rotateX", k, x);
        out.m("rotateY", k, y);
        out.v("rotationVector", k, a.rotationVector());
        mat3 t;
        t.setZero();
        for (int p = 0; p < 4; p++) {
            float w = in.uniform(1.0f) + 1.5f;
            vec3 at = in.vec(2.0f);
            addPointMass(t, at, w);
        }
        out.m("pointMass", k, t);
        out.m("tensorToWorld", k, tensorToWorld(t, a));
    }
    mat3 half(vec3(-1, 0, 0), vec3(0, 1, 0), vec3(0, 0, -1));
    out.v("halfTurn", 0, half.rotationVector());
}

void goldenFrames(GoldenOut& out) {
    GoldenInputs in(0xF00Du);
    for (int k = 0; k < 100; k++) {
        frame a, b;
        a.rotation = in.rotation();
        a.position = in.vec(50.0f);
        b.rotation = in.rotation();
        b.position = in.vec(50.0f);
        vec3 p = in.vec(5.0f);
        out.v("transform", k, a.transform(p));
        out.v("inverseTransform", k, a.inverseTransform(p));
        out.fr("compose", k, a.compose(b));
        const float ts[3] = {0.25f, 0.5f, 1.0f};
        for (int j = 0; j < 3; j++) {
            frame f;
            f.interpolate(a, b, ts[j]);
            out.fr("interpolate", k * 3 + j, f);
        }
        out.fr("blend", k, (a + b).scaled(0.5f) - a);
        vec3 c2 = in.vec(5.0f), c1 = in.vec(5.0f), c0 = in.vec(5.0f);
        plane pl(c0, c1, c2);
        out.v("planeNormal", k, pl.normal);
        out.f("planeD", k, pl.d);
        out.d("planeDistance", k, pl.distance(p));
        out.v("intersectLine", k, pl.intersectLine(p, in.vec(1.0f)));
    }
}

void goldenBuffer(GoldenOut& out) {
    GoldenInputs in(0xC0FFEEu);
    Buffer b;
    for (int k = 0; k < 100; k++) b.writeVec3Float24(in.vec(k * 10.0f + 0.5f));
    for (int k = 0; k < 100; k++) out.v("float24", k, b.readVec3Float24());
    uint32_t word = 0;
    for (int k = 0; k + 4 <= b.size(); k += 4) word = word * 31u + (b.data[k] | b.data[k + 1] << 8);
    out.i("bytes", 0, (int32_t)word);
}

// The fixed scenes of tools/golden_physics.cpp (one checksum line per step) and the score key.
typedef void (*GoldenEmit)(void* ctx, const char* name, int index, uint32_t bits);
void goldenPhysicsRun(GoldenEmit emit, void* ctx);
void goldenFingerprintRun(GoldenEmit emit, void* ctx);
// Rounding and square root at their edges, from tools/golden_fpu.cpp.
void goldenFpuRun(GoldenEmit emit, void* ctx);
// The control word's modes and flags, and the square root's NaNs, from tools/golden_fpu.cpp.
void goldenFpuModesRun(GoldenEmit emit, void* ctx);

void goldenEmit(void* ctx, const char* name, int index, uint32_t bits) { ((GoldenOut*)ctx)->hex(name, index, bits, 8); }
void goldenPhysics(GoldenOut& out) { goldenPhysicsRun(goldenEmit, &out); }
void goldenFingerprint(GoldenOut& out) { goldenFingerprintRun(goldenEmit, &out); }
void goldenFpu(GoldenOut& out) { goldenFpuRun(goldenEmit, &out); }
void goldenFpuModes(GoldenOut& out) { goldenFpuModesRun(goldenEmit, &out); }

struct GoldenSection {
    const char* name;
    void (*run)(GoldenOut&);
};

const GoldenSection goldenSections[] = {
    {"detmath", goldenDetmath}, {"vectors", goldenVectors}, {"matrices", goldenMatrices},
    {"frames", goldenFrames},   {"buffer", goldenBuffer},     {"physics", goldenPhysics},
    {"fingerprint", goldenFingerprint}, {"fpu", goldenFpu}, {"fpuModes", goldenFpuModes},
};

#ifndef HB_GOLDEN_NO_MAIN
// With --hashes, prints each section's hash and line count in the golden test's table form
// instead of the lines (for regenerating the stored values after an intended change).
int main(int argc, char** argv) {
    plat::setupSimulationFpu();
    bool hashes = argc > 1 && strcmp(argv[1], "--hashes") == 0;
    for (const GoldenSection& s : goldenSections) {
        GoldenOut out;
        out.file = hashes ? nullptr : stdout;
        out.section = s.name;
        s.run(out);
        if (hashes) printf("    {\"%s\", 0x%016llxull, %d},\n", s.name, (unsigned long long)out.hash, out.lines);
    }
    return 0;
}
#endif
