#pragma once
// Car and mechanism blocks: the objects that move as one machine, the joints that hold them
// together and the state of whatever drives them. Block 0 of a scene is the player's vehicle.
//
// A block is a plain record: the scene's car array moves and copies blocks by bytes, so the
// only pointers inside it (joint ends, list nodes, bodies) point into the owning scene and are
// moved by rebasePointers when a whole scene is copied. The driving model, the actuators and
// buildFullCar belong to the vehicle code.

#include <cstddef>
#include <cstdint>

#include "foundation/mathtypes.h"
#include "physics/cardesc.h"
#include "physics/joint.h"

struct SceneObject;

constexpr int MaxBlockJoints = 132;
constexpr int MaxBlockBodies = 129;

enum : int32_t { BlockVehicle = 0, BlockCylinder = 1, BlockPinGroup = 2 };

struct FullCar {
    float mass; // of the registered bodies, set by centreOfMass
    uint32_t noCargo;
    int32_t MechanismKind; // 0 vehicle, 1 pneumatic cylinder, 2 hinge-pin group
    int32_t jointCount;
    int32_t bodyCount;
    Joint joints[MaxBlockJoints];
    int32_t nodeCount;
    JointNode nodes[MaxBlockJoints * 2]; // two per joint, one in each end's list
    SceneObject* bodies[MaxBlockBodies];
    float maxSteer;
    float steering;
    int32_t driver; // 1 the autopilot, otherwise the scene input row (0 the player)
    float forwardSpeed;
    float throttle;
    float brake;
    float enginePitch;
    int32_t wheelsOnAxle;
    uint8_t brakeLatch;
    int32_t hornTick;
    int32_t actuatorHold;
    int32_t triggerControlled;
    float actuatorPosition;
    float actuatorTarget;
    float actuatorStroke;
    // Zeroed by reset, filled by the builder; held in a union so that blocks are built
    // without the description's own constructor (it lives with the vehicle code).
    union {
        CarDesc cardesc;
    };
    float wheelSpin;
    int32_t waypoint;

    FullCar();
    // Every byte zero, then kind 0, no joints or bodies, wheelsOnAxle 9999, hornTick -9999.
    void reset();
    // Removes every registered body (their joints break); the description and kind stay.
    void clear();
    // Mass-weighted centre of the registered bodies; stores their total mass in `mass`.
    vec3 centreOfMass();
    // Registers both ends, then takes joint `slot` (-1 appends; null when 132 are in use) and
    // threads it into both ends' lists. kindArg -3 makes a hinge, -4 an axle, else a ball.
    Joint* addJoint(SceneObject* objA, SceneObject* objB, const vec3& anchorWorld, const vec3& axleAxis,
                    const vec3& axleAxisB, const vec3& axisA, const vec3& axisB, float limitAngle,
                    float kindArg, int slot);
    // An axle carrying `wheel` from `body`: the wheel hangs at its centre, `threshold` is its
    // rest offset below the anchor.
    Joint* addWheelJoint(SceneObject* body, SceneObject* wheel, const vec3& anchorWorld, const vec3& axis1,
                         const vec3& axis2, float threshold);
    // Moves every pointer into the scene by delta bytes (a copy of the whole scene).
    void rebasePointers(ptrdiff_t delta);
    // Index of obj in bodies, -1 when not registered.
    int bodyIndex(const SceneObject* obj) const;
};
