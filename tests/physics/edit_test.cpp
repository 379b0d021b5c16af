// Object building and editing: finalising, bounds meshes, scaling, subtracting, picking and
// the hand-over to the renderer.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixture.h"
#include "geometry/cast.h"
#include "geometry/meshdraw.h"
#include "physics/host.h"

namespace {

// The centre goes into the part's local vertices, and the object itself is not finalised: the
// caller does that after the last part.
pmesh& addCube(SceneObject* o, vec3 centre, vec3 half)
{
    frame at;
    at.setIdentity();
    at.position = centre;
    pmesh& m = o->parts.push_back();
    m.makeBox(half.x, half.y, half.z, at);
    m.finalize();
    return m;
}

// A convex cutter in world space.
pmesh cutterBox(vec3 centre, vec3 half)
{
    pmesh m;
    frame at;
    at.setIdentity();
    m.makeBox(half.x, half.y, half.z, at);
    m.finalize();
    at.position = centre;
    // Unlike in addCube, the centre goes into the transform and the vertices stay around the
    // origin.
    m.setTransform(at);
    return m;
}

// Works on the local vertices, so moving the object changes nothing. Parts that overlap would
// count twice, which is why the cubes cut below stand apart.
double volumeOf(SceneObject& o)
{
    double v = 0;
    for (int i = 0; i < (int)o.parts.size(); i++) {
        vec3 c;
        v += o.parts[i].volumeAndCentroid(c, o.parts[i].verts);
    }
    return v;
}

bool finiteFrame(const frame& f)
{
    for (int k = 0; k < 9; k++)
        if (!std::isfinite(f.rotation.m[k]))
            return false;
    return std::isfinite(f.position.x) && std::isfinite(f.position.y) && std::isfinite(f.position.z);
}

} // namespace

TEST(Edit, FinalizeMovesTheFrameToTheCentreOfMass)
{
    auto s = newScene();
    SceneObject* o = s->addObject();
    addCube(o, vec3(2, 0, 0), vec3(1, 1, 1));
    o->frame.rotation.rotateRowsAbout(vec3(0, 0, 1), std::cos(0.7), std::sin(0.7));
    o->frame.position = vec3(1, 2, 3);
    // Brings the world vertices in line with the new frame; without it the snapshot on the next
    // line would be out of date.
    o->updateTransforms();
    std::vector<vec3> before(o->parts[0].wverts.begin(), o->parts[0].wverts.end());
    // The centre of mass is at (2, 0, 0) locally, so the frame has to move by that vector turned
    // into world space.
    vec3 shift = o->frame.rotation.apply(vec3(2, 0, 0));
    ASSERT_TRUE(o->finalize(nullptr, false, true));
    EXPECT_NEAR(o->frame.position.x, 1 + shift.x, 1e-6);
    EXPECT_NEAR(o->frame.position.y, 2 + shift.y, 1e-6);
    // The old origin seen from the new frame.
    EXPECT_EQ(o->localOrigin, vec3(-2, 0, 0));
    EXPECT_EQ(o->mass, 8.0f);
    EXPECT_EQ(o->kind, KindDynamic);
    // The frame moved and the local vertices shifted the other way, so in the world nothing may
    // have moved.
    for (int i = 0; i < (int)before.size(); i++) {
        EXPECT_NEAR(o->parts[0].wverts[i].x, before[i].x, 1e-6);
        EXPECT_NEAR(o->parts[0].wverts[i].y, before[i].y, 1e-6);
        EXPECT_NEAR(o->parts[0].wverts[i].z, before[i].z, 1e-6);
    }
    // An object with nothing in it is refused and left as it was.
    SceneObject* empty = s->addObject();
    empty->frame.position = vec3(5, 5, 5);
    EXPECT_FALSE(empty->finalize(nullptr, false, true));
    EXPECT_EQ(empty->frame.position, vec3(5, 5, 5));
    EXPECT_EQ(empty->mass, 0.0f);
}

TEST(Edit, BoundsMeshOnlyFromThreeParts)
{
    auto s = newScene();
    SceneObject* o = s->addObject();
    addCube(o, vec3(-2, 0, 0), vec3(0.5f, 0.5f, 0.5f));
    addCube(o, vec3(2, 0, 0), vec3(0.5f, 0.5f, 0.5f));
    o->finalize(nullptr, false, true);
    EXPECT_EQ(o->boundsMesh.faces.size(), 0);
    // The first two cubes balance around the origin, so finalising did not shift it and these
    // coordinates still hold.
    addCube(o, vec3(0, 1, 0), vec3(0.5f, 1.0f, 0.5f));
    o->finalize(nullptr, false, true);
    ASSERT_GT(o->boundsMesh.faces.size(), 0);
    o->boundsMesh.computeLocalBox();
    // In x the cubes reach from -2.5 to 2.5. In y they start at -0.5 and the third part ends at 2,
    // which makes 2.5.
    vec3 span = o->boundsMesh.localMax - o->boundsMesh.localMin;
    EXPECT_NEAR(span.x, 5.0f, 1e-5);
    EXPECT_NEAR(span.y, 2.5f, 1e-5);
    EXPECT_NEAR(span.z, 1.0f, 1e-5);
}

// Doubling each side multiplies the mass by 8, and the threshold goes from 3 to 24 with it. A
// static box has mass 0, so there is no ratio to keep, and its threshold becomes 1e35 instead.
TEST(Edit, ScalingKeepsTheThresholdPerMass)
{
    for (bool isStatic : {false, true}) {
        auto s = newScene();
        SceneObject* o = addBox(*s, vec3(0, 1, 0), vec3(0.5f, 0.5f, 0.5f), isStatic);
        o->shatterThreshold = 3.0f;
        float mass = o->mass;
        o->scale(2, 2, 2);
        if (isStatic) {
            EXPECT_EQ(o->kind, KindStatic);
            EXPECT_EQ(o->mass, 0.0f);
            EXPECT_EQ(o->invInertiaWorld.m[0], 0.0f);
            EXPECT_EQ(o->shatterThreshold, 1e35f);
        } else {
            EXPECT_NEAR(o->mass, mass * 8, 1e-5);
            EXPECT_NEAR(o->shatterThreshold, 24.0f, 1e-4);
        }
        EXPECT_NEAR(o->radius, std::sqrt(3.0f), 1e-5);
    }
}

TEST(Edit, SubtractingCutsDropsOrKeepsParts)
{
    struct {
        const char* name;
        vec3 centre, half;
        // -1 leaves the count unchecked, because a cut part may come back as several convex
        // pieces.
        int partsLeft;
        // The two cubes have volume 1 each, the right one from 1.5 to 2.5 in x. The half cut
        // removes 0.5, the notch 0.5 x 0.5 x 1 = 0.25 and the corner 0.5^3 = 0.125.
        double volumeLeft;
    } cases[] = {
        {"encloses the left part", vec3(-2, 0, 0), vec3(0.8f, 0.8f, 0.8f), 1, 1.0},
        {"misses", vec3(0, 5, 0), vec3(0.5f, 0.5f, 0.5f), 2, 2.0},
        {"half of the right part", vec3(2.5f, 0, 0), vec3(0.5f, 1, 1), -1, 1.5},
        {"a notch along an edge", vec3(2.5f, 0.5f, 0), vec3(0.5f, 0.5f, 1), -1, 1.75},
        {"a corner", vec3(2.5f, 0.5f, 0.5f), vec3(0.5f, 0.5f, 0.5f), -1, 1.875},
        {"encloses all", vec3(0, 0, 0), vec3(4, 2, 2), 0, 0},
    };
    for (auto& c : cases) {
        auto s = newScene();
        SceneObject* o = s->addObject();
        addCube(o, vec3(-2, 0, 0), vec3(0.5f, 0.5f, 0.5f)).density = 2.0f;
        addCube(o, vec3(2, 0, 0), vec3(0.5f, 0.5f, 0.5f)).density = 2.0f;
        o->frame.position = vec3(0, 3, 0);
        o->finalize(nullptr, false, true);
        o->shatterThreshold = 1.0f;
        // A copy, since the subtraction may rewrite the part it is compared with.
        pelvector<vec3> untouched = o->parts[1].verts;
        // The table gives centres relative to the object, but the cutter is in world space, so the
        // object's height of 3 is added.
        pmesh cutter = cutterBox(c.centre + o->frame.position, c.half);
        o->subtractMesh(cutter);
        if (c.partsLeft == 0) {
            EXPECT_FALSE(o->isAlive()) << c.name;
            // With everything cut away the mass is zero, and dividing by it to find a centre would
            // put NaN into the frame.
            EXPECT_TRUE(finiteFrame(o->frame)) << c.name;
            continue;
        }
        ASSERT_TRUE(o->isAlive()) << c.name;
        if (c.partsLeft > 0)
            EXPECT_EQ((int)o->parts.size(), c.partsLeft) << c.name;
        // The cut surface stays 0.005 inside the cutter.
        EXPECT_NEAR(volumeOf(*o), c.volumeLeft, 0.006) << c.name;
        // The mass was 4 and the threshold 1. Keeping that ratio gives a quarter of the new mass,
        // and at density 2 that is half the new volume.
        EXPECT_NEAR(o->shatterThreshold, volumeOf(*o) / 2.0, 1e-4) << c.name;
        EXPECT_NEAR(o->mass, volumeOf(*o) * 2.0, 1e-4) << c.name; // the pieces keep the density
        if (c.partsLeft == 2) {
            // A cutter that misses leaves the part's vertices as they were (up to the
            // re-centring, which is zero here).
            for (int i = 0; i < (int)untouched.size(); i++)
                EXPECT_EQ(o->parts[1].verts[i], untouched[i]);
        }
    }
}

TEST(Edit, PickingSkipsTheGroundOutsideDrivingAndPrefersGroupRoots)
{
    auto s = newScene();
    SceneObject* ground = addBox(*s, vec3(0, -0.5f, 0), vec3(10, 0.5f, 10), true);
    SceneObject* a = addBox(*s, vec3(0, 1, -2), vec3(0.5f, 0.5f, 0.5f));
    SceneObject* b = addBox(*s, vec3(0, 1, -2), vec3(0.5f, 0.5f, 0.5f)); // the same place
    (void)ground;
    auto cast = [&](vec3 from, vec3 to, int mode) {
        // Starts with t = 1, the end of the segment, and ids of -1, which remain when nothing is
        // hit.
        SegmentHit hit = {from, to, vec3(), 1.0f, -1, -1, -1};
        s->castSegment(hit, mode);
        return hit;
    };
    // The same segment hits the ground, object 0, in mode 0 and nothing in mode 1.
    EXPECT_EQ(cast(vec3(3, 5, 3), vec3(3, -5, 3), 0).id1, 0);
    EXPECT_EQ(cast(vec3(3, 5, 3), vec3(3, -5, 3), 1).id1, -1);
    // Both boxes are hit at the same distance, and without a group root the earlier object is
    // returned.
    EXPECT_EQ(cast(vec3(0, 5, -2), vec3(0, -5, -2), 1).id1, s->indexOf(a));
    b->groupRoot = 1;
    EXPECT_EQ(cast(vec3(0, 5, -2), vec3(0, -5, -2), 1).id1, s->indexOf(b));
    // Wheel shapes are hit with their shape index.
    WheelShape& w = a->wheelShapes.push_back();
    w.local.position = vec3(0, 1.5f, 0);
    // Puts the new shape in its world place, 1.5 above the box centre, before the cast looks at
    // it.
    a->updateTransforms();
    SegmentHit hit = cast(vec3(0, 5, -2), vec3(0, -5, -2), 1);
    EXPECT_EQ(hit.id1, s->indexOf(a));
    EXPECT_EQ(hit.id2, 0);
    // The ray starts at y = 5 and meets the shape at 3.5. The box top at 1.5 would give t = 0.35,
    // so the nearer shape wins, even over the group root b.
    EXPECT_NEAR(hit.t, (5 - 3.5f) / 10, 1e-5);
}

namespace {
// Keeps the address to tell which part was queued, so it is meaningful just while that part stays
// where it is.
struct Queued {
    const pmesh* mesh;
    uint8_t flag;
};
std::vector<Queued> queued;
std::vector<uint32_t> triangles;
int shapesDrawn, blocksDrawn;
void queueMesh(pmesh& m, const frame*, float, uint8_t flag)
{
    queued.push_back({&m, flag});
}
void debugTriangle(const vec3&, const vec3&, const vec3&, uint32_t argb)
{
    triangles.push_back(argb);
}
// Counts the normal pass and leaves debug drawing out, so shapesDrawn is the number of shapes
// handed over for the real picture.
void drawShape(const WheelShape&, const frame&, bool debug, uint32_t)
{
    if (!debug)
        shapesDrawn++;
}
void drawJoints(Scene&, FullCar&)
{
    blocksDrawn++;
}
} // namespace

TEST(Edit, DrawingHandsPartsShapesAndBlocksToTheRenderer)
{
    meshdrawsink sink = {};
    sink.queueMesh = queueMesh;
    sink.debugTriangle = debugTriangle;
    // The sink and the two host hooks are global, so they are taken out again at the end;
    // otherwise later cases would draw into these recorders.
    setMeshDrawSink(sink);
    physicsHost.drawWheelShape = drawShape;
    physicsHost.drawJoints = drawJoints;
    queued.clear();
    shapesDrawn = blocksDrawn = 0;

    auto s = newScene();
    SceneObject* box = addBox(*s, vec3(0, 1, 0), vec3(0.5f, 0.5f, 0.5f));
    box->drawFlag = 1;
    box->wheelShapes.push_back();
    SceneObject* plate = addBox(*s, vec3(3, 0, 0), vec3(0.5f, 0.1f, 0.5f));
    plate->triggerBlock = 1;
    SceneObject* gone = addBox(*s, vec3(6, 0, 0), vec3(0.5f, 0.5f, 0.5f));
    gone->remove();
    s->cars.push_back();
    s->cars.push_back();

    s->draw(0);
    ASSERT_EQ(queued.size(), 1u); // the plate is hidden while driving, the removed box always
    EXPECT_EQ(queued[0].mesh, &box->parts[0]);
    EXPECT_EQ(queued[0].flag, 1);
    EXPECT_EQ(shapesDrawn, 1);
    // One call for each of the two cars.
    EXPECT_EQ(blocksDrawn, 2);
    queued.clear();
    s->draw(1);
    // Mode 1 adds the plate, while the removed box stays out.
    EXPECT_EQ(queued.size(), 2u);

    // The highlighted part is drawn in the highlight colour, the others in the given one.
    SceneObject* two = s->addObject();
    addCube(two, vec3(-1, 0, 0), vec3(0.5f, 0.5f, 0.5f));
    addCube(two, vec3(1, 0, 0), vec3(0.5f, 0.5f, 0.5f));
    two->finalize(nullptr, false, true);
    triangles.clear();
    two->debugDraw(0xFF0000FFu, 1);
    // Two boxes of 12 triangles each. Part 0 comes first in the given colour and part 1, the
    // highlighted one, last.
    ASSERT_EQ(triangles.size(), 24u);
    EXPECT_EQ(triangles.front(), 0xFF0000FFu);
    EXPECT_EQ(triangles.back(), 0x30FFC000u);

    // The renderer draws from the previous transforms.
    box->frame.position.y = 7;
    // Must come before the save, which copies the world frames of parts and wheel shapes along
    // with the object's frame; otherwise those would still hold the old height.
    box->updateTransforms();
    s->savePreviousTransforms();
    EXPECT_EQ(box->prevFrame.position.y, 7.0f);
    EXPECT_EQ(box->parts[0].prevWorldFrame.position.y, 7.0f);
    EXPECT_EQ(box->wheelShapes[0].prevWorld.position.y, 7.0f);
    // The kind is saved for removed objects too, so the renderer's copy shows that the box is
    // gone.
    EXPECT_EQ(gone->prevKind, KindRemoved);

    setMeshDrawSink(meshdrawsink{});
    physicsHost.drawWheelShape = nullptr;
    physicsHost.drawJoints = nullptr;
}
