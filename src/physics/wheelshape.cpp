// Ellipsoid shapes: mass properties, placement, point and segment tests, and contacts against
// mesh parts (convex and concave) and against other shapes.

#include "physics/wheelshape.h"

#include <cmath>
#include <cstring>

#include "foundation/detmath.h"
#include "foundation/lanes.h"
#include "foundation/pelassert.h"
#include "foundation/hashspace.h"
#include "geometry/cast.h"
#include "geometry/pmesh.h"
#include "geometry/rotationmemo.h"
#include "geometry/threadscratch.h"
#include "physics/host.h"
#include "physics/scene.h"

WheelShape::WheelShape()
{
    local.setIdentity();
    world.setIdentity();
    prevWorld.setIdentity();
    scale = 1.0f;
    radius = 0;
    material = 0;
}

float WheelShape::volume() const
{
    const mat3& r = local.rotation;
    return (float)(r.row(0).cross(r.row(1)).dot(r.row(2)) * 4.1887903f);
}

void WheelShape::addInertia(mat3& I, int version) const
{
    const mat3& r = local.rotation;
    vec3 a = r.row(0), b = r.row(1), c = r.row(2);
    float m = (float)(a.cross(b).dot(c) * 2.8483775f);
    double aa = a.lengthSq(), bb = b.lengthSq(), cc = c.lengthSq();
    if (version >= 20) {
        float d = (float)((bb + cc) * m * 0.2f);
        I.m[0] = d;
        I.m[4] = d;
        I.m[8] = d;
        return;
    }
    I.m[0] = (float)((bb + cc) * m * 0.2f + I.m[0]);
    I.m[4] = (float)((cc + aa) * m * 1.5f + I.m[4]);
    I.m[8] = (float)((bb + aa) * m * 1.5f + I.m[8]);
}

void WheelShape::scaleAxes(float sx, float sy, float sz)
{
    mat3& r = local.rotation;
    r.setRow(0, r.row(0) * sx);
    r.setRow(1, r.row(1) * sy);
    r.setRow(2, r.row(2) * sz);
}

void WheelShape::computeRadius()
{
    const mat3& r = local.rotation;
    float a = r.row(0).length(), b = r.row(1).length(), c = r.row(2).length();
    radius = a > b ? a : b;
    if (c > radius)
        radius = c;
}

void WheelShape::updateWorld(const frame& objectFrame)
{
    computeRadius();
    world = objectFrame.compose(local);
}

// Rows divided by their squared lengths.
static mat3 reciprocalAxes(const mat3& m)
{
    mat3 r;
    for (int k = 0; k < 3; k++) {
        vec3 v = m.row(k);
        r.setRow(k, v * (float)(1.0 / v.lengthSq()));
    }
    return r;
}

frame WheelShape::inverseFrame() const
{
    frame f;
    f.rotation = reciprocalAxes(world.rotation).transposed();
    f.position = f.rotation.apply(world.position).negate();
    return f;
}

bool WheelShape::containsPoint(const vec3& q) const
{
    return inverseFrame().transform(q).lengthSq() < 1.0;
}

void WheelShape::castSegment(SegmentHit& hit, int32_t id1, int32_t id2) const
{
    frame inv = inverseFrame();
    vec3 s = inv.transform(hit.start);
    vec3 e = inv.transform(hit.end);
    vec3 d = e - s;
    double dd = d.lengthSq();
    if (dd == 0)
        return;
    double miss = s.cross(d).lengthSq() / dd;
    if (!(miss < 1))
        return;
    float u = (float)(-(s.dot(d)) / dd - (double)detSqrt((float)(1 - miss)) / detSqrt((float)dd));
    if (u > 0 && u < hit.t) {
        hit.t = u;
        hit.id1 = id1;
        hit.id2 = id2;
    }
}

namespace {

// The shape's world data in the form the contact tests use.
struct Ellipsoid {
    mat3 A; // rows a, b, c; A u is A.apply(u)
    mat3 M; // reciprocal axes; M (q - p) is (q - p).toLocal(M), M^T u is M.apply(u)
    vec3 p;
};

struct Candidate {
    float depth;
    vec3 point;
    vec3 normal;
};

Ellipsoid ellipsoidOf(const WheelShape& w)
{
    Ellipsoid e;
    e.A = w.world.rotation;
    e.M = lastOfRotation<reciprocalAxes>(e.A);
    e.p = w.world.position;
    return e;
}

struct FaceTest {
    float s;
    vec3 w;
    vec3 Aw;
    vec3 t;
    float depth;
};

// Where the face's plane cuts the shape (s); the rest of the test follows in faceDepth, only for
// the faces whose s lets them touch. Inline, with w normalised here as vec3::normalized does it:
// every face of every mesh near a shape comes through.
inline FaceTest faceSide(const Ellipsoid& E, const plane& pl)
{
    const vec3& n = pl.normal;
    FaceTest f;
    vec3 w((float)E.A.row(0).dot(n), (float)E.A.row(1).dot(n), (float)E.A.row(2).dot(n));
    float ls = (float)w.lengthSq();
    if (ls != 0) {
        double k = detInvSqrt(ls);
        w = vec3((float)(w.x * k), (float)(w.y * k), (float)(w.z * k));
    }
    f.w = w;
    vec3 Mn = n.toLocal(E.M);
    float off = (float)((double)pl.d - n.dot(E.p));
    f.s = (float)f.w.dot(Mn * off);
    return f;
}


// Each lane rounded to float, as the scalar code's casts round.
inline Lanes2 roundedToFloat(Lanes2 v)
{
    return __builtin_convertvector(__builtin_convertvector(v, Floats2), Lanes2);
}

// faceSide of planes[k] into out[k] for every k < count, two planes a step: each lane does
// faceSide's double products and sums in its order and rounds where it rounds. Its one float
// operation, Mn * off, is an exact double product rounded once, which is the float product. A
// pair with a zero squared length (w then stays unnormalised) goes through faceSide itself.
void faceSides(const Ellipsoid& E, const plane* planes, int count, FaceTest* out)
{
    // The shape's rows and centre in both lanes, made once: more of them than there are
    // registers, so the loop reads them rather than converting them again.
    Lanes2 a[9], r[9], c[3];
    for (int i = 0; i < 9; i++) {
        a[i] = both(E.A.m[i]);
        r[i] = both(E.M.m[i]);
    }
    c[0] = both(E.p.x);
    c[1] = both(E.p.y);
    c[2] = both(E.p.z);
    int k = 0;
    for (; k + 2 <= count; k += 2) {
        const plane &p = planes[k], &q = planes[k + 1];
        const Lanes2 nx = {p.normal.x, q.normal.x}, ny = {p.normal.y, q.normal.y}, nz = {p.normal.z, q.normal.z};
        const Lanes2 gx = roundedToFloat((a[2] * nz + a[1] * ny) + a[0] * nx);
        const Lanes2 gy = roundedToFloat((a[5] * nz + a[4] * ny) + a[3] * nx);
        const Lanes2 gz = roundedToFloat((a[8] * nz + a[7] * ny) + a[6] * nx);
        const Lanes2 ls = roundedToFloat((gx * gx + gy * gy) + gz * gz);
        if (ls[0] == 0 || ls[1] == 0) {
            out[k] = faceSide(E, p);
            out[k + 1] = faceSide(E, q);
            continue;
        }
        const Lanes2 root = {(double)detSqrt((float)ls[0]), (double)detSqrt((float)ls[1])};
        const Lanes2 inv = Lanes2{1.0, 1.0} / root;
        const Lanes2 wx = roundedToFloat(gx * inv), wy = roundedToFloat(gy * inv), wz = roundedToFloat(gz * inv);
        const Lanes2 mx = roundedToFloat((r[2] * nz + r[1] * ny) + r[0] * nx);
        const Lanes2 my = roundedToFloat((r[5] * nz + r[4] * ny) + r[3] * nx);
        const Lanes2 mz = roundedToFloat((r[8] * nz + r[7] * ny) + r[6] * nx);
        const Lanes2 d = {p.d, q.d};
        const Lanes2 off = roundedToFloat(d - ((nz * c[2] + ny * c[1]) + nx * c[0]));
        const Lanes2 ox = roundedToFloat(mx * off), oy = roundedToFloat(my * off), oz = roundedToFloat(mz * off);
        const Floats2 sides = __builtin_convertvector((wz * oz + wy * oy) + wx * ox, Floats2);
        for (int j = 0; j < 2; j++) {
            out[k + j].s = sides[j];
            out[k + j].w = vec3((float)wx[j], (float)wy[j], (float)wz[j]);
        }
    }
    for (; k < count; k++)
        out[k] = faceSide(E, planes[k]);
#ifndef __OPTIMIZE__
    // Unoptimised builds (the determinism matrix) check the lanes against faceSide, bit for bit.
    for (int j = 0; j < count; j++) {
        FaceTest f = faceSide(E, planes[j]);
        PELASSERT(memcmp(&f.s, &out[j].s, sizeof f.s) == 0 && memcmp(&f.w, &out[j].w, sizeof f.w) == 0, j, count);
    }
#endif
}

void faceDepth(const Ellipsoid& E, FaceTest& f)
{
    f.Aw = E.A.apply(f.w);
    f.t = E.p - f.Aw;
    f.depth = (float)(((double)f.s + 1) * f.Aw.length());
}

bool cornerInside(const FaceTest& f, const vec3& vi, const vec3& vj)
{
    return f.Aw.cross(vi - vj).dot(f.t - vi) >= 0;
}

// Depth and normal at sphere point u (|u| < 1) against the world point X = p + A u.
void surfaceCandidate(const Ellipsoid& E, const vec3& u, Candidate& c)
{
    c.point = E.p + E.A.apply(u);
    c.normal = E.M.apply(u).normalized();
    vec3 S = E.p + E.A.apply(u.normalized());
    c.depth = (float)c.normal.dot(S - c.point);
}

// A world point in the shape's sphere space.
inline vec3 sphereSpace(const Ellipsoid& E, const vec3& v)
{
    return (v - E.p).toLocal(E.M);
}

bool vertexTestAt(const Ellipsoid& E, const vec3& u, Candidate& c)
{
    if (!(u.lengthSq() < 1))
        return false;
    surfaceCandidate(E, u, c);
    return true;
}

bool vertexTest(const Ellipsoid& E, const vec3& v, Candidate& c)
{
    return vertexTestAt(E, sphereSpace(E, v), c);
}

// The closest point of the segment to the sphere centre, for an edge whose ends lie on either side
// of it along the edge (d0 < 0 < d1).
[[gnu::noinline]] bool edgeCandidate(const Ellipsoid& E, const vec3& u0, const vec3& e, double d0, double d1,
                                     Candidate& c)
{
    float f = (float)(d0 / (d0 - d1));
    vec3 cu = u0 + e * f;
    if (!(cu.lengthSq() < 1))
        return false;
    surfaceCandidate(E, cu, c);
    return true;
}

inline bool edgeTestAt(const Ellipsoid& E, const vec3& u0, const vec3& u1, Candidate& c)
{
    vec3 e = u1 - u0;
    double d0 = u0.dot(e), d1 = u1.dot(e);
    if (!(d0 < 0 && d1 > 0))
        return false;
    return edgeCandidate(E, u0, e, d0, d1, c);
}

bool edgeTest(const Ellipsoid& E, const vec3& va, const vec3& vb, Candidate& c)
{
    return edgeTestAt(E, sphereSpace(E, va), sphereSpace(E, vb), c);
}

// The mesh's vertices in a shape's sphere space, computed once for the vertex and edge tests of
// one call; per thread, as all collision scratch.
struct SphereSpaceScratch {
    pelvector<vec3> u;
    pelvector<FaceTest> faces; // faceSide of each world plane
};

// The vertex and edge tests of a convex mesh, taking every candidate deeper than best.
inline void vertexAndEdgeTests(const Ellipsoid& E, const pmesh& mesh, SphereSpaceScratch& scratch, Candidate& best)
{
    // Nothing here writes the mesh or the table, so their ends are read once.
    Candidate c;
    const int vertexCount = mesh.wverts.size();
    scratch.u.resize((size_t)vertexCount);
    vec3* const u = scratch.u.data();
    const vec3* const wverts = mesh.wverts.data();
    for (int v = 0; v < vertexCount; v++)
        u[v] = sphereSpace(E, wverts[v]);
    for (int v = 0; v < vertexCount; v++)
        if (vertexTestAt(E, u[v], c) && c.depth > best.depth)
            best = c;
    const int16_t* const edges = mesh.edges.data();
    const int edgeEnd = mesh.edges.size();
    for (int e = 0; e + 1 < edgeEnd; e += 2)
        if (edgeTestAt(E, u[edges[e]], u[edges[e + 1]], c) && c.depth > best.depth)
            best = c;
}

// |x| without a branch (the signs of the differences are as good as random to the predictor).
// It differs from x < 0 ? -x : x only in the sign of a zero or a NaN, which the test below never
// shows: its sums of magnitudes are zero only when every term is, and then they only scale terms
// that are subtracted from a nonzero value or compared; NaNs fail the comparisons either way.
inline double absolute(double x)
{
    return __builtin_fabs(x);
}

// True when no vertex or edge test of the mesh can take a point, shown by every vertex lying
// beyond the plane w.u = -|w| of the shape's sphere space (u = M (x - p)) by a margin that covers
// the rounding; any w will do, collide passes that of its most distant face plane. Exact whatever
// the axes (orthogonal or not) and the planes: only the vertices, M and p are trusted.
//
// With G = M^T w, w.M(x - p) == G.(x - p); T_v = G.(v - p) is worked out here in double. Let L
// bound |v - p| over the vertices (by the 1-norm), |M| be the sum of |M_ij| and |w|, |G| the
// 1-norms (each bounds the 2-norm). The tests' u_v is the float M D, D = fl(v - p): it is within
// 1.01 2^-24 |M| L of M D, and w.M D = G.D within 2^-24 |G| L of G.(v - p), T_v's own rounding
// being far smaller. An edge test's point fl(u0 + fl(fl(u1 - u0) f)), f in [0, 1], is within
// 5.01 2^-24 |M| L of a point of the segment, where -w.u is at least its smaller value at the
// ends. So every point either test can take has -w.u >= min(-T_v) - E, E < 2^-24 L (|G| + 6.02
// |w| |M|), which the 2^-20 L (|G| + |w| |M|) below bounds with room for its own rounding (and
// that of the subtraction, as min(-T_v) <= |G| L). Asking min(-T_v) - that > |w| (1 + 2^-21)
// leaves |u| > 1 + 2^-22 at each such point, whose double lengthSq then is not < 1. NaNs and
// infinities fail the comparisons, and so does w == 0.
bool vertexAndEdgeTestsMiss(const Ellipsoid& E, const vec3& w, const vec3* verts, int count)
{
    const mat3& M = E.M;
    const double gx = ((double)w.x * M.m[0] + (double)w.y * M.m[3]) + (double)w.z * M.m[6];
    const double gy = ((double)w.x * M.m[1] + (double)w.y * M.m[4]) + (double)w.z * M.m[7];
    const double gz = ((double)w.x * M.m[2] + (double)w.y * M.m[5]) + (double)w.z * M.m[8];
    const double px = E.p.x, py = E.p.y, pz = E.p.z;
    double nearest = 1e300; // min of -T_v
    double far = 0;         // max of |v - p|, 1-norm
    for (int v = 0; v < count; v++) {
        const double dx = verts[v].x - px, dy = verts[v].y - py, dz = verts[v].z - pz;
        const double t = -((gx * dx + gy * dy) + gz * dz);
        // Not apart by a unit w's measure: a w far from unit length only loses the skip.
        if (!(t > 1))
            return false;
        if (t < nearest)
            nearest = t;
        const double l = (absolute(dx) + absolute(dy)) + absolute(dz);
        if (l > far)
            far = l;
    }
    double mAbs = 0;
    for (int i = 0; i < 9; i++)
        mAbs += absolute(M.m[i]);
    const double w1 = (absolute(w.x) + absolute(w.y)) + absolute(w.z);
    const double g1 = (absolute(gx) + absolute(gy)) + absolute(gz);
    const double clear = nearest - 0x1p-20 * far * (g1 + w1 * mAbs);
    return clear > 0 && clear * clear > w.lengthSq() * (1 + 0x1p-20);
}

// A trigger plate starts its block's actuator; block numbers outside the scene's blocks are
// ignored (they come from level data).
bool fireTrigger(Scene& scene, SceneObject* objA, SceneObject* objB)
{
    int32_t block = 0;
    if (objA && objA->triggerBlock)
        block = objA->triggerBlock;
    else if (objB && objB->triggerBlock)
        block = objB->triggerBlock;
    if (!block)
        return false;
    if (block > 0 && block < scene.cars.size() && physicsHost.triggerActuator)
        physicsHost.triggerActuator(&scene, block);
    return true;
}

void applyWarmStart(Contact* c, ContactCacheRecord** holder)
{
    ContactCacheRecord* rec = holder ? *holder : nullptr;
    if (rec && rec->count >= 1) {
        c->impulse = rec->impulse[0];
        c->objA->applyImpulseAt(c->point, c->impulse);
        c->objB->applyImpulseAt(c->point, c->impulse.negate());
    }
}

// One shape row at the cursor; the pushing force only when neither end has wheel strength.
void writeShapeRow(Scene& scene, const vec3& point, const vec3& normal, float depth, SceneObject* objA,
                   SceneObject* objB, ContactCacheRecord** holder, bool shapePair)
{
    Contact* c = scene.contactCursor;
    double strength = (double)objB->wheelStrength + objA->wheelStrength;
    c->normal = normal;
    c->point = point;
    c->joint = nullptr;
    c->kind = -1;
    c->state = 0;
    c->wheelImpulse = strength > 0 ? (float)(1.0 / (float)strength * depth) : 0.0f;
    c->impulse = vec3();
    c->objA = objA;
    c->objB = objB;
    applyWarmStart(c, holder);
    scene.advanceContactCursor();
    if (strength != 0)
        return;
    if (shapePair) {
        float k = (float)((double)depth / ((double)objA->invMass + objB->invMass) * pushingForceFactor);
        scene.queuePushingForce(point, objA, objB, (normal * k) * 0.1f);
    } else {
        float k = (float)((double)pushingForceFactor / ((double)objB->invMass + objA->invMass) * depth);
        scene.queuePushingForce(point, objA, objB, normal * k);
    }
}

} // namespace

float WheelShape::collide(pmesh& mesh, Scene& scene, SceneObject* objB, SceneObject* objA, ContactCacheRecord** holder,
                          float sign)
{
    if (mesh.bspNodes.size() > 0)
        return collideConcave(mesh, scene, objB, objA, holder, sign);
    Ellipsoid E = ellipsoidOf(*this);
    Candidate best = {0, vec3(), vec3()};

    SphereSpaceScratch& scratch = threadScratch<SphereSpaceScratch>();
    int planeCount = mesh.wplanes.size();
    scratch.faces.resize((size_t)planeCount);
    faceSides(E, mesh.wplanes.data(), planeCount, scratch.faces.data());
    int off = 0, k = 0, total = mesh.faces.size();
    int apart = -1; // the face whose plane has the whole shape farthest outside
    float apartSide = -1;
    while (off < total && k < planeCount) {
        int n = mesh.faces[off];
        if (n < 0)
            n = -n;
        const int16_t* idx = &mesh.faces[off + 1];
        FaceTest f = scratch.faces[k];
        if (f.s > -1 && f.s < 0) {
            faceDepth(E, f);
            bool inside = true;
            for (int i = 0, j = n - 1; i < n && inside; j = i++)
                inside = cornerInside(f, mesh.wverts[idx[i]], mesh.wverts[idx[j]]);
            if (inside && f.depth > best.depth)
                best = {f.depth, f.t, mesh.wplanes[k].normal.negate()};
        } else if (f.s < apartSide) {
            apart = k;
            apartSide = f.s;
        }
        off += n + 1;
        k++;
    }
    // A convex part with the whole shape outside one face plane touches it at no vertex or edge.
    // The planes only pick the direction; the vertices decide, with the face tests above kept.
    if (apart >= 0 && vertexAndEdgeTestsMiss(E, scratch.faces[apart].w, mesh.wverts.data(), mesh.wverts.size())) {
#ifndef __OPTIMIZE__
        // Unoptimised builds (the determinism matrix) run the tests and check they take nothing.
        Candidate none = {-HUGE_VALF, vec3(), vec3()};
        vertexAndEdgeTests(E, mesh, scratch, none);
        PELASSERT(none.depth == -HUGE_VALF, apart, mesh.wverts.size());
#endif
    } else {
        vertexAndEdgeTests(E, mesh, scratch, best);
    }

    if (best.depth == 0)
        return 0.0f;
    if (!holder)
        return 1.0f;
    if (fireTrigger(scene, objA, objB))
        return 0.0f;
    writeShapeRow(scene, best.point, best.normal * sign, best.depth, objA, objB, holder, false);
    return 0.0f;
}

bool WheelShape::verticesAndEdgesMiss(const pmesh& mesh, int k) const
{
    Ellipsoid E = ellipsoidOf(*this);
    return vertexAndEdgeTestsMiss(E, faceSide(E, mesh.wplanes[k]).w, mesh.wverts.data(), mesh.wverts.size());
}

float WheelShape::collideConcave(pmesh& mesh, Scene& scene, SceneObject* objB, SceneObject* objA,
                                 ContactCacheRecord** holder, float sign)
{
    Ellipsoid E = ellipsoidOf(*this);
    vec3 q = mesh.worldFrame.inverseTransform(E.p);
    queryAroundPoint(mesh.faceHash, q, radius);
    int faceCount = mesh.faceOffsets.size();
    Candidate best = {0, vec3(), vec3()};
    Candidate c;
    const pelvector<uint32_t>& found = mesh.faceHash.results;
    for (int r = 0; r < (int)found.size(); r++) {
        int item = (int)found[r];
        if (item >= faceCount) {
            int v = item - faceCount;
            if (v >= (int)mesh.wverts.size() || !vertexTest(E, mesh.wverts[v], c) || !(c.depth >= best.depth))
                continue;
            // Without a holder only "touching or not" is asked, and best.depth never falls: the
            // first candidate taken settles the answer.
            if (!holder)
                return 1.0f;
            best = c;
            continue;
        }
        int off = mesh.faceOffsets[item];
        int n = mesh.faces[off];
        if (n < 0)
            n = -n;
        const int16_t* idx = &mesh.faces[off + 1];
        FaceTest f = faceSide(E, mesh.wplanes[item]);
        if (f.s >= 1 || f.s <= -1)
            continue;
        faceDepth(E, f);
        bool inside = !(f.s > 0 && holder);
        for (int i = 0, j = n - 1; i < n; j = i++) {
            const vec3& vi = mesh.wverts[idx[i]];
            const vec3& vj = mesh.wverts[idx[j]];
            if (inside && !cornerInside(f, vi, vj))
                inside = false;
            // Each edge once: from its higher-numbered corner.
            if (idx[i] > idx[j] && edgeTest(E, vi, vj, c) && c.depth >= best.depth) {
                if (!holder)
                    return 1.0f;
                best = c;
            }
        }
        if (inside && f.depth > best.depth) {
            if (!holder)
                return 1.0f;
            best = {f.depth, f.t, mesh.wplanes[item].normal.negate()};
        }
    }
    if (best.depth == 0)
        return 0.0f;
    if (!holder)
        return 1.0f;
    writeShapeRow(scene, best.point, best.normal * sign, best.depth, objA, objB, holder, false);
    return 0.0f;
}

float WheelShape::distance(const WheelShape& other, Scene& scene, SceneObject* objA, SceneObject* objB,
                           ContactCacheRecord** holder)
{
    double d2 = (world.position - other.world.position).lengthSq();
    float R = (float)((double)other.radius + radius);
    if (d2 > (double)R * R) {
        float g = (float)((double)detSqrt((float)d2) - R);
        return (float)((double)g * g);
    }
    frame N = other.inverseFrame();
    frame K = N.compose(world);
    vec3 x = K.rotation.inverseTransposed().apply(K.position.negate()).normalized();
    float step = (float)(3.0f / (((double)K.rotation.row(2).length() + K.rotation.row(1).length()) +
                                 K.rotation.row(0).length()));
    float best = (float)K.transform(x).lengthSq();
    vec3 xb = x;
    vec3 y;
    for (int it = 0; it < 20; it++) {
        y = K.transform(x);
        float y2 = (float)y.lengthSq();
        if (y2 < best) {
            best = y2;
            xb = x;
            step = (float)((double)step * 1.2f);
        } else {
            step = (float)((double)step * 0.5f);
            x = xb;
        }
        vec3 yn = y.normalized();
        vec3 g((float)K.rotation.row(0).dot(yn), (float)K.rotation.row(1).dot(yn), (float)K.rotation.row(2).dot(yn));
        x = (x - g * step).normalized();
    }
    if (!(y.lengthSq() < 1.0))
        return 0.0f;
    // A point exactly at the other centre gives no normal.
    if (y.lengthSq() == 0)
        return 0.0f;
    vec3 P1 = world.transform(x);
    vec3 P2 = other.world.transform(y.normalized());
    float depth = (P1 - P2).length();
    vec3 normal((float)N.rotation.row(0).dot(y), (float)N.rotation.row(1).dot(y), (float)N.rotation.row(2).dot(y));
    normal.normalize();
    if (!holder || !objA || !objB)
        return 0.0f;
    writeShapeRow(scene, P1, normal, depth, objA, objB, holder, true);
    return 0.0f;
}

void WheelShape::draw() const
{
    if (physicsHost.drawWheelShape)
        physicsHost.drawWheelShape(*this, prevWorld, false, 0);
}

void WheelShape::debugDraw(uint32_t argb) const
{
    if (physicsHost.drawWheelShape)
        physicsHost.drawWheelShape(*this, world, true, argb);
}

void queryAroundPoint(hashspace& hash, const vec3& p, float r)
{
    vec3 d(r, r, r);
    hash.insertOrQuery(p - d, p + d, hashspace::Query);
}
