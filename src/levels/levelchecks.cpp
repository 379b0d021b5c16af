// Limits every level keeps, tested after each replay.

#include "levels/levels.h"
#include "physics/scene.h"

// Counts road dots and object parts against fixed limits, then looks for obstacles in a box behind
// the cab. Only the result of that box test is returned; an exceeded count shows solely in
// editorError. A later failure overwrites an earlier message, and a passing test leaves the
// pointer as it was.
const char* editorError;
int32_t editorFrameCount;

const char* const TooManyRoadDots = "Error: too many road dots.";
const char* const TooManyConvexMeshes = "Error: object has too many convex meshes.";
const char* const TooManyMeshes = "Error: too many meshes in scene.";
const char* const NoRoomForBiggerTruck = "Error: not enough room for a bigger truck";

static constexpr int MaxRoadDotLoad = 1500;
static constexpr int MaxObjectParts = 22;
static constexpr int MaxScenePartCount = 1500;
static constexpr uint32_t RoomBoxColour = 0x80ff4020u;

bool checkLevelLimits()
{
    int dots = 0;
    // Each road costs its dots plus 8: ten roads of 140 dots count 1480 and pass, eleven count
    // 1628 and fail.
    for (int i = 0; i < bridges.size(); i++)
        dots += bridges[i].dotCount() + 8;
    if (dots > MaxRoadDotLoad)
        editorError = TooManyRoadDots;

    int parts = 0;
    if (mainScene) {
        for (int i = 0; i < mainScene->objectCount(); i++) {
            SceneObject& o = mainScene->objs[i];
            if (!o.isAlive())
                continue;
            if (o.parts.size() > MaxObjectParts)
                editorError = TooManyConvexMeshes;
            parts += o.parts.size();
        }
    }
    if (parts > MaxScenePartCount)
        editorError = TooManyMeshes;
    return checkBiggerTruckRoom();
}

bool checkBiggerTruckRoom()
{
    Scene* scene = mainScene;
    if (!scene || scene->cars.size() == 0 || scene->cars[0].bodyCount < 1 || !scene->cars[0].bodies[0])
        return true;
    const SceneObject& cab = *scene->cars[0].bodies[0];

    // The space behind the cab that a longer trailer would need.
    static pmesh room;
    ::frame local;
    local.setIdentity();
    room.makeBox(1.05f, 1.3f, 11.0f, local);
    room.computeBoundingSphere();
    ::frame at;
    at.rotation = cab.frame.rotation;
    at.position = cab.frame.transform(vec3(0, 0.6f, -8.5f));
    room.setTransform(at);

    // False for counts 0 to 60 of every 120 and true for 61 to 119; the box is drawn while it is
    // false.
    bool blink = (editorFrameCount % 120) > 60;
    bool hit = false;
    for (int i = 0; i < scene->objectCount() && !hit; i++) {
        SceneObject& o = scene->objs[i];
        // Only live, static, unjointed objects can block the room.
        if (!o.isAlive() || o.joints || !o.isStatic())
            continue;
        // Bounding spheres that do not overlap rule an object out before its parts are tested.
        // Comparing squares avoids a root: radii 11 and 2 skip anything 13 or more away.
        double reach = (double)room.radius + o.radius;
        if ((o.frame.position - at.position).lengthSq() >= reach * reach)
            continue;
        for (int k = 0; k < o.parts.size() && !hit; k++)
            hit = o.parts[k].overlapConvex(room, blink) == 0.0f;
    }
    for (int r = 0; r < bridges.size() && !hit; r++)
        for (int k = 0; k < bridges[r].meshes.size() && !hit; k++)
            hit = bridges[r].meshes[k].overlapConvex(room, blink) == 0.0f;
    if (!hit)
        return true;
    if (!blink && meshDebugDraw)
        meshDebugDraw(room, RoomBoxColour);
    editorError = NoRoomForBiggerTruck;
    return false;
}
