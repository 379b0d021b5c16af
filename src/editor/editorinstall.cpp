// Binds the editor to the tick, the fly camera and the vehicle slots of the game.

#include "editor/editor.h"

#include "gameplay/flycamera.h"
#include "gameplay/tick.h"
#include "levels/roads.h"
#include "online/users.h"
#include "online/vehicleslots.h"
#include "render/debugdraw.h"

namespace {

// Connects the editor to the rest of the game by filling function pointers. The tick reaches the
// editor through tickHooks, the editor reaches the fly camera and the vehicle slots through
// editorHooks, and resetEditorState runs once everything is bound.
pelvector<vec3> cameraPoints;

void takePoints(const vec3* points, int n)
{
    // The vector is reused between calls, so the points of the previous call have to go first.
    cameraPoints.resize(0);
    for (int i = 0; i < n; i++)
        cameraPoints.push_back(points[i]);
}

} // namespace

void installEditor()
{
    tickHooks.editorFrame = editorFrame;
    if (!roadDebugSphere)
        roadDebugSphere = debugEllipsoidAt;
    editorHooks.cameraFrame = [](frame* out) { *out = flyCamera.frame; };
    editorHooks.setCameraFrame = [](const frame& f) {
        flyCamera.frame = f;
        // Both velocities are zeroed so that earlier motion does not carry the camera off the
        // frame just set.
        flyCamera.velocity = vec3(0, 0, 0);
        flyCamera.angularVelocity = vec3(0, 0, 0);
    };
    editorHooks.topViewCamera = [](const vec3* points, int n) {
        takePoints(points, n);
        topViewCamera(cameraPoints);
    };
    editorHooks.vehicleCount = [] { return vehicleCount; };
    editorHooks.applyVehiclePackage = [](const uint8_t* bytes, int size) { applyVehiclePackage(bytes, size); };
    // The hook takes the slot first, the function behind it takes it last.
    editorHooks.vehicleSlotMatches = [](int slot, const vec3& position, const vec3& rotation) {
        return vehicleSlotMatches(position, rotation, slot);
    };
    editorHooks.playTestVehicleSlot = [](int slot) { playTestVehicleSlot(slot); };
    vehicleTestDrive = playTestFromEditor;
    flyCameraKeysTaken = [] { return sharePageShown != 0; };
    resetEditorState();
}
