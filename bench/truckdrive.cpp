#include "truckdrive.h"

#include <cstring>

#include "levels/levels.h"
#include "physics/scene.h"
#include "vehicles/driving.h"

namespace {

enum { InForward, InBrake, InBoost, InBackward, InLeft, InRight, InHorn };

// Held inputs at t seconds into the 60-second script: pulses of throttle while steering, so
// the truck circles at a speed it takes corners at instead of rolling over or leaving the
// ground; the steering side changes every twelve seconds; then boost, reversing and a stop.
uint8_t scriptKeys(float t) {
    if (t < 0.5f) return 0;
    if (t < 40.0f) {
        uint8_t steer = ((int)(t / 12.0f) & 1) ? 1 << InRight : 1 << InLeft;
        float phase = t - 2.0f * (float)(int)(t / 2.0f);
        return phase < 0.8f ? (uint8_t)(steer | 1 << InForward) : steer;
    }
    if (t < 44.0f) return 1 << InForward | 1 << InBoost;
    if (t < 46.0f) return 1 << InBrake;
    if (t < 52.0f) return 1 << InBackward | 1 << InLeft;
    if (t < 54.0f) return 1 << InBrake;
    if (t < 57.0f) return 1 << InForward | 1 << InRight;
    return 1 << InBrake | 1 << InHorn;
}

void addProps(Scene& scene) {
    // 200 posts in a field beside the route: the static objects of a level that the pair
    // schedule and the cell cache carry whether or not the truck meets them.
    for (int i = 0; i < 200; i++) {
        SceneObject* o = scene.addObject();
        if (!o) return;
        frame at;
        at.setIdentity();
        pmesh& part = o->parts.push_back();
        part.makeBox(0.4f, 1.0f, 0.4f, at);
        part.material = MatConcrete;
        part.finalize();
        o->frame.position = vec3(30.0f + 4.0f * (float)(i % 10), 1.0f, -80.0f + 4.0f * (float)(i / 10));
        o->finalize(nullptr, true, false);
    }
}

}  // namespace

Scene* buildTruckScene() {
    physicsVersion = LevelVersion;
    installVehicleStep();
    if (!buildBaseScene(1, LevelVersion) || !mainScene) return nullptr;
    Scene& scene = *mainScene;
    scene.physicsVersion = LevelVersion;
    if (scene.cars.size() < 1 || !scene.cars[0].bodies[0]) return nullptr;
    // The script drives mostly along +z; start back towards the wall of the far side (which
    // begins at z = -96) so three minutes of it stay on the ground.
    frame start;
    start.setIdentity();
    start.position = vec3(0, 0, -75);
    transformJointGroup(scene.cars[0].bodies[0], nullptr, start);
    addDefaultCargo(scene);
    addProps(scene);
    scene.rebuildPairSchedule();
    return &scene;
}

void truckScriptInput(int step, uint8_t out[8]) {
    memset(out, 0, 8);
    uint8_t keys = scriptKeys((float)(step % 7200) / 120.0f);
    // Every second minute runs with forward and backward swapped, which brings the truck back
    // along its track, so long runs stay on the ground.
    if ((step / 7200) & 1) {
        uint8_t f = keys & (1 << InForward), b = keys & (1 << InBackward);
        keys = (uint8_t)((keys & ~(1 << InForward | 1 << InBackward)) | (f ? 1 << InBackward : 0) |
                         (b ? 1 << InForward : 0));
    }
    for (int i = 0; i < 7; i++)
        if (keys & (1 << i)) out[i] = 255;
}
