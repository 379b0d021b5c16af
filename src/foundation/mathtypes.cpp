/*
 * Implements the longer vector, matrix and frame operations, working in double and rounding to
 * float when a component is stored. Nearly all turning goes through vec3::rotateAbout: the matrix
 * versions apply it to rows or columns and differ in how they get axis and angle from a vector.
 * mat3::rotationVector goes the other way, from a matrix to axis times angle, and
 * frame::interpolate chains the two to blend orientations. The variants round differently, so
 * swapping one for another changes result bits.
 */
#include "foundation/mathtypes.h"

#include <cstring>

#include "foundation/lanes.h"
#include "foundation/pelassert.h"

float vec3::normalize() {
    float ls = (float)lengthSq();
    // Tested on the rounded value that detInvSqrt sees: a tiny vector whose squared length
    // rounds to 0 stays as it is instead of becoming infinite.
    if (ls == 0) return 0;
    double f = detInvSqrt(ls);
    x = (float)(x * f);
    y = (float)(y * f);
    z = (float)(z * f);
    return (float)f;
}

// Direction is kept for a positive len and reversed for a negative one, which rotationVector
// relies on. (3, 4, 0) with len 10 gives the factor 0.2 * 10 = 2 and the vector (6, 8, 0).
float vec3::setLength(float len) {
    float ls = (float)lengthSq();
    if (ls == 0) return 0;
    double f = detInvSqrt(ls) * len;
    x = (float)(x * f);
    y = (float)(y * f);
    z = (float)(z * f);
    return (float)f;
}

vec3 vec3::perpendicular() const {
    double xx = (double)x * x, yy = (double)y * y, zz = (double)z * z;
    // The helper axis must not be parallel to this vector, or the cross product vanishes. The x
    // axis is used unless x is the dominant component: (2, 1, 0) takes (0, 1, 0), crosses to (0,
    // 0, 2) and normalises to (0, 0, 1).
    vec3 axis = (xx > yy && xx >= zz) ? vec3(0, 1, 0) : vec3(1, 0, 0);
    return cross(axis).normalized();
}

// The cross term is a x axis, so a positive angle turns against the right-hand rule: (1, 0, 0)
// about (0, 0, 1) with c = 0, s = 1 has cy = -1 and ends at (0, -1, 0).
void vec3::rotateAbout(const vec3& axis, double c, double s) {
    double k = (1.0 - c) * axis.dot(*this);
    // a x axis
    double cx = (double)y * axis.z - (double)axis.y * z;
    double cy = (double)axis.x * z - (double)x * axis.z;
    double cz = (double)axis.y * x - (double)y * axis.x;
    float nx = (float)((c * x + k * axis.x) + s * cx);
    float ny = (float)((c * y + k * axis.y) + s * cy);
    float nz = (float)((c * z + k * axis.z) + s * cz);
    x = nx;
    y = ny;
    z = nz;
}

void vec3::rotateBy(const vec3& r) {
    // The axis comes from a float reciprocal of the rounded length, not from normalize(), so its
    // bits can differ from those rotateRowsBy uses.
    float len = detSqrt((float)r.lengthSq());
    if (len == 0) return;
    vec3 axis = r * (1.0f / len);
    rotateAbout(axis, detCos(len), detSin(len));
}

mat3 mat3::transposed() const {
    mat3 t;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) t.m[i * 3 + j] = m[j * 3 + i];
    return t;
}

mat3 mat3::inverseTransposed() const {
    double c00 = (double)m[4] * m[8] - (double)m[5] * m[7];
    double c01 = (double)m[5] * m[6] - (double)m[3] * m[8];
    double c02 = (double)m[3] * m[7] - (double)m[4] * m[6];
    double c10 = (double)m[2] * m[7] - (double)m[1] * m[8];
    double c11 = (double)m[0] * m[8] - (double)m[2] * m[6];
    double c12 = (double)m[1] * m[6] - (double)m[0] * m[7];
    double c20 = (double)m[1] * m[5] - (double)m[2] * m[4];
    double c21 = (double)m[2] * m[3] - (double)m[0] * m[5];
    double c22 = (double)m[0] * m[4] - (double)m[1] * m[3];
    // Expands along the first row, reusing its cofactors. The cofactors are stored untransposed,
    // which is what makes the result the inverse's transpose: diag(2, 1, 1) has determinant 2 and
    // gives diag(0.5, 1, 1).
    double det = (m[0] * c00 + m[1] * c01) + m[2] * c02;
    mat3 r;
    r.m[0] = (float)(c00 / det);
    r.m[1] = (float)(c01 / det);
    r.m[2] = (float)(c02 / det);
    r.m[3] = (float)(c10 / det);
    r.m[4] = (float)(c11 / det);
    r.m[5] = (float)(c12 / det);
    r.m[6] = (float)(c20 / det);
    r.m[7] = (float)(c21 / det);
    r.m[8] = (float)(c22 / det);
    return r;
}

mat3 mat3::mul(const mat3& o) const {
    mat3 r;
    for (int k = 0; k < 3; k++) r.setRow(k, apply(o.row(k)));
    return r;
}

mat3 mat3::mulTransposed(const mat3& o) const {
    mat3 r;
    // The columns of o are the rows of its transpose, so no transposed copy is needed.
    for (int k = 0; k < 3; k++) r.setRow(k, apply(o.column(k)));
    return r;
}

mat3 mat3::scaled(float s) const {
    mat3 r;
    for (int i = 0; i < 9; i++) r.m[i] = m[i] * s;
    return r;
}

// Compares values, not bits: 0 equals -0, and a NaN makes a matrix unequal even to itself.
bool mat3::operator==(const mat3& o) const {
    for (int i = 0; i < 9; i++)
        if (m[i] != o.m[i]) return false;
    return true;
}

// Row 0 keeps its direction, row 1 is bent to fit and the old row 2 is ignored. Skew between the
// first two rows shortens the others: (1, 0, 0) and (0.6, 0.8, 0) give r2 = (0, 0, 0.8) and r1 =
// (0, 0.8, 0).
void mat3::orthonormalize() {
    vec3 r0 = row(0), r1 = row(1);
    r0.normalize();
    r1.normalize();
    vec3 r2 = r0.cross(r1);
    r1 = r2.cross(r0);
    setRow(0, r0);
    setRow(1, r1);
    setRow(2, r2);
}

// Same sense as rotateAbout with axis (0, 1, 0), whose cross term is (-z, 0, x); y is left
// untouched.
void mat3::rotateY(double angle) {
    double c = detCos(angle), s = detSin(angle);
    for (int k = 0; k < 3; k++) {
        float* p = m + k * 3;
        float x = p[0], z = p[2];
        p[0] = (float)(c * x - s * z);
        p[2] = (float)(c * z + s * x);
    }
}

void mat3::rotateX(double angle) {
    double c = detCos(angle), s = detSin(angle);
    for (int k = 0; k < 3; k++) {
        float* p = m + k * 3;
        float y = p[1], z = p[2];
        p[1] = (float)(c * y + s * z);
        p[2] = (float)(c * z - s * y);
    }
}

void mat3::rotateRowsAbout(const vec3& axis, double c, double s) {
    for (int k = 0; k < 3; k++) {
        vec3 v = row(k);
        v.rotateAbout(axis, c, s);
        setRow(k, v);
    }
}

// Column k is world axis k seen in local coordinates, so the axis here is a local one, while
// rotateRowsAbout takes a world one.
void mat3::rotateColumnsAbout(const vec3& axis, double c, double s) {
    for (int k = 0; k < 3; k++) {
        vec3 v = column(k);
        v.rotateAbout(axis, c, s);
        setColumn(k, v);
    }
}

// There is no early return for a zero r: the axis stays zero and the rows still pass through the
// arithmetic.
void mat3::rotateRowsBy(const vec3& r) {
    vec3 axis = r.normalized();
    rotateRowsAbout(axis, detCos(r.length()), detSin(r.length()));
}

void mat3::rotateColumnsBy(const vec3& r) {
    vec3 axis = r.normalized();
    rotateColumnsAbout(axis, detCos(r.length()), detSin(r.length()));
}

// Each row (column) gets vec3::rotateBy's operations; its length, axis, cosine and sine depend
// on r alone, so they are worked out once for the three. Rows 0 and 1 go side by side in double
// lanes, each lane rotateAbout's operations; row 2 alone.
void mat3::rotateRowsByVector(const vec3& r) {
    float len = detSqrt((float)r.lengthSq());
    if (len == 0) return;
    vec3 axis = r * (1.0f / len);
    double c, s;
    detSinCos(len, s, c);
#ifndef __OPTIMIZE__
    mat3 check = *this;
    for (int k = 0; k < 3; k++) {
        vec3 v = check.row(k);
        v.rotateAbout(axis, c, s);
        check.setRow(k, v);
    }
#endif
    // Lane 0 carries row 0 and lane 1 carries row 1.
    Lanes2 x = {(double)m[0], (double)m[3]};
    Lanes2 y = {(double)m[1], (double)m[4]};
    Lanes2 z = {(double)m[2], (double)m[5]};
    Lanes2 ax = both(axis.x), ay = both(axis.y), az = both(axis.z);
    // The sum runs z, y, x as in vec3::dot; another order could round differently and break the
    // bitwise match with rotateAbout.
    Lanes2 k = both(1.0 - c) * ((az * z + ay * y) + ax * x);
    Lanes2 cx = y * az - ay * z;
    Lanes2 cy = ax * z - x * az;
    Lanes2 cz = ay * x - y * ax;
    Lanes2 cc = both(c), ss = both(s);
    Lanes2 nx = (cc * x + k * ax) + ss * cx;
    Lanes2 ny = (cc * y + k * ay) + ss * cy;
    Lanes2 nz = (cc * z + k * az) + ss * cz;
    vec3 last = row(2);
    last.rotateAbout(axis, c, s);
    setRow(0, vec3((float)nx[0], (float)ny[0], (float)nz[0]));
    setRow(1, vec3((float)nx[1], (float)ny[1], (float)nz[1]));
    setRow(2, last);
#ifndef __OPTIMIZE__
    // Unoptimised builds (the determinism matrix) rotate one row at a time and compare.
    PELASSERT(memcmp(check.m, m, sizeof m) == 0, 0, 0);
#endif
}

void mat3::rotateColumnsByVector(const vec3& r) {
    float len = detSqrt((float)r.lengthSq());
    if (len == 0) return;
    vec3 axis = r * (1.0f / len);
    double c = detCos(len), s = detSin(len);
    for (int k = 0; k < 3; k++) {
        vec3 v = column(k);
        v.rotateAbout(axis, c, s);
        setColumn(k, v);
    }
}

vec3 mat3::rotationVector() const {
    // Through the quaternion (w, x, y, z), taking the branch with the largest diagonal term.
    double t = ((double)m[4] + m[0]) + m[8];
    float w, x, y, z;
    // Each branch divides by a root that is at least 1 for a rotation, which keeps the quotients
    // accurate. A half turn about x, diag(1, -1, -1), has t = -1 and takes the next branch with q
    // = 2, giving x = 1 and w = 0.
    if (t > 0) {
        double s = detInvSqrt((float)(t + 1.0)) * 0.5;
        w = (float)(0.25 / s);
        x = (float)(((double)m[7] - m[5]) * s);
        y = (float)(((double)m[2] - m[6]) * s);
        z = (float)(((double)m[3] - m[1]) * s);
    } else if (m[0] > m[4] && m[0] > m[8]) {
        double q = detSqrt((float)((((double)m[0] + 1.0) - m[4]) - m[8]));
        double f = 1.0 / (2.0 * q);
        w = (float)(((double)m[7] - m[5]) * f);
        x = (float)(2.0 * q * 0.25);
        y = (float)(((double)m[3] + m[1]) * f);
        z = (float)(((double)m[6] + m[2]) * f);
    } else if (m[4] <= m[8]) {
        // m[8] is the largest here: an m[0] above it would also exceed m[4] and have taken the
        // branch before.
        double q = detSqrt((float)((((double)m[8] + 1.0) - m[0]) - m[4]));
        double f = 1.0 / (2.0 * q);
        w = (float)(((double)m[3] - m[1]) * f);
        x = (float)(((double)m[6] + m[2]) * f);
        y = (float)(((double)m[7] + m[5]) * f);
        z = (float)(2.0 * q * 0.25);
    } else {
        double q = detSqrt((float)((((double)m[4] + 1.0) - m[0]) - m[8]));
        double f = 1.0 / (2.0 * q);
        w = (float)(((double)m[2] - m[6]) * f);
        x = (float)(((double)m[3] + m[1]) * f);
        y = (float)(2.0 * q * 0.25);
        z = (float)(((double)m[7] + m[5]) * f);
    }
    float n = detSqrt((float)(((double)z * z + (double)y * y) + (double)x * x));
    // The factor 2 turns the quaternion's half angle into the full one, and the minus sign yields
    // the rotation back to the identity. Identity rows turned by a quarter about z give w = z =
    // 0.7071, so the angle is -pi/2 and the result (0, 0, -1.5708). For the identity the vector
    // part is zero and setLength leaves it so.
    double angle = detAtan2(n, w) * -2.0;
    vec3 v(x, y, z);
    v.setLength((float)angle);
    return v;
}

// Accumulates into the tensor, and a default mat3 is the identity, so a sum from nothing must
// begin with setZero. With w = 2 and r = (1, 2, 0) the diagonal gains 8, 2 and 10, and I[1] and
// I[3] each lose 4.
void addPointMass(mat3& inertia, const vec3& r, float w) {
    float* I = inertia.m;
    double x = r.x, y = r.y, z = r.z;
    I[0] = (float)(I[0] + w * (y * y + z * z));
    I[4] = (float)(I[4] + w * (x * x + z * z));
    I[8] = (float)(I[8] + w * (x * x + y * y));
    I[1] = (float)(I[1] - w * x * y);
    I[3] = (float)(I[3] - w * x * y);
    I[2] = (float)(I[2] - w * x * z);
    I[6] = (float)(I[6] - w * x * z);
    I[5] = (float)(I[5] - w * y * z);
    I[7] = (float)(I[7] - w * y * z);
}

mat3 tensorToWorld(const mat3& inertia, const mat3& rot) {
    mat3 r;
    const vec3 e[3] = {vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1)};
    // Takes each world axis into local coordinates, applies the tensor there and brings the
    // product back. Using rows as columns is fine because an inertia tensor is symmetric.
    for (int k = 0; k < 3; k++) r.setRow(k, rot.apply(inertia.apply(e[k].toLocal(rot))));
    return r;
}

frame frame::compose(const frame& g) const {
    frame r;
    for (int k = 0; k < 3; k++) r.rotation.setRow(k, rotation.apply(g.rotation.row(k)));
    r.position = transform(g.position);
    return r;
}

// Adds entry by entry, so the rotation part is in general no longer a rotation; inverseTransform
// must not be used on such a sum.
frame frame::operator+(const frame& o) const {
    frame r;
    for (int i = 0; i < 9; i++) r.rotation.m[i] = rotation.m[i] + o.rotation.m[i];
    r.position = position + o.position;
    return r;
}

frame frame::operator-(const frame& o) const {
    frame r;
    for (int i = 0; i < 9; i++) r.rotation.m[i] = rotation.m[i] - o.rotation.m[i];
    r.position = position - o.position;
    return r;
}

void frame::scale(float s) {
    for (float& v : rotation.m) v *= s;
    position *= s;
}

frame frame::scaled(float s) const {
    frame r = *this;
    r.scale(s);
    return r;
}

void frame::interpolate(const frame& a, const frame& b, float t) {
    if (t == 0) {
        *this = a;
        return;
    }
    // This vector turns a's rows onto b's, so scaling it by t goes that fraction of the way. t is
    // not clamped, and t == 1 reaches b only to rounding.
    vec3 r = a.rotation.mulTransposed(b.rotation).rotationVector();
    mat3 rot = a.rotation;
    rot.rotateRowsBy(r * t);
    vec3 pos = (b.position - a.position) * t + a.position;
    // Written last, so a or b may be this very frame.
    rotation = rot;
    position = pos;
}

plane::plane(const vec3& a, const vec3& b, const vec3& c) {
    vec3 n = (b - a).cross(c - a);
    // Taken with the unnormalised normal, then divided by the same length. For (0, 0, 3), (2, 0,
    // 3), (0, 2, 3): n = (0, 0, 4), dist = 12, len = 4, so d = 3.
    float dist = (float)n.dot(a);
    float len = n.length();
    normal = vec3(n.x / len, n.y / len, n.z / len);
    d = dist / len;
}
