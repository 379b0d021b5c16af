// Picking under the cursor, joint groups and the frame's selection list.

#include "editor/editor.h"

#include "geometry/cast.h"
#include "levels/bridge.h"
#include "levels/levelops.h"
#include "physics/joint.h"
#include "physics/scene.h"
#include "render/uiinput.h"

#include <cstring>

// Turns the cursor into a world ray with its hit, and walks the joints between objects to treat
// connected ones as a group. pickUnderCursor fills the global pick from the current camera frame.
// rebuildSelectionList derives the flat id list from the groupRoot flags and the selected road
// dots, so it has to run again after markJointRoot has changed those flags. The two joint walks
// share the visit marks and the stack, so neither may run inside the other.
PickResult pick = {vec3(0, 0, 0), vec3(0, 0, 1), vec3(0, 0, 0), -1, -1, -1, vec3(0, 0, 0)};

// Objects and every dot of 64 roads of the largest size the level checks allow fit easily.
constexpr int MaxSelection = OBJPERSCENE + 65536;
int32_t selectionIds[MaxSelection];
int32_t selectionCount;

frame editorCameraFrame = {mat3::identity(), vec3(0, 0, 0)};

frame currentCameraFrame()
{
    frame f = editorCameraFrame;
    // A bound hook overwrites the copy of editorCameraFrame, which serves only as the fallback.
    if (editorHooks.cameraFrame)
        editorHooks.cameraFrame(&f);
    return f;
}

void rebuildSelectionList()
{
    // Objects come first in index order, then the dots road by road; whatever would go past
    // MaxSelection is left out.
    selectionCount = 0;
    Scene& s = *mainScene;
    for (int i = 0; i < s.objs.size(); i++)
        if (s.objs[i].isAlive() && s.objs[i].groupRoot && selectionCount < MaxSelection)
            selectionIds[selectionCount++] = i;
    for (int r = 0; r < bridges.size(); r++) {
        Bridge& b = bridges[r];
        for (int d = 0; d < b.dotSelected.size() && d < b.dotCount(); d++)
            if (b.dotSelected[d] && selectionCount < MaxSelection)
                selectionIds[selectionCount++] = roadDotId(r, d);
    }
}

void pickUnderCursor()
{
    frame cam = currentCameraFrame();
    pick.origin = cam.position;
    uiCursorRay(&pick.cursor);
    // Rows of the camera rotation are its right, up and forward axes.
    vec3 dir = cam.rotation.row(0) * pick.cursor.x + cam.rotation.row(1) * pick.cursor.y +
               cam.rotation.row(2) * pick.cursor.z;
    // hit.t is a fraction of this segment: t = 0.25 puts the point 250 cursor vectors away from
    // the camera.
    pick.end = pick.origin + dir * 1000.0f;
    SegmentHit hit;
    hit.start = pick.origin;
    hit.end = pick.end;
    hit.normal = vec3(0, 0, 0);
    // With t at 1 and the ids at -1, a cast that leaves the record alone puts pick.point at
    // pick.end with no object.
    hit.t = 1.0f;
    hit.id1 = -1;
    hit.id2 = -1;
    hit.face = -1;
    mainScene->castSegment(hit, 1);
    pick.hitId = hit.id1;
    pick.secondId = hit.id2;
    pick.face = hit.face;
    pick.point = pick.origin + (pick.end - pick.origin) * hit.t;
}

namespace {

// Visit marks by object index; a stack stands in for recursion so long chains cannot
// overflow the call stack.
uint8_t visited[OBJPERSCENE];
int32_t visitStack[OBJPERSCENE];
int32_t visitFrom[OBJPERSCENE];

int indexOf(const SceneObject* o)
{
    return (int)(o - &mainScene->objs[0]);
}

} // namespace

// A negative from makes object the root of its group and clears the flag on everything reached
// through joints. With from set to an object index, object itself loses the flag too, and the walk
// does not step from it straight back to from.
void markJointRoot(int32_t object, int32_t from)
{
    Scene& s = *mainScene;
    if (object < 0 || object >= s.objs.size())
        return;
    memset(visited, 0, sizeof visited);
    int n = 0;
    visitStack[n] = object;
    visitFrom[n++] = from;
    visited[object] = 1;
    while (n > 0) {
        n--;
        int o = visitStack[n];
        int f = visitFrom[n];
        SceneObject& obj = s.objs[o];
        obj.groupRoot = f < 0 ? 1 : 0;
        for (JointNode* j = obj.joints; j; j = j->next) {
            SceneObject* other = j->joint->objs[0] == &obj ? j->joint->objs[1] : j->joint->objs[0];
            if (!other)
                continue;
            int k = indexOf(other);
            if (k < 0 || k >= s.objs.size() || visited[k] || k == f)
                continue;
            // Marking at the push rather than at the pop lets an object enter the stack only once,
            // so OBJPERSCENE entries are enough for a scene of up to that many objects.
            visited[k] = 1;
            visitStack[n] = k;
            visitFrom[n++] = o;
        }
    }
}

int32_t largestConnected(int32_t id)
{
    Scene& s = *mainScene;
    if (id < 0 || id >= s.objs.size())
        return id;
    memset(visited, 0, sizeof visited);
    float best = -1;
    int32_t bestIndex = -1;
    int n = 0;
    visitStack[n++] = id;
    visited[id] = 1;
    while (n > 0) {
        int o = visitStack[--n];
        SceneObject& obj = s.objs[o];
        // The strict comparison keeps the object visited first when radii are equal, so the
        // visiting order decides ties.
        if (obj.radius > best) {
            best = obj.radius;
            bestIndex = o;
        }
        // Pushed in reverse so the joint list is walked depth-first in list order.
        int first = n;
        for (JointNode* j = obj.joints; j; j = j->next) {
            SceneObject* other = j->joint->objs[0] == &obj ? j->joint->objs[1] : j->joint->objs[0];
            if (!other)
                continue;
            int k = indexOf(other);
            if (k < 0 || k >= s.objs.size() || visited[k])
                continue;
            visited[k] = 1;
            visitStack[n++] = k;
        }
        for (int a = first, b = n - 1; a < b; a++, b--) {
            int32_t t = visitStack[a];
            visitStack[a] = visitStack[b];
            visitStack[b] = t;
        }
    }
    return bestIndex;
}
