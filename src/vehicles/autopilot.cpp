// The autopilot makes the same input bytes a player would, so its runs replay like any other.

#include "vehicles/autopilot.h"

#include <cstring>

#include "foundation/detmath.h"
#include "physics/fullcar.h"
#include "physics/scene.h"

namespace {

// Not std::min: a NaN must fall through to the bound, the steering relies on it.
float minOf(float a, float b)
{
    return a < b ? a : b;
}

enum { InForward = 0, InBrake = 1, InLeft = 4, InRight = 5 };

} // namespace

void autopilotInput(Scene& scene, FullCar& car, uint8_t out[8])
{
    memset(out, 0, 8);
    if (!scene.premiumMode || car.bodyCount < 1 || !car.bodies[0])
        return;
    SceneObject& body0 = *car.bodies[0];
    float fwd = (float)body0.frame.rotation.row(2).dot(body0.velocity);
    int waypoints = scene.roadDots.size();
    float target = (float)(40 * AutopilotMetresPerStepPerMph);
    if (car.waypoint >= waypoints)
        target = 0;
    if (fwd < target && scene.stepCounter > AutopilotStartStep)
        out[InForward] = 255;
    if (fwd > 1.1 * target)
        out[InBrake] = 255;
    if (car.waypoint < waypoints) {
        vec3 d = (scene.roadDots[car.waypoint] - body0.frame.position).toLocal(body0.frame.rotation);
        float len = d.length();
        if (len < AutopilotWaypointReach)
            car.waypoint++;
        float v = (float)((0.4 * -((double)d.x / len) * ((20 * AutopilotMetresPerStepPerMph) / fwd) -
                           (double)car.steering) *
                          -10.0);
        if (v > 0)
            out[InRight] = (uint8_t)roundToInt(minOf(v, 1.0f) * 255.0f);
        else
            out[InLeft] = (uint8_t)roundToInt(minOf(-v, 1.0f) * 255.0f);
    }
}
