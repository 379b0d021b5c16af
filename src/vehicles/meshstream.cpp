// The mesh stream's parse: every count checked against the bytes left before it is used,
// every mesh checked to be a closed solid of positive volume.

#include "vehicles/meshstream.h"

#include <cstdlib>
#include <cstring>

#include "vehicles/cardesc.h"

namespace {

// Walks a mesh stream without building anything, so a bad one is refused before the scene changes.
// parseMeshStream moves one Reader through the bodies and their parts, the axle anchors, the spare
// word and the coupling anchors, and returns the first error met. Each part goes through
// parsePart, which hands its faces to checkFaces. The edge scratch array is shared by all calls,
// so two parses must not run at once.
constexpr float MaxCoordinate = 1e5f;
constexpr int MaxVertices = 32767;  // indices are i16
constexpr int MaxFaceWords = 32767; // face offsets are i16

// The reads do no checking of their own: fits must have approved the bytes first. They copy with
// memcpy because the stream gives no alignment.
struct Reader {
    const uint8_t* at;
    int left;

    // Takes 64 bits so that a hostile-sized count times 12 cannot wrap round and seem to fit.
    bool fits(int64_t n) const { return n >= 0 && n <= left; }
    uint32_t u32()
    {
        uint32_t v;
        memcpy(&v, at, 4);
        at += 4;
        left -= 4;
        return v;
    }
    float f32()
    {
        float f;
        memcpy(&f, at, 4);
        at += 4;
        left -= 4;
        return f;
    }
};

bool finiteAndSane(float f)
{
    // The self-comparison fails for NaN, and the range shuts out the infinities.
    return f == f && f >= -MaxCoordinate && f <= MaxCoordinate;
}

bool finite(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    // An exponent of all ones marks an infinity or a NaN.
    return (u & 0x7f800000u) != 0x7f800000u;
}

struct Edge {
    int32_t from, to;
};

int compareEdges(const void* a, const void* b)
{
    const Edge& x = *(const Edge*)a;
    const Edge& y = *(const Edge*)b;
    if (x.from != y.from)
        return x.from < y.from ? -1 : 1;
    if (x.to != y.to)
        return x.to < y.to ? -1 : 1;
    return 0;
}

// Scratch for the manifold test: one directed edge per face corner.
Edge edgeScratch[MaxFaceWords];

// Binary search over the half-open range lo to hi; the edges must already be sorted by
// compareEdges.
bool hasEdge(const Edge* edges, int n, Edge e)
{
    int lo = 0, hi = n;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        int c = compareEdges(&edges[mid], &e);
        if (c == 0)
            return true;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return false;
}

// Faces of one part: f words of packed faces over v vertices (coordinates at `verts`, 12 bytes
// each, unaligned). Checks the packing, the closed manifold (every directed edge once, its
// reverse present) and a positive volume.
MeshStreamError checkFaces(const uint8_t* faceBytes, int f, const uint8_t* verts, int v)
{
    int corners = 0, faces = 0;
    double volume = 0;
    for (int at = 0; at < f;) {
        int16_t count;
        memcpy(&count, faceBytes + 2 * at, 2);
        // The count word and its indices must end within f: at 0 a triangle needs 1 + 3 = 4 words.
        if (count < 3 || at + 1 + count > f)
            return StreamBadFaces;
        if (++faces > MaxStreamFaces)
            return StreamTooLarge;
        int16_t idx[3];
        for (int i = 0; i < count; i++) {
            int16_t a, b;
            memcpy(&a, faceBytes + 2 * (at + 1 + i), 2);
            memcpy(&b, faceBytes + 2 * (at + 1 + (i + 1) % count), 2);
            if (a < 0 || a >= v || b < 0 || b >= v || a == b)
                return StreamBadFaces;
            // Cannot overflow: every corner uses a face word and every face one more for its
            // count, so corners stay below f, which parsePart caps at MaxFaceWords.
            edgeScratch[corners++] = {a, b};
            if (i < 2)
                idx[i] = a;
            else {
                // Fan triangle (first, previous, this) against the origin.
                idx[2] = a;
                float p[3][3];
                for (int k = 0; k < 3; k++)
                    memcpy(p[k], verts + 12 * idx[k], 12);
                double ax = p[0][0], ay = p[0][1], az = p[0][2];
                double bx = p[1][0], by = p[1][1], bz = p[1][2];
                double cx = p[2][0], cy = p[2][1], cz = p[2][2];
                // Adds six times the signed volume of the tetrahedron from the origin to this
                // triangle. Over a closed surface wound outward the parts outside cancel, so a
                // unit cube sums to 6.
                volume += ax * (by * cz - bz * cy) + ay * (bz * cx - bx * cz) + az * (bx * cy - by * cx);
                // This corner becomes the previous one of the next triangle: a quad 0, 1, 2, 3
                // gives (0, 1, 2) and (0, 2, 3).
                idx[1] = a;
            }
        }
        at += 1 + count;
    }
    // No closed solid with flat faces has fewer than four, and this also refuses an empty face
    // list.
    if (faces < 4)
        return StreamBadFaces;
    qsort(edgeScratch, corners, sizeof(Edge), compareEdges);
    // Sorting put equal edges side by side. A repeat means two faces run along an edge in the same
    // direction, so their winding disagrees or too many faces meet there.
    for (int i = 1; i < corners; i++)
        if (compareEdges(&edgeScratch[i - 1], &edgeScratch[i]) == 0)
            return StreamBadFaces;
    // An edge 3 to 5 needs a neighbour running 5 to 3; a border around a hole has none.
    for (int i = 0; i < corners; i++)
        if (!hasEdge(edgeScratch, corners, {edgeScratch[i].to, edgeScratch[i].from}))
            return StreamBadFaces;
    // The limit applies to the sixfold sum. A solid wound inside out sums to a negative value and
    // fails here too.
    if (!(volume > 1e-9))
        return StreamNoVolume;
    return StreamOk;
}

MeshStreamError parsePart(Reader& r)
{
    // Covers both the density and the vertex count read below.
    if (!r.fits(8))
        return StreamShort;
    float density = r.f32();
    if (!finite(density) || !(density > 0))
        return StreamBadDensity;
    int32_t v = (int32_t)r.u32();
    // Counts of 0 to 3 cannot enclose a volume and are reported as bad faces; negative ones and
    // those above the limit as too large.
    if (v < 4 || v > MaxVertices)
        return v < 4 && v >= 0 ? StreamBadFaces : StreamTooLarge;
    if (!r.fits((int64_t)v * 12))
        return StreamShort;
    const uint8_t* verts = r.at;
    for (int i = 0; i < v * 3; i++)
        if (!finiteAndSane(r.f32()))
            return StreamBadVertex;
    if (!r.fits(4))
        return StreamShort;
    int32_t f = (int32_t)r.u32();
    if (f < 0 || f > MaxFaceWords)
        return StreamTooLarge;
    if (!r.fits((int64_t)f * 2))
        return StreamShort;
    const uint8_t* faceBytes = r.at;
    r.at += 2 * f;
    r.left -= 2 * f;
    return checkFaces(faceBytes, f, verts, v);
}

// The caller must first check that n * 12 bytes are left.
bool readAnchors(Reader& r, int n)
{
    for (int i = 0; i < n * 3; i++)
        if (!finiteAndSane(r.f32()))
            return false;
    return true;
}

} // namespace

MeshStreamError parseMeshStream(const uint8_t* stream, int available, const CarDesc& desc,
                                MeshStreamLayout* layout)
{
    memset(layout, 0, sizeof(*layout));
    if (available < 4)
        return StreamShort;
    uint32_t length;
    memcpy(&length, stream, 4);
    // Compared unsigned, so a length with its top bit set is refused here and the casts to int
    // below keep the value.
    if (length > (uint32_t)MaxStreamBytes)
        return StreamTooLarge;
    if ((int)length > available - 4)
        return StreamShort;
    layout->length = (int32_t)length;
    // Bounded by the length word, not by available, so bytes after the stream are never read.
    Reader r{stream + 4, (int)length};

    int parts = 0;
    for (;;) {
        if (!r.fits(4))
            return StreamShort;
        int32_t n = (int32_t)r.u32();
        if (n == 0)
            break;
        int b = layout->bodyCount;
        if (b >= MaxStreamBodies)
            return StreamTooLarge;
        // A body the description counts on must have parts; a negative count passes only for extra
        // bodies.
        if (n < 0 && b < desc.bodyCount)
            return StreamEmptyBody;
        if (n > 0) {
            // Subtracting from the limit avoids the overflow that parts + n could cause with a
            // huge n.
            if (n > MaxStreamParts - parts)
                return StreamTooLarge;
            parts += n;
            for (int i = 0; i < n; i++) {
                MeshStreamError e = parsePart(r);
                if (e != StreamOk)
                    return e;
            }
        }
        layout->partCount[b] = n;
        layout->bodyCount = b + 1;
    }
    if (layout->bodyCount < desc.bodyCount)
        return StreamFewBodies;

    if (!r.fits(4))
        return StreamShort;
    uint32_t pairs = r.u32();
    // More pairs than described axles are accepted; the build reads past the surplus.
    if (pairs < (uint32_t)desc.wheelCount)
        return StreamFewAxles;
    if (!r.fits((int64_t)pairs * 12))
        return StreamShort;
    if (!readAnchors(r, (int)pairs))
        return StreamBadAnchor;
    layout->wheelPairCount = (int32_t)pairs;

    if (!r.fits(4))
        return StreamShort;
    layout->spareWord = (int32_t)r.u32();

    if (!r.fits((int64_t)desc.jointCount * 12))
        return StreamShort;
    if (!readAnchors(r, desc.jointCount))
        return StreamBadAnchor;

    // May be less than length: a tail left after the last anchor is not an error.
    layout->bytesRead = (int32_t)length - r.left;
    return StreamOk;
}

int streamObjectsNeeded(const MeshStreamLayout& layout, const CarDesc& desc)
{
    // Extra bodies are made and dropped again one at a time, so they need one slot at most.
    int extra = layout.bodyCount > desc.bodyCount ? 1 : 0;
    // Each axle takes two wheels: two bodies, three axles and any number of extra bodies need 2 +
    // 1 + 6 = 9.
    return desc.bodyCount + extra + 2 * desc.wheelCount;
}
