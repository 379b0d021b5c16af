#pragma once
// What the vehicle code asks of the layers above it: sound, the status log, messages and the
// parts of other vehicle kinds that live elsewhere. Every hook starts out null (nothing
// happens); the shell and the tools fill in the ones they serve. All are called on the
// thread that steps the scene.

#include <cstdint>

#include "foundation/mathtypes.h"

struct FullCar;
struct Scene;

struct VehicleHost {
    void (*playEffect)(int id, float gain);
    void (*playEffect3D)(int id, const vec3& at, float gain);
    // Throttle 0..1 and pitch of the engine loop of the player's vehicle.
    void (*updateEngineSound)(float throttle, float pitch);
    void (*showMessage)(const char* text, int ticks);
    int (*logPrintf)(const char* format, ...);
    // The horn held for a moment works the nearest pneumatic cylinder.
    void (*toggleNearestCylinder)(Scene& scene, const vec3& point);
    // Fills the eight input bytes of a vehicle driven by the autopilot (driver 1).
    void (*autopilotInput)(Scene& scene, FullCar& car, uint8_t input[8]);
    // Mechanism blocks: cylinders (kind 1) and hinge-pin groups (kind 2).
    void (*updateActuator)(Scene& scene, FullCar& car);
    void (*checkJointStress)(Scene& scene, FullCar& car);
};

extern VehicleHost vehicleHost;
