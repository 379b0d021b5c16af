// Snapshots of a running scene, whole-scene copies and the pointer rebase they need.

#include "physics/snapshot.h"

#include <cstring>

// Carries the state of a running scene in two ways. saveSnapshot packs the changing state into a
// SceneSnapshot, taking each object through saveState, and restoreSnapshot writes it back to the
// same indices. Pointers go into a snapshot unadjusted, so they fit only the scene they were taken
// from. copyFrom instead duplicates a whole Scene, then has rebasePointers turn addresses inside
// the source into addresses inside the copy. Both restoreSnapshot and copyFrom drop the kept pair
// results.
SceneSnapshot::SceneSnapshot()
{
    stepCounter = 0;
    wheelPosition = 0;
    stateChecksum = 0;
    followedFrame.setIdentity();
    followedBlendFrame.setIdentity();
    gameState = 0;
    missionCounter = 0;
    completionTick = 0;
}

void SceneObject::saveState(ObjectSnapshot& s) const
{
    s.frame = frame;
    s.velocity = velocity;
    s.angularVelocity = angularVelocity;
    s.restCounter = restCounter;
    s.kind = kind;
    // Only the addresses of the joint list and of the first warm-start record are kept here, not
    // the nodes behind them.
    s.joints = joints;
    s.contactCache = contactCache;
    s.motionEnergy = motionEnergy;
    s.judgeFlags = judgeFlags;
    s.lastStaticContactStep = lastStaticContactStep;
    s.material = parts.size() > 0 ? parts[0].material : 0;
}

void Scene::saveSnapshot(SceneSnapshot& s) const
{
    // shuffleContacts draws from this generator, so its state decides the solver order of the
    // steps that follow.
    s.generator = rng;
    s.objects.resize(0);
    // push_back returns the new slot, which saveState fills in place.
    for (int i = 0; i < objs.size(); i++)
        objs[i].saveState(s.objects.push_back());
    s.cars.resize(0);
    for (int i = 0; i < cars.size(); i++)
        s.cars.push_back() = cars[i];
    s.stepCounter = stepCounter;
    s.cache.resize(0);
    // A null cursor means no records. Otherwise it points one past the last: at contactCache + 3,
    // records 0 to 2 are saved.
    if (cacheCursor)
        for (const ContactCacheRecord* r = contactCache; r < cacheCursor; r++)
            s.cache.push_back() = *r;
    s.wheelPosition = wheelPosition;
    for (int i = 0; i < PairWheelSize; i++)
        s.pairBuckets[i] = pairBuckets[i];
    s.stateChecksum = stateChecksum;
    s.followedFrame = followedFrame;
    s.followedBlendFrame = followedBlendFrame;
    s.gameState = gameState;
    s.missionCounter = missionCounter;
    s.completionTick = completionTick;
}

// Overwrites this scene with the snapshot. Fields the snapshot lacks, such as meshes, stay as they
// are in the objects, so slot i must still hold the object that was saved from slot i.
void Scene::restoreSnapshot(const SceneSnapshot& s)
{
    rng = s.generator;
    // Objects made after the snapshot (fragments, parts of broken objects) go.
    objs.resize((int)s.objects.size());
    for (int i = 0; i < (int)s.objects.size(); i++) {
        const ObjectSnapshot& r = s.objects[i];
        SceneObject& o = objs[i];
        o.velocity = r.velocity;
        o.angularVelocity = r.angularVelocity;
        o.frame = r.frame;
        o.contactCache = r.contactCache;
        o.kind = r.kind;
        o.restCounter = r.restCounter;
        o.motionEnergy = r.motionEnergy;
        o.joints = r.joints;
        o.judgeFlags = r.judgeFlags;
        o.lastStaticContactStep = r.lastStaticContactStep;
        // Tests the restored kind and works from the restored frame, so both must be assigned
        // before this point.
        if (o.kind == KindDynamic) {
            o.updateTransforms();
            o.updateWorldInertia();
        }
        if (o.parts.size() > 0)
            o.parts[0].material = r.material;
    }
    cars.resize((int)s.cars.size());
    for (int i = 0; i < (int)s.cars.size(); i++)
        cars[i] = s.cars[i];
    // Each record must return to its old index: the objects' contactCache pointers and the
    // records' next links are addresses of these slots.
    int records = (int)s.cache.size();
    for (int i = 0; i < records; i++)
        contactCache[i] = s.cache[i];
    // A save may follow at once (a retry saves its start again): the cursor must count the
    // restored records, or that save would keep another set of warm starts.
    cacheCursor = contactCache + records;
    stepCounter = s.stepCounter;
    wheelPosition = s.wheelPosition;
    for (int i = 0; i < PairWheelSize; i++)
        pairBuckets[i] = s.pairBuckets[i];
    // The kept pair results may come from another scene's counter.
    forgetPairResults();
    stateChecksum = s.stateChecksum;
    followedFrame = s.followedFrame;
    followedBlendFrame = s.followedBlendFrame;
    gameState = s.gameState;
    missionCounter = s.missionCounter;
    completionTick = s.completionTick;
}

// Shifts a pointer by a distance in bytes, hence the char cast. Null stays null, so empty links
// and list ends survive.
template <class T>
static void rebase(T*& p, ptrdiff_t delta)
{
    if (p)
        p = (T*)((char*)p + delta);
}

// Expects members that still hold the source's addresses, with delta the distance from source to
// copy. Run it once per copy, as a second call would shift everything again.
void Scene::rebasePointers(ptrdiff_t delta)
{
    // No rows survive a copy; the cursors start at the first slot so that a reader before
    // the first step finds empty lists.
    contactCursor = contacts;
    pushingforcecursor = pushingforces;
    limitRowCursor = limitRows;
    jointRowCursor = jointRows;
    rebase(cacheCursor, delta);
    // Covers the whole array, as copyFrom copies all of it. Slots past the cursor are merely
    // shifted, never followed.
    for (int i = 0; i < ContactCacheSize; i++) {
        rebase(contactCache[i].other, delta);
        rebase(contactCache[i].next, delta);
    }
    for (PairBucket& bucket : pairBuckets)
        for (PairNode& p : bucket) {
            rebase(p.objA, delta);
            rebase(p.objB, delta);
        }
    for (int i = 0; i < objs.size(); i++) {
        SceneObject& o = objs[i];
        rebase(o.joints, delta);
        rebase(o.contactCache, delta);
        rebase(o.ownerBlock, delta);
        rebase(o.parent, delta);
    }
    cellCacheRef = &cellCache;
    for (int i = 0; i < cars.size(); i++)
        cars[i].rebasePointers(delta);
    // The followed description lives in one of the source's blocks; anything else is kept.
    const char* source = (const char*)this - delta;
    const char* desc = (const char*)followedCarDesc;
    // The range is half open. A description 4096 bytes into the source ends up 4096 bytes into
    // this scene.
    if (desc >= source && desc < source + sizeof(Scene))
        followedCarDesc = (const CarDesc*)(desc + delta);
}

void Scene::copyFrom(const Scene& src)
{
    // Without this, a self-copy would empty objs below before reading from it.
    if (&src == this)
        return;
    contactCursor = src.contactCursor;
    memcpy((void*)contacts, (const void*)src.contacts, sizeof(contacts));
    memcpy((void*)contactOrder, (const void*)src.contactOrder, sizeof(contactOrder));
    pushingforcecursor = src.pushingforcecursor;
    memcpy((void*)pushingforces, (const void*)src.pushingforces, sizeof(pushingforces));
    cacheCursor = src.cacheCursor;
    memcpy((void*)contactCache, (const void*)src.contactCache, sizeof(contactCache));
    // Objects own their meshes and shapes: element copies, never bytes.
    objs.resize(0);
    for (int i = 0; i < src.objs.size(); i++)
        objs.push_back() = src.objs[i];
    cars.resize(0);
    for (int i = 0; i < src.cars.size(); i++)
        cars.push_back() = src.cars[i];
    stateChecksum = src.stateChecksum;
    stepCounter = src.stepCounter;
    publishedStep = src.publishedStep;
    renderedStep = src.renderedStep;
    memcpy((void*)limitRows, (const void*)src.limitRows, sizeof(limitRows));
    limitRowCursor = src.limitRowCursor;
    memcpy((void*)jointRows, (const void*)src.jointRows, sizeof(jointRows));
    jointRowCursor = src.jointRowCursor;
    for (int i = 0; i < PairWheelSize; i++)
        pairBuckets[i] = src.pairBuckets[i];
    wheelPosition = src.wheelPosition;
    memcpy(inputRows, src.inputRows, sizeof(inputRows));
    premiumMode = src.premiumMode;
    followedDriver = src.followedDriver;
    rng = src.rng;
    cellCache.copyFrom(src.cellCache);
    memcpy(soundLevels, src.soundLevels, sizeof(soundLevels));
    levelFlags = src.levelFlags;
    followedFrame = src.followedFrame;
    followedBlendFrame = src.followedBlendFrame;
    followedCarDesc = src.followedCarDesc;
    gameState = src.gameState;
    missionCounter = src.missionCounter;
    completionTick = src.completionTick;
    trail = src.trail;
    roadDots = src.roadDots;
    physicsVersion = src.physicsVersion;
    replaying = src.replaying;
    // Must follow every member copy above, since those bring in pointers that still lead into src.
    // The distance is destination minus source.
    rebasePointers((const char*)this - (const char*)&src);
    forgetPairResults();
}
