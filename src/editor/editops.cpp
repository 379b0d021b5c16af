// The tools and buttons that change the level: every change is one op through execEditOp;
// drags preview on the live scene and undo the preview before their op runs.

#include "editor/editor.h"

#include "editor/editorlocal.h"
#include "foundation/detmath.h"
#include "levels/bridge.h"
#include "levels/leveledits.h"
#include "levels/levelfile.h"
#include "levels/levelops.h"
#include "levels/levels.h"
#include "levels/roads.h"
#include "physics/scene.h"
#include "render/debugdraw.h"
#include "render/messages.h"
#include "render/overlay.h"

#include <cstdio>
#include <cstring>

namespace {

// The one buffer in which ops are put together: beginOp, then the arguments in the order the op
// reads them, then runOp. Starting another op discards the contents, so finish one before
// beginning the next.
Buffer opBuffer;

void beginOp(uint32_t code)
{
    opBuffer.resize(0);
    opBuffer.readPos = 0;
    opBuffer.writeU32(code);
}

// Writes the count, then the ids. Road dot ids are negative and keep their bit pattern through the
// unsigned cast.
void putIds(const int32_t* ids, int n)
{
    opBuffer.writeU32((uint32_t)n);
    for (int i = 0; i < n; i++)
        opBuffer.writeU32((uint32_t)ids[i]);
}

bool runOp()
{
    return execEditOp(opBuffer);
}

Scene& scene()
{
    return *mainScene;
}

// Removed objects keep their slot in objs, so a valid index alone is not enough. Negative ids,
// which stand for road dots or nothing, fail here.
bool isObject(int32_t id)
{
    return id >= 0 && id < scene().objs.size() && scene().objs[id].isAlive();
}

bool isRoadDot(int32_t id)
{
    // -1 means no target, so dot ids begin at -2.
    if (id > -2)
        return false;
    int r = roadOfId(id), d = dotOfId(id);
    return r < bridges.size() && d < bridges[r].dotCount();
}

// Brings the selection flags to the length of the dot array; call it before indexing dotSelected.
// With 3 flags and 5 dots, flags 3 and 4 are added as unselected and the first three keep their
// values.
void syncDotFlags(Bridge& b)
{
    int old = b.dotSelected.size();
    if (old != b.dotCount()) {
        b.dotSelected.resize((size_t)b.dotCount());
        for (int i = old; i < b.dotCount(); i++)
            b.dotSelected[i] = 0;
    }
}

// The pick reports a road dot as hit id -2 - road with the dot as second id; lists and drags
// use the dot's own id.
int32_t pickedDotId()
{
    if (pick.hitId > -2)
        return -1;
    // Hit id -4 with second id 3 is dot 3 of road 2.
    int r = -2 - pick.hitId;
    if (r >= bridges.size() || pick.secondId < 0 || pick.secondId >= bridges[r].dotCount())
        return -1;
    return roadDotId(r, pick.secondId);
}

// The target of a press: an object's largest group member, a road dot's id, or -1.
int32_t pickedTarget()
{
    if (pick.hitId >= 0)
        return largestConnected(pick.hitId);
    return pickedDotId();
}

bool dotIsSelected(int32_t id)
{
    if (!isRoadDot(id))
        return false;
    Bridge& b = bridges[roadOfId(id)];
    syncDotFlags(b);
    return b.dotSelected[dotOfId(id)] != 0;
}

// Closes the gap by shifting the later elements down one place, so order is kept. The index must
// lie inside the vector.
template <class T> void eraseAt(pelvector<T>& v, int i)
{
    for (int k = i; k + 1 < v.size(); k++)
        v[k] = v[k + 1];
    v.resize((size_t)(v.size() - 1));
}

// Edits made directly to a road's arrays end here instead of in runOp: the meshes are built again
// from the changed dots, then the road is passed to logBridgeOp.
void rebuildRoad(int road)
{
    Bridge& b = bridges[road];
    b.buildShare = 0;
    b.buildMeshes(RoadMaxSamples, false);
    logBridgeOp(road);
}

// Removes one dot from the road's four arrays.
void removeDot(Bridge& b, int d)
{
    // The flags may lag behind the dots, and erasing at the same index needs all four arrays
    // equally long.
    syncDotFlags(b);
    eraseAt(b.dots, d);
    eraseAt(b.shape, d);
    eraseAt(b.bumps, d);
    eraseAt(b.dotSelected, d);
}

// The point where the cursor ray meets the plane through `at` with normal n; false when the
// ray runs parallel to it.
bool rayMeetsPlane(const vec3& n, const vec3& at, vec3* out)
{
    vec3 dir = pick.end - pick.origin;
    double den = dir.dot(n);
    if (den == 0)
        return false;
    // t is a fraction of the pick segment and is not limited to 0..1. From height 10 to height -10
    // against a plane at height 0, den is -20 and t is -10 / -20 = 0.5. The hit may therefore lie
    // beyond the segment's end or behind its origin.
    double t = (at - pick.origin).dot(n) / den;
    *out = pick.origin + dir * (float)t;
    return true;
}

int liveObjectCount()
{
    int n = 0;
    for (int i = 0; i < scene().objs.size(); i++)
        n += scene().objs[i].isAlive() ? 1 : 0;
    return n;
}

// Copies the object ids of the selection list and drops road dots, whose ids are negative. The
// output needs room for selectionCount entries; the return value is how many were written.
int objectIdsOfSelection(int32_t* out)
{
    int k = 0;
    for (int i = 0; i < selectionCount; i++)
        if (selectionIds[i] >= 0)
            out[k++] = selectionIds[i];
    return k;
}

// Shared by the move, duplicate and merge code, each of which fills it anew before use; nothing in
// it lasts from one command to the next.
int32_t scratchIds[OBJPERSCENE + 65536];

// Marks the object's whole joined group through its largest member, the same member that clicks
// and drags test for being selected.
void selectGroupOf(int32_t i)
{
    int32_t g = largestConnected(i);
    if (g >= 0)
        markJointRoot(g, -1);
}

} // namespace

// State kept between ticks for the box selection and the four kinds of drag. Each drag has its own
// active flag, and the values saved at the press are what its release needs to undo the preview.
EditorDrags drags;

// Forgets drags in progress: with the active flags cleared, no release code runs, so no preview is
// undone and no op is issued for them.
void resetEditorState()
{
    drags.boxActive = 0;
    drags.moveDragging = 0;
    drags.rotateDragging = 0;
    drags.rotateCount = 0;
    drags.scaleDragging = 0;
    drags.faceDragging = 0;
    drags.moveTarget = -1;
    drags.rotateTarget = -1;
    drags.scaleTarget = -1;
    drags.scaleNow = vec3(1, 1, 1);
}

// ---- clicks ----

void editorClick(bool overPanel)
{
    if (overPanel)
        return;
    const int32_t hit = pick.hitId;
    const int32_t dot = pickedDotId();
    if (dot != -1) {
        // The pair kept here is the road's hit id (-2 - road) and the dot's index, which
        // insertRoadDot reads later. A press on a dot sets it under whichever tool is active.
        ed_selectedObjIndex = hit;
        ed_selectedDot = pick.secondId;
    }
    switch (editorTool) {
    case ToolSelectClick:
        ed_selectedObjIndex = hit;
        // Object 0 is excluded here, as it is for deleting, subtracting and box selection. Pulling
        // a face accepts it.
        if (hit > 0 && isObject(hit)) {
            int32_t g = largestConnected(hit);
            // The group's largest member stands for the group: its groupRoot decides whether this
            // click marks or clears.
            if (scene().objs[g].groupRoot == 0)
                markJointRoot(g, -1);
            else
                scene().objs[g].groupRoot = 0;
        } else if (dot != -1) {
            Bridge& b = bridges[roadOfId(dot)];
            syncDotFlags(b);
            b.dotSelected[dotOfId(dot)] ^= 1;
        }
        break;
    case ToolDeleteClick:
        if (hit > 0 && isObject(hit)) {
            beginOp(OpRemove);
            opBuffer.writeU32((uint32_t)hit);
            runOp();
        } else if (dot != -1) {
            int r = roadOfId(dot);
            Bridge& b = bridges[r];
            // A road keeps at least two dots, the same limit deleteSelection applies.
            if (b.dotCount() > 2) {
                removeDot(b, dotOfId(dot));
                // The current dot is the one just removed, so the one before it becomes current:
                // removing dot 3 leaves dot 2. Dot 0 stays at 0, which is now the following dot.
                if (ed_selectedDot > 0)
                    ed_selectedDot -= 1;
                rebuildRoad(r);
            } else {
                showMessage("Last two control dots may not be deleted.", EditorMessageTicks);
            }
        }
        break;
    case ToolSubtract:
        if (hit > 0 && isObject(hit) && selectionCount > 0) {
            // The clicked object comes first in the op, followed by the selection as a counted
            // list.
            beginOp(OpSubtract);
            opBuffer.writeU32((uint32_t)hit);
            putIds(selectionIds, selectionCount);
            runOp();
        }
        break;
    case ToolPullFace:
        // Object, part and face indices are all checked before they are stored, because faceTick
        // later checks only that the object is still alive.
        if (hit >= 0 && isObject(hit) && pick.secondId >= 0 &&
            pick.secondId < scene().objs[hit].parts.size() && pick.face >= 0 &&
            pick.face < scene().objs[hit].parts[pick.secondId].faceCount()) {
            SceneObject& o = scene().objs[hit];
            pmesh& part = o.parts[pick.secondId];
            drags.faceDragging = 1;
            drags.faceObject = hit;
            drags.facePart = pick.secondId;
            drags.faceIndex = pick.face;
            // The normal comes from wplanes, to be used with the cursor ray, while the distance
            // below comes from planes, which is the one tryFace changes.
            drags.faceNormal = part.wplanes[pick.face].normal;
            drags.faceStart = pick.point;
            drags.faceMoved = 0;
            // A full copy of the part, because a pull can alter more than one plane; the release
            // puts it back before the op runs.
            drags.faceOriginal = part;
            drags.faceDistance = part.planes[pick.face].d;
        }
        break;
    default:
        break;
    }
}

// ---- box selection ----

void boxSelectionTick(bool held, bool overPanel, bool clicked)
{
    // Changing to another tool in the middle of a box drops it without touching the selection.
    if (editorTool != ToolSelectOnly && editorTool != ToolSelectOr && editorTool != ToolSelectAnd) {
        drags.boxActive = 0;
        return;
    }
    vec3 c = vec3(pick.cursor.x, pick.cursor.y, 1);
    // Needs the click itself, so a press that began on the panel and slid into the view opens no
    // box.
    if (held && !overPanel && clicked) {
        drags.boxActive = 1;
        drags.boxStart = c;
    }
    if (!drags.boxActive)
        return;
    // Moving onto the panel while still holding counts as letting go: the box is closed and
    // applied below.
    if (held && !overPanel) {
        addScreenRect(drags.boxStart.x, drags.boxStart.y, c.x, c.y, 0x80809000u);
        return;
    }
    drags.boxActive = 0;
    // A box whose corners coincide is ignored, so a plain click leaves the selection as it was.
    if (c.x == drags.boxStart.x && c.y == drags.boxStart.y)
        return;
    applyBoxSelection(drags.boxStart, c, editorTool);
}

// Tests object centres and road dots against the pyramid that runs from the camera through the
// screen rectangle. The corners are placed at depth 1 in front of the camera, and each side plane
// passes through the camera and two neighbouring corners.
void applyBoxSelection(const vec3& a, const vec3& b, int tool)
{
    frame cam = currentCameraFrame();
    const vec3 corners2[4] = {vec3(a.x, a.y, 1), vec3(b.x, a.y, 1), vec3(b.x, b.y, 1), vec3(a.x, b.y, 1)};
    vec3 w[4];
    for (int i = 0; i < 4; i++)
        w[i] = cam.position + cam.rotation.row(0) * corners2[i].x + cam.rotation.row(1) * corners2[i].y +
               cam.rotation.row(2);
    plane band[4];
    for (int i = 0; i < 4; i++)
        band[i] = plane(cam.position, w[i], w[(i + 1) & 3]);
    const vec3 forward = cam.rotation.row(2);
    auto inside = [&](const vec3& p) {
        int negative = 0;
        for (int i = 0; i < 4; i++)
            negative += band[i].distance(p) < 0 ? 1 : 0;
        // Dragging left instead of right reverses the corner order and flips all four planes, so a
        // point inside is on the negative side of either none or all of them. A mixed count means
        // outside.
        if (negative != 0 && negative != 4)
            return false;
        // The same planes also enclose a mirrored pyramid behind the camera, which this rejects.
        return (p - cam.position).dot(forward) >= 0;
    };
    Scene& s = scene();
    for (int i = 1; i < s.objs.size(); i++) {
        SceneObject& o = s.objs[i];
        if (!o.isAlive())
            continue;
        const vec3& p = o.frame.position;
        // Objects 8000 or more from the origin count as outside whatever the box covers.
        bool in = inside(p) && p.lengthSq() < 8000.0 * 8000.0;
        // SelectOnly marks what is inside and clears the rest, SelectOr only marks, SelectAnd only
        // clears. With dot A selected and a box around dot B alone, they leave B, then A and B,
        // then nothing. Road dots below follow the same rule.
        if (in && tool != ToolSelectAnd)
            selectGroupOf(i);
        else if (!in && tool != ToolSelectOr)
            o.groupRoot = 0;
    }
    for (int r = 0; r < bridges.size(); r++) {
        Bridge& br = bridges[r];
        syncDotFlags(br);
        for (int d = 0; d < br.dotCount(); d++) {
            bool in = inside(br.dots[d]);
            if (in && tool != ToolSelectAnd)
                br.dotSelected[d] = 1;
            else if (!in && tool != ToolSelectOr)
                br.dotSelected[d] = 0;
        }
    }
}

// Also puts the tool away. Flags that do not exist yet for newer dots need no clearing, since
// syncDotFlags adds them as 0.
void clearSelection()
{
    editorTool = ToolNone;
    Scene& s = scene();
    for (int i = 0; i < s.objs.size(); i++)
        s.objs[i].groupRoot = 0;
    for (int r = 0; r < bridges.size(); r++)
        for (int d = 0; d < bridges[r].dotSelected.size(); d++)
            bridges[r].dotSelected[d] = 0;
}

// ---- drags ----

namespace {

// Moves the preview set by delta.
void movePreview(const vec3& delta)
{
    Scene& s = scene();
    const int32_t t = drags.moveTarget;
    // Dragging something selected moves the whole selection, objects and road dots alike; dragging
    // something unselected moves it alone. moveRelease makes the same test, so the preview and the
    // op cover the same set.
    bool whole = (isObject(t) && s.objs[t].groupRoot) || dotIsSelected(t);
    if (whole) {
        for (int i = 0; i < s.objs.size(); i++)
            if (s.objs[i].isAlive() && s.objs[i].groupRoot) {
                s.objs[i].frame.position += delta;
                s.objs[i].updateTransforms();
            }
        for (int r = 0; r < bridges.size(); r++) {
            Bridge& b = bridges[r];
            syncDotFlags(b);
            bool moved = false;
            for (int d = 0; d < b.dotCount(); d++)
                if (b.dotSelected[d]) {
                    b.dots[d] += delta;
                    moved = true;
                }
            if (moved)
                b.dirty = 1;
        }
    } else if (isObject(t)) {
        s.objs[t].frame.position += delta;
        s.objs[t].updateTransforms();
    } else if (isRoadDot(t)) {
        bridges[roadOfId(t)].dots[dotOfId(t)] += delta;
        bridges[roadOfId(t)].dirty = 1;
    }
}

// Ends a move: the preview is taken back by the total distance, then one op carries that distance.
// A drag from x = 2 to x = 5 previews -3 and issues an op with +3; without the first step the move
// would count twice.
void moveRelease()
{
    Scene& s = scene();
    const int32_t t = drags.moveTarget;
    movePreview(drags.moveStart - drags.movePrevious);
    const vec3 d = drags.movePrevious - drags.moveStart;
    bool whole = (isObject(t) && s.objs[t].groupRoot) || dotIsSelected(t);
    if (whole) {
        rebuildSelectionList();
        int k = 0;
        bool anyTemplate = false;
        // Selected objects with drawFlag set are gathered so that they are duplicated before the
        // originals move.
        for (int i = 0; i < selectionCount; i++)
            if (selectionIds[i] >= 0 && s.objs[selectionIds[i]].drawFlag) {
                anyTemplate = true;
                scratchIds[k++] = selectionIds[i];
            }
        int n = selectionCount;
        static int32_t list[OBJPERSCENE + 65536];
        // The ids are copied before the flags are cleared and the duplicate op runs, so the move
        // op below names the objects that were dragged and not a later selection.
        memcpy(list, selectionIds, sizeof(int32_t) * (size_t)n);
        if (anyTemplate) {
            for (int i = 0; i < s.objs.size(); i++)
                s.objs[i].groupRoot = 0;
            beginOp(OpDuplicateList);
            putIds(scratchIds, k);
            runOp();
        }
        beginOp(OpMoveSelection);
        opBuffer.writeVec3(d);
        putIds(list, n);
        runOp();
    } else if (isObject(t)) {
        // Same order as for a selection: duplicate first, then move the original id.
        if (s.objs[t].drawFlag) {
            beginOp(OpDuplicateList);
            putIds(&t, 1);
            runOp();
        }
        beginOp(OpMoveSelection);
        opBuffer.writeVec3(d);
        putIds(&t, 1);
        runOp();
    } else if (isRoadDot(t)) {
        beginOp(OpMoveSelection);
        opBuffer.writeVec3(d);
        putIds(&t, 1);
        runOp();
    }
}

// Runs on every tick and covers press, hold and release. The press fixes the target and start
// point, each held tick moves the preview by the difference from the last accepted point, and the
// release issues the op.
void moveTick(bool held, bool overPanel)
{
    // Relies on the move tools having consecutive values from ToolMoveXY to ToolMoveSide.
    const bool isMove = editorTool >= ToolMoveXY && editorTool <= ToolMoveSide;
    if (held && isMove && !drags.moveDragging && !overPanel) {
        drags.moveDragging = 1;
        ed_selectedObjIndex = pick.hitId;
        ed_selectedDot = pick.secondId;
        drags.moveTarget = pickedTarget();
        drags.moveStart = drags.movePrevious = pick.point;
        drags.movePress = pick.end;
    }
    if (!drags.moveDragging)
        return;
    if (held && isMove) {
        // A press on nothing still counts as a drag until release, so sliding onto an object
        // afterwards does not pick it up.
        if (drags.moveTarget == -1)
            return;
        const vec3 up(0, 1, 0);
        vec3 p;
        bool ok;
        if (editorTool == ToolMoveXY) {
            ok = rayMeetsPlane(up, drags.moveStart, &p);
        } else {
            frame cam = currentCameraFrame();
            // This leaves the horizontal part of the view direction: (0, -0.6, 0.8) becomes (0, 0,
            // 0.8). The drag plane is then upright and faces the camera. Looking straight up or
            // down leaves zero, hence the fixed fallback.
            vec3 n = up.cross(cam.rotation.row(2)).cross(up);
            if (n.lengthSq() == 0)
                n = vec3(1, 0, 0);
            n.normalize();
            vec3 m = n.cross(up);
            ok = rayMeetsPlane(n, drags.moveStart, &p);
            // Points in the upright plane differ only sideways (along m) and in height; taking out
            // the sideways part leaves a purely vertical move.
            if (ok && editorTool == ToolMoveZ)
                p -= m * (float)(p.dot(m) - drags.moveStart.dot(m));
        }
        // The ray through the press point meets the plane there; recomputing it would round.
        if (pick.end == drags.movePress)
            p = drags.moveStart, ok = true;
        // The last accepted point stays, so the next tick that finds a point makes up the whole
        // difference.
        if (!ok)
            return;
        movePreview(p - drags.movePrevious);
        debugAxes(p, 0xFFFF);
        debugEllipsoidAt(p, 0.2f, 0xFFFF);
        drags.movePrevious = p;
        return;
    }
    // Reached when the button is released, and also when the tool changes while it is held.
    drags.moveDragging = 0;
    if (drags.moveTarget != -1)
        moveRelease();
    drags.moveTarget = -1;
}

// Tool X turns about the target object's row 0 and tool Y about its row 2. Without an object
// target they use the fixed axes (1, 0, 0) and (0, 1, 0); tool Z uses the vertical in either case.
vec3 rotateAxis()
{
    Scene& s = scene();
    const int32_t t = drags.rotateTarget;
    const bool obj = t >= 0 && isObject(t);
    if (drags.rotateTool == ToolRotateX)
        return obj ? s.objs[t].frame.rotation.row(0) : vec3(1, 0, 0);
    if (drags.rotateTool == ToolRotateY)
        return obj ? s.objs[t].frame.rotation.row(2) : vec3(0, 1, 0);
    return vec3(0, 1, 0);
}

void rotateTick(bool held)
{
    const bool isRotate = editorTool >= ToolRotateZ && editorTool <= ToolRotateY;
    if (held && isRotate && !drags.rotateDragging) {
        drags.rotateDragging = 1;
        drags.rotateTool = editorTool;
        ed_selectedDot = pick.secondId;
        ed_selectedObjIndex = pick.hitId;
        drags.rotatePress = pick.cursor;
        drags.rotateLast = 0;
        int32_t t = pickedTarget();
        // A selected dot stands for the whole selection, written as -1. An unselected dot keeps
        // its own id, matches neither branch below and leaves the count at 0, so nothing turns.
        if (t == -1 || dotIsSelected(t))
            t = -1;
        drags.rotateTarget = t;
        drags.rotateCount = 0;
        if (t == -1 || (isObject(t) && scene().objs[t].groupRoot)) {
            rebuildSelectionList();
            // The ids are copied at the press, so the set stays the same for the preview, its
            // undoing and the op.
            memcpy(drags.rotateIds, selectionIds, sizeof(int32_t) * (size_t)selectionCount);
            drags.rotateCount = selectionCount;
        } else if (t >= 0) {
            drags.rotateIds[0] = t;
            drags.rotateCount = 1;
        }
        // Fixed at the press, because the preview turns the object and its own axes with it. Needs
        // the tool and target set above.
        drags.rotateAxisNow = rotateAxis();
    }
    if (!drags.rotateDragging)
        return;
    const vec3 axis = drags.rotateAxisNow;
    if (held) {
        double dx = (double)pick.cursor.x - drags.rotatePress.x;
        // The angle grows with the square of the cursor distance and keeps its sign: 0.1 gives
        // 0.1, 0.2 gives 0.4 and -0.2 gives -0.4. Small movements therefore allow fine control.
        float a = (float)(dx * (dx < 0 ? -dx : dx) * 10.0);
        // Only the change since the last tick is applied; rotateLast holds the total angle.
        if (drags.rotateCount > 0)
            rotateSelection(axis * (float)((double)a - drags.rotateLast), drags.rotateCount, drags.rotateIds,
                            false, false);
        drags.rotateLast = a;
        return;
    }
    drags.rotateDragging = 0;
    if (drags.rotateCount > 0) {
        // The total angle is turned back first, then the op receives that same total.
        rotateSelection(axis * -drags.rotateLast, drags.rotateCount, drags.rotateIds, false, false);
        beginOp(OpRotateSelection);
        opBuffer.writeVec3(axis * drags.rotateLast);
        putIds(drags.rotateIds, drags.rotateCount);
        runOp();
    }
    drags.rotateTarget = -1;
}

void scaleTick(bool held)
{
    const bool isScale = editorTool == ToolScaleXY || editorTool == ToolScaleZ;
    if (!isScale && !drags.scaleDragging)
        drags.scaleTarget = -1;
    if (held && isScale && !drags.scaleDragging) {
        drags.scaleDragging = 1;
        drags.scaleTool = editorTool;
        drags.scaleNow = vec3(1, 1, 1);
        drags.scalePress = pick.cursor;
        // Takes the object that was hit, not the largest member of its group, so one object is
        // scaled.
        drags.scaleTarget = pick.hitId;
    }
    if (!drags.scaleDragging)
        return;
    const int32_t t = drags.scaleTarget;
    const bool obj = t >= 0 && isObject(t);
    if (held) {
        double dx = (double)pick.cursor.x - drags.scalePress.x;
        double dy = (double)pick.cursor.y - drags.scalePress.y;
        // The exponential keeps factors positive and makes opposite movements cancel: 0.5 gives
        // about 2.72 and -0.5 about 0.37. No movement gives 1.
        vec3 s = drags.scaleTool == ToolScaleXY ? vec3((float)detExp(2 * dx), 1, (float)detExp(2 * dy))
                                                : vec3(1, (float)detExp(2 * dx), 1);
        // scale() multiplies the present size, so only the ratio to the last total is applied:
        // going from 1.5 to 1.8 scales by 1.2.
        if (obj)
            scene().objs[t].scale((float)((double)s.x / drags.scaleNow.x),
                                  (float)((double)s.y / drags.scaleNow.y),
                                  (float)((double)s.z / drags.scaleNow.z));
        drags.scaleNow = s;
        return;
    }
    drags.scaleDragging = 0;
    if (obj) {
        SceneObject& o = scene().objs[t];
        const vec3 s = drags.scaleNow;
        o.scale((float)(1.0 / s.x), (float)(1.0 / s.y), (float)(1.0 / s.z));
        // For an object with joints or wheel shapes the preview is undone above and no op follows,
        // so its size does not change.
        if (o.joints == nullptr && o.wheelShapes.size() == 0) {
            beginOp(OpScalePending);
            opBuffer.writeU32((uint32_t)t);
            opBuffer.writeVec3(s);
            runOp();
        }
    }
    drags.scaleNow = vec3(1, 1, 1);
}

// Tries the face at distance d on a copy of the part; true (and the part replaced) when the
// part stays sound.
bool tryFace(SceneObject& o, float d)
{
    // The change is made on a copy, so a pull that fails any check leaves the object's part
    // untouched.
    static pmesh trial;
    trial = o.parts[drags.facePart];
    trial.planes[drags.faceIndex].d = d;
    trial.buildFaceOffsets();
    if (!trial.moveFaceToPlane(trial.planes[drags.faceIndex], trial.faceOffset(drags.faceIndex)))
        return false;
    trial.finalize();
    // Rejects parts with an edge shorter than 1/32 of the radius, such as below 0.1 at radius 3.2.
    // Written as a negated comparison so that NaN is rejected too, as are the volume tests below.
    if (!(trial.shortestEdge() >= trial.radius / 32.0f) || trial.hasReflexCorner())
        return false;
    vec3 c;
    float volume = trial.volumeAndCentroid(c, trial.verts);
    if (!(volume > 0) || !(volume < 1e30f))
        return false;
    trial.setTransform(o.frame);
    o.parts[drags.facePart] = trial;
    return true;
}

// Outlines the face under the cursor while the tool is idle, pulls it while the button is held and
// issues the op on release.
void faceTick(bool held)
{
    Scene& s = scene();
    if (editorTool == ToolPullFace && !drags.faceDragging && pick.hitId >= 0 && isObject(pick.hitId) &&
        pick.secondId >= 0 && pick.secondId < s.objs[pick.hitId].parts.size()) {
        pmesh& part = s.objs[pick.hitId].parts[pick.secondId];
        if (pick.face >= 0 && pick.face < part.faceCount()) {
            part.buildFaceOffsets();
            int at = part.faceOffset(pick.face);
            int n = part.faces[at];
            if (n < 0)
                n = -n;
            // A face record is its corner count followed by vertex indices. The face is drawn as a
            // fan from the first corner: four corners give triangles 1-2-3 and 1-3-4.
            for (int k = 1; k + 1 < n; k++)
                debugTriangle(part.wverts[part.faces[at + 1]], part.wverts[part.faces[at + 1 + k]],
                              part.wverts[part.faces[at + 2 + k]], 0x808000FFu);
        }
    }
    if (!drags.faceDragging)
        return;
    // The object can be removed during the drag; there is then nothing to restore and no op to
    // issue.
    if (!isObject(drags.faceObject)) {
        drags.faceDragging = 0;
        return;
    }
    SceneObject& o = s.objs[drags.faceObject];
    if (held && editorTool == ToolPullFace) {
        const vec3 n = drags.faceNormal;
        vec3 ray = pick.end - pick.origin;
        // Gives the part of the ray at right angles to the face normal, so the plane contains the
        // normal and faces the cursor as far as possible. It is zero when looking straight along
        // the normal, and that tick is skipped.
        vec3 pn = n.cross(ray).cross(n);
        if (pn.lengthSq() == 0)
            return;
        pn.normalize();
        vec3 p;
        if (!rayMeetsPlane(pn, drags.faceStart, &p))
            return;
        // The step is measured from the last accepted position. With distance 1, 0.2 already moved
        // and the cursor at 0.5, the step is 0.3 and the new distance 1.5. A rejected step leaves
        // faceMoved alone, so the face waits at its last sound position until the cursor reaches a
        // valid one.
        float step = (float)((p - drags.faceStart).dot(n) - drags.faceMoved);
        float d = (float)((double)drags.faceDistance + drags.faceMoved + step);
        if (tryFace(o, d))
            drags.faceMoved = (float)((double)drags.faceMoved + step);
        return;
    }
    drags.faceDragging = 0;
    // The pulled distance must be read before the next line puts the original part back.
    const float d = o.parts[drags.facePart].planes[drags.faceIndex].d;
    o.parts[drags.facePart] = drags.faceOriginal;
    o.parts[drags.facePart].setTransform(o.frame);
    beginOp(OpMoveFace);
    opBuffer.writeU32((uint32_t)drags.faceObject);
    opBuffer.writeU32((uint32_t)drags.facePart);
    opBuffer.writeU32((uint32_t)drags.faceIndex);
    opBuffer.writeFloat(d);
    runOp();
}

} // namespace

// Call it while the button is up as well: each of the four finds its release by seeing held false
// while its drag is active.
void editorDragTick(bool held, bool overPanel)
{
    moveTick(held, overPanel);
    rotateTick(held);
    scaleTick(held);
    faceTick(held);
}

// ---- roads ----

void insertRoadDot()
{
    const int32_t cur = ed_selectedObjIndex;
    // Road r is stored as -2 - r, so values above -2 are objects or nothing.
    if (cur > -2 || -2 - cur >= bridges.size() || bridges[-2 - cur].dotCount() < 1) {
        showMessage("Please select a control dot in a road", EditorMessageTicks);
        return;
    }
    const int r = -2 - cur;
    Bridge& b = bridges[r];
    syncDotFlags(b);
    const int n = b.dotCount();
    int i = ed_selectedDot;
    // An index outside the road means its last dot, so the new one is appended.
    if (i < 0 || i >= n)
        i = n - 1;
    vec3 dot, shape, bumps;
    if (i + 1 < n) {
        // Halfway between dot i and the next along the spline; shape and bumps are interpolated at
        // the same place, so the road keeps its form there.
        float t = (float)((double)i + 0.5);
        dot = splinePoint(b.dots.data(), n, t);
        shape = splinePoint(b.shape.data(), n, t);
        bumps = splinePoint(b.bumps.data(), n, t);
    } else if (n == 1) {
        dot = b.dots[0] + vec3(0, 0, 10);
        shape = b.shape[0];
        bumps = b.bumps[0];
    } else {
        // Past the end, the last segment is continued by its own length: dots at x = 4 and x = 10
        // give 16. Shape and bumps are copied from the last dot.
        dot = b.dots[i] * 2.0f - b.dots[i - 1];
        shape = b.shape[i];
        bumps = b.bumps[i];
    }
    // The four arrays share one index per dot, so each receives its entry at the same position.
    b.dots.insert(i + 1, dot);
    b.shape.insert(i + 1, shape);
    b.bumps.insert(i + 1, bumps);
    b.dotSelected.insert(i + 1, 0);
    // The new dot becomes current, so repeated calls at the end keep extending the road.
    ed_selectedDot = i + 1;
    rebuildRoad(r);
}

// Changes no values itself; it rebuilds and logs the current road from what its arrays hold.
void roadSliderCommitted()
{
    const int32_t cur = ed_selectedObjIndex;
    if (cur > -2 || -2 - cur >= bridges.size())
        return;
    rebuildRoad(-2 - cur);
}

// At the road limit it does nothing and shows no message. Otherwise the op receives a point 10
// ahead of the camera.
void newRoad()
{
    if (bridges.size() >= MaxEditorRoads)
        return;
    frame cam = currentCameraFrame();
    beginOp(OpNewRoad);
    opBuffer.writeVec3(cam.position + cam.rotation.row(2) * 10.0f);
    runOp();
}

// ---- objects ----

void duplicateSelection()
{
    int k = objectIdsOfSelection(scratchIds);
    // The total after duplicating must stay below the limit: with a limit of 100 and 90 alive, 9
    // more pass and 10 do not.
    if (liveObjectCount() + k >= MaxEditorObjects) {
        showMessage("Error: too many objects.", EditorMessageTicks);
        return;
    }
    beginOp(OpDuplicateList);
    putIds(scratchIds, k);
    runOp();
}

// The op receives the whole selection list, then selected road dots are removed directly from
// their roads.
void deleteSelection()
{
    beginOp(OpRemoveList);
    putIds(selectionIds, selectionCount);
    runOp();
    for (int r = 0; r < bridges.size(); r++) {
        Bridge& b = bridges[r];
        syncDotFlags(b);
        for (int d = 0; d < b.dotCount();) {
            // After a removal the next dot moves into place d, so d advances only when a dot
            // stays. With three dots all selected, the first goes and the other two remain.
            if (b.dotSelected[d] && b.dotCount() > 2) {
                removeDot(b, d);
                b.dirty = 1;
            } else {
                d++;
            }
        }
    }
    // Rebuilding waits until the dots are gone, so a road that lost several is built and logged
    // once.
    for (int r = 0; r < bridges.size(); r++)
        if (bridges[r].dirty)
            rebuildRoad(r);
}

void mergeSelection()
{
    Scene& s = scene();
    int k = objectIdsOfSelection(scratchIds);
    bool failed = false;
    for (int i = 0; i < k; i++) {
        SceneObject& o = s.objs[scratchIds[i]];
        if (o.isAlive() && o.kind != KindDynamic) {
            showMessage("ERROR: Only dynamic objects can be merged.", EditorMessageTicks);
            failed = true;
        }
        if (o.isAlive() && o.joints) {
            showMessage("ERROR: Only can merge simple objects.", EditorMessageTicks);
            failed = true;
        }
        // Comparing each object with the one before it is enough, since equal density scale and
        // material carry along the list.
        if (i > 0) {
            SceneObject& p = s.objs[scratchIds[i - 1]];
            if (o.densityScale != p.densityScale || o.parts.size() == 0 || p.parts.size() == 0 ||
                o.parts[0].material != p.parts[0].material) {
                showMessage("ERROR: Only can merge similar objects.", EditorMessageTicks);
                failed = true;
            }
        }
    }
    // All checks come before the first op, so a refused selection is left wholly unchanged.
    if (failed)
        return;
    int merges = 0;
    for (int i = 0; i < k; i++)
        for (int j = i + 1; j < k; j++) {
            SceneObject& a = s.objs[scratchIds[i]];
            SceneObject& b = s.objs[scratchIds[j]];
            // An earlier merge in these loops can have used up either object, so both are tested
            // again for each pair.
            if (!a.isAlive() || !b.isAlive())
                continue;
            bool touch = false;
            for (int pa = 0; pa < a.parts.size() && !touch; pa++)
                for (int pb = 0; pb < b.parts.size() && !touch; pb++)
                    touch = a.parts[pa].collide(b.parts[pb], nullptr, a.collideBody(), b.collideBody(),
                                                nullptr) == 0;
            if (touch) {
                beginOp(OpMerge);
                opBuffer.writeU32((uint32_t)scratchIds[i]);
                opBuffer.writeU32((uint32_t)scratchIds[j]);
                runOp();
                merges++;
            }
        }
    if (merges == 0) {
        showMessage("ERROR: Nothing has been merged", EditorMessageTicks);
        return;
    }
    char text[64];
    // Each merge turns two objects into one, so 5 objects and 3 merges report 2.
    snprintf(text, sizeof text, "Merged into %d objects.", k - merges);
    showMessage(text, EditorMessageTicks);
}

// ---- level set-up ----

bool levelSettingsAvailable()
{
    // The log must begin with a whole header op of three 32-bit words. Its code is stored low byte
    // first, so bytes 1 to 3 are zero.
    return mainScene->premiumMode && editorOps.size() >= 12 && editorOps.data[0] == OpHeader &&
           editorOps.data[1] == 0 && editorOps.data[2] == 0 && editorOps.data[3] == 0;
}

void setDefaultCargo(int off)
{
    // Only a log with its header op has a flags word to rewrite.
    if (editorOps.size() < 12 || editorOps.data[0] != OpHeader || editorOps.data[1] != 0 ||
        editorOps.data[2] != 0 || editorOps.data[3] != 0)
        return;
    // Byte 8 is the low byte of the header's third word. It is rewritten in the log itself,
    // without running an op.
    editorOps.data[8] = (uint8_t)(off ? 1 : 0);
}

// For ops that consist of their code alone.
void simpleOp(uint32_t code)
{
    beginOp(code);
    runOp();
}

// Gathers the dots of all roads for the camera hook, which may be unset. With no roads the hook
// still runs, with a count of 0.
void topView()
{
    static pelvector<vec3> points;
    points.resize(0);
    for (int r = 0; r < bridges.size(); r++)
        for (int d = 0; d < bridges[r].dotCount(); d++)
            points.push_back(bridges[r].dots[d]);
    if (editorHooks.topViewCamera)
        editorHooks.topViewCamera(points.data(), points.size());
}
