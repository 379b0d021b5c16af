// Object edits of the level code and the editor (scale, subtract, material), point and segment
// queries, and the hand-over of objects to the renderer.

#include "foundation/detmath.h"
#include "geometry/cast.h"
#include "geometry/threadscratch.h"
#include "platform/locks.h"
#include "physics/host.h"
#include "physics/scene.h"

static const uint32_t HighlightColour = 0x30FFC000;

bool SceneObject::containsPoint(const vec3& p) const
{
    if ((p - frame.position).lengthSq() > (double)radius * radius)
        return false;
    for (int i = 0; i < (int)parts.size(); i++)
        if (parts[i].containsPoint(p))
            return true;
    for (int i = 0; i < (int)wheelShapes.size(); i++)
        if (wheelShapes[i].containsPoint(p))
            return true;
    return false;
}

// The threshold follows the mass; an object that had none never shatters.
static float rescaledThreshold(float threshold, float oldMass, float newMass)
{
    if (oldMass > 0)
        return (float)((double)threshold * newMass / oldMass);
    return 1e35f;
}

void SceneObject::scale(float sx, float sy, float sz)
{
    float oldMass = mass;
    bool wasStatic = kind == KindStatic;
    for (int i = 0; i < (int)parts.size(); i++)
        parts[i].scale(vec3(sx, sy, sz));
    for (int i = 0; i < (int)wheelShapes.size(); i++)
        wheelShapes[i].scaleAxes(sx, sy, sz);
    finalize(nullptr, false, false);
    updateTransforms();
    if (wasStatic)
        makeStatic();
    shatterThreshold = rescaledThreshold(shatterThreshold, oldMass, mass);
}

namespace {
// The overlap and the cut targets of a subtraction, per thread.
struct SubtractScratch {
    pmesh inside;
    pmesh meshes[2];
};
}  // namespace

// Cuts `piece` by p into the other scratch mesh when that removes at least 0.001. A cut that
// keeps nothing empties the piece: the region it stood for holds no material.
static pmesh* cutIfRemoves(pmesh* piece, pmesh scratch[2], int& next, const plane& p)
{
    pmesh& target = scratch[next];
    float removed = target.cutByPlane(*piece, p, false);
    if (removed >= 0.001f || target.wverts.size() == 0) {
        next ^= 1;
        return &target;
    }
    return piece;
}

void SceneObject::subtractMesh(const pmesh& cutter)
{
    float oldMass = mass;
    updateTransforms();
    pelvector<pmesh> result;
    SubtractScratch& work = threadScratch<SubtractScratch>();
    pmesh& inside = work.inside;
    pmesh* const scratch = work.meshes;
    for (int pi = 0; pi < (int)parts.size(); pi++) {
        pmesh& P = parts[pi];
        // The cutter's faces where they pass through the part (the cutter clipped by the
        // part's planes): P minus the cutter is the union of what lies beyond each of them.
        inside.clipByConvex(cutter, P, -0.01f, false);
        inside.computeWorldPlanes();
        if (inside.faces.size() == 0) {
            // No cutter face passes through the part: it lies wholly inside the cutter
            // (dropped) or outside it (kept as it is).
            bool drop = P.wverts.size() > 0;
            for (int v = 0; v < (int)P.wverts.size() && drop; v++)
                drop = cutter.containsPoint(P.wverts[v]);
            if (!drop)
                result.push_back() = P;
            continue;
        }
        int off = 0, face = 0, total = inside.faces.size();
        while (off < total) {
            int n = inside.faces[off];
            if (n < 0)
                n = -n;
            const int16_t* idx = &inside.faces[off + 1];
            // The part beyond this face of the overlap, bounded by its edges' planes.
            pmesh* piece = &P;
            int next = 0;
            if (face < (int)inside.wplanes.size()) {
                // Turned around: the piece keeps what lies outside this cutter face.
                const plane& fp = inside.wplanes[face];
                plane turned(fp.normal.negate(), (float)(-(double)fp.d + 0.005f));
                piece = cutIfRemoves(piece, scratch, next, turned);
            }
            for (int i = 0; i < n; i++) {
                // Against the face's winding, so the plane keeps this face's side of the edge.
                plane ep;
                inside.edgePlane(ep, idx[(i + 1) % n], idx[i]);
                if (ep.normal.lengthSq() == 0)
                    continue;
                piece = cutIfRemoves(piece, scratch, next, ep);
            }
            if (piece->wverts.size() > 0) {
                pmesh& out = result.push_back();
                out = *piece;
                // A cut carries the shape and material; the rest of the part's own data
                // comes from the part.
                out.density = P.density;
                out.material = P.material;
                out.texOrigin = P.texOrigin;
                out.texScale = P.texScale;
                out.mappingMode = P.mappingMode;
                out.setLocalFromWorld(frame);
                out.finalize();
                out.setTransform(frame);
            }
            off += n + 1;
            face++;
        }
    }
    parts = result;

    // Nothing left: remove the object as it is; finalising an empty object would put a
    // non-finite frame into the checksum.
    if (parts.size() == 0 && wheelShapes.size() == 0) {
        remove();
        radius = 0;
        shatterThreshold = 1e35f;
        return;
    }
    bool wasStatic = kind == KindStatic;
    finalize(nullptr, false, false);
    if (wasStatic)
        makeStatic();
    if (radius == 0) {
        lockWorld();
        remove();
        unlockWorld();
    }
    shatterThreshold = rescaledThreshold(shatterThreshold, oldMass, mass);
}

void SceneObject::setMaterial(int32_t m)
{
    for (int i = 0; i < (int)parts.size(); i++)
        parts[i].material = m;
}

void SceneObject::castSegment(SegmentHit& hit, int32_t index)
{
    for (int i = 0; i < (int)parts.size(); i++)
        parts[i].castSegment(hit, index, i, 1.0f);
    for (int i = 0; i < (int)wheelShapes.size(); i++)
        wheelShapes[i].castSegment(hit, index, i);
}

void Scene::castSegment(SegmentHit& hit, int32_t uiMode)
{
    for (int pass = 1; pass >= 0; pass--) {
        for (int i = 0; i < objs.size(); i++) {
            SceneObject& o = objs[i];
            if (!o.isAlive() || o.groupRoot != pass)
                continue;
            if (uiMode != 0 && i == 0)
                continue;
            o.castSegment(hit, i);
        }
    }
    if (uiMode != 0 && physicsHost.castRoadDots)
        physicsHost.castRoadDots(*this, hit);
}

void SceneObject::draw(int32_t uiMode)
{
    if (!isAlive())
        return;
    if (triggerBlock != 0 && uiMode == 0)
        return;
    for (int i = 0; i < (int)parts.size(); i++)
        parts[i].draw(drawFlag != 0);
    for (int i = 0; i < (int)wheelShapes.size(); i++)
        wheelShapes[i].draw();
}

void Scene::draw(int32_t uiMode)
{
    for (int i = 0; i < objs.size(); i++)
        objs[i].draw(uiMode);
    if (physicsHost.drawJoints)
        for (int c = 0; c < cars.size(); c++)
            physicsHost.drawJoints(*this, cars[c]);
}

void SceneObject::debugDraw(uint32_t argb, int32_t index)
{
    for (int i = 0; i < (int)parts.size(); i++)
        parts[i].debugDraw(i == index ? HighlightColour : argb);
    for (int i = 0; i < (int)wheelShapes.size(); i++)
        wheelShapes[i].debugDraw(i == index ? HighlightColour : argb);
}
