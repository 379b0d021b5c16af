// How much of a long road survives its self-crossing checks. A road is cut back only when an
// end cap of some segment truly crosses a side face of its own mesh; this test finds those
// crossings on its own, by brute force over every face in double precision, and checks that
// the builder cuts the road exactly where that independent check says it must.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "levelfixture.h"
#include "levels/roads.h"

namespace {

struct RoadDot {
    vec3 p, shape, bumps;
};

struct RoadCase {
    const char* name;
    std::vector<RoadDot> dots;
};

// A cross-section of seven distinct vertices always fans into five triangles.
constexpr int CapTriangles = RoadProfilePoints - 2;

struct d3 {
    double x, y, z;
};
d3 toD(const vec3& v) { return {v.x, v.y, v.z}; }
d3 sub(d3 a, d3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
d3 cross(d3 a, d3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(d3 a, d3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double volume(d3 a, d3 b, d3 c, d3 d) { return dot(cross(sub(b, a), sub(c, a)), sub(d, a)); }

// Segment p-q strictly pierces triangle t: its ends on opposite sides of the plane and the
// line through them passing inside (or on) every edge.
bool pierces(const vec3 t[3], const vec3& p, const vec3& q)
{
    for (int k = 0; k < 3; k++)
        if (t[k] == p || t[k] == q)
            return false;
    d3 a = toD(t[0]), b = toD(t[1]), c = toD(t[2]), P = toD(p), Q = toD(q);
    double sp = volume(a, b, c, P), sq = volume(a, b, c, Q);
    if (!((sp > 0 && sq < 0) || (sp < 0 && sq > 0)))
        return false;
    double e0 = volume(P, Q, a, b), e1 = volume(P, Q, b, c), e2 = volume(P, Q, c, a);
    return (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
}

void corners(const pmesh& m, int at, vec3 out[3])
{
    for (int k = 0; k < 3; k++)
        out[k] = m.verts[m.faces[at + 1 + k]];
}

// Does a triangle of the segment's last cap (its last five faces) cross any side face (every
// face after the first cap's five)?
bool lastCapCrosses(const pmesh& m)
{
    std::vector<int> at;
    for (int i = 0; i < m.faces.size(); i += std::abs(m.faces[i]) + 1)
        at.push_back(i);
    int faces = (int)at.size();
    if (faces < 3 * CapTriangles)
        return false;
    for (int c = faces - CapTriangles; c < faces; c++) {
        vec3 cap[3];
        corners(m, at[c], cap);
        for (int s = CapTriangles; s < faces - CapTriangles; s++) {
            vec3 side[3];
            corners(m, at[s], side);
            for (int k = 0; k < 3; k++)
                if (pierces(side, cap[k], cap[(k + 1) % 3]) || pierces(cap, side[k], side[(k + 1) % 3]))
                    return true;
        }
    }
    return false;
}

bool sameMeshes(const pelvector<pmesh>& a, const pelvector<pmesh>& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); i++) {
        if (a[i].verts.size() != b[i].verts.size() || a[i].faces.size() != b[i].faces.size())
            return false;
        if (memcmp(a[i].verts.data(), b[i].verts.data(), sizeof(vec3) * (size_t)a[i].verts.size()) ||
            memcmp(a[i].faces.data(), b[i].faces.data(), sizeof(int16_t) * (size_t)a[i].faces.size()))
            return false;
    }
    return true;
}

void setRoad(Bridge& b, const std::vector<RoadDot>& dots)
{
    b.reset();
    b.meshes.resize(0);
    for (const RoadDot& d : dots) {
        b.dots.push_back(d.p);
        b.shape.push_back(d.shape);
        b.bumps.push_back(d.bumps);
        b.dotSelected.push_back(0);
    }
}

std::vector<RoadCase> longRoads()
{
    std::vector<RoadCase> roads;
    RoadCase sine{"200 dots, gentle S-bends", {}};
    for (int i = 0; i < 200; i++)
        sine.dots.push_back({vec3(30.0f * (float)std::sin(i * 0.05), 0.02f * i, 4.0f * i), vec3(3, 0, 0),
                             vec3(0.3f, 0.3f, 0.3f)});
    roads.push_back(sine);
    RoadCase hill{"hills, varying width, slant and bumps", {}};
    for (int i = 0; i < 12; i++)
        hill.dots.push_back({vec3(15.0f * (float)std::sin(i * 0.7), 2.0f * (float)std::sin(i * 1.3), 12.0f * i),
                             vec3(3.0f + (float)(i % 3), 0, 0.1f * (float)std::sin(i)),
                             vec3(0.2f + 0.05f * (float)(i % 4), 0.3f, 0.4f - 0.05f * (float)(i % 3))});
    roads.push_back(hill);
    RoadCase ring{"wide rising ring with big bumps", {}};
    for (int i = 0; i < 10; i++)
        ring.dots.push_back({vec3(25.0f * (float)std::cos(i * 0.5), 0.5f * i, 25.0f * (float)std::sin(i * 0.5)),
                             vec3(8, 0, 0.2f), vec3(0.6f, 0.6f, 0.6f)});
    roads.push_back(ring);
    RoadCase slant{"30 dots slanted right", {}};
    for (int i = 0; i < 30; i++)
        slant.dots.push_back({vec3(10.0f * (float)std::sin(i * 0.4), 0, 9.0f * i), vec3(4, 0, -0.3f),
                              vec3(0.1f, 0.5f, 0.1f)});
    roads.push_back(slant);
    return roads;
}

} // namespace

TEST(RoadLength, LongRoadsAreCutOnlyWhereAnEndCapTrulyCrosses)
{
    resetLevelState();
    bridges.resize(1);
    std::vector<RoadCase> roads = longRoads();
    for (const RoadCase& road : roads) {
        SCOPED_TRACE(road.name);
        Bridge& b = bridges[0];
        setRoad(b, road.dots);
        pelvector<vec3> samples;
        pelvector<float> params;
        resampleBridge(samples, params, b.dots.data(), b.dots.size(), RoadSampleStep, RoadChordLimit);
        ASSERT_GT(samples.size(), 80);

        // Where the independent check says the build has to stop: the first sample count of
        // the retry sequence whose segments all end in a clean cap.
        int expected = -1;
        for (int n = samples.size(); n >= 2 && expected < 0; n = n - n / 4 - 1) {
            b.buildMeshes(n, true);
            bool crossed = false;
            for (int k = 0; k < b.meshes.size() && !crossed; k++)
                crossed = lastCapCrosses(b.meshes[k]);
            if (!crossed)
                expected = n;
        }
        ASSERT_GE(expected, 2);

        // Without preview the builder runs its own crossing tests and cuts the road itself.
        b.buildMeshes(RoadMaxSamples, false);
        pelvector<pmesh> built = b.meshes;
        b.buildMeshes(expected, true);
        EXPECT_TRUE(sameMeshes(built, b.meshes)) << "kept " << expected << " of " << samples.size()
                                                 << " samples by the independent check";
        b.buildMeshes(expected, false);
        EXPECT_TRUE(sameMeshes(built, b.meshes));
        // The long S-bend road has one cap, at a dent in the road's top, whose thin fan
        // triangle dips under the top face behind it; the retry then drops its far end.
        if (&road == &roads[0])
            EXPECT_LT(expected, samples.size());
        else
            EXPECT_EQ(expected, samples.size());
    }
}
