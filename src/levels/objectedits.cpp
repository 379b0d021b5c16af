// Object edits of the level log. Each works on mainScene and the roads; the interpreter has
// checked the op against the scene before any of these runs.

#include "levels/leveledits.h"
#include "levels/levels.h"
#include "levels/roads.h"
#include "physics/scene.h"

namespace {

// The road index is tested before bridges is indexed with it, so an id whose road is gone gives
// false instead of an out-of-range access.
bool dotExists(int32_t id)
{
    int road = roadOfId(id);
    return road >= 0 && road < bridges.size() && dotOfId(id) < bridges[road].dotCount();
}

// S R S with S = diag(-1, 1, 1), and the position's x negated: the placement mirrored while
// the meshes stay as they are.
void mirrorFrameX(::frame& f)
{
    // Row 0 and then column 0 are negated, which flips element 0 twice: a first row (a, b, c) ends
    // as (a, -b, -c). The determinant keeps its sign, so the result is still a proper rotation.
    mat3& R = f.rotation;
    R.setRow(0, R.row(0).negate());
    for (int k = 0; k < 3; k++)
        R.m[k * 3] = -R.m[k * 3];
    f.position.x = -f.position.x;
}

// b's frame applied to v, each component summed in the order the merged meshes have always
// been built with.
vec3 mergeTransform(const ::frame& fb, const vec3& v)
{
    const vec3 R0 = fb.rotation.row(0), R1 = fb.rotation.row(1), R2 = fb.rotation.row(2);
    const vec3& p = fb.position;
    return vec3((float)((((double)v.y * R1.x + (double)v.z * R2.x) + (double)v.x * R0.x) + p.x),
                (float)((((double)v.z * R2.y + (double)v.x * R0.y) + (double)v.y * R1.y) + p.y),
                (float)((((double)v.z * R2.z + (double)v.y * R1.z) + (double)v.x * R0.z) + p.z));
}

} // namespace

// The first pass finds a weighted centre, the second turns the selection about it. An object
// weighs 1 and a road dot 0.1, so an object at x = 0 and a dot at x = 11 give 1.1 / 1.1, a centre
// at x = 1. Ids that name nothing are skipped in both passes.
void rotateSelection(const vec3& r, int n, const int32_t* ids, bool rebuild, bool pending)
{
    Scene& scene = *mainScene;
    vec3 S(0, 0, 0);
    float W = 0;
    for (int i = 0; i < n; i++) {
        int32_t id = ids[i];
        if (id >= 0 && id < scene.objectCount()) {
            SceneObject& o = scene.objs[id];
            S = S + (pending ? o.pendingTransform.compose(o.frame).position : o.frame.position);
            W = W + 1.0f;
        } else if (id <= -2 && dotExists(id)) {
            S = S + bridges[roadOfId(id)].dots[dotOfId(id)] * 0.1f;
            W = W + 0.1f;
        }
    }
    // No id named anything, and the division below would be by zero.
    if (W == 0)
        return;
    vec3 c = S * (1.0f / W);
    ::frame F;
    F.setIdentity();
    F.rotation.rotateRowsByVector(r);
    // This offset makes c the fixed point of F: R c + (c - R c) = c.
    F.position = c - F.rotation.apply(c);
    for (int i = 0; i < n; i++) {
        int32_t id = ids[i];
        if (id >= 0 && id < scene.objectCount()) {
            SceneObject& o = scene.objs[id];
            if (pending)
                o.pendingTransform = F.compose(o.pendingTransform);
            else
                transformJointGroup(&o, nullptr, F);
        } else if (id <= -2 && dotExists(id)) {
            Bridge& b = bridges[roadOfId(id)];
            vec3& dot = b.dots[dotOfId(id)];
            vec3 d = dot - c;
            d.rotateBy(r);
            dot = c + d;
            b.buildShare = 0;
            if (rebuild)
                b.buildMeshes(RoadMaxSamples, false);
        }
    }
}

// B's vertices go through B's frame to world space and back through the inverse of A's, so they
// stay in place while changing owner. The two indices must differ, or the loop would append to the
// list it is walking.
void mergeObjects(int a, int b)
{
    Scene& scene = *mainScene;
    SceneObject& A = scene.objs[a];
    SceneObject& B = scene.objs[b];
    // Summed before B is removed and stored after A is finalized, so neither step can affect the
    // result.
    float s = A.shatterThreshold + B.shatterThreshold;
    for (int k = 0; k < B.parts.size(); k++) {
        pmesh& copy = A.parts.push_back();
        copy = B.parts[k];
        for (int i = 0; i < copy.verts.size(); i++)
            copy.verts[i] = A.frame.inverseTransform(mergeTransform(B.frame, copy.verts[i]));
        copy.density = 1.0f;
        copy.finalize();
    }
    B.remove();
    A.updateTransforms();
    A.finalize(nullptr, false, false);
    A.shatterThreshold = s;
}

void readObjectRecords(const LevelOp& op)
{
    Scene& scene = *mainScene;
    // Taken before the resize, so that just the slots it adds are reset; when the scene shrinks
    // the loop below does nothing.
    int old = scene.objectCount();
    scene.objs.resize((size_t)op.word0);
    for (int i = old; i < scene.objectCount(); i++) {
        scene.objs[i].reset();
        scene.objs[i].ownerBlock = nullptr;
    }
    for (int r = 0; r < op.records.size(); r++) {
        const ObjectRecord& rec = op.records[r];
        SceneObject& o = scene.objs[rec.slot];
        if (rec.material == MatRemoveRecord) {
            o.remove();
            continue;
        }
        // The parser has already resolved each part to an index in newMeshes, so several parts may
        // name the same mesh.
        for (int p = 0; p < rec.partCount; p++) {
            pmesh& part = o.parts.push_back();
            part = op.newMeshes[op.partMeshes[rec.firstPart + p]];
            part.material = rec.material;
        }
        o.breakSoundId = rec.breakSound;
        o.shatterThreshold = rec.shatterThreshold;
        o.densityScale = rec.densityScale;
        o.frame.position = rec.position;
        o.frame.rotation.setIdentity();
        o.frame.rotation.rotateColumnsBy(rec.rotation);
        o.finalize(nullptr, rec.state == 0, rec.state != 0);
        // Set after finalize, so that 120 stands whatever finalize does to the counter.
        if (rec.state == 1)
            o.restCounter = 120;
    }
}

void mirrorLevelX(bool record)
{
    Scene& scene = *mainScene;
    for (int i = 0; i < scene.objectCount(); i++) {
        SceneObject& o = scene.objs[i];
        if (!o.isAlive() || o.joints)
            continue;
        // A pending transform acts on top of the frame, so it has to be dealt with before the
        // mirroring: a pending move of +2 in x applied afterwards would still go +2, not -2.
        bakePendingEdits(i, record);
        mirrorFrameX(o.frame);
        o.updateTransforms();
    }
    mirrorFrameX(startFrame);
    for (int r = 0; r < bridges.size(); r++) {
        Bridge& b = bridges[r];
        for (int d = 0; d < b.dots.size(); d++)
            b.dots[d].x = -b.dots[d].x;
        // The meshes are not rebuilt here; the road is just marked.
        b.dirty = 1;
    }
}
