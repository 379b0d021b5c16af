// The value types of all geometry and physics: vec3, mat3, frame and plane.
//
// Numeric rule: compound expressions are evaluated in double and rounded to float once, when a
// component is stored; every vec3-returning operation rounds its components. dot and lengthSq
// return their double sums unrounded, in a fixed order. Keep the orders below unchanged: the
// state checksum of recorded runs depends on every bit.
#pragma once

#include <type_traits>

#include "foundation/detmath.h"

struct mat3;

struct vec3 {
    float x = 0, y = 0, z = 0;

    vec3() = default;
    constexpr vec3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

    vec3 negate() const { return vec3(-x, -y, -z); }
    vec3 operator-() const { return negate(); }
    vec3 operator+(const vec3& b) const { return vec3(x + b.x, y + b.y, z + b.z); }
    vec3 operator-(const vec3& b) const { return vec3(x - b.x, y - b.y, z - b.z); }
    vec3 mul(const vec3& b) const { return vec3(x * b.x, y * b.y, z * b.z); }
    vec3 operator*(float s) const { return vec3(x * s, y * s, z * s); }
    vec3& operator+=(const vec3& b) {
        x += b.x;
        y += b.y;
        z += b.z;
        return *this;
    }
    vec3& operator-=(const vec3& b) {
        x -= b.x;
        y -= b.y;
        z -= b.z;
        return *this;
    }
    vec3& operator*=(float s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    void zero() { x = y = z = 0; }

    // (z*z' + y*y') + x*x', unrounded.
    double dot(const vec3& b) const {
        return ((double)z * b.z + (double)y * b.y) + (double)x * b.x;
    }
    vec3 cross(const vec3& b) const {
        return vec3((float)((double)y * b.z - (double)b.y * z), (float)((double)b.x * z - (double)x * b.z),
                    (float)((double)b.y * x - (double)y * b.x));
    }
    // (x*x + y*y) + z*z, unrounded.
    double lengthSq() const { return ((double)x * x + (double)y * y) + (double)z * z; }
    float length() const { return detSqrt((float)lengthSq()); }
    // No zero check: a zero vector gives infinity.
    double invLength() const { return detInvSqrt((float)lengthSq()); }

    // In place; returns the inverse length, 0 for a vector whose squared length rounds to 0
    // (which then stays unchanged rather than turning into infinities).
    float normalize();
    vec3 normalized() const {
        vec3 r = *this;
        r.normalize();
        return r;
    }
    // In place: scale to length len (0 keeps a zero vector zero); returns the factor used.
    float setLength(float len);
    // A unit vector perpendicular to this one (zero for a zero vector).
    vec3 perpendicular() const;
    // this -= axis * dot(axis, this); axis of unit length.
    void removeComponent(const vec3& axis) {
        float d = (float)axis.dot(*this);
        *this -= axis * d;
    }
    // A world direction expressed in m's local axes.
    vec3 toLocal(const mat3& m) const;
    // In place, axis of unit length: c*a + (1-c)*dot(axis,a)*axis + s*(a x axis).
    void rotateAbout(const vec3& axis, double c, double s);
    // In place, r = axis * angle. A zero vector leaves this bit-identical.
    void rotateBy(const vec3& r);

    bool operator==(const vec3& b) const { return x == b.x && y == b.y && z == b.z; }
    bool operator!=(const vec3& b) const { return !(*this == b); }
};

// Three rows; the rows of a rotation are the body's local x, y and z axes in world space.
struct mat3 {
    float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    mat3() = default;
    mat3(const vec3& r0, const vec3& r1, const vec3& r2) {
        setRow(0, r0);
        setRow(1, r1);
        setRow(2, r2);
    }

    static mat3 identity() { return mat3(); }
    void setIdentity() { *this = mat3(); }
    void setZero() {
        for (float& v : m) v = 0;
    }
    vec3 row(int k) const { return vec3(m[k * 3], m[k * 3 + 1], m[k * 3 + 2]); }
    vec3 column(int k) const { return vec3(m[k], m[k + 3], m[k + 6]); }
    void setRow(int k, const vec3& v) {
        m[k * 3] = v.x;
        m[k * 3 + 1] = v.y;
        m[k * 3 + 2] = v.z;
    }
    void setColumn(int k, const vec3& v) {
        m[k] = v.x;
        m[k + 3] = v.y;
        m[k + 6] = v.z;
    }

    // v.x*r0 + v.y*r1 + v.z*r2: local to world, each component one double sum.
    vec3 apply(const vec3& v) const {
        return vec3((float)(((double)v.x * m[0] + (double)v.y * m[3]) + (double)v.z * m[6]),
                    (float)(((double)v.x * m[1] + (double)v.y * m[4]) + (double)v.z * m[7]),
                    (float)(((double)v.x * m[2] + (double)v.y * m[5]) + (double)v.z * m[8]));
    }
    mat3 transposed() const;
    // Cofactors over the determinant; no check for a singular matrix.
    mat3 inverseTransposed() const;
    // O*M of the row-major arrays: applying the result = applying O, then this.
    mat3 mul(const mat3& o) const;
    // transpose(O)*M: this rotation relative to O.
    mat3 mulTransposed(const mat3& o) const;
    mat3 scaled(float s) const;
    bool operator==(const mat3& o) const;
    bool operator!=(const mat3& o) const { return !(*this == o); }

    // Normalise r0, normalise r1, r2 = r0 x r1, r1 = r2 x r0 (the crosses are not renormalised).
    void orthonormalize();
    void rotateY(double angle);
    void rotateX(double angle);
    void rotateRowsAbout(const vec3& axis, double c, double s);
    void rotateColumnsAbout(const vec3& axis, double c, double s);
    // One axis and angle for all three rows.
    void rotateRowsBy(const vec3& r);
    void rotateColumnsBy(const vec3& r);
    // vec3::rotateBy on each row / column: numerically different from rotateRowsBy; callers
    // must keep to the one they use.
    void rotateRowsByVector(const vec3& r);
    void rotateColumnsByVector(const vec3& r);
    // Axis times angle, |angle| <= pi. Rotating this matrix's rows by the result gives the
    // identity; the identity's rows rotated by v give a matrix whose rotation vector is -v.
    vec3 rotationVector() const;
};

// Adds the inertia of a point mass w at offset r to the tensor I.
void addPointMass(mat3& inertia, const vec3& r, float w);
// The tensor I, given in the local axes whose rows are R, expressed in world axes.
mat3 tensorToWorld(const mat3& inertia, const mat3& rot);

inline vec3 vec3::toLocal(const mat3& mm) const {
    return vec3((float)mm.row(0).dot(*this), (float)mm.row(1).dot(*this), (float)mm.row(2).dot(*this));
}

// A rigid transform: local p maps to rotation.apply(p) + position.
struct frame {
    mat3 rotation;
    vec3 position;

    void setIdentity() {
        rotation.setIdentity();
        position.zero();
    }
    // rotation.apply(p) + position, one double sum per component.
    vec3 transform(const vec3& p) const {
        const float* m = rotation.m;
        return vec3((float)((((double)p.x * m[0] + (double)p.y * m[3]) + (double)p.z * m[6]) + position.x),
                    (float)((((double)p.x * m[1] + (double)p.y * m[4]) + (double)p.z * m[7]) + position.y),
                    (float)((((double)p.x * m[2] + (double)p.y * m[5]) + (double)p.z * m[8]) + position.z));
    }
    // World point to local; assumes an orthonormal rotation.
    vec3 inverseTransform(const vec3& p) const { return (p - position).toLocal(rotation); }
    // This after g: result.transform(p) == transform(g.transform(p)) to rounding.
    frame compose(const frame& g) const;
    frame operator+(const frame& o) const;
    frame operator-(const frame& o) const;
    void scale(float s);
    frame scaled(float s) const;
    // this := blend of a and b; t == 0 gives a bit for bit.
    void interpolate(const frame& a, const frame& b, float t);
    bool operator==(const frame& o) const { return rotation == o.rotation && position == o.position; }
    bool operator!=(const frame& o) const { return !(*this == o); }
};

// Points p with dot(normal, p) == d; distance is positive on the normal's side.
struct plane {
    vec3 normal;
    float d = 0;

    plane() = default;
    plane(const vec3& n, float dist) : normal(n), d(dist) {}
    // Through a, b, c, counter-clockwise seen from the normal's side. Collinear points give
    // infinities: callers with outside data must check.
    plane(const vec3& a, const vec3& b, const vec3& c);
    // dot(p, normal) - d, unrounded.
    double distance(const vec3& p) const { return p.dot(normal) - (double)d; }
    // Where the line through p along dir meets the plane; no parallel check.
    vec3 intersectLine(const vec3& p, const vec3& dir) const {
        float t = (float)(distance(p) / dir.dot(normal));
        return p - dir * t;
    }
};

// Stored and sent component by component; the layouts are plain floats with no padding.
static_assert(sizeof(vec3) == 12 && sizeof(mat3) == 36 && sizeof(frame) == 48 && sizeof(plane) == 16);
static_assert(std::is_trivially_copyable_v<vec3> && std::is_trivially_copyable_v<mat3> &&
              std::is_trivially_copyable_v<frame> && std::is_trivially_copyable_v<plane>);
