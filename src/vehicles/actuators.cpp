// Cylinders and pin groups, stepped once per physics step from the car update.

#include "vehicles/actuators.h"

#include "physics/fullcar.h"
#include "physics/host.h"
#include "physics/scene.h"
#include "vehicles/autopilot.h"
#include "vehicles/vehiclehost.h"

// A new touch restarts the count. The 240th updateActuator call after it sets the target back to 0
// and begins the return in that same step.
void triggerActuator(FullCar& car)
{
    car.actuatorTarget = car.actuatorStroke;
    car.actuatorHold = ActuatorHoldSteps;
}

void toggleNearestCylinder(Scene& scene, const vec3& point)
{
    FullCar* nearest = nullptr;
    float best = 1e35f;
    for (int i = 0; i < scene.cars.size(); i++) {
        FullCar& c = scene.cars[i];
        if (c.MechanismKind != BlockCylinder || c.triggerControlled != 0 || c.bodyCount < 1 || !c.bodies[0])
            continue;
        float d = (float)(c.bodies[0]->frame.position - point).lengthSq();
        if (d < best) {
            best = d;
            nearest = &c;
        }
    }
    if (!nearest)
        return;
    // The exact comparison works because the code here sets the target either to 0 or to the full
    // stroke.
    nearest->actuatorTarget = nearest->actuatorTarget == nearest->actuatorStroke ? 0.0f : nearest->actuatorStroke;
}

void updateActuator(Scene& scene, FullCar& car)
{
    if (car.actuatorHold != 0) {
        car.actuatorHold--;
        if (car.actuatorHold == 0)
            car.actuatorTarget = 0;
    }
    // The position moves at most 0.025 a step, so a stroke of 1 takes 40 steps.
    float d = car.actuatorTarget - car.actuatorPosition;
    if (d > ActuatorStepTravel)
        d = ActuatorStepTravel;
    else if (d < -ActuatorStepTravel)
        d = -ActuatorStepTravel;
    car.actuatorPosition = car.actuatorPosition + d;

    // A cylinder scaled to no stroke stays at rest instead of dividing 0 by 0.
    float ext = 0;
    if (car.actuatorStroke != 0) {
        // The curve 3s^2 - 2s^3 starts and ends without a jump in speed: s = 0.25 gives 0.15625 of
        // the stroke, s = 0.5 gives half.
        double s = (float)(car.actuatorPosition / car.actuatorStroke);
        ext = (float)((3 * s * s - 2 * s * s * s) * car.actuatorStroke);
    }

    if (car.jointCount > 0 && car.bodyCount >= 2 && car.bodies[0] && car.bodies[1]) {
        SceneObject& A = *car.bodies[0];
        SceneObject& C = *car.bodies[1];
        Joint& j0 = car.joints[0];
        vec3 axis = (A.frame.rotation.row(2) + C.frame.rotation.row(2)).normalized();
        // posErr is how far body 0 stands ahead of its wanted place along the shared axis; a
        // positive value pushes body 0 back and body 1 forward.
        float posErr = (float)((((A.frame.position - C.frame.position).dot(axis) - ext) + j0.anchors[0].z) -
                               j0.anchors[1].z);
        float velErr = (float)(A.velocity - C.velocity).dot(axis);
        vec3 p = j0.worldAnchor;
        // k turns a velocity change along the axis into the impulse that causes it; each step asks
        // for half the speed error and a fifth of the distance error.
        float k = (float)(1.0 / axis.dot(A.pointResponse(p, axis) + C.pointResponse(p, axis)));
        float j = (float)((double)k * ((double)velErr * 0.5 + (double)posErr * 0.2));
        A.applyImpulseAt(p, axis.negate() * j);
        C.applyImpulseAt(p, axis * j);
    }
    checkJointStress(scene, car);
}

void checkJointStress(Scene& scene, FullCar& car)
{
    int first = car.MechanismKind == BlockCylinder ? 1 : 0;
    for (int i = first; i < car.jointCount; i++) {
        Joint& J = car.joints[i];
        // Linked pins move towards an equal load along the line between them, with the sum kept: 8
        // and 4 become 7 and 5. The sign is -1 when the two joints name their bodies in opposite
        // order.
        if (J.linked) {
            Joint& K = *J.linked;
            float sign = (J.objs[0] == K.objs[1] || J.objs[1] == K.objs[0]) ? -1.0f : 1.0f;
            vec3 n = (K.worldAnchor - J.worldAnchor).normalized();
            vec3 own = J.impulse * sign;
            float t = (float)(n.dot(K.impulse - own) * 0.25);
            K.impulse -= n * t;
            J.impulse += (n * t) * sign;
        }
        float threshold = J.axleOffset;
        if (scene.physicsVersion >= 25)
            threshold = threshold * 2.0f;
        // Pins are tougher at the start of a scene: the factor is 5 at step 0, 3 at step 60 and
        // down to 1 at step 120, on top of the doubling.
        if (scene.stepCounter < 120)
            threshold = (float)((double)threshold * (5.0 - (double)scene.stepCounter * (1.0 / 120) * 4.0));
        if ((double)threshold * threshold < J.impulse.lengthSq())
            J.flags |= JointBroken;
    }
}

void installMechanismHooks()
{
    vehicleHost.toggleNearestCylinder = toggleNearestCylinder;
    vehicleHost.updateActuator = updateActuator;
    vehicleHost.checkJointStress = checkJointStress;
    vehicleHost.autopilotInput = autopilotInput;
    physicsHost.drawJoints = drawJoints;
    physicsHost.triggerActuator = [](void* scene, int32_t block) {
        Scene& s = *(Scene*)scene;
        if (block >= 0 && block < s.cars.size())
            triggerActuator(s.cars[block]);
    };
}
