#pragma once
// What the physics asks of the layers above it. Every hook is a plain function pointer that
// starts out null (nothing happens); the game and the tools fill in the ones they serve.
// The locks and the frame event come straight from the platform layer.

#include <cstdint>

#include "foundation/mathtypes.h"

struct Scene;
struct FullCar;
struct WheelShape;
struct SegmentHit;

struct PhysicsHost {
    // Drives every car block of the scene once per step (driving, actuators, joint stress).
    void (*updateAllCars)(Scene& scene);
    // Copies the camera set for the renderer; called under snapshotLock from the step.
    void (*publishCamera)(Scene& scene);
    // Plays sound id at a world point; called on the thread that steps the scene.
    void (*playSoundAt)(int id, const vec3& point, float gain);
    // A status message shown for the given number of ticks.
    void (*showMessage)(const char* text, int ticks);
    // Starts the actuator of car block `block` (a trigger plate was touched).
    void (*triggerActuator)(void* scene, int32_t block);
    // The mission failed (a circuit board broke).
    void (*failMission)(Scene& scene);
    // Queues the template mesh of a shape's material placed at `at`; debug draws its lines in
    // argb instead.
    void (*drawWheelShape)(const WheelShape& shape, const frame& at, bool debug, uint32_t argb);
    // Segment test of the road dots, after the objects (picking outside driving).
    void (*castRoadDots)(Scene& scene, SegmentHit& hit);
    // Draws the joints of one car block (pins and cylinders).
    void (*drawJoints)(Scene& scene, FullCar& block);
};

extern PhysicsHost physicsHost;
