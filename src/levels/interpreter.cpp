// The level op interpreter: every level change takes effect here. Each op is parsed and
// checked whole against the scene before anything of it is applied; the first op that cannot
// be applied ends the replay as if the stream stopped in front of it.

#include <cstring>

#include "levels/levels.h"
#include "physics/scene.h"
#include "vehicles/fullcarbuild.h"

// Receives the raw bytes of the ops applied with record off; levelOps collects the ops kept with
// record on, together with the edits that bakePendingEdits writes out.
Buffer editorOps;
Buffer levelOps;
// Ops applied so far. applyEditOps compares it with stopAfter and does not reset it, so the count
// runs on over several streams.
int32_t opCount;
::frame startFrame = {};
// -1 selects nothing, 0 and up an object, -2 and below a road: -2 is road 0, -3 is road 1.
int32_t ed_selectedObjIndex = -1;
int32_t ed_selectedDot;
LevelHooks levelHooks;
pelvector<Bridge> bridges;

void Bridge::reset()
{
    dirty = 0;
    fromBlock = 0;
    dots.resize(0);
    shape.resize(0);
    bumps.resize(0);
    dotSelected.resize(0);
}

namespace {

// Parse scratch, reused from op to op.
LevelOp parsed;

bool isIdentity(const ::frame& f)
{
    ::frame id;
    id.setIdentity();
    return f == id;
}

bool isUnitScale(const vec3& s)
{
    return s == vec3(1, 1, 1);
}

// Just block 0, so a second truck's bodies are treated as ordinary objects. transformList turns a
// move of block 0's bodies into a change of startFrame.
bool isTruckBody(Scene& scene, const SceneObject& o)
{
    return o.joints && scene.cars.size() > 0 && o.ownerBlock == &scene.cars[0];
}

// ---- checks against the scene ----

bool objectInRange(Scene& scene, int32_t i)
{
    return i >= 0 && i < scene.objectCount();
}

bool roadDotExists(int32_t id)
{
    int road = roadOfId(id);
    return road >= 0 && road < bridges.size() && dotOfId(id) < bridges[road].dotCount();
}

// Which negative ids an id list may hold. Ids at or beyond the object count are never valid.
enum IdRule {
    NoNegatives,     // ops 10, 32
    SkipNegatives,   // op 15
    SkipNonPositive, // ops 11, 12, 13, 16 (0 is the ground)
    RoadDots,        // ops 8, 9: -1 skipped, below -1 an existing road dot
};

// Ids that the rule lets through but the op must skip stay in the list, so the loops in applyOp
// test them again. SkipNegatives and SkipNonPositive accept the same lists here; they differ in
// whether the op then skips id 0.
bool idsValid(Scene& scene, const LevelOp& op, IdRule rule)
{
    for (int i = 0; i < op.ids.size(); i++) {
        int32_t id = op.ids[i];
        if (id >= scene.objectCount())
            return false;
        if (id >= 0)
            continue;
        if (rule == NoNegatives)
            return false;
        if (rule == RoadDots && id != -1 && !roadDotExists(id))
            return false;
    }
    return true;
}

bool roomFor(Scene& scene, int objects)
{
    return scene.objectCount() + objects <= OBJPERSCENE;
}

// Searches from the top: with slots 2 and 4 of 6 removed it gives 4. Later ops name objects by
// slot, so another choice of slot would make a stored level replay differently.
int highestRemovedSlot(Scene& scene)
{
    for (int i = scene.objectCount() - 1; i >= 0; i--)
        if (!scene.objs[i].isAlive())
            return i;
    return -1;
}

// Runs after parsing and before applyOp, which indexes objects, parts, faces and road dots on the
// strength of these checks. It changes nothing in the scene.
bool validateOp(Scene& scene, const LevelOp& op)
{
    switch (op.code) {
    case OpMovePending:
    case OpRotateGroup:
    case OpRemove:
    case OpClearTemplate:
    case OpDensity:
        return objectInRange(scene, op.obj);
    case OpDuplicate:
        return objectInRange(scene, op.obj) && (highestRemovedSlot(scene) >= 0 || roomFor(scene, 1));
    case OpScalePending:
        return op.obj < scene.objectCount();
    case OpNewRoad:
        return bridges.size() < MaxRoadIndex;
    case OpRotateSelection:
    case OpMoveSelection:
        return idsValid(scene, op, RoadDots);
    case OpDuplicateList:
        return idsValid(scene, op, NoNegatives);
    case OpRemoveList:
    case OpTransformList:
    case OpTranslateList:
        return idsValid(scene, op, SkipNonPositive);
    case OpSubtract:
        return objectInRange(scene, op.obj) && idsValid(scene, op, SkipNonPositive);
    case OpScaleList:
        return idsValid(scene, op, SkipNegatives);
    case OpSetMaterial:
        return idsValid(scene, op, NoNegatives);
    case OpMerge:
        return objectInRange(scene, op.obj) && objectInRange(scene, op.obj2) && op.obj != op.obj2;
    case OpMoveFace: {
        if (!objectInRange(scene, op.obj))
            return false;
        SceneObject& o = scene.objs[op.obj];
        if (op.word0 >= (uint32_t)o.parts.size())
            return false;
        return op.word1 < (uint32_t)o.parts[(int)op.word0].faceCount();
    }
    case OpExtendedSet:
        return !scene.premiumMode && roomFor(scene, 8);
    case OpResetTruck:
        return roomFor(scene, builtinTruckObjects());
    case OpScatterTruck: {
        // Three copies, then one loose object per part of each.
        if (scene.cars.size() == 0 || scene.cars[0].bodyCount < 2)
            return false;
        FullCar& car = scene.cars[0];
        if (!car.bodies[0] || !car.bodies[1])
            return false;
        return roomFor(scene, 3 + car.bodies[0]->parts.size() + 2 * car.bodies[1]->parts.size());
    }
    case OpSecondTruck:
        return roomFor(scene, builtinTruckObjects()) && scene.cars.size() < MaxCarBlocks;
    case OpObjectRecords:
        // The car blocks must not be left holding destroyed objects.
        for (int i = (int)op.word0; i < scene.objectCount(); i++)
            if (scene.objs[i].joints)
                return false;
        return true;
    default:
        return true; // the bytes alone decide the rest
    }
}

// ---- effects ----

void storeRoad(int index, const RoadRecord& r, bool fromBlock)
{
    // Replaces the road whole, with one cleared selection mark per dot. The meshes are not built
    // here; dirty asks for it.
    Bridge& b = bridges[index];
    b.reset();
    b.dots = r.dots;
    b.shape = r.shape;
    b.bumps = r.bumps;
    b.dotSelected.resize((size_t)r.dots.size());
    for (int i = 0; i < b.dotSelected.size(); i++)
        b.dotSelected[i] = 0;
    b.fromBlock = fromBlock;
    b.dirty = 1;
    b.buildShare = 0;
}

// Never shrinks the list. A record for road 5 in a list of 2 creates roads 2 to 5, and 2 to 4 stay
// empty until an op fills them.
void growRoads(int count)
{
    int old = bridges.size();
    if (count <= old)
        return;
    bridges.resize((size_t)count);
    for (int i = old; i < count; i++)
        bridges[i].reset();
}

void replaceRoadList(const LevelOp& op)
{
    bridges.resize((size_t)op.roads.size());
    for (int i = 0; i < op.roads.size(); i++)
        storeRoad(i, op.roads[i], true);
}

// Starts a road of two dots, 8 apart in x and the far one 0.5 higher, with one shape, bump and
// selection entry per dot. Its meshes are built at once through the hook, and the far dot ends up
// selected.
void addNewRoad(const vec3& p)
{
    int index = bridges.size();
    growRoads(index + 1);
    Bridge& b = bridges[index];
    b.dots.push_back(p);
    b.dots.push_back(p + vec3(8, 0.5f, 0));
    for (int i = 0; i < 2; i++) {
        b.shape.push_back(vec3(3, 0, 0));
        b.bumps.push_back(vec3(0.3f, 0.3f, 0.3f));
        b.dotSelected.push_back(0);
    }
    b.buildShare = 0;
    if (levelHooks.buildRoadMeshes)
        levelHooks.buildRoadMeshes(index);
    ed_selectedObjIndex = -2 - index;
    ed_selectedDot = 1;
}

// A negative dest appends, for which the caller must have checked the room. The copy is whole,
// including the pointers to joints and block.
void duplicateInto(Scene& scene, int dest, int src)
{
    if (dest < 0) {
        scene.addObject();
        dest = scene.objectCount() - 1;
    }
    scene.objs[dest] = scene.objs[src];
    ed_selectedObjIndex = dest;
}

// Ids of 0 and below are skipped, so the ground cannot be moved. For block 0's bodies the
// transform is composed into startFrame and the body stays where it is.
void transformList(Scene& scene, const LevelOp& op, const ::frame& F)
{
    for (int i = 0; i < op.ids.size(); i++) {
        int32_t id = op.ids[i];
        if (id <= 0)
            continue;
        SceneObject& o = scene.objs[id];
        if (isTruckBody(scene, o))
            startFrame = F.compose(startFrame);
        else
            transformJointGroup(&o, nullptr, F);
    }
    if (op.ids.size() > 0)
        ed_selectedObjIndex = op.ids[op.ids.size() - 1];
}

// A copy made by op 2 shares its source's joint list, and a truck body left dead by a rebuilt
// truck keeps a list that runs into the new block's nodes. Such a list names the object in none
// of its joints; it is hidden while the object is re-derived, so that the set-up's walk over
// its own joints sees none. The list itself stays (op 30 asks whether a slot has joints).
struct ForeignJointsHidden {
    SceneObject& o;
    JointNode* saved;

    // The list is put back by the destructor on every way out of the scope, so the guard must
    // outlive the call that re-derives the object.
    explicit ForeignJointsHidden(SceneObject& obj) : o(obj), saved(obj.joints)
    {
        for (JointNode* n = saved; n; n = n->next)
            if (n->joint->objs[0] == &o || n->joint->objs[1] == &o)
                return;
        o.joints = nullptr;
    }
    ~ForeignJointsHidden() { o.joints = saved; }
};

void scaleObject(SceneObject& o, const vec3& s)
{
    ForeignJointsHidden hidden(o);
    o.scale(s.x, s.y, s.z);
}

// Moves one face of one part to plane distance d, tried on a copy first: a move that leaves
// the part without a positive, finite volume is refused and changes nothing.
bool moveFace(SceneObject& o, int partIndex, int face, float d)
{
    static pmesh trial;
    trial = o.parts[partIndex];
    trial.planes[face].d = d;
    trial.buildFaceOffsets();
    if (!trial.moveFaceToPlane(trial.planes[face], trial.faceOffset(face)))
        return false;
    trial.finalize();
    vec3 c;
    float volume = trial.volumeAndCentroid(c, trial.verts);
    // Written as negations so that a NaN volume is refused too.
    if (!(volume > 0) || !(volume < 1e30f) || trial.verts.size() == 0)
        return false;
    // Read before finalize replaces it. The threshold follows the mass: when mass 2 becomes 3, a
    // threshold of 0.5 becomes 0.75. A static object keeps its threshold and is made static again,
    // since finalize is asked for a non-static body.
    float oldMass = o.mass;
    ForeignJointsHidden hidden(o);
    o.parts[partIndex] = trial;
    if (o.isStatic()) {
        o.finalize(nullptr, false, false);
        o.makeStatic();
    } else {
        o.finalize(nullptr, false, false);
        o.shatterThreshold = (float)((double)o.shatterThreshold * o.mass / oldMass);
    }
    return true;
}

// Three broken copies of the truck's bodies. The copies belong to no car block, so breaking
// them while the level loads does not count as the player's car breaking.
void scatterTruck(Scene& scene)
{
    FullCar& car = scene.cars[0];
    SceneObject* sources[3] = {car.bodies[0], car.bodies[1], car.bodies[1]};
    const int32_t materials[3] = {MatStrong, MatWood, MatBlock};
    for (int i = 0; i < 3; i++) {
        SceneObject* copy = scene.addObject();
        *copy = *sources[i];
        // The whole-object copy brought these pointers along from the truck. They are cleared
        // before breakIntoParts, or the copy would still count as part of the car's block.
        copy->joints = nullptr;
        copy->ownerBlock = nullptr;
        copy->contactCache = nullptr;
        if (i == 2)
            copy->frame.position.z -= 10.0f;
        copy->setMaterial(materials[i]);
        scene.breakIntoParts(copy);
    }
}

// Applies a validated op; false only when the op turns out unusable on trial (op 21).
bool applyOp(Scene& scene, const LevelOp& op, bool record)
{
    // With record on, the scales of OpScalePending gather in pendingScale and OpRotateGroup turns
    // startFrame for jointed objects; with it off both act on the objects at once. Moves wait in
    // pendingTransform either way.
    switch (op.code) {
    case OpMovePending:
        scene.objs[op.obj].pendingTransform.position += op.vecs[0];
        break;
    case OpDuplicate: {
        ed_selectedObjIndex = op.obj;
        duplicateInto(scene, highestRemovedSlot(scene), op.obj);
        break;
    }
    case OpRemove:
        ed_selectedObjIndex = op.obj;
        scene.objs[op.obj].remove();
        ed_selectedObjIndex = -1;
        break;
    case OpRotateGroup: {
        SceneObject& o = scene.objs[op.obj];
        if (record && o.joints) {
            ::frame F;
            F.setIdentity();
            F.rotation.rotateRowsByVector(op.vecs[0]);
            startFrame = F.compose(startFrame);
        } else {
            rotateJointGroup(&o, nullptr, op.vecs[0], o.frame.position);
        }
        break;
    }
    case OpRoadOldRaw:
    case OpRoadRaw:
        growRoads((int)op.word0 + 1);
        storeRoad((int)op.word0, op.roads[0], false);
        break;
    case OpScalePending: {
        if (op.obj < 0)
            break;
        SceneObject& o = scene.objs[op.obj];
        if (record)
            o.pendingScale = o.pendingScale.mul(op.vecs[0]);
        else
            scaleObject(o, op.vecs[0]);
        break;
    }
    case OpNewRoad:
        addNewRoad(op.vecs[0]);
        break;
    case OpRotateSelection:
        if (levelHooks.rotateSelection)
            levelHooks.rotateSelection(op.vecs[0], op.ids.size(), op.ids.data(), false, true);
        break;
    // Objects only collect the move in pendingTransform, while road dots move at once and mark
    // their road dirty.
    case OpMoveSelection:
        for (int i = 0; i < op.ids.size(); i++) {
            int32_t id = op.ids[i];
            if (id == -1)
                continue;
            if (id >= 0) {
                scene.objs[id].pendingTransform.position += op.vecs[0];
                continue;
            }
            Bridge& b = bridges[roadOfId(id)];
            b.dirty = 1;
            b.dots[dotOfId(id)] += op.vecs[0];
        }
        break;
    case OpDuplicateList:
        for (int i = 0; i < op.ids.size(); i++) {
            int32_t id = op.ids[i];
            ed_selectedObjIndex = id;
            if (op.ids.size() > 2)
                bakePendingEdits(id, record);
            if (scene.objs[id].joints)
                continue;
            int dest = highestRemovedSlot(scene);
            // validateOp does not check the room for this op: ids that find no slot are passed
            // over and the rest go on.
            if (dest < 0 && !roomFor(scene, 1))
                continue;
            duplicateInto(scene, dest, id);
            dest = ed_selectedObjIndex;
            // Cleared after the copy is made, so the copy inherits a template mark and the source
            // becomes an ordinary object. The lower of the two slots becomes the group root:
            // copying 7 into slot 3 sets it on 3 and clears it on 7.
            scene.objs[id].drawFlag = 0;
            int lo = dest < id ? dest : id;
            int hi = dest < id ? id : dest;
            scene.objs[lo].groupRoot = 1;
            scene.objs[hi].groupRoot = 0;
        }
        break;
    case OpRemoveList:
        for (int i = 0; i < op.ids.size(); i++) {
            if (op.ids[i] <= 0)
                continue;
            scene.objs[op.ids[i]].remove();
            ed_selectedObjIndex = -1;
        }
        break;
    case OpSubtract: {
        // Both shapes must be in their final places before the cut, so the cutter's pending edits
        // are baked here and each target's in the loop.
        bakePendingEdits(op.obj, record);
        // The cutter may be listed among its targets: it is skipped, and its parts are
        // copied first so that no subtraction works on meshes it is replacing.
        pelvector<pmesh> cutter;
        cutter = scene.objs[op.obj].parts;
        for (int i = 0; i < op.ids.size(); i++) {
            int32_t id = op.ids[i];
            if (id <= 0 || id == op.obj || scene.objs[id].joints)
                continue;
            bakePendingEdits(id, record);
            ForeignJointsHidden hidden(scene.objs[id]);
            for (int k = 0; k < cutter.size(); k++)
                scene.objs[id].subtractMesh(cutter[k]);
            ed_selectedObjIndex = -1;
        }
        break;
    }
    case OpTransformList: {
        ::frame F;
        F.rotation = mat3(op.vecs[0], op.vecs[1], op.vecs[2]);
        F.position = op.vecs[3];
        transformList(scene, op, F);
        break;
    }
    case OpTranslateList: {
        ::frame F;
        F.setIdentity();
        F.position = op.vecs[0];
        transformList(scene, op, F);
        break;
    }
    case OpRoadsOldDelta:
    case OpRoadsDelta:
        replaceRoadList(op);
        break;
    case OpScaleList:
        for (int i = 0; i < op.ids.size(); i++)
            if (op.ids[i] >= 0)
                scaleObject(scene.objs[op.ids[i]], op.vecs[0]);
        break;
    case OpNothing:
        break;
    case OpMirrorX:
        if (levelHooks.mirrorLevelX)
            levelHooks.mirrorLevelX(record);
        break;
    case OpClearTemplate:
        scene.objs[op.obj].drawFlag = 0;
        break;
    case OpMerge:
        bakePendingEdits(op.obj, record);
        bakePendingEdits(op.obj2, record);
        if (levelHooks.mergeObjects)
            levelHooks.mergeObjects(op.obj, op.obj2);
        break;
    case OpMoveFace:
        bakePendingEdits(op.obj, record);
        // A refused move ends the replay in front of this op, which is then neither counted nor
        // recorded; pending edits baked above stay baked.
        return moveFace(scene.objs[op.obj], (int)op.word0, (int)op.word1, op.value);
    case OpDensity:
        scene.objs[op.obj].densityScale = op.value;
        break;
    case OpHeader:
        scene.levelFlags = op.word1;
        break;
    case OpExtendedSet:
        if (levelHooks.addExtendedSet)
            levelHooks.addExtendedSet();
        break;
    case OpResetTruck:
        resetDefaultTruck(scene);
        startFrame.setIdentity();
        startFrame.position.y += 0.4f;
        break;
    case OpScatterTruck:
        scatterTruck(scene);
        break;
    case OpObjectRecords:
        if (levelHooks.readObjectRecords)
            levelHooks.readObjectRecords(op);
        break;
    case OpSecondTruck:
        addDefaultTruck(scene);
        scene.cars[scene.cars.size() - 1].driver = 1; // the autopilot
        break;
    case OpSetMaterial:
        for (int i = 0; i < op.ids.size(); i++) {
            ed_selectedObjIndex = op.ids[i];
            scene.objs[op.ids[i]].setMaterial((int32_t)op.word0);
        }
        break;
    default:
        break;
    }
    return true;
}

void appendScaleOp(const vec3& s, int32_t index)
{
    levelOps.writeU32(OpScaleList);
    levelOps.writeVec3(s);
    levelOps.writeU32(1);
    levelOps.writeU32((uint32_t)index);
}

} // namespace

// Applies pending edits to the object and to the others that hold exactly the same pending value,
// so that a selection edited together is finished together. With record on, the equivalent ops are
// appended to levelOps. Scale comes before the transform, and the recorded ops keep that order.
void bakePendingEdits(int32_t index, bool record)
{
    Scene& scene = *mainScene;
    if (index < 0 || index >= scene.objectCount())
        return;
    SceneObject& obj = scene.objs[index];

    // A copy, because the loop resets obj.pendingScale on the way while later objects are still
    // compared with s.
    vec3 s = obj.pendingScale;
    if (!isUnitScale(s)) {
        for (int j = 0; j < scene.objectCount(); j++) {
            SceneObject& o = scene.objs[j];
            if (!o.isAlive() || o.pendingScale != s)
                continue;
            scaleObject(o, s);
            if (record)
                appendScaleOp(s, j);
            o.pendingScale = vec3(1, 1, 1);
        }
    }

    if (isIdentity(obj.pendingTransform) && isUnitScale(obj.pendingScale))
        return;
    ::frame T = obj.pendingTransform;
    pelvector<int32_t> ids;
    for (int j = 0; j < scene.objectCount(); j++) {
        SceneObject& o = scene.objs[j];
        if (!o.isAlive() || o.pendingTransform != T)
            continue;
        // The start frame carries the truck's move, so its bodies stay out of the recorded list;
        // they are still moved below in the current scene.
        if (record && isTruckBody(scene, o))
            startFrame = T.compose(startFrame);
        else
            ids.push_back(j);
        transformJointGroup(&o, nullptr, T);
        o.pendingTransform.setIdentity();
    }
    // Objects 4 and 7 with the same pending move give one op with a count of 2 and the ids 4 and
    // 7. A move of truck bodies alone leaves the list empty and writes nothing.
    if (!record || ids.size() == 0)
        return;
    // Without a rotation the shorter op does. Otherwise the rows go ahead of the position, as
    // applyOp takes vecs 0 to 2 for the rotation and vecs 3 for the position.
    if (T.rotation == mat3::identity()) {
        levelOps.writeU32(OpTranslateList);
    } else {
        levelOps.writeU32(OpTransformList);
        for (int k = 0; k < 3; k++)
            levelOps.writeVec3(T.rotation.row(k));
    }
    levelOps.writeVec3(T.position);
    levelOps.writeU32((uint32_t)ids.size());
    for (int i = 0; i < ids.size(); i++)
        levelOps.writeU32((uint32_t)ids[i]);
}

// Replays ops from stream.readPos until one cannot be read, checked or applied, or opCount reaches
// stopAfter, where 0 means no limit. The result is checkLevelLimits' verdict, not whether the
// whole stream was used; readPos tells that.
bool applyEditOps(Buffer& stream, int32_t stopAfter, bool record)
{
    Scene* scene = mainScene;
    int start = (int)stream.readPos;
    while (scene) {
        ByteReader in{stream.data.data(), stream.size(), start};
        if (!in.fits(4))
            break;
        if (stopAfter != 0 && opCount == stopAfter)
            break;
        if (!parseLevelOp(in, parsed, scene) || !validateOp(*scene, parsed))
            break;
        if (!applyOp(*scene, parsed, record))
            break;
        opCount++;
        // Bakes done inside applyOp have already written their ops, so they stand in front of the
        // op that needed them.
        if (record && !isTransientOp(parsed.code))
            levelOps.appendRange(stream, start, in.pos - start);
        start = in.pos;
    }
    stream.readPos = (uint32_t)start;
    // Copies from byte 0, not from the old readPos, so bytes ahead of the first op are kept as
    // well.
    if (!record)
        editorOps.appendRange(stream, 0, start);
    if (scene) {
        // Edits still pending at the end are baked here. Baking one object clears the others with
        // the same edit, so they fail the test when their turn comes.
        for (int i = 0; i < scene->objectCount(); i++) {
            SceneObject& o = scene->objs[i];
            if (o.isAlive() && (!isIdentity(o.pendingTransform) || !isUnitScale(o.pendingScale)))
                bakePendingEdits(i, record);
        }
    }
    return checkLevelLimits();
}

bool execEditOp(Buffer& op)
{
    // Starts from an empty levelOps. With record off the op's bytes go to editorOps, and pending
    // edits are baked before the call returns.
    levelOps.resize(0);
    op.readPos = 0;
    return applyEditOps(op, 0, false);
}
