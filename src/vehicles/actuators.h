#pragma once
// Mechanism blocks: pneumatic cylinders pushed along their axis by an actuator, and hinge-pin
// groups whose pins share their load and break when overloaded. The autopilot and the mirror
// placement of vehicle blocks live beside them (autopilot.h, mirrors.h).

#include <cstdint>

#include "foundation/mathtypes.h"

struct FullCar;
struct Scene;

constexpr int ActuatorHoldSteps = 240;
constexpr float ActuatorStepTravel = 0.025f;

// A trigger plate was touched: full stroke for the next 240 steps.
void triggerActuator(FullCar& car);
// The horn near cylinders that no plate drives: the strictly nearest one toggles its target.
void toggleNearestCylinder(Scene& scene, const vec3& point);
// One step of a cylinder block, then its pins' stress test.
void updateActuator(Scene& scene, FullCar& car);
// Load sharing of linked pins and breaking of the overloaded ones (from joint 1 on for a
// cylinder, whose joint 0 is the slide).
void checkJointStress(Scene& scene, FullCar& car);

// Debug drawing of a mechanism block's unbroken joints through jointDebugEllipsoid (set by the
// renderer): hinges as two ellipsoids along their axis, other joints as one.
void drawJoints(Scene& scene, FullCar& car);
extern void (*jointDebugEllipsoid)(const vec3& axis0, const vec3& axis1, const vec3& axis2, const vec3& centre,
                                   uint32_t argb);

// Points the vehicle and physics hooks at the mechanism code and the autopilot.
void installMechanismHooks();
