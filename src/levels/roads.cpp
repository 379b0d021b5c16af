// Roads: curve, resampling and the swept segment meshes. Everything here feeds the scene, so
// weights and sums are taken in double and stored to floats exactly where the road's geometry
// has always been rounded; the bumps come from a fresh default-seeded generator per build so a
// road always gets the same bumps.

#include "levels/roads.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "foundation/detmath.h"
#include "foundation/lanes.h"
#include "foundation/pelassert.h"
#include "foundation/ranmar.h"
#include "geometry/bsp.h"
#include "geometry/cast.h"
#include "geometry/meshdraw.h"
#include "geometry/planarpoly.h"
#include "geometry/pmesh.h"
#include "geometry/threadscratch.h"
#include "levels/levels.h"
#include "physics/host.h"
#include "physics/scene.h"
#include "physics/wheelshape.h"
#include "platform/fpu.h"

int64_t bspMemoryCount;
void (*roadLoadProgress)(float share);

namespace {

struct ProfilePoint {
    float x, y;
    vec3 bumpWeight; // left, middle, right
};

const ProfilePoint roadProfile[RoadProfilePoints] = {
    {-8.2f, -2.0f, vec3(1, 0, 0)},   {-8.0f, 0.0f, vec3(1, 0, 0)}, {-4.0f, 0.0f, vec3(0.5f, 0.5f, 0)},
    {0.0f, 0.1f, vec3(0, 1, 0)},     {4.0f, 0.0f, vec3(0, 0.5f, 0.5f)}, {8.0f, 0.0f, vec3(0, 0, 1)},
    {8.2f, -2.0f, vec3(0, 0, 1)},
};

constexpr int32_t RoadMaterial = MatRoad;
constexpr int MaxSplitDepth = 12;
constexpr int SplitFaceWords = 100;
constexpr float SplitExtent = 50.0f;
constexpr float SplitWeld = 0.03f;
// Cuts of one level load. A road of ordinary samples, however wide, is cut a few times a
// segment; only samples hundreds of metres apart call for thousands of cuts, and most of their
// pieces would be dropped for their face hash. Past the budget, meshes go in as they are.
constexpr int MaxSplitCuts = 4 * OBJPERSCENE;
constexpr uint32_t CrossingColour = 0xffff0000u;
constexpr float BspProbeRadius = 0.01f;
constexpr int64_t MaxHashSizePerItem = 32;
constexpr int64_t HashSizeAllowance = 4096; // the buckets of any piece up to about 90 across

vec3 dotTangent(const vec3* p, int n, int k)
{
    if (k == 0)
        return p[1] - p[0];
    if (k == n - 1)
        return p[k] - p[k - 1];
    return (p[k + 1] - p[k - 1]) * 0.5f;
}

int curveIndex(int n, float t)
{
    int i = roundToInt((double)t - 0.5);
    if (i > n - 1)
        i = n - 1;
    if (i < 0)
        i = 0;
    return i;
}

vec3 blend(const vec3* p, int n, int i, float w00, float w10, float w01, float w11)
{
    return ((p[i] * w00 + dotTangent(p, n, i) * w10) + p[i + 1] * w01) + dotTangent(p, n, i + 1) * w11;
}

// Where one sample of the road sits and which way it faces.
struct SampleFrame {
    vec3 point, forward, side, up, shape, bumps;
};

SampleFrame sampleFrame(const Bridge& b, int n, const vec3& point, float u)
{
    SampleFrame s;
    s.point = point;
    s.forward = splineTangent(b.dots.data(), n, u).normalized();
    s.side = vec3(0, 1, 0).cross(s.forward).normalized();
    s.up = s.forward.cross(s.side);
    s.shape = splinePoint(b.shape.data(), n, u);
    s.bumps = splinePoint(b.bumps.data(), n, u);
    return s;
}

void crossSection(const SampleFrame& s, ranmar& rng, vec3 out[RoadProfilePoints])
{
    for (int k = 0; k < RoadProfilePoints; k++) {
        const ProfilePoint& pp = roadProfile[k];
        float h = pp.y < -1.0f ? 0.0f : (float)pp.bumpWeight.dot(s.bumps);
        double r1 = rng.next();
        double r2 = rng.next();
        double r3 = rng.next();
        vec3 q((float)((double)pp.x + (r3 - 0.5) * h), (float)((double)pp.y + (r2 - 0.2) * h),
               (float)(r1 * h));
        q = q * (s.shape.x * 0.125f);
        q.rotateBy(vec3(0, 0, s.shape.z));
        const vec3& f = s.forward;
        const vec3& u = s.up;
        const vec3& sd = s.side;
        out[k] = vec3((float)((((double)q.z * f.x + (double)q.y * u.x) + (double)q.x * sd.x) + s.point.x),
                      (float)((((double)q.z * f.y + (double)q.y * u.y) + (double)q.x * sd.y) + s.point.y),
                      (float)((((double)q.z * f.z + (double)q.y * u.z) + (double)q.x * sd.z) + s.point.z));
    }
}

void boxOf(const vec3& a, const vec3& b, const vec3& c, vec3& lo, vec3& hi)
{
    lo = a;
    hi = a;
    for (const vec3* v : {&b, &c}) {
        lo = vec3(v->x < lo.x ? v->x : lo.x, v->y < lo.y ? v->y : lo.y, v->z < lo.z ? v->z : lo.z);
        hi = vec3(v->x > hi.x ? v->x : hi.x, v->y > hi.y ? v->y : hi.y, v->z > hi.z ? v->z : hi.z);
    }
}

// The crossing tests look only at side faces whose box shares a cell of the segment's grid
// (2 x 4 x 2 units, cells rounded to nearest) with the tested triangle's box: the candidates a
// face hash of those cells would give. The faces are scanned in order rather than hashed, so a
// test costs at most the segment's face count however far apart the road's dots lie; a face
// hash would visit every cell of a long face's box.
struct CellBox {
    int32_t lo[3], hi[3];
    int32_t face; // offset of the face's count word; -1 for a box that fits no cell index
};

// A triangle with the plane the crossing test takes from it, worked out once for all the
// segments tested against it.
struct CrossTriangle {
    vec3 v[3];
    vec3 n;
    double d0;
};

CrossTriangle crossTriangle(const vec3& a, const vec3& b, const vec3& c)
{
    CrossTriangle t;
    t.v[0] = a;
    t.v[1] = b;
    t.v[2] = c;
    t.n = (b - a).cross(c - a);
    t.d0 = t.n.dot(a);
    return t;
}

// The crossing test past its first step: dp and dq are the signed distances of p and q from
// the triangle's plane, as n.dot(v) - d0. Only a segment whose ends lie strictly on either side
// can cross, which is most of the rejections, so callers that know the distances test that first.
// Without short cuts, so that it compiles to no branch: the outcome is as good as random.
bool segmentCrosses(double dp, double dq) { return !(((dp >= 0) & (dq >= 0)) | ((dp <= 0) & (dq <= 0))); }

bool segmentHitsAt(const CrossTriangle& t, const vec3& p, const vec3& q, double dp, double dq)
{
    const vec3* tri = t.v;
    for (int k = 0; k < 3; k++)
        if (p == tri[k] || q == tri[k])
            return false;
    if (!segmentCrosses(dp, dq))
        return false;
    const vec3& n = t.n;
    vec3 x = p + (q - p) * (float)(dp / (dp - dq));
    for (int k = 0; k < 3; k++) {
        const vec3& a = tri[k];
        const vec3& b = tri[(k + 1) % 3];
        if ((b - a).cross(x - a).dot(n) < 0)
            return false;
    }
    // A crossing shows in the editor's debug lines: the segment and the triangle it pierced.
    if (meshDrawSink().debugLine) {
        meshDrawSink().debugLine(p, q, CrossingColour);
        for (int k = 0; k < 3; k++)
            meshDrawSink().debugLine(tri[k], tri[(k + 1) % 3], CrossingColour);
    }
    return true;
}

double planeDistance(const CrossTriangle& t, const vec3& v) { return t.n.dot(v) - t.d0; }

bool segmentHits(const CrossTriangle& t, const vec3& p, const vec3& q)
{
    return segmentHitsAt(t, p, q, planeDistance(t, p), planeDistance(t, q));
}

// A side face of the segment being built: its cell box and its crossing triangle.
struct SideFace {
    CellBox box;
    CrossTriangle tri;
    // The triangle's numbers as the distance sums take them, in doubles: its normal, and its
    // corners 0 and 1 side by side (x, y, z pairs) with corner 2 apart.
    double n[3];
    double corners01[3][2];
    double corner2[3];
};

// Side faces per block of the gathering's skip boxes.
constexpr int FacesPerBlock = 16;

// The side faces of the segment being built, in the order added; per thread.
struct SegmentFaces {
    pelvector<SideFace> faces;
    // Per run of FacesPerBlock faces, the box round the cell boxes of its faces that can be
    // candidates (face -1 while none can): a query box that misses it meets none of them.
    pelvector<CellBox> blocks;
    pelvector<int32_t> candidates; // of one crossing test: the faces whose boxes meet its box
};

SegmentFaces& segmentScratch() { return threadScratch<SegmentFaces>(); }
pelvector<SideFace>& segmentFaces() { return segmentScratch().faces; }

// Beyond this a corner's cell index could not be held in 32 bits.
constexpr float MaxCellIndex = 1073741824.0f;
constexpr float SegmentCellScale[3] = {0.5f, 0.25f, 0.5f};

CellBox cellBoxOf(const vec3& a, const vec3& b, const vec3& c)
{
    vec3 lo, hi;
    boxOf(a, b, c, lo, hi);
    CellBox box;
    box.face = 0;
    const float* l = &lo.x;
    const float* h = &hi.x;
    for (int k = 0; k < 3; k++) {
        float p = l[k] * SegmentCellScale[k];
        float q = h[k] * SegmentCellScale[k];
        // Written as a negated range test so that NaN fails it too.
        if (!(p > -MaxCellIndex && p < MaxCellIndex && q > -MaxCellIndex && q < MaxCellIndex)) {
            box.face = -1;
            return box;
        }
        box.lo[k] = roundToInt(p);
        box.hi[k] = roundToInt(q);
    }
    return box;
}

bool cellsMeet(const CellBox& a, const CellBox& b)
{
    for (int k = 0; k < 3; k++)
        if (a.hi[k] < b.lo[k] || b.hi[k] < a.lo[k])
            return false;
    return true;
}

// The side triangle goes into the mesh and its cell box into the segment's list.
void addSideTriangle(pmesh& m, int a, int b, int c)
{
    if (a == b || b == c || a == c)
        return;
    int at = m.faces.size();
    m.addTriangle(a, b, c);
    SegmentFaces& scratch = segmentScratch();
    SideFace& f = scratch.faces.push_back();
    f.box = cellBoxOf(m.verts[a], m.verts[b], m.verts[c]);
    if (f.box.face == 0)
        f.box.face = at;
    if ((scratch.faces.size() - 1) % FacesPerBlock == 0) {
        CellBox& none = scratch.blocks.push_back();
        none.face = -1;
    }
    CellBox& block = scratch.blocks[scratch.blocks.size() - 1];
    if (f.box.face >= 0) {
        for (int k = 0; k < 3; k++) {
            if (block.face < 0 || f.box.lo[k] < block.lo[k])
                block.lo[k] = f.box.lo[k];
            if (block.face < 0 || f.box.hi[k] > block.hi[k])
                block.hi[k] = f.box.hi[k];
        }
        block.face = 0;
    }
    // The mesh's vertices are only ever appended, so these are the corners the face keeps.
    f.tri = crossTriangle(m.verts[m.faces[at + 1]], m.verts[m.faces[at + 2]], m.verts[m.faces[at + 3]]);
    const vec3* v = f.tri.v;
    const double n[3] = {f.tri.n.x, f.tri.n.y, f.tri.n.z};
    const double c0[3] = {v[0].x, v[0].y, v[0].z}, c1[3] = {v[1].x, v[1].y, v[1].z};
    for (int k = 0; k < 3; k++) {
        f.n[k] = n[k];
        f.corners01[k][0] = c0[k];
        f.corners01[k][1] = c1[k];
    }
    f.corner2[0] = v[2].x;
    f.corner2[1] = v[2].y;
    f.corner2[2] = v[2].z;
}

bool sameCells(const CellBox& a, const CellBox& b)
{
    for (int k = 0; k < 3; k++)
        if (a.lo[k] != b.lo[k] || a.hi[k] != b.hi[k])
            return false;
    return a.face == b.face;
}

// The side faces, in the order added, whose cell boxes meet the query's.
// A block whose box misses the query's holds no candidate (each candidate's box lies inside
// its block's box), so skipping it leaves the list as the scan of every face makes it.
void gatherCandidates(const CellBox& query, pelvector<int32_t>& out)
{
    out.resize(0);
    const SegmentFaces& scratch = segmentScratch();
    const pelvector<SideFace>& faces = scratch.faces;
    for (int b = 0; b < scratch.blocks.size(); b++) {
        const CellBox& block = scratch.blocks[b];
        if (block.face < 0 || !cellsMeet(block, query))
            continue;
        const int end = (b + 1) * FacesPerBlock < faces.size() ? (b + 1) * FacesPerBlock : faces.size();
        for (int i = b * FacesPerBlock; i < end; i++) {
            const CellBox& box = faces[i].box;
            if (box.face >= 0 && cellsMeet(box, query))
                out.push_back(i);
        }
    }
#ifndef __OPTIMIZE__
    // Unoptimised builds (the determinism matrix) scan every face as well and compare.
    int at = 0;
    for (int i = 0; i < faces.size(); i++) {
        const CellBox& box = faces[i].box;
        if (box.face >= 0 && cellsMeet(box, query)) {
            PELASSERT(at < out.size() && out[at] == i, i, at);
            at++;
        }
    }
    PELASSERT(at == out.size(), at, out.size());
#endif
}

// Does the triangle (a, b, c) cross one of the candidate side faces of the segment being built?
bool triangleHitsFaces(const pelvector<int32_t>& candidates, const vec3& a, const vec3& b, const vec3& c)
{
    const CrossTriangle tri = crossTriangle(a, b, c);
    const pelvector<SideFace>& faces = segmentFaces();
    // planeDistance's sums two at a time: a and b against a face's plane, a face's corners 0 and
    // 1 against the triangle's; the products are of the same doubles, summed in the same order.
    const Lanes2 abX = {a.x, b.x}, abY = {a.y, b.y}, abZ = {a.z, b.z};
    const double triN[3] = {tri.n.x, tri.n.y, tri.n.z};
    const Lanes2 nX = both(triN[0]), nY = both(triN[1]), nZ = both(triN[2]), d0 = both(tri.d0);
    for (int i = 0; i < candidates.size(); i++) {
        const SideFace& side3 = faces[candidates[i]];
        const CrossTriangle& face = side3.tri;
        const Lanes2 toFace =
            ((abZ * both(side3.n[2]) + abY * both(side3.n[1])) + abX * both(side3.n[0])) - both(face.d0);
        const Lanes2 toTri = ((loadLanes(side3.corners01[2]) * nZ + loadLanes(side3.corners01[1]) * nY) +
                              loadLanes(side3.corners01[0]) * nX) -
                             d0;
        double da = toFace[0], db = toFace[1];
        // The distances are pure sums, so all four crossing tests may be taken first and the
        // hits looked for in the order they always were, only where a test passed.
        const double d[3] = {toTri[0], toTri[1],
                             ((side3.corner2[2] * triN[2] + side3.corner2[1] * triN[1]) + side3.corner2[0] * triN[0]) -
                                 tri.d0};
#ifndef __OPTIMIZE__
        // Unoptimised builds (the determinism matrix) take the distances one at a time as well.
        const double plain[5] = {planeDistance(face, a), planeDistance(face, b), planeDistance(tri, face.v[0]),
                                 planeDistance(tri, face.v[1]), planeDistance(tri, face.v[2])};
        const double lanes[5] = {da, db, d[0], d[1], d[2]};
        PELASSERT(memcmp(plain, lanes, sizeof plain) == 0, i, candidates.size());
#endif
        const bool edge = segmentCrosses(da, db);
        const bool side[3] = {segmentCrosses(d[0], d[1]), segmentCrosses(d[1], d[2]), segmentCrosses(d[2], d[0])};
        if (!(edge | side[0] | side[1] | side[2]))
            continue;
        if (edge && segmentHitsAt(face, a, b, da, db))
            return true;
        for (int k = 0; k < 3; k++) {
            int j = (k + 1) % 3;
            if (side[k] && segmentHitsAt(tri, face.v[k], face.v[j], d[k], d[j]))
                return true;
        }
    }
    return false;
}

// The three turns of the triangle are tested in order, each against the side faces whose cell
// boxes meet its own box; the turns share one candidate list when their boxes agree (they
// differ only where a corner is not a number).
bool crossesMesh(const vec3& a, const vec3& b, const vec3& c)
{
    const vec3* turn[3][3] = {{&a, &b, &c}, {&b, &c, &a}, {&c, &a, &b}};
    CellBox query[3];
    for (int r = 0; r < 3; r++)
        query[r] = cellBoxOf(*turn[r][0], *turn[r][1], *turn[r][2]);
    pelvector<int32_t>& candidates = segmentScratch().candidates;
    const CellBox* gathered = nullptr;
    for (int r = 0; r < 3; r++) {
        if (query[r].face < 0)
            continue;
        if (!gathered || !sameCells(*gathered, query[r])) {
            gatherCandidates(query[r], candidates);
            gathered = &query[r];
        }
        if (triangleHitsFaces(candidates, *turn[r][0], *turn[r][1], *turn[r][2]))
            return true;
    }
    return false;
}

// A cap of the seven current vertices. Loops are handed over clockwise seen from the outward
// normal, as polyloops wants them; its fan then winds the other way, so each triangle is added
// reversed to face outwards. False when a cap triangle crosses the mesh.
bool addCap(pmesh& m, const int cur[RoadProfilePoints], const vec3& outward, bool reversed, bool preview)
{
    polyloops loops;
    for (int k = 0; k < RoadProfilePoints; k++) {
        int a = cur[k], b = cur[(k + 1) % RoadProfilePoints];
        PolyEdge e;
        e.from = reversed ? b : a;
        e.to = reversed ? a : b;
        e.next = -1;
        loops.edges.push_back(e);
    }
    loops.vertices = m.verts.data();
    loops.normal = outward;
    loops.build();
    loops.fanTriangulate();
    for (int i = 0; i + 2 < loops.triangles.size(); i += 3) {
        int a = loops.triangles[i], b = loops.triangles[i + 2], c = loops.triangles[i + 1];
        if (!preview && crossesMesh(m.verts[a], m.verts[b], m.verts[c]))
            return false;
        m.addTriangle(a, b, c);
    }
    return true;
}

void startSegmentMesh(pmesh& m)
{
    m.reset();
    segmentFaces().resize(0);
    segmentScratch().blocks.resize(0);
}

bool finishSegmentMesh(pmesh& m)
{
    m.buildFaceOffsets();
    m.computeLocalPlanes();
    m.buildTopology();
    m.computeBoundingSphere();
    // Road meshes lie in world coordinates: the world data is the local data, ready for the
    // room check's overlap test.
    ::frame identity;
    identity.setIdentity();
    m.setTransform(identity);
    m.material = RoadMaterial;
    for (int i = 0; i < m.verts.size(); i++) {
        const vec3& v = m.verts[i];
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
            return false;
    }
    return m.faces.size() > 0;
}

// One attempt over the first N samples; false when an end cap crossed its mesh.
bool buildSegments(Bridge& b, int n, const pelvector<vec3>& samples, const pelvector<float>& params, int N,
                   bool preview)
{
    ranmar rng;
    vec3 section[RoadProfilePoints];
    int sectionOf = -1;
    int start = 0;
    for (;;) {
        int len = N - start < RoadSegmentSamples ? N - start : RoadSegmentSamples;
        if (N - start - len < 4)
            len = N - start;
        pmesh& m = b.meshes.push_back();
        startSegmentMesh(m);
        int cur[RoadProfilePoints], prev[RoadProfilePoints];
        vec3 prevForward(0, 0, 0);
        for (int s = start; s < start + len; s++) {
            SampleFrame sf = sampleFrame(b, n, samples[s], params[s]);
            // The sample shared with the previous segment keeps its points.
            if (sectionOf != s) {
                crossSection(sf, rng, section);
                sectionOf = s;
            }
            if (s == start) {
                for (int k = 0; k < RoadProfilePoints; k++) {
                    cur[k] = m.verts.size();
                    m.verts.push_back(section[k]);
                }
            } else {
                for (int k = 0; k < RoadProfilePoints; k++) {
                    const vec3& w = section[k];
                    const vec3 old = m.verts[prev[k]];
                    bool reuse = (w - old).dot(prevForward) < 0;
                    if (!reuse && !preview) {
                        const vec3& pk = m.verts[prev[k]];
                        const vec3& pNext = m.verts[prev[(k + 1) % RoadProfilePoints]];
                        reuse = crossesMesh(pk, w, pNext) ||
                                (k > 0 && crossesMesh(m.verts[cur[k - 1]], w, pk));
                    }
                    if (reuse) {
                        cur[k] = prev[k];
                    } else {
                        cur[k] = m.verts.size();
                        m.verts.push_back(w);
                    }
                }
                for (int k = 0; k < RoadProfilePoints; k++) {
                    int k0 = (k + RoadProfilePoints - 1) % RoadProfilePoints;
                    if (cur[k] != prev[k])
                        addSideTriangle(m, cur[k0], cur[k], prev[k]);
                    if (prev[k0] != cur[k0])
                        addSideTriangle(m, prev[k0], cur[k0], prev[k]);
                }
            }
            if (s == start && !addCap(m, cur, sf.forward.negate(), true, preview))
                return false;
            if (s == start + len - 1 && !addCap(m, cur, sf.forward, false, preview))
                return false;
            for (int k = 0; k < RoadProfilePoints; k++)
                prev[k] = cur[k];
            prevForward = sf.forward;
        }
        if (!finishSegmentMesh(m))
            b.meshes.resize((size_t)(b.meshes.size() - 1));
        int next = start + len - 1;
        if (next + 1 >= N)
            break;
        start = next;
    }
    return true;
}

// ---- loading ----

void addSplitPiece(Scene& scene, pmesh& m)
{
    // A road piece's face hash takes a few entries per face and vertex (fewer than 10 in every
    // road of the sample levels and tests) and its buckets. Only samples hundreds of metres apart
    // make a piece that needs far more, and its hash would cost memory, and every wheel test on
    // it time, out of all proportion to the level: such a piece is dropped.
    if (m.faceHashSize() > MaxHashSizePerItem * (int64_t)(m.faceCount() + m.verts.size()) + HashSizeAllowance)
        return;
    int count = scene.objectCount();
    SceneObject* o = scene.addObject();
    if (!o)
        return;
    o->frame.setIdentity();
    o->parts.push_back(m);
    // A piece without positive finite volume would put NaN into the scene: it is dropped.
    if (!o->finalize(nullptr, true, false)) {
        scene.objs.resize((size_t)count);
        return;
    }
    o->updateTransforms();
    for (int i = 0; i < o->parts.size(); i++)
        o->parts[i].checksum = 1;
}

// splitLargeObject's cuts left for the level being loaded.
struct SplitBudget {
    int cutsLeft;
};

void splitLargeObject(Scene& scene, pmesh& m, int depth, SplitBudget& budget)
{
    // A full scene drops every further piece: cutting them would change nothing.
    if (scene.objectCount() >= OBJPERSCENE)
        return;
    m.computeLocalBox();
    vec3 ext = m.localMax - m.localMin;
    if (m.faces.size() > SplitFaceWords && depth < MaxSplitDepth && (ext.x > SplitExtent || ext.z > SplitExtent) &&
        budget.cutsLeft >= 2) {
        budget.cutsLeft -= 2;
        if (depth == 0)
            m.ownFaceLength = m.faces.size();
        vec3 c = m.localMin * 0.43f + m.localMax * 0.57f;
        vec3 n = ext.x > ext.z ? vec3(1, 0, 0) : vec3(0, 0, 1);
        float d = (float)n.dot(c);
        ::frame identity;
        identity.setIdentity();
        m.setTransform(identity);
        for (int side = 0; side < 2; side++) {
            plane p = side == 0 ? plane(n, d) : plane(n.negate(), -d);
            // The piece becomes a body: its cap is triangulated, and the weld renumbers the
            // world data, so the local data is taken from it only afterwards.
            pmesh piece;
            piece.cutByPlane(m, p, true);
            if (piece.wverts.size() == 0 || piece.faces.size() == 0)
                continue;
            piece.weldEdges(SplitWeld);
            piece.setLocalFromWorld(identity);
            piece.finalize();
            splitLargeObject(scene, piece, depth + 1, budget);
        }
        return;
    }
    addSplitPiece(scene, m);
}

} // namespace

vec3 splinePoint(const vec3* points, int n, float t)
{
    if (n <= 0)
        return vec3(0, 0, 0);
    int i = curveIndex(n, t);
    if (i >= n - 1)
        return points[n - 1];
    double u = (float)(t - (float)i);
    double u2 = u * u, u3 = u2 * u;
    return blend(points, n, i, (float)(2 * u3 - 3 * u2 + 1), (float)(u3 - 2 * u2 + u), (float)(-2 * u3 + 3 * u2),
                 (float)(u3 - u2));
}

vec3 splineTangent(const vec3* points, int n, float t)
{
    if (n < 2)
        return vec3(0, 0, 0);
    int i = curveIndex(n, t);
    if (i >= n - 1)
        return points[n - 1] - points[n - 2];
    double u = (float)(t - (float)i);
    double u2 = u * u;
    return blend(points, n, i, (float)(6 * u2 - 6 * u), (float)(3 * u2 - 4 * u + 1), (float)(6 * u - 6 * u2),
                 (float)(3 * u2 - 2 * u));
}

void resampleBridge(pelvector<vec3>& samples, pelvector<float>& params, const vec3* dots, int n, float step,
                    float limit, int maxSamples)
{
    samples.resize(0);
    params.resize(0);
    if (n < 2)
        return;
    samples.push_back(dots[0]);
    params.push_back(0.0f);
    vec3 last = dots[0];
    float t = 0;
    while (t < (float)n) {
        // Where the step no longer moves t (far along a road of very many dots) the scan ends;
        // the last dot still closes the road.
        float next = t + step;
        if (!(next > t))
            break;
        t = next;
        vec3 P = splinePoint(dots, n, t);
        if ((P - last).lengthSq() > limit) {
            float lo = t - step, hi = t, mid = t;
            for (int k = 0; k < 12; k++) {
                mid = (float)((hi + lo) * 0.5);
                P = splinePoint(dots, n, mid);
                if ((P - last).lengthSq() > limit)
                    hi = mid;
                else
                    lo = mid;
            }
            samples.push_back(P);
            params.push_back(mid);
            last = P;
            // A caller that uses only the first maxSamples needs no more than one beyond.
            if (samples.size() > maxSamples)
                return;
        }
    }
    samples.push_back(dots[n - 1]);
    params.push_back((float)(n - 1));
}

bool segmentHitsTriangle(const vec3* tri, const vec3& p, const vec3& q)
{
    return segmentHits(crossTriangle(tri[0], tri[1], tri[2]), p, q);
}

void Bridge::buildMeshes(int maxSamples, bool preview)
{
    meshes.resize(0);
    int n = dots.size();
    if (shape.size() < n || bumps.size() < n)
        return;
    pelvector<vec3> samples;
    pelvector<float> params;
    resampleBridge(samples, params, dots.data(), n, RoadSampleStep, RoadChordLimit, maxSamples);
    // A road whose dots all coincide has no extent to build.
    bool flat = true;
    for (int i = 1; i < samples.size() && flat; i++)
        flat = samples[i] == samples[0];
    if (flat)
        return;
    for (;;) {
        int N = samples.size() < maxSamples ? samples.size() : maxSamples;
        if (N < 2)
            return;
        if (buildSegments(*this, n, samples, params, N, preview))
            return;
        meshes.resize(0);
        maxSamples = N - N / 4 - 1;
    }
}

void finishLevelLoad()
{
    Scene& scene = *mainScene;
    SplitBudget budget = {MaxSplitCuts};
    for (int r = 0; r < bridges.size(); r++) {
        for (int k = 0; k < bridges[r].meshes.size(); k++) {
            pmesh m = bridges[r].meshes[k];
            splitLargeObject(scene, m, 0, budget);
        }
    }
    int marked = 0;
    for (int i = 0; i < scene.objectCount(); i++)
        for (int k = 0; k < scene.objs[i].parts.size(); k++)
            marked += scene.objs[i].parts[k].checksum == 1;
    for (int i = 0; i < scene.objectCount(); i++) {
        SceneObject& o = scene.objs[i];
        for (int k = 0; k < o.parts.size(); k++) {
            pmesh& part = o.parts[k];
            if (part.checksum != 1)
                continue;
            part.checksum = 0;
            part.buildFaceHash();
            part.buildBsp();
            bspMemoryCount += 28 * (int64_t)part.bspNodes.size();
            if (roadLoadProgress)
                roadLoadProgress((float)(0.8 / marked));
        }
    }
    scene.roadDots.resize(0);
    if (bridges.size() > 0)
        scene.roadDots = bridges[0].dots;
}

void logBridgeOp(int road)
{
    if (road < 0 || road >= bridges.size())
        return;
    const Bridge& b = bridges[road];
    RoadRecord rec;
    rec.dots = b.dots;
    rec.shape = b.shape;
    rec.bumps = b.bumps;
    Buffer op;
    op.writeU32(OpRoadRaw);
    op.writeU32((uint32_t)road);
    writeRoadRecord(op, RoadRaw, rec);
    execEditOp(op);
}

void pickBridgeDots(Scene&, SegmentHit& hit)
{
    for (int r = 0; r < bridges.size(); r++) {
        const Bridge& b = bridges[r];
        for (int d = 0; d < b.dots.size(); d++) {
            WheelShape w;
            w.local.setIdentity();
            w.local.rotation = w.local.rotation.scaled(RoadDotPickRadius);
            w.local.position = splinePoint(b.dots.data(), b.dots.size(), (float)d);
            w.world = w.local;
            w.radius = RoadDotPickRadius;
            w.castSegment(hit, -2 - r, d);
        }
    }
}

namespace {

// The probe as a fresh shape scaled to BspProbeRadius gets it, but for its centre: the axes and
// the radius depend on nothing but the float control state (the flags aside), so they are made
// once per state and copied. Per thread, as the verifications that call the probe.
struct ProbeShape {
    bool made;
    uint32_t control;
    WheelShape shape;
};

} // namespace

bool roadProbeTouches(pmesh& mesh, const vec3& p)
{
    if (!mainScene)
        return true;
    ProbeShape& made = threadScratch<ProbeShape>();
    const uint32_t control = plat::fpuControl() & ~plat::fpuFlags;
    if (!made.made || made.control != control) {
        made.shape = WheelShape();
        made.shape.local.rotation = made.shape.local.rotation.scaled(BspProbeRadius);
        made.shape.computeRadius();
        made.control = control;
        made.made = true;
    }
    WheelShape probe = made.shape;
    probe.local.position = p;
    probe.world = probe.local;
#ifndef __OPTIMIZE__
    // Unoptimised builds (the determinism matrix) make the probe afresh and compare.
    WheelShape fresh;
    fresh.local.rotation = fresh.local.rotation.scaled(BspProbeRadius);
    fresh.local.position = p;
    fresh.world = fresh.local;
    fresh.computeRadius();
    PELASSERT(memcmp(&fresh, &probe, sizeof probe) == 0, 0, 0);
#endif
    return probe.collide(mesh, *mainScene, nullptr, nullptr, nullptr, 1.0f) != 0.0f;
}

void bridgesFree()
{
    for (int r = 0; r < bridges.size(); r++) {
        bridges[r].reset();
        bridges[r].meshes.resize(0);
    }
    bridges.resize(0);
}

void installRoadHooks()
{
    levelHooks.buildRoadMeshes = [](int road) {
        if (road >= 0 && road < bridges.size())
            bridges[road].buildMeshes(RoadMaxSamples, false);
    };
    physicsHost.castRoadDots = pickBridgeDots;
    bspProbe = roadProbeTouches;
}
