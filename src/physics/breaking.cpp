// Breaking under load: the impulse sums between the solver loops, shattering into Voronoi
// fragments around the impact point, and falling apart into one object per part.

#include "foundation/detmath.h"
#include "geometry/threadscratch.h"
#include "platform/locks.h"
#include "physics/host.h"
#include "physics/scene.h"

// Breaks objects whose summed contact impulse passes a threshold. checkBreaking adds the impulses
// up per object, then sends overloaded ones to shatter, which cuts them into Voronoi cells around
// five seeds, or to breakIntoParts, which makes one object per part. Both retire the old object,
// then add the new ones under the world lock, give them the old motion and schedule them against
// the scene.
static const int BreakGuardObjects = 1017;
static const int ShatterSeeds = 5;
static const int SeedTries = 100;
static const float MinFragmentVolume = 0.01f;
static const int MaterialCircuitBoard = 8;
static const int MaterialPinkGlass = 20;
static const int MaterialBrokenGlass = 21;

namespace {
// The cut targets of the fragments, per thread.
struct ShatterScratch {
    // Two, because each cut reads one mesh while it writes the other.
    pmesh meshes[2];
};
}  // namespace

void Scene::checkBreaking()
{
    // Tested only on entry, so one pass can still fill the scene; shatter and breakIntoParts
    // therefore handle a null from addObject.
    if (objs.size() >= BreakGuardObjects)
        return;
    for (Contact* c = contacts; c < contactCursor; c++) {
        if (c->joint)
            continue;
        float m = c->impulse.length();
        SceneObject* ends[2] = {c->objA, c->objB};
        for (int e = 0; e < 2; e++) {
            ends[e]->impulseSum = (float)((double)ends[e]->impulseSum + m);
            // Weighted by impulse, so dividing by the sum later gives the mean impact point:
            // impulses of 1 at x = 0 and 3 at x = 4 give 12 / 4 = 3.
            ends[e]->impulsePoint += c->point * m;
        }
    }
    // Objects added while this runs are visited too.
    for (int i = 0; i < objs.size(); i++) {
        SceneObject* o = &objs[i];
        if ((double)4.0f * o->shatterThreshold < o->impulseSum && o->isAlive()) {
            dropContactsOf(o);
            shatter(o, o->impulsePoint * (float)(1.0 / o->impulseSum));
        }
        // An object is still alive here when shatter returned early, for example for a mass below
        // 0.1.
        if (o->impulseSum > o->fallApartThreshold && o->isAlive()) {
            dropContactsOf(o);
            breakIntoParts(o);
        }
    }
}

void Scene::shatter(SceneObject* obj, const vec3& p)
{
    if (obj->parts.size() == 0)
        return;
    // Comes before the mass test, so even a board too light to shatter fails the mission. Only the
    // first part's material counts.
    if (obj->parts[0].material == MaterialCircuitBoard && physicsHost.failMission)
        physicsHost.failMission(*this);
    if (obj->mass < 0.1f)
        return;
    obj->remove();
    lockWorld();
    if (stepCounter > 120 && physicsHost.playSoundAt)
        physicsHost.playSoundAt(obj->breakSoundId ? obj->breakSoundId : 2, p, 1.0f);

    vec3 seeds[ShatterSeeds];
    bool repeated[ShatterSeeds] = {};
    seeds[0] = p;
    for (int k = 1; k < ShatterSeeds; k++) {
        vec3 q;
        for (int t = 0; t < SeedTries; t++) {
            float d1 = (float)rng.next();
            float d2 = (float)rng.next();
            float d3 = (float)rng.next();
            // Draws from 0 to 1 map to -0.2 to 0.2 around the object's origin on each axis: 0.75
            // gives 0.1. When every try misses, the last point is kept although it lies outside
            // the object.
            vec3 local = (vec3(d3, d2, d1) * 2.0f - vec3(1, 1, 1)) * 0.2f;
            q = obj->frame.transform(local);
            if (obj->containsPoint(q))
                break;
        }
        seeds[k] = q;
        // A seed on an earlier one would give a cut plane without a normal.
        for (int e = 0; e < k; e++)
            if (seeds[e] == q)
                repeated[k] = true;
    }
    // Changed on the old object before the cutting, because the fragments copy their material from
    // its parts.
    for (int i = 0; i < (int)obj->parts.size(); i++)
        if (obj->parts[i].material == MaterialPinkGlass)
            obj->parts[i].material = MaterialBrokenGlass;

    pmesh* const scratch = threadScratch<ShatterScratch>().meshes;
    for (int i = 0; i < ShatterSeeds; i++) {
        if (repeated[i])
            continue;
        SceneObject* frag = addObject();
        if (!frag)
            break; // the scene is full: the remaining fragments are dropped
        frag->densityScale = obj->densityScale;
        frag->frame = obj->frame;
        for (int pi = 0; pi < (int)obj->parts.size(); pi++) {
            const pmesh& P = obj->parts[pi];
            const pmesh* cur = &P;
            int next = 0;
            for (int j = 0; j < ShatterSeeds && cur->wverts.size() > 0; j++) {
                if (j == i || repeated[j])
                    continue;
                // The plane halfway to seed j, facing it. Seeds at x = 0 and x = 0.2 give normal
                // (1, 0, 0) and distance 0.1; fragment i keeps its own seed's side.
                vec3 n = (seeds[j] - seeds[i]).normalized();
                vec3 mid = (seeds[i] + seeds[j]) * 0.5f;
                plane cut(n, (float)n.dot(mid));
                scratch[next].cutByPlane(*cur, cut, false);
                cur = &scratch[next];
                next ^= 1;
            }
            pmesh& out = frag->parts.push_back();
            out = *cur;
            out.material = P.material;
            out.texOrigin = P.texOrigin;
            out.density = P.density;
            out.texScale = P.texScale;
            out.mappingMode = P.mappingMode;
            out.concave = 0;
            vec3 centre;
            float v = out.volumeAndCentroid(centre, out.wverts);
            if (out.wverts.size() > 0 && v >= MinFragmentVolume) {
                out.setLocalFromWorld(frag->frame);
                out.finalize();
            } else {
                frag->parts.resize(frag->parts.size() - 1);
            }
        }
        if (frag->parts.size() == 0) {
            // No object was added after frag, so the last element is the empty fragment itself.
            objs.pop_back();
            continue;
        }
        // Has to precede the velocity: frag starts with the old object's frame, and the offset
        // used there is zero until the frame has moved.
        frag->finalize(nullptr, false, true);
        frag->updateTransforms();
        frag->shatterThreshold = 1e35f;
        frag->velocity = obj->velocity + (frag->frame.position - obj->frame.position).cross(obj->angularVelocity);
        frag->angularVelocity = obj->angularVelocity;
        scheduleAgainstAll(frag);
    }
    unlockWorld();
}

void Scene::breakIntoParts(SceneObject* obj)
{
    // One hold over the whole operation: the renderer must not see the array half grown.
    lockWorld();
    for (JointNode* n = obj->joints; n; n = n->next)
        n->joint->flags |= JointBroken;
    obj->kind = KindRemoved;
    if (obj->ownerBlock && obj->ownerBlock->MechanismKind == BlockVehicle && obj->ownerBlock->driver == 0)
        gameState = 3;
    if (physicsHost.playSoundAt)
        physicsHost.playSoundAt(11, obj->frame.position, 1.0f);
    for (int i = 0; i < (int)obj->parts.size(); i++) {
        SceneObject* o = addObject();
        // With the scene full, the parts not yet copied vanish with the old object.
        if (!o)
            break;
        o->frame = obj->frame;
        o->densityScale = 2.0f;
        o->parts.push_back() = obj->parts[i];
        o->finalize(nullptr, false, true);
        o->velocity = obj->velocity;
        o->angularVelocity = obj->angularVelocity;
        // Large pieces shatter once their sum exceeds 0.0004, so almost any further impact breaks
        // them up.
        if (obj->parts[i].radius > 1.5f)
            o->shatterThreshold = 0.0001f;
        scheduleAgainstAll(o);
    }
    unlockWorld();
}
