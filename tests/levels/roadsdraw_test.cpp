// Editor views of roads through a recording drawing sink.

#include <gtest/gtest.h>

#include <vector>

#include "geometry/meshdraw.h"
#include "levelfixture.h"
#include "levels/roads.h"

namespace {

struct Sphere {
    vec3 p;
    float r;
    uint32_t argb;
};
// The drawing hooks are plain functions with nowhere to keep state, so what they record goes into
// these globals.
std::vector<Sphere> spheres;
std::vector<uint32_t> lineColours;
std::vector<const pmesh*> queued;

void recordSphere(const vec3& p, float r, uint32_t argb) { spheres.push_back({p, r, argb}); }
// The end points are dropped: colour alone tells curve lines from sample marks.
void recordLine(const vec3&, const vec3&, uint32_t argb) { lineColours.push_back(argb); }
void recordMesh(pmesh& m, const frame*, float radius, uint8_t)
{
    EXPECT_GT(radius, 0.0f);
    queued.push_back(&m);
}

} // namespace

TEST(RoadDraw, EditorRebuildsDirtyRoadsAndMarksDots)
{
    resetLevelState();
    meshdrawsink sink = {};
    sink.debugLine = recordLine;
    sink.queueMesh = recordMesh;
    setMeshDrawSink(sink);
    roadDebugSphere = recordSphere;
    spheres.clear();
    lineColours.clear();
    queued.clear();

    bridges.resize(2);
    for (int r = 0; r < 2; r++) {
        Bridge& b = bridges[r];
        for (int i = 0; i < 3; i++) {
            b.dots.push_back(vec3(40.0f * r, 0, 10.0f * i));
            b.shape.push_back(vec3(3, 0, 0));
            b.bumps.push_back(vec3(0.3f, 0.3f, 0.3f));
            b.dotSelected.push_back(i == 2);
        }
        b.dirty = 1;
    }
    // The selection uses the same code as picking: -2 minus the road's index.
    ed_selectedObjIndex = -2 - 1; // road 1 selected
    roadHoverId = roadDotId(1, 0);

    bridges[0].drawEditor(0);
    // Drawing cleared the mark and built the meshes, although this test never calls buildMeshes
    // itself.
    EXPECT_EQ(bridges[0].dirty, 0);
    EXPECT_GT(bridges[0].meshes.size(), 0);
    ASSERT_EQ(spheres.size(), 3u);
    EXPECT_EQ(spheres[0].argb, 0xff4080ffu);
    EXPECT_EQ(spheres[2].argb, 0xff00ff00u) << "selected dot";
    EXPECT_EQ(spheres[0].r, 0.5f);
    EXPECT_TRUE(lineColours.empty()) << "an unselected road draws no curve";

    // Only the spheres need clearing, as the check above has shown that no line was recorded.
    spheres.clear();
    bridges[1].drawEditor(1);
    ASSERT_EQ(spheres.size(), 3u);
    EXPECT_EQ(spheres[0].r, 0.6f) << "the dot under the cursor";
    EXPECT_EQ(spheres[0].argb, 0xff00ffffu);
    EXPECT_EQ(spheres[1].p, bridges[1].dots[1]);
    int curve = 0, samples = 0;
    for (uint32_t c : lineColours) {
        curve += c == 0xff00ff00u;
        samples += c == 0xff00ffffu;
    }
    // A line every 0.01 of the two spans; the float parameter may add one short last line.
    EXPECT_GE(curve, 200);
    EXPECT_LE(curve, 201);
    // The road is 20 long, which at chords of 1.414 gives about 16 samples; 10 is a loose lower
    // bound.
    EXPECT_GT(samples, 4 * 10) << "width and three bump marks per sample";
    EXPECT_EQ(samples % 4, 0);

    drawBridges();
    // Both roads are queued, the selected one and the other, with one call for each mesh.
    EXPECT_EQ((int)queued.size(), bridges[0].meshes.size() + bridges[1].meshes.size());
    // The sink and the hooks outlive this test, so they are reset to keep later tests from drawing
    // into the recorders.
    setMeshDrawSink(meshdrawsink{});
    roadDebugSphere = nullptr;
    roadHoverId = -1;
}
