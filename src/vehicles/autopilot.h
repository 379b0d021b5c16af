#pragma once
// The autopilot: a vehicle block with driver 1 follows the scene's waypoints (road 0's dots)
// at 40 mph, only in a scene that holds the extended object set.

#include <cstdint>

struct FullCar;
struct Scene;

constexpr double AutopilotMetresPerStepPerMph = 1.0 / 268.43231;
constexpr float AutopilotWaypointReach = 15.0f;
constexpr int AutopilotStartStep = 240;

// Fills the eight input bytes (forward, brake, boost, backward, left, right, horn, end) and
// advances the block's waypoint index.
void autopilotInput(Scene& scene, FullCar& car, uint8_t out[8]);
