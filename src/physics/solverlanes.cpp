// The version 24 and 25 row passes, two rows at once in two lanes.
//
// A row reads and writes the velocities of its two objects (a static end is only read) and
// its own record. Two rows without a non-static object in common therefore commute exactly:
// neither reads anything the other writes. The plan puts the rows, in their order, into slots
// of at most two: a row goes into the first slot with room after every slot that holds a row
// before it sharing one of its moving objects. Rows that share a moving object thus run in
// their order, and any two rows of one slot share none, so a pass over the slots gives the
// reference pass's results bit for bit. Each lane does the reference row's operations, in its
// order and types: float operations on float lanes, double sums on double lanes (no lane reads
// the other, and contraction stays off for vectors too).

#include "physics/solverlanes.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "geometry/threadscratch.h"

// The passes and the responses are compiled once more with the 128-bit AVX-512 forms, taken where
// the processor has them: the same operations on the same lanes, so the same bits.
#if defined(__x86_64__) && defined(__SSE2__) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define HB_LANES_AVX512 1
static bool haveAvx512()
{
    // Written once, by the first call of any thread (the compiler guards it), read by all.
    static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    return avx512;
}
#endif

namespace {

// Two float lanes in lanes 0 and 1 of four (2 and 3 are zero or unused), two double lanes, and
// their masks. The conversions, lane loads and the square root are the processor's own where
// it has SSE2, as the generic forms compile to one element at a time.
typedef float F2 __attribute__((vector_size(16)));
typedef double D2 __attribute__((vector_size(16)));
typedef int32_t I2 __attribute__((vector_size(16)));
typedef int64_t L2 __attribute__((vector_size(16)));

#if defined(__SSE2__)
inline D2 wide(F2 v) { return _mm_cvtps_pd(v); }
inline F2 narrow(D2 v) { return _mm_cvtpd_ps(v); }
inline F2 loadLanes(const float* a, const float* b) { return _mm_unpacklo_ps(_mm_load_ss(a), _mm_load_ss(b)); }
inline F2 lanes(float a, float b) { return _mm_unpacklo_ps(_mm_set_ss(a), _mm_set_ss(b)); }
// A double mask as float lanes: each lane's low half.
inline I2 floatMask(L2 m) { return (I2)_mm_shuffle_ps((__m128)m, (__m128)m, _MM_SHUFFLE(2, 0, 2, 0)); }
// sqrtps rounds each lane as sqrtss, detSqrt's instruction here, does.
inline F2 sqrtLanes(F2 v) { return _mm_sqrt_ps(v); }
// Bit k set when lane k of the mask is.
inline int laneBits(I2 m) { return _mm_movemask_ps((__m128)m); }
#else
inline D2 wide(F2 v) { return D2{v[0], v[1]}; }
inline F2 narrow(D2 v) { return F2{(float)v[0], (float)v[1], 0, 0}; }
inline F2 loadLanes(const float* a, const float* b) { return F2{*a, *b, 0, 0}; }
inline F2 lanes(float a, float b) { return F2{a, b, 0, 0}; }
inline I2 floatMask(L2 m) { return I2{(int32_t)m[0], (int32_t)m[1], 0, 0}; }
inline F2 sqrtLanes(F2 v) { return F2{detSqrt(v[0]), detSqrt(v[1]), 0, 0}; }
inline int laneBits(I2 m) { return (m[0] != 0) | (m[1] != 0) << 1; }
#endif
// m's lanes all ones or all zeros: a where set, else b.
inline F2 pick(I2 m, F2 a, F2 b) { return (F2)(((I2)a & m) | ((I2)b & ~m)); }

struct V2 {
    F2 x, y, z;
};
// The same in double lanes: constants that the passes only read widened.
struct W2 {
    D2 x, y, z;
};

inline V2 operator+(const V2& a, const V2& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V2 operator-(const V2& a, const V2& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V2 operator*(const V2& a, F2 s) { return {a.x * s, a.y * s, a.z * s}; }
inline V2 negate(const V2& a) { return {-a.x, -a.y, -a.z}; }
// vec3::dot and vec3::lengthSq, in their orders.
inline D2 dot(const V2& a, const W2& b)
{
    return (wide(a.z) * b.z + wide(a.y) * b.y) + wide(a.x) * b.x;
}
inline D2 lengthSq(const V2& a)
{
    return (wide(a.x) * wide(a.x) + wide(a.y) * wide(a.y)) + wide(a.z) * wide(a.z);
}
// vec3::cross, a given widened (a x b) or b given widened (a x b).
inline V2 cross(const W2& a, const V2& b)
{
    D2 x = wide(b.x), y = wide(b.y), z = wide(b.z);
    return {narrow(a.y * z - y * a.z), narrow(x * a.z - a.x * z), narrow(y * a.x - a.y * x)};
}
inline V2 cross(const V2& a, const W2& b)
{
    D2 x = wide(a.x), y = wide(a.y), z = wide(a.z);
    return {narrow(y * b.z - b.y * z), narrow(b.x * z - x * b.z), narrow(b.y * x - y * b.x)};
}
// mat3::apply of the matrix m (row-major, nine lane pairs).
inline V2 apply(const D2* m, const V2& v)
{
    D2 x = wide(v.x), y = wide(v.y), z = wide(v.z);
    return {narrow((x * m[0] + y * m[3]) + z * m[6]), narrow((x * m[1] + y * m[4]) + z * m[7]),
            narrow((x * m[2] + y * m[5]) + z * m[8])};
}
// vec3(row k of m . v) for the three rows, each rounded: (m[3k+2] v.z + m[3k+1] v.y) + m[3k] v.x.
inline V2 rowsDot(const D2* m, const V2& v)
{
    D2 x = wide(v.x), y = wide(v.y), z = wide(v.z);
    return {narrow((m[2] * z + m[1] * y) + m[0] * x), narrow((m[5] * z + m[4] * y) + m[3] * x),
            narrow((m[8] * z + m[7] * y) + m[6] * x)};
}

// An object's velocity and angular velocity, as six floats in a row.
static_assert(offsetof(SceneObject, angularVelocity) == offsetof(SceneObject, velocity) + sizeof(vec3));

inline V2 loadVec(const float* a, const float* b)
{
    return {loadLanes(a, b), loadLanes(a + 1, b + 1), loadLanes(a + 2, b + 2)};
}
inline void storeVec(float* a, float* b, const V2& v)
{
    a[0] = v.x[0];
    a[1] = v.y[0];
    a[2] = v.z[0];
    b[0] = v.x[1];
    b[1] = v.y[1];
    b[2] = v.z[1];
}

// Two objects' six velocity floats (velocity, then angular velocity), lane 0 from a, lane 1
// from b; and back.
#if defined(__SSE2__)
// Two neighbouring floats of a and of b: lanes [a0 b0] and [a1 b1] (the first's unused lanes
// hold the second's).
inline void loadTwo(const float* a, const float* b, F2& first, F2& second)
{
    const __m128 zero = _mm_setzero_ps();
    first = _mm_unpacklo_ps(_mm_loadl_pi(zero, (const __m64*)a), _mm_loadl_pi(zero, (const __m64*)b));
    second = _mm_movehl_ps(zero, first);
}
inline void storeTwo(float* a, float* b, F2 first, F2 second)
{
    __m128 t = _mm_unpacklo_ps(first, second);
    _mm_storel_pi((__m64*)a, t);
    _mm_storeh_pi((__m64*)b, t);
}
inline V2 loadImpulses(const float* a, const float* b)
{
    V2 r;
    loadTwo(a, b, r.x, r.y);
    r.z = loadLanes(a + 2, b + 2);
    return r;
}
inline void storeImpulses(float* a, float* b, const V2& v)
{
    storeTwo(a, b, v.x, v.y);
    a[2] = v.z[0];
    b[2] = v.z[1];
}
inline void loadBodies(const float* a, const float* b, V2& v, V2& w)
{
    loadTwo(a, b, v.x, v.y);
    loadTwo(a + 2, b + 2, v.z, w.x);
    loadTwo(a + 4, b + 4, w.y, w.z);
}
inline void storeBodies(float* a, float* b, const V2& v, const V2& w)
{
    storeTwo(a, b, v.x, v.y);
    storeTwo(a + 2, b + 2, v.z, w.x);
    storeTwo(a + 4, b + 4, w.y, w.z);
}
#else
inline V2 loadImpulses(const float* a, const float* b) { return loadVec(a, b); }
inline void storeImpulses(float* a, float* b, const V2& v) { storeVec(a, b, v); }
inline void loadBodies(const float* a, const float* b, V2& v, V2& w)
{
    v = loadVec(a, b);
    w = loadVec(a + 3, b + 3);
}
inline void storeBodies(float* a, float* b, const V2& v, const V2& w)
{
    storeVec(a, b, v);
    storeVec(a + 3, b + 3, w);
}
#endif

// How a slot runs: two plain contacts, cone and all in lanes; two rows whose limits are each
// applied to its own lane; or a lone row, as the reference runs it (lanes would only double its
// work; a row on one object alone is always lone, as it reads what it wrote at its first end).
enum : uint8_t { LaneContact = 0, LaneOther = 1, LaneReference = 2 };

// Two rows' constants for the passes of one solve phase, lane 0 and lane 1.
struct alignas(16) Slot {
    W2 rA, rB;       // arms from each object's centre to the point
    D2 m[9];         // the row's invMass
    W2 normalWide, projector;
    V2 normal;
    F2 invMassA, invMassB;
    D2 inertiaA[9], inertiaB[9]; // invInertiaWorld of each end
    V2 atB;                      // with staticB, the velocity at each row's point of its B end
    // Velocities are read through read and written through write: a static end writes into
    // the sink, which nothing reads.
    float* readA[2];
    float* readB[2];
    float* writeA[2];
    float* writeB[2];
    Contact* rows[2];
    uint8_t how;
    bool staticB; // both rows' B ends static
};

// Nothing is cleared when a thread makes its plan: a step touches only the slots it uses.
struct LanePlan {
    LanePlan() : slotCount(0) {}

    Slot slots[ContactRows];
    int slotCount;
    // While planning: the rows of each slot in the order the slots are found, how many, and
    // each slot's depth; the slots of each depth; the order the slots then run in.
    Contact* placed[ContactRows][2];
    int fill[ContactRows];
    int depth[ContactRows];
    int depthStart[ContactRows + 1];
    int order[ContactRows];
    int nextOpen[ContactRows + 1]; // union-find: the first slot at or after with room
    int lastSlot[OBJPERSCENE];     // per object: its last slot, then its deepest slot's depth
    float sink[6];
};

int firstOpen(LanePlan& p, int s)
{
    int r = s;
    while (p.nextOpen[r] != r)
        r = p.nextOpen[r];
    while (p.nextOpen[s] != r) {
        int n = p.nextOpen[s];
        p.nextOpen[s] = r;
        s = n;
    }
    return r;
}

inline V2 lanesOf(const vec3& a, const vec3& b) { return {lanes(a.x, b.x), lanes(a.y, b.y), lanes(a.z, b.z)}; }
inline W2 widen(const V2& a) { return {wide(a.x), wide(a.y), wide(a.z)}; }

// A slot's constants of its two rows (float lanes 2 and 3 zero), both lanes at once.
void fillSlot(LanePlan& p, Slot& s)
{
    const Contact* c0 = s.rows[0];
    const Contact* c1 = s.rows[1];
    SceneObject* A0 = c0->objA;
    SceneObject* A1 = c1->objA;
    SceneObject* B0 = c0->objB;
    SceneObject* B1 = c1->objB;
    s.rA = widen(lanesOf(c0->point - A0->frame.position, c1->point - A1->frame.position));
    s.rB = widen(lanesOf(c0->point - B0->frame.position, c1->point - B1->frame.position));
    for (int k = 0; k < 9; k++) {
        s.m[k] = wide(lanes(c0->invMass.m[k], c1->invMass.m[k]));
        s.inertiaA[k] = wide(lanes(A0->invInertiaWorld.m[k], A1->invInertiaWorld.m[k]));
        s.inertiaB[k] = wide(lanes(B0->invInertiaWorld.m[k], B1->invInertiaWorld.m[k]));
    }
    s.normal = lanesOf(c0->normal, c1->normal);
    s.normalWide = widen(s.normal);
    s.projector = widen(lanesOf(c0->projector, c1->projector));
    s.invMassA = lanes(A0->invMass, A1->invMass);
    s.invMassB = lanes(B0->invMass, B1->invMass);
    SceneObject* const ends[2][2] = {{A0, B0}, {A1, B1}};
    for (int lane = 0; lane < 2; lane++) {
        SceneObject* A = ends[lane][0];
        SceneObject* B = ends[lane][1];
        s.readA[lane] = &A->velocity.x;
        s.readB[lane] = &B->velocity.x;
        s.writeA[lane] = A->kind == KindStatic ? p.sink : &A->velocity.x;
        s.writeB[lane] = B->kind == KindStatic ? p.sink : &B->velocity.x;
    }
}

bool plainContact(const Contact* c)
{
    return !c->joint && c->state != RowWheel;
}

// The cone of projectRowV24 for two plain contacts.
[[gnu::always_inline]] inline V2 coneLanes(const Slot& s, const V2& P, bool clampLow)
{
    const F2 zero = {0, 0, 0, 0};
    F2 pn = narrow(dot(P, s.projector));
    V2 N = s.normal * pn;
    I2 separated = pn <= zero;
    F2 pnn = narrow(dot(P, s.normalWide));
    V2 T = P - s.normal * pnn;
    D2 t2 = lengthSq(T);
    I2 noTangent = floatMask(t2 == D2{0, 0});
    // Separated 0, on the cone 1, inside 2: one bit each of the two masks per lane.
    static_assert(RowSeparated == 0 && RowOnCone == 1 && RowInsideCone == 2);
    const int sep = laneBits(separated);
    {
        // Lanes surely inside the cone, told without the square root and the divisions, so that
        // what the next rows wait for is known sooner. With L = sqrt(t2), d = pn - pnn, the
        // quotient q below is pn / (d + 1.25 L) up to a factor within 2^-21.8 of 1 (five float
        // roundings of t2, the root, 1 / root, s and q; the double ones are smaller), when t2
        // and the quotients stay in float's normal range, which 2^-100 < t2 < 2^100 gives.
        // With d + 1.25 L > 0 (surely so when d >= 0 or d^2 < 1.5625 t2 (1 - 2^-20)), q > 1
        // then holds when pnn - 1.25 L > 2^-21.8 (pn + |d|), which the margin 2^-18 (pn + |d|)
        // below covers, double roundings of the test included. Other lanes take the full cone.
        const D2 pnd = wide(pn), pnnd = wide(pnn), d = pnd - pnnd;
        const D2 absD = (D2)((L2)d & L2{INT64_MAX, INT64_MAX});
        const D2 g = pnnd - (pnd + absD) * D2{0x1p-18, 0x1p-18};
        const D2 c = t2 * D2{1.5625, 1.5625};
        const L2 sure = (t2 > D2{0x1p-100, 0x1p-100}) & (t2 < D2{0x1p100, 0x1p100}) & (g > D2{0, 0}) &
                        (g * g > c) & ((d >= D2{0, 0}) | (d * d < c * D2{1 - 0x1p-20, 1 - 0x1p-20}));
        const int kept = laneBits(floatMask(sure) | noTangent);
        if (((kept | sep) & 3) == 3) {
            for (int lane = 0; lane < 2; lane++)
                s.rows[lane]->state = (uint8_t)(2 & ((sep >> lane & 1) - 1));
            if ((sep & 3) == 0)
                return P;
            if ((sep & 3) == 3)
                return {zero, zero, zero};
            const I2 moving = ~separated;
            return {pick(moving, P.x, zero), pick(moving, P.y, zero), pick(moving, P.z, zero)};
        }
    }
    F2 root = sqrtLanes(narrow(t2));
    F2 inv = F2{1.0f, 1.0f, 1.0f, 1.0f} / root;
    F2 sc = narrow(wide(pn) / (wide(inv) * (wide(pn) - wide(pnn)) + D2{1.25, 1.25}));
    F2 q = inv * sc;
    I2 inside = q > F2{1.0f, 1.0f, 1.0f, 1.0f};
    if (clampLow)
        q = pick(q >= zero, q, zero);
    V2 C = (P - N) * q + N;
    I2 keep = noTangent | inside;
    const int in = laneBits(keep);
    for (int lane = 0; lane < 2; lane++)
        s.rows[lane]->state = (uint8_t)((1 + (in >> lane & 1)) & ((sep >> lane & 1) - 1));
    I2 moving = ~separated;
    // Tests on the lanes' outcomes keep what the next rows of these objects wait for short: a
    // kept or dropped impulse then waits for neither the cone's square root and divisions nor
    // the normal part.
    I2 onCone = moving & ~keep;
    if ((onCone[0] | onCone[1]) == 0) {
        if ((separated[0] | separated[1]) == 0)
            return P;
        if ((separated[0] & separated[1]) != 0)
            return {zero, zero, zero};
        return {pick(moving, P.x, zero), pick(moving, P.y, zero), pick(moving, P.z, zero)};
    }
    return {pick(moving, pick(keep, P.x, C.x), zero), pick(moving, pick(keep, P.y, C.y), zero),
            pick(moving, pick(keep, P.z, C.z), zero)};
}

}  // namespace

namespace {

void buildPlan(LanePlan& p, const Scene& scene)
{
    int n = scene.rowCount();
    Contact* const* order = scene.contactOrder;
    for (int i = 0; i < n; i++) {
        Contact* c = order[i];
        p.lastSlot[scene.indexOf(c->objA)] = -1;
        p.lastSlot[scene.indexOf(c->objB)] = -1;
    }
    for (int s = 0; s <= n; s++) {
        p.nextOpen[s] = s;
        p.fill[s] = 0;
    }
    int count = 0;
    for (int i = 0; i < n; i++) {
        Contact* c = order[i];
        SceneObject* ends[2] = {c->objA, c->objB};
        int earliest = 0;
        for (SceneObject* o : ends) {
            int last = p.lastSlot[scene.indexOf(o)];
            if (o->kind != KindStatic && last + 1 > earliest)
                earliest = last + 1;
        }
        bool alone = c->objA == c->objB && c->objA->kind != KindStatic;
        int s = firstOpen(p, earliest);
        if (alone) {
            while (p.fill[s] != 0)
                s = firstOpen(p, s + 1);
        }
        p.placed[s][p.fill[s]] = c;
        if (++p.fill[s] == 2 || alone) {
            p.fill[s] = alone ? 3 : 2;
            p.nextOpen[s] = s + 1;
        }
        if (s + 1 > count)
            count = s + 1;
        for (SceneObject* o : ends) {
            int& last = p.lastSlot[scene.indexOf(o)];
            if (o->kind != KindStatic && s > last)
                last = s;
        }
    }
    // Slots that share no moving object commute. They run by depth, one more than that of the
    // deepest earlier slot sharing a moving object, and in their order within a depth: each
    // object's slots keep their order, and the slots of one depth, which share no moving
    // object, follow one another, so that the processor works their chains side by side.
    for (int i = 0; i < n; i++) {
        Contact* c = order[i];
        p.lastSlot[scene.indexOf(c->objA)] = 0;
        p.lastSlot[scene.indexOf(c->objB)] = 0;
    }
    int depths = 0;
    for (int s = 0; s < count; s++) {
        const int rows = p.fill[s] == 2 ? 2 : 1;
        int d = 0;
        for (int r = 0; r < rows; r++) {
            for (SceneObject* o : {p.placed[s][r]->objA, p.placed[s][r]->objB}) {
                if (o->kind != KindStatic && p.lastSlot[scene.indexOf(o)] > d)
                    d = p.lastSlot[scene.indexOf(o)];
            }
        }
        p.depth[s] = d;
        for (int r = 0; r < rows; r++) {
            for (SceneObject* o : {p.placed[s][r]->objA, p.placed[s][r]->objB}) {
                if (o->kind != KindStatic)
                    p.lastSlot[scene.indexOf(o)] = d + 1;
            }
        }
        if (d + 1 > depths)
            depths = d + 1;
    }
    for (int d = 0; d <= depths; d++)
        p.depthStart[d] = 0;
    for (int s = 0; s < count; s++)
        p.depthStart[p.depth[s] + 1]++;
    for (int d = 0; d < depths; d++)
        p.depthStart[d + 1] += p.depthStart[d];
    for (int s = 0; s < count; s++)
        p.order[p.depthStart[p.depth[s]]++] = s;
    for (int k = 0; k < count; k++) {
        Slot& slot = p.slots[k];
        const int s = p.order[k];
        slot.rows[0] = p.placed[s][0];
        if (p.fill[s] != 2) {
            slot.how = LaneReference;
            continue;
        }
        slot.rows[1] = p.placed[s][1];
        fillSlot(p, slot);
        slot.how = plainContact(slot.rows[0]) && plainContact(slot.rows[1]) ? LaneContact : LaneOther;
        slot.staticB = slot.rows[0]->objB->kind == KindStatic && slot.rows[1]->objB->kind == KindStatic;
        slot.atB = V2{};
        if (slot.staticB) {
            // What a pass works out of B's velocities, the same operations.
            V2 vB, wB;
            loadBodies(slot.readB[0], slot.readB[1], vB, wB);
            slot.atB = vB + cross(slot.rB, wB);
        }
    }
    p.slotCount = count;
}

// A second plan of the same thread, for checks.
struct CheckPlan : LanePlan {};

bool sameSlot(const LanePlan& p, const Slot& a, const LanePlan& q, const Slot& b)
{
    if (a.how != b.how || a.rows[0] != b.rows[0] || (a.how != LaneReference && (a.rows[1] != b.rows[1] || a.staticB != b.staticB)))
        return false;
    if (a.how == LaneReference)
        return true;
    if (memcmp(&a, &b, offsetof(Slot, readA)) != 0)
        return false;
    for (int lane = 0; lane < 2; lane++) {
        if (a.readA[lane] != b.readA[lane] || a.readB[lane] != b.readB[lane])
            return false;
        if ((a.writeA[lane] == p.sink) != (b.writeA[lane] == q.sink) || (a.writeB[lane] == p.sink) != (b.writeB[lane] == q.sink))
            return false;
    }
    return true;
}

}  // namespace

void planRowLanes(const Scene& scene)
{
    buildPlan(threadScratch<LanePlan>(), scene);
}

bool rowLanesPlanHolds(const Scene& scene)
{
    const LanePlan& kept = threadScratch<LanePlan>();
    CheckPlan& fresh = threadScratch<CheckPlan>();
    buildPlan(fresh, scene);
    if (fresh.slotCount != kept.slotCount)
        return false;
    for (int s = 0; s < kept.slotCount; s++)
        if (!sameSlot(kept, kept.slots[s], fresh, fresh.slots[s]))
            return false;
    return true;
}

namespace {

inline void storeLanes(vec3& a, vec3& b, const V2& v)
{
    a = vec3(v.x[0], v.y[0], v.z[0]);
    b = vec3(v.x[1], v.y[1], v.z[1]);
}

// SceneObject::velocityChangeAt(p, J, p) of each lane's object for the unit axis e, the arm
// r = p - frame.position given.
[[gnu::always_inline]] inline V2 axisResponse(const D2* inertia, F2 invMass, const V2& r, int e)
{
    const D2 zero = {0, 0}, one = {1, 1};
    const D2 jx = e == 0 ? one : zero, jy = e == 1 ? one : zero, jz = e == 2 ? one : zero;
    const W2 wr = widen(r);
    // J x r
    const V2 t = {narrow(jy * wr.z - wr.y * jz), narrow(wr.x * jz - jx * wr.z), narrow(wr.y * jx - jy * wr.x)};
    const V2 dw = apply(inertia, t);
    const F2 fz = {0, 0, 0, 0}, fo = {1, 1, 1, 1};
    const V2 J = {e == 0 ? fo : fz, e == 1 ? fo : fz, e == 2 ? fo : fz};
    return J * invMass + cross(wr, dw);
}

[[gnu::always_inline]] inline void gatherInertia(D2* m, const SceneObject& a, const SceneObject& b)
{
    for (int k = 0; k < 9; k++)
        m[k] = wide(lanes(a.invInertiaWorld.m[k], b.invInertiaWorld.m[k]));
}

}  // namespace

namespace {

// The point responses of the rows' objects at their points: rows of K. With StaticB (both
// rows' B ends static) B adds nothing and is not worked out.
template <bool StaticB>
[[gnu::always_inline]] inline void pointResponses(V2* rows, const Contact* c0, const Contact* c1)
{
    const SceneObject& A0 = *c0->objA;
    const SceneObject& A1 = *c1->objA;
    const SceneObject& B0 = *c0->objB;
    const SceneObject& B1 = *c1->objB;
    const V2 point = lanesOf(c0->point, c1->point);
    const V2 rA = point - lanesOf(A0.frame.position, A1.frame.position);
    D2 inertiaA[9];
    gatherInertia(inertiaA, A0, A1);
    const F2 massA = lanes(A0.invMass, A1.invMass);
    const F2 zero = {0, 0, 0, 0};
    const I2 staticA = I2{-(A0.kind == KindStatic), -(A1.kind == KindStatic), 0, 0};
    for (int e = 0; e < 3; e++) {
        // A static end answers zero; a static B is not added.
        const V2 a = axisResponse(inertiaA, massA, rA, e);
        rows[e] = {pick(staticA, zero, a.x), pick(staticA, zero, a.y), pick(staticA, zero, a.z)};
    }
    if constexpr (!StaticB) {
        const V2 rB = point - lanesOf(B0.frame.position, B1.frame.position);
        D2 inertiaB[9];
        gatherInertia(inertiaB, B0, B1);
        const F2 massB = lanes(B0.invMass, B1.invMass);
        const I2 staticB = I2{-(B0.kind == KindStatic), -(B1.kind == KindStatic), 0, 0};
        for (int e = 0; e < 3; e++) {
            const V2 b = axisResponse(inertiaB, massB, rB, e);
            const V2 sum = rows[e] + b;
            rows[e] = {pick(staticB, rows[e].x, sum.x), pick(staticB, rows[e].y, sum.y), pick(staticB, rows[e].z, sum.z)};
        }
    }
}

[[gnu::always_inline]] inline void responses(Contact* c0, Contact* c1)
{
    V2 rows[3];
    if (c0->objB->kind == KindStatic && c1->objB->kind == KindStatic)
        pointResponses<true>(rows, c0, c1);
    else
        pointResponses<false>(rows, c0, c1);
    const V2 normal = lanesOf(c0->normal, c1->normal);
    const W2 n = widen(normal);
    const W2 k0 = widen(rows[0]), k1 = widen(rows[1]), k2 = widen(rows[2]);
    // mat3::apply of K, whose rows are rows[0..2].
    const V2 kn = {narrow((n.x * k0.x + n.y * k1.x) + n.z * k2.x), narrow((n.x * k0.y + n.y * k1.y) + n.z * k2.y),
                   narrow((n.x * k0.z + n.y * k1.z) + n.z * k2.z)};
    const F2 s = narrow(D2{1.0, 1.0} / dot(kn, n));
    const W2 m = widen(normal * s);
    const V2 projector = {narrow(dot(rows[0], m)), narrow(dot(rows[1], m)), narrow(dot(rows[2], m))};
    storeLanes(c0->kn, c1->kn, kn);
    storeLanes(c0->kScaled, c1->kScaled, kn * s);
    storeLanes(c0->projector, c1->projector, projector);
    // mat3::inverseTransposed: cofactors over the determinant.
    const D2 m0 = k0.x, m1 = k0.y, m2 = k0.z, m3 = k1.x, m4 = k1.y, m5 = k1.z, m6 = k2.x, m7 = k2.y, m8 = k2.z;
    const D2 cof[9] = {m4 * m8 - m5 * m7, m5 * m6 - m3 * m8, m3 * m7 - m4 * m6,
                       m2 * m7 - m1 * m8, m0 * m8 - m2 * m6, m1 * m6 - m0 * m7,
                       m1 * m5 - m2 * m4, m2 * m3 - m0 * m5, m0 * m4 - m1 * m3};
    const D2 det = (m0 * cof[0] + m1 * cof[1]) + m2 * cof[2];
    for (int k = 0; k < 9; k++) {
        const F2 v = narrow(cof[k] / det);
        c0->invMass.m[k] = v[0];
        c1->invMass.m[k] = v[1];
    }
}

#ifdef HB_LANES_AVX512
[[gnu::target("avx512f,avx512vl"), gnu::noinline]] void responsesAvx512(Contact* c0, Contact* c1)
{
    responses(c0, c1);
}
#endif

}  // namespace

void rowResponses(Contact* c0, Contact* c1)
{
#ifdef HB_LANES_AVX512
    if (haveAvx512()) {
        responsesAvx512(c0, c1);
        return;
    }
#endif
    responses(c0, c1);
}

namespace {

// A slot of two rows. Where both rows' B ends are static, the velocity there is the plan's:
// nothing writes a static object's velocities during a solve, and nothing of B is written.
template <bool StaticB>
[[gnu::always_inline]] inline void pairSlot(const Slot& s, F2 scale, bool clampLow)
{
    Contact* c0 = s.rows[0];
    Contact* c1 = s.rows[1];
    V2 vA, wA, vB, wB, atB;
    loadBodies(s.readA[0], s.readA[1], vA, wA);
    if constexpr (StaticB) {
        atB = s.atB;
    } else {
        loadBodies(s.readB[0], s.readB[1], vB, wB);
        atB = vB + cross(s.rB, wB);
    }
    const V2 impulse = loadImpulses(&c0->impulse.x, &c1->impulse.x);
    V2 dv = ((vA + cross(s.rA, wA)) - atB) * scale;
    V2 P = impulse - rowsDot(s.m, dv);
    if (s.how == LaneContact) {
        P = coneLanes(s, P, clampLow);
    } else {
        vec3 P0 = projectRowV24(c0, vec3(P.x[0], P.y[0], P.z[0]), clampLow, true);
        vec3 P1 = projectRowV24(c1, vec3(P.x[1], P.y[1], P.z[1]), clampLow, true);
        P = {lanes(P0.x, P1.x), lanes(P0.y, P1.y), lanes(P0.z, P1.z)};
    }
    V2 D = P - impulse;
    V2 vA2 = vA + D * s.invMassA, wA2 = wA + apply(s.inertiaA, cross(D, s.rA));
    storeBodies(s.writeA[0], s.writeA[1], vA2, wA2);
    if constexpr (!StaticB) {
        V2 nD = negate(D);
        V2 vB2 = vB + nD * s.invMassB, wB2 = wB + apply(s.inertiaB, cross(nD, s.rB));
        storeBodies(s.writeB[0], s.writeB[1], vB2, wB2);
    }
    storeImpulses(&c0->impulse.x, &c1->impulse.x, impulse + D);
}

// The pass, compiled once for the baseline instruction set and, where the processor has them,
// once more with the 128-bit AVX-512 forms: the same operations on the same lanes (so the same
// bits), with three-operand instructions and 32 registers, which make a slot about a quarter
// fewer instructions and spills: the rows that wait on one object's chain then leave room for
// the next slots.
[[gnu::always_inline]] inline void runPass(const LanePlan& p, float f, bool clampLow)
{
    const F2 scale = {f, f, f, f};
    const int count = p.slotCount;
    for (int k = 0; k < count; k++) {
        const Slot& s = p.slots[k];
        Contact* c0 = s.rows[0];
        if (s.how == LaneReference) {
            solveRowV24(c0, f, clampLow, true);
            continue;
        }
        if (s.staticB)
            pairSlot<true>(s, scale, clampLow);
        else
            pairSlot<false>(s, scale, clampLow);
    }
}

#ifdef HB_LANES_AVX512
[[gnu::target("avx512f,avx512vl"), gnu::noinline]] void runPassAvx512(const LanePlan& p, float f, bool clampLow)
{
    runPass(p, f, clampLow);
}
#endif

}  // namespace

void solveRowLanes(float f, bool clampLow)
{
    const LanePlan& p = threadScratch<LanePlan>();
#ifdef HB_LANES_AVX512
    if (haveAvx512()) {
        runPassAvx512(p, f, clampLow);
        return;
    }
#endif
    runPass(p, f, clampLow);
}
