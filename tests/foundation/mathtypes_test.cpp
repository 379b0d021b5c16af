/*
 * Fixes the conventions and numeric behaviour of the vector, matrix, frame and plane types. A
 * rotation vector has the axis as its direction and the angle as its length, and a mat3 holds its
 * rows one after another in m. Turning the rows of the identity by v gives a matrix whose apply()
 * turns a vector as rotateBy(v) does, and most of the rotation tests build their matrices that
 * way. Results that pass through different arithmetic are compared with a tolerance. Where two
 * paths must do the same arithmetic, the tests demand equality or identical bits, so reordering a
 * float expression can make them fail.
 */
#include "foundation/mathtypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

void expectNear(const vec3& a, const vec3& b, double tol, const char* what = "") {
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
}

void expectNear(const mat3& a, const mat3& b, double tol, const char* what = "") {
    for (int i = 0; i < 9; i++) EXPECT_NEAR(a.m[i], b.m[i], tol) << what << " entry " << i;
}

// Stricter than ==: it tells -0 from 0, and it accepts a NaN that has the same bits on both sides.
bool sameBits(const void* a, const void* b, size_t n) { return memcmp(a, b, n) == 0; }

mat3 rotatedIdentity(const vec3& v) {
    mat3 m;
    m.rotateRowsByVector(v);
    return m;
}

// The equivalent rotation vector with an angle in [-pi, pi].
vec3 wrapped(const vec3& v) {
    // Takes off one full turn, which is enough for lengths up to 3 pi. For (0, 0, 3.3) the factor
    // is (3.3 - 6.283) / 3.3, about -0.904, which gives z = -2.983: the same orientation reached
    // by turning the other way.
    double len = std::sqrt(v.lengthSq());
    if (len <= detPi) return v;
    return v * (float)((len - 2 * detPi) / len);
}

TEST(MathTypes, DefaultsAndDotOrder) {
    vec3 v;
    EXPECT_EQ(v, vec3(0, 0, 0));
    EXPECT_EQ(mat3(), mat3(vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1)));
    frame f;
    EXPECT_EQ(f.rotation, mat3::identity());
    EXPECT_EQ(f.position, vec3());
    // dot and lengthSq are unrounded doubles: 1 + 2^-30 has no float.
    vec3 a(1.0f, 0, 0), b(1.0f + 0x1p-15f, 0, 0);
    EXPECT_EQ(b.lengthSq(), 1.0 + 0x1p-14 + 0x1p-30);
    EXPECT_EQ(a.dot(b), 1.0 + 0x1p-15);
    EXPECT_EQ(vec3(1, 2, 3).cross(vec3(4, 5, 6)), vec3(-3, 6, -3));
}

TEST(MathTypes, VectorEdgeCases) {
    vec3 z;
    EXPECT_EQ(z.normalize(), 0.0f);
    EXPECT_EQ(z, vec3());
    EXPECT_EQ(z.setLength(3), 0.0f);
    EXPECT_EQ(z, vec3());
    EXPECT_EQ(vec3().normalized(), vec3());
    // Squared length nonzero in double but 0 as a float: stays put rather than going infinite.
    vec3 tiny(1e-23f, 0, 0);
    // 1e-23 squared is 1e-46, less than half the smallest float denormal, so it rounds to 0.
    EXPECT_EQ(tiny.normalize(), 0.0f);
    EXPECT_EQ(tiny, vec3(1e-23f, 0, 0));
    vec3 v(3, 0, 4);
    // normalize returns the factor it applied, 1 / 5, and not the old length; 0 means that the
    // vector was left alone.
    EXPECT_FLOAT_EQ(v.normalize(), 0.2f);
    expectNear(v, vec3(0.6f, 0, 0.8f), 1e-7);
    vec3 w(0, 2, 0);
    w.setLength(5);
    EXPECT_EQ(w, vec3(0, 5, 0));
    EXPECT_EQ(vec3(3, 0, 4).length(), 5.0f);
    EXPECT_EQ(vec3(0, 0, 2).invLength(), 0.5);

    struct Perp {
        vec3 in, want;
    } perps[] = {{vec3(1, 0, 0), vec3(0, 0, 1)}, {vec3(0, 0, 1), vec3(0, 1, 0)}, {vec3(), vec3()},
                 {vec3(0, 3, 0), vec3(0, 0, -1)}};
    // The result has unit length whatever the input length, as (0, 3, 0) shows; only the zero
    // vector gives zero back.
    for (const Perp& p : perps) EXPECT_EQ(p.in.perpendicular(), p.want);
    vec3 q(0.3f, -2, 0.7f);
    EXPECT_NEAR(q.perpendicular().dot(q), 0, 1e-6);
    EXPECT_NEAR(q.perpendicular().lengthSq(), 1, 1e-6);

    vec3 r(0.1f, 0.2f, 0.3f), before = r;
    // A zero rotation vector has no axis to divide out, so the vector must come back with its bits
    // untouched.
    r.rotateBy(vec3());
    EXPECT_TRUE(sameBits(&r, &before, sizeof r));

    vec3 c(1, 2, 3);
    c.removeComponent(vec3(0, 1, 0));
    EXPECT_EQ(c, vec3(1, 0, 3));
}

TEST(MathTypes, RotationSigns) {
    // a x axis, not axis x a: with c = 0, s = 1, +x turned about +y lands on +z.
    vec3 a(1, 0, 0);
    // (1, 0, 0) x (0, 1, 0) = (0, 0, 1); the opposite order would land on -z.
    a.rotateAbout(vec3(0, 1, 0), 0.0, 1.0);
    EXPECT_EQ(a, vec3(0, 0, 1));
    vec3 b(1, 0, 0);
    b.rotateBy(vec3(0, (float)detHalfPi, 0));
    expectNear(b, vec3(0, 0, 1), 1e-7);
    // rotateX/rotateY turn each row the same way as rotateRowsAbout the matching axis.
    for (double ang : {0.3, -1.2, 2.9}) {
        // The rows are neither unit length nor perpendicular, so the check does not depend on m
        // being a rotation.
        mat3 m(vec3(0.3f, 0.5f, -0.2f), vec3(1, 2, 3), vec3(-0.7f, 0.1f, 0.4f));
        mat3 y1 = m, y2 = m, x1 = m, x2 = m;
        y1.rotateY(ang);
        y2.rotateRowsAbout(vec3(0, 1, 0), detCos(ang), detSin(ang));
        x1.rotateX(ang);
        x2.rotateRowsAbout(vec3(1, 0, 0), detCos(ang), detSin(ang));
        expectNear(y1, y2, 1e-6, "rotateY");
        expectNear(x1, x2, 1e-6, "rotateX");
    }
}

TEST(MathTypes, RotationVectorRoundTrips) {
    const vec3 cases[] = {vec3(0, 0, 0.3f),   vec3(0.2f, -0.5f, 0.1f), vec3(1, 2, -0.5f),
                          vec3(0, 2.9f, 0),   vec3(0.1f, 0, 3.1f),     vec3(0, 0, 3.3f),
                          vec3(-2.0f, 1.0f, 1.5f)};
    for (const vec3& v : cases) {
        mat3 m = rotatedIdentity(v);
        for (const vec3& x : {vec3(1, 0, 0), vec3(0.3f, -0.4f, 2), vec3(-1, 5, 0.25f)}) {
            vec3 turned = x;
            turned.rotateBy(v);
            expectNear(m.apply(x), turned, 1e-5, "apply vs rotateBy");
        }
        vec3 r = m.rotationVector();
        // rotationVector gives the turn that takes the rows back to the identity, hence the minus
        // sign against the v that built the matrix. The angle comes back as at most pi, so the
        // case of length 3.3 has to be wrapped before comparing.
        expectNear(r, wrapped(v).negate(), 2e-5, "rotationVector");
        mat3 back = m;
        back.rotateRowsBy(r);
        expectNear(back, mat3(), 2e-5, "rows rotated back");
    }
    EXPECT_EQ(mat3().rotationVector(), vec3());
    mat3 half(vec3(-1, 0, 0), vec3(0, 1, 0), vec3(0, 0, -1));
    // A half turn about +y and one about -y give the same matrix; this pins which of the two signs
    // is returned.
    EXPECT_EQ(half.rotationVector(), vec3(0, -(float)detPi, 0));
    // Quarter turns sit where the atan2 series is weakest: about 2.5e-3 short.
    vec3 quarter = rotatedIdentity(vec3(0, (float)detHalfPi, 0)).rotationVector();
    EXPECT_NEAR(quarter.y, -detHalfPi, 3e-3);
    // The lower bound is deliberate: a more exact atan2 would fail here, so the size of this error
    // counts as part of the behaviour.
    EXPECT_GT(std::fabs(quarter.y + detHalfPi), 1e-3);
}

TEST(MathTypes, RowsByAndRowsByVectorAgreeOnlyToRounding) {
    vec3 r(0.4f, -1.1f, 0.6f);
    mat3 m(vec3(0.36f, 0.48f, -0.8f), vec3(-0.8f, 0.6f, 0), vec3(0.48f, 0.64f, 0.6f));
    mat3 a = m, b = m;
    a.rotateRowsBy(r);
    b.rotateRowsByVector(r);
    // The two row functions reach the same turn by different arithmetic, so they are not
    // interchangeable where exact bits matter.
    expectNear(a, b, 1e-6);
    mat3 c = m, d = m.transposed();
    c.rotateColumnsBy(r);
    d.rotateRowsBy(r);
    // The column versions must equal the row versions run on the transpose, with no tolerance.
    EXPECT_EQ(c, d.transposed());
    mat3 e = m, f = m.transposed();
    e.rotateColumnsByVector(r);
    f.rotateRowsByVector(r);
    EXPECT_EQ(e, f.transposed());
}

TEST(MathTypes, MatrixAlgebra) {
    mat3 m = rotatedIdentity(vec3(0.3f, -0.7f, 1.1f));
    mat3 o = rotatedIdentity(vec3(-1.2f, 0.4f, 0.2f));
    mat3 s(vec3(2, 0.5f, -1), vec3(0.3f, 3, 0.2f), vec3(1, -0.4f, 1.5f));
    vec3 v(0.7f, -1.3f, 2.2f);
    expectNear(m.mul(o).apply(v), m.apply(o.apply(v)), 1e-5, "mul applies o first");
    // toLocal applies the transpose of o, so the product stands for m times o transposed.
    expectNear(m.mulTransposed(o).apply(v), m.apply(v.toLocal(o)), 1e-5, "mulTransposed");
    // s is not a rotation, so its inverse differs from its transpose and the two steps are really
    // tested.
    mat3 inv = s.inverseTransposed().transposed();
    expectNear(s.apply(inv.apply(v)), v, 1e-5, "inverseTransposed");
    expectNear(m.inverseTransposed(), m, 1e-6, "rotation is its own inverse transpose");
    EXPECT_EQ(s.scaled(2).m[4], 6.0f);
    EXPECT_EQ(s.transposed().row(0), s.column(0));

    mat3 skew(vec3(1.01f, 0.02f, -0.01f), vec3(0.03f, 0.98f, 0.02f), vec3(0, 0, 5));
    // Taken before the call, because orthonormalize overwrites the rows they come from.
    vec3 n0 = skew.row(0).normalized(), n1 = skew.row(1).normalized();
    // Row 0 is only normalised. Row 2 becomes the cross product of the normalised old rows 0 and
    // 1, and row 1 is then rebuilt as row 2 x row 0. The old row 2, here of length 5, has no
    // influence.
    skew.orthonormalize();
    EXPECT_EQ(skew.row(0), n0);
    for (int i = 0; i < 3; i++)
        for (int j = i + 1; j < 3; j++) EXPECT_NEAR(skew.row(i).dot(skew.row(j)), 0, 1e-6);
    // The crosses are not renormalised: rows 1 and 2 keep the sine of the old r0-r1 angle.
    EXPECT_EQ(skew.row(2), n0.cross(n1));
    // The old rows 0 and 1 have a cosine of about 0.05, so the squared length is about 1 - 0.0025
    // = 0.9975.
    EXPECT_LT(skew.row(2).lengthSq(), 0.999);
    EXPECT_EQ(skew.row(2).cross(skew.row(0)), skew.row(1));
}

TEST(MathTypes, InertiaTensors) {
    mat3 t;
    // Needed because a default mat3 is the identity and addPointMass adds to what is there.
    t.setZero();
    addPointMass(t, vec3(1, 2, 3), 2);
    // Mass 2 at (1, 2, 3): the first diagonal entry is 2 * (2*2 + 3*3) = 26, and the entry for x
    // and y is -2 * 1 * 2 = -4.
    const float want[9] = {26, -4, -6, -4, 20, -12, -6, -12, 10};
    for (int i = 0; i < 9; i++) EXPECT_EQ(t.m[i], want[i]) << i;
    mat3 rot = rotatedIdentity(vec3(0.5f, 0.2f, -0.9f));
    mat3 world = tensorToWorld(t, rot);
    // The world tensor must act like going to local axes, applying t there, and turning the result
    // back.
    for (const vec3& w : {vec3(1, 0, 0), vec3(0.2f, -0.6f, 1.4f)})
        expectNear(world.apply(w), rot.apply(t.apply(w.toLocal(rot))), 1e-4, "tensorToWorld");
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(world.m[i * 3 + j], world.m[j * 3 + i], 1e-4);
}

TEST(MathTypes, Frames) {
    frame a, b;
    a.rotation = rotatedIdentity(vec3(0.2f, 0.5f, -0.3f));
    a.position = vec3(1, -2, 3);
    b.rotation = rotatedIdentity(vec3(-0.6f, 0.1f, 0.9f));
    b.position = vec3(-4, 0.5f, 2);
    frame f;
    f.interpolate(a, b, 0);
    // At t = 0 the result is an exact copy of a; at t = 1 it only matches b to rounding.
    EXPECT_TRUE(sameBits(&f, &a, sizeof f));
    f.interpolate(a, b, 1);
    expectNear(f.rotation, b.rotation, 2e-5, "t = 1");
    expectNear(f.position, b.position, 1e-6, "t = 1");
    f.interpolate(a, b, 0.5f);
    expectNear(f.position, vec3(-1.5f, -0.75f, 2.5f), 1e-6, "t = 0.5");
    // Halfway in rotation: a to mid and mid to b turn by the same angle.
    float ang1 = a.rotation.mulTransposed(f.rotation).rotationVector().length();
    float ang2 = f.rotation.mulTransposed(b.rotation).rotationVector().length();
    EXPECT_NEAR(ang1, ang2, 1e-4);

    vec3 p(0.3f, 1.7f, -2.2f);
    frame c = a.compose(b);
    // The right-hand frame acts first: c takes p through b and then through a.
    expectNear(c.transform(p), a.transform(b.transform(p)), 1e-5, "compose");
    expectNear(c.inverseTransform(c.transform(p)), p, 1e-5, "inverseTransform");

    // Sum and difference work entry by entry, so the sum's matrix is not a rotation and only makes
    // sense as an intermediate value.
    frame sum = a + b, diff = sum - b;
    expectNear(diff.position, a.position, 1e-6);
    expectNear(diff.rotation, a.rotation, 1e-6);
    EXPECT_EQ(a.scaled(2).position, vec3(2, -4, 6));
    EXPECT_NE(a, b);
}

TEST(MathTypes, Planes) {
    // The normal is (second - first) x (third - first), here z x x = y. Swapping the last two
    // points flips it, as the next plane shows.
    plane up(vec3(0, 0, 0), vec3(0, 0, 1), vec3(1, 0, 0));
    EXPECT_EQ(up.normal, vec3(0, 1, 0));
    EXPECT_EQ(up.d, 0.0f);
    plane down(vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 0, 1));
    EXPECT_EQ(down.normal, vec3(0, -1, 0));
    plane lifted(vec3(0, 2, 0), vec3(0, 2, 1), vec3(1, 2, 0));
    EXPECT_EQ(lifted.d, 2.0f);
    // The distance is signed: normal dot point minus d, so 3 - 2 = 1 above the plane and 0 - 2 =
    // -2 below it.
    EXPECT_EQ(lifted.distance(vec3(5, 3, -1)), 1.0);
    EXPECT_EQ(lifted.distance(vec3(5, 0, -1)), -2.0);
    // The second argument is a direction of any length: (2 - 5) / -3 = 1 step from y = 5 reaches y
    // = 2.
    EXPECT_EQ(lifted.intersectLine(vec3(1, 5, 1), vec3(0, -3, 0)), vec3(1, 2, 1));
    vec3 hit = lifted.intersectLine(vec3(0, 0, 0), vec3(1, 1, 1));
    expectNear(hit, vec3(2, 2, 2), 1e-6);
    // Three points on one line have a zero cross product, and the constructor does not replace the
    // resulting normal with zero as vec3::normalize would.
    plane degenerate(vec3(0, 0, 0), vec3(1, 1, 1), vec3(2, 2, 2));
    EXPECT_FALSE(std::isfinite(degenerate.normal.x));
}

// rotateRowsByVector takes two rows side by side: each row must still get vec3::rotateBy's bits,
// also for zeros of either sign, denormals, huge turns, infinities and NaNs.
mat3 eachRowTurned(mat3 m, const vec3& t) {
    // m is a copy, so the caller can still turn its own matrix afterwards.
    for (int k = 0; k < 3; k++) {
        vec3 v = m.row(k);
        v.rotateBy(t);
        m.setRow(k, v);
    }
    return m;
}

TEST(MathTypes, RotatingRowsGivesEachRowsOwnBits) {
    const float inf = INFINITY, nan = NAN, tiny = 1e-40f;
    const float rows[][9] = {
        {0.36f, 0.48f, -0.8f, -0.8f, 0.6f, 0, 0.48f, 0.64f, 0.6f},
        {1, 0, 0, 0, 1, 0, 0, 0, 1},
        {-0.0f, -0.6f, -0.8f, 0, -0.8f, 0.6f, -1, -0.0f, -0.0f},
        {tiny, -tiny, 1, 0.5f, -0.25f, 2, 3, 1e30f, -1e-30f},
        {inf, 0, 0, 0, 1, 0, 0, 0, 1},
        {1, 0, 0, 0, nan, 0, 0, 0, 1},
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    const vec3 turns[] = {vec3(0.01f, -0.02f, 0.005f), vec3(0, 0, 3.5f), vec3(-40, 7, 1e-3f), vec3(1e-20f, 0, 0),
                          vec3(0, 0, 0), vec3(1e6f, -2e6f, 5)};
    for (size_t a = 0; a < sizeof rows / sizeof rows[0]; a++) {
        for (const vec3& t : turns) {
            mat3 turned;
            memcpy(turned.m, rows[a], sizeof turned.m);
            // The reference has to be computed first, since the next call changes turned in place.
            mat3 each = eachRowTurned(turned, t);
            turned.rotateRowsByVector(t);
            EXPECT_TRUE(sameBits(turned.m, each.m, sizeof turned.m)) << a << " by " << t.x << " " << t.y << " " << t.z;
        }
    }
    // Many ordinary and some large turns of one body, turned on from where the last left it.
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits, less 2^23, fit a float exactly, so the result lies in [-1, 1) without
        // rounding. The fixed seed makes a failing step repeatable.
        return (float)((int32_t)(seed >> 8) - (1 << 23)) / (float)(1 << 23);
    };
    mat3 body;
    for (int i = 0; i < 20000; i++) {
        vec3 t(next() * 0.05f, next() * 0.05f, next() * 0.05f);
        // Every seventh turn has components of up to 3 in size instead of 0.05.
        if (i % 7 == 0) t = t * 60.0f;
        mat3 each = eachRowTurned(body, t);
        body.rotateRowsByVector(t);
        ASSERT_TRUE(sameBits(body.m, each.m, sizeof body.m)) << i;
        // Rounding builds up in the rows over 20000 turns; this keeps them close to unit length
        // and perpendicular.
        if (i % 50 == 0) body.orthonormalize();
    }
}

}  // namespace
