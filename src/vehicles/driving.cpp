// The vehicle update of the physics step: steering, suspension, drive, brakes, differential,
// couplings, engine pitch and horn. The order of the phases, of the wheel visits and of the
// generator draws is part of every recorded run.

#include "vehicles/driving.h"

#include <cstdio>
#include <cstring>

#include "foundation/detmath.h"
#include "physics/host.h"
#include "physics/scene.h"
#include "vehicles/cardesc.h"
#include "vehicles/vehiclehost.h"

// Each hook is tested before it is called, so the vehicle step also runs with no sound, log or
// mechanism code attached.
VehicleHost vehicleHost;

namespace {

constexpr float Inv510 = 0.0019607844f; // 1/510
constexpr float Inv255 = 0.003921569f;  // 1/255
// Speeds are metres per step, so 0.1 is about 26.8 mph.
constexpr double MphPerStepSpeed = 268.43231;

float detMin(float a, float b) { return a < b ? a : b; }
float detMax(float a, float b) { return a > b ? a : b; }
float absf(float a) { return a < 0 ? -a : a; }

// The wheel objects of a block, in bodies order: the registered bodies with wheel shapes.
struct WheelVisit {
    SceneObject* wheel;
    Joint* axle;         // first joint of the wheel's list, null when there is none
    SceneObject* body;   // the other end of the axle
    int axleIndex;
    int side;            // -1 first wheel of the axle, +1 second
    bool intact;         // axle joint present with flags exactly "axle"
    float spin;          // body's rotation minus the wheel's about the body's x axis
};

// A block gives at most one visit per body, so arrays of this size cannot overflow.
constexpr int MaxWheelObjects = MaxBlockBodies;

// Wheels are numbered by their place in the body list and paired two by two: the sixth, n = 5, is
// side +1 of axle 2. A wheel that has lost its joint still takes its number, because skipping it
// would shift later wheels to the wrong axle and description.
int collectWheels(FullCar& car, WheelVisit* out)
{
    int n = 0;
    for (int i = 0; i < car.bodyCount; i++) {
        SceneObject* o = car.bodies[i];
        if (o->wheelShapes.size() == 0)
            continue;
        WheelVisit& v = out[n];
        v.wheel = o;
        v.axle = o->joints ? o->joints->joint : nullptr;
        v.body = v.axle ? v.axle->otherObject(*o) : nullptr;
        v.axleIndex = n / 2;
        v.side = (n & 1) ? 1 : -1;
        v.intact = v.axle && v.axle->flags == JointAxle;
        v.spin = 0;
        n++;
    }
    return n;
}

float axleAnchorZ(const WheelVisit* wheels, int count, int k)
{
    if (k < 0 || k >= count || !wheels[k].axle)
        return 0;
    return wheels[k].axle->anchors[0].z;
}

} // namespace

float steeringLimit(int version, float L, float speed, float lat, float fwd, float steering, float speedFactor,
                    uint8_t boostByte)
{
    // x grows with the square of the speed, so for a speedFactor below 1 the angle from atan2
    // shrinks as the vehicle goes faster. At rest x is 0 and atan2 gives a quarter turn with the
    // sign of L.
    float x;
    if (version < 20)
        x = (float)((double)speed / StepGravity * speed * 0.6);
    else
        x = (float)((1.0 - speedFactor) / StepGravity * speed * speed * 0.6);
    float boost = (float)((double)boostByte * Inv510 + 1.0);
    float m = (float)(detAtan2(L, x) * -1.1 * boost);
    // Adds the slip angle, weighted 1 when sideways speed and steering have opposite signs and 0.7
    // otherwise. Version 21 adds it without the test for nonzero speeds, and its recorded runs
    // depend on that.
    if (version >= 21 && ((lat != 0 && fwd != 0) || version < 22)) {
        double f = (double)lat * steering < 0 ? 1.0 : 0.7;
        m = (float)(m + detAtan2(absf(lat), absf(fwd)) * f);
    }
    if (m > 0.93f)
        m = 0.93f;
    return m;
}

// True when the throttle asks for the direction opposite to the one the wheels roll in, which
// makes easeThrottleAndBrake brake first. wheelSpin is negative going forward, so t = 1 with
// wheelSpin 0.02 is rolling backward and returns true. With no driven body lo is 1e35 and hi is
// -1e35, so the older test gives false.
bool reversingDirection(int version, float t, float wheelSpin, float lo, float hi)
{
    if (absf(t) <= 0.01f)
        return false;
    if (version >= 20) {
        float q = t <= 0 ? -wheelSpin : wheelSpin;
        return q > 0.014f;
    }
    float q = t > 0 ? -lo : hi;
    return q > 0.01f;
}

// What one vehicle update carries from phase to phase.
struct DriveStep {
    FullCar& car;
    Scene& scene;
    const CarDesc& d;
    int version;
    SceneObject* body0;
    const uint8_t* in;
    uint8_t ownInput[8];
    float fwd, lat;
    float wheelbase;
    WheelVisit wheels[MaxWheelObjects];
    int wheelCount;
    bool driven[MaxCarBodies];
    int drivenCount; // driven wheels on intact axles
    float avg;       // their mean spin (negative is forward)
    float lo, hi;    // extremes of the spins on bodies with a driven axle
    float boostIn;
    float torque;

    // Needs at least one body. The remaining fields are filled by the phases and hold nothing
    // useful before them.
    DriveStep(FullCar& c, Scene& s) : car(c), scene(s), d(c.cardesc), version(s.physicsVersion), body0(c.bodies[0]) {}
    const CarWheelDesc& wheelDesc(const WheelVisit& w) const { return d.wheels[w.axleIndex]; }
    // Wheels past the described axles are passed over, which keeps wheelDesc within the described
    // entries.
    bool usable(const WheelVisit& w) const { return w.intact && w.axleIndex < d.wheelCount; }

    void readInput();
    void publishFollowedFrames();
    void steer();
    void suspendWheels();
    void measureSpin();
    void easeThrottleAndBrake();
    void driveWheels();
    void holdCouplings();
    void runEngine();
    void soundHorn();
    void drawForInput();
};

void DriveStep::readInput()
{
    if (car.driver == 1) {
        memset(ownInput, 0, sizeof(ownInput));
        if (vehicleHost.autopilotInput)
            vehicleHost.autopilotInput(scene, car, ownInput);
        in = ownInput;
    } else if (car.driver >= 0 && car.driver < 16) {
        in = scene.inputRows[car.driver];
    } else {
        memset(ownInput, 0, sizeof(ownInput));
        in = ownInput;
    }
    const mat3& rot = body0->frame.rotation;
    fwd = (float)rot.row(2).dot(body0->velocity);
    lat = (float)rot.row(0).dot(body0->velocity);
}

// The cameras follow the cab and a blend of the cab and the last body.
void DriveStep::publishFollowedFrames()
{
    SceneObject* tail = car.bodies[d.bodyCount - 1];
    if (!tail->isAlive())
        tail = body0;
    if (car.driver == scene.followedDriver) {
        scene.followedFrame = body0->frame;
        scene.followedBlendFrame = body0->frame.scaled(0.6f) + tail->frame.scaled(0.4f);
        // A weighted sum of two rotations is not a rotation, so the axes are made unit length and
        // perpendicular again.
        scene.followedBlendFrame.rotation.orthonormalize();
        scene.followedCarDesc = &car.cardesc;
    }
    car.forwardSpeed = fwd;
}

void DriveStep::steer()
{
    wheelCount = collectWheels(car, wheels);
    // Wheelbase: first axle against the reference axle.
    wheelbase = (float)((double)axleAnchorZ(wheels, wheelCount, 0) -
                        ((double)axleAnchorZ(wheels, wheelCount, 2 * d.referenceAxle) + d.wheelbaseOffset));
    float speed = body0->velocity.length();
    float m = steeringLimit(version, wheelbase, speed, lat, fwd, car.steering, d.steeringSpeedFactor, in[2]);
    float boost = (float)((double)in[2] * Inv510 + 1.0);
    float target = (float)((double)in[4] * m * Inv255 - (double)in[5] * m * Inv255);
    float rate = d.steeringRate;
    if ((double)target * car.steering < 0)
        rate = (float)(rate * 1.5);
    if (fwd < -0.02f)
        rate = (float)(rate * 0.8);
    // Moves a share of the remaining way: from 0 to a target of 0.5 at rate 0.013 the first step
    // is 0.0065, or 0.00975 with full boost. Steering back across the centre is 1.5 times faster,
    // and reversing 0.8 times as fast.
    car.steering = (float)(car.steering + ((double)target - car.steering) * boost * rate);
    car.maxSteer = m;
}

// Springs with anti-roll and damping, and the axle direction of each wheel on an intact axle:
// steered wheels turn about a kingpin leaning back, each about the common turning centre.
void DriveStep::suspendWheels()
{
    const float L = wheelbase;
    memset(driven, 0, sizeof(driven));
    car.wheelsOnAxle = 0;
    for (int i = 0; i < wheelCount; i++) {
        WheelVisit& wv = wheels[i];
        if (!usable(wv))
            continue;
        SceneObject* W = wv.wheel;
        SceneObject* B = wv.body;
        Joint* J = wv.axle;
        const CarWheelDesc& w = wheelDesc(wv);
        // Flipping the lowest bit pairs 0 with 1 and 2 with 3; the last wheel of an odd count has
        // no partner.
        const WheelVisit* P = (i ^ 1) < wheelCount ? &wheels[i ^ 1] : nullptr;

        vec3 up = B->frame.rotation.row(1);
        vec3 pW = B->frame.inverseTransform(W->frame.position);
        float antiRoll = 0;
        // The lower wheel is pushed up and the higher one down by the same amount, so an intact
        // pair adds no net lift.
        if (P && P->intact) {
            vec3 pP = B->frame.inverseTransform(P->wheel->frame.position);
            antiRoll = (float)(((double)pP.y - pW.y) * w.antiRoll);
        }
        // The spring rests at anchor height plus restOffset. With restOffset -0.128, spring 0.009
        // and the wheel level with its anchor, F is about -0.00115, which presses the wheel down
        // and lifts the body.
        float F = (float)(((double)w.restOffset - ((double)pW.y - J->anchors[0].y)) * w.spring + antiRoll);
        vec3 impulse = up * F;
        vec3 vB = B->velocity + (W->frame.position - B->frame.position).cross(B->angularVelocity);
        vec3 rel = W->velocity - vB;
        vec3 a = B->frame.transform(J->anchorFor(*B));
        vec3 dir = (W->frame.position - a).normalized();
        float c = rel.dot(up) < 0 ? w.compressionDamping : w.extensionDamping;
        car.wheelsOnAxle += 1;
        // The share along the arm from anchor to wheel is taken out, leaving the spring to act
        // across it; damping is added afterwards and keeps its full direction.
        impulse -= dir * (float)dir.dot(impulse);
        impulse -= rel * (float)((double)W->mass * c);
        W->applyImpulseAt(W->frame.position, impulse);
        B->applyImpulseAt(W->frame.position, impulse.negate());

        if (w.role & WheelDriven)
            driven[w.body] = true;
        if (w.role & WheelSteered) {
            // R is the distance to the turning centre, and side shifts it by axleLength so that
            // the inner wheel turns more. Wheelbase 4, steering 0.1, axleLength 1 and anchor x 0
            // give R = 39.87 and angles of 0.1026 for side -1 and 0.0976 for side +1.
            float R = (float)((double)L * detCos(car.steering) / detSin(car.steering));
            float angle = (float)detAtan2(L, ((double)wv.side * J->axleLength + R) + J->anchorFor(*B).x);
            vec3 kp = vec3(0, 1, -0.1f).normalized();
            vec3 axis(1, 0, 0);
            axis.rotateBy(kp * angle);
            J->axisA = axis;
        } else if (version < 22) {
            J->axisA = vec3(1, (float)(wv.side * (double)w.camber), 0).normalized();
        } else {
            J->axisA = vec3(1, 0, 0);
        }
    }
}

void DriveStep::measureSpin()
{
    int n = 0;
    float sum = 0, rSum = 0;
    lo = 1e35f;
    hi = -1e35f;
    for (int i = 0; i < wheelCount; i++) {
        WheelVisit& wv = wheels[i];
        if (!usable(wv))
            continue;
        const CarWheelDesc& w = wheelDesc(wv);
        wv.spin = (float)wv.axle->relativeAngularVelocity().dot(wv.body->frame.rotation.row(0));
        // Undriven wheels count too when their body has a driven axle, such as the front wheels of
        // the built-in tractor. The flags come from suspendWheels, which must have run.
        if (driven[w.body]) {
            lo = detMin(lo, wv.spin);
            hi = detMax(hi, wv.spin);
        }
        if (w.role & WheelDriven) {
            n += 1;
            // Subtracting makes avg the negative of the mean spin: spins of 0.5 and 0.3 give -0.4.
            sum = (float)((double)sum - wv.spin);
            rSum = (float)((double)rSum + wv.wheel->wheelShapes[0].radius);
        }
    }
    drivenCount = n;
    // With no driven wheel left the mean is 0 rather than 0/0, which would stay in the
    // smoothed spin and the engine pitch for good.
    avg = 0;
    if (n > 0) {
        avg = (float)((double)sum * (float)(1.0 / n));
        // Takes a fifth of the difference each step: from 0 towards -0.5 it goes to -0.1, then
        // -0.18.
        car.wheelSpin = (float)(car.wheelSpin + ((double)avg - car.wheelSpin) * 0.2);
        if (vehicleHost.logPrintf)
            vehicleHost.logPrintf("%6d MPH\n", roundToInt(-((double)rSum / n) * avg * MphPerStepSpeed),
                                  roundToInt(MphPerStepSpeed * fwd));
    } else {
        car.wheelSpin = 0;
    }
}

void DriveStep::easeThrottleAndBrake()
{
    float t = (float)((double)in[0] * Inv255 - (double)in[3] * Inv255);
    float bIn = (float)((double)in[1] * Inv255);
    boostIn = (float)((double)in[2] * Inv255);
    float brakeAmount = 0;
    bool reversing = reversingDirection(version, t, car.wheelSpin, lo, hi);
    // The throttle must reach 1.5 times the brake input: with t = 1 a brake of 0.6 still drives,
    // 0.7 brakes. Otherwise the throttle drops to 0 at once and t squared counts as braking, so t
    // = 0.5 against the rolling direction brakes by 0.25.
    if (!reversing && absf(t) >= (float)(1.5 * bIn)) {
        car.throttle = (float)(car.throttle + ((double)t - car.throttle) * 0.05);
    } else {
        brakeAmount = detMax((float)((double)t * t), bIn);
        car.throttle = 0;
    }
    float brakeRate = brakeAmount > car.brake ? d.brakeRise : d.brakeFall;
    car.brake = (float)(car.brake + ((double)brakeAmount - car.brake) * brakeRate);
    if (scene.stepCounter < 3)
        car.throttle = 0;
    // The latch makes effect 6 play once per release, when the brake has been above 0.5 and falls
    // below 0.1. With noCargo 1 it stays set and silent.
    if (car.brake > 0.5f) {
        car.brakeLatch = 1;
    } else if (car.brake < 0.1f && car.brakeLatch && car.noCargo != 1) {
        car.brakeLatch = 0;
        if (vehicleHost.playEffect)
            vehicleHost.playEffect(6, 0.5f);
    }
}

// Traction-limited torque shared by the driven wheels, the differential between them, and the
// axles' rotational friction (brakes).
void DriveStep::driveWheels()
{
    const int n = drivenCount;
    float thr = car.throttle;
    float diff = absf((float)((double)avg - car.wheelSpin));
    // Throttle falls as the wheels depart from their smoothed spin: a difference of 0.04 with a
    // limit of 0.02 halves it.
    if (diff > d.tractionLimit)
        thr = (float)((double)thr * d.tractionLimit / diff);
    torque = 0;
    if (n > 0) {
        // Torque is proportional to the gap between wanted and present spin, divided among the
        // driven wheels. At rest with full throttle, four wheels and the built-in values it is
        // -0.65 x 0.0031 / 4, about -0.0005 each, negative being forward.
        if (thr > 0)
            torque = (float)(((double)d.forwardSpin - avg) * d.driveGain * thr / n);
        if (thr < 0)
            torque = (float)(torque - ((double)d.reverseSpin - avg) * d.driveGain * thr / n);
    }

    int lost = 0;
    for (int i = 0; i < wheelCount; i++) {
        WheelVisit& wv = wheels[i];
        if (wv.axleIndex >= d.wheelCount || !(wheelDesc(wv).role & WheelDriven))
            continue;
        if (!wv.intact) {
            lost += 1;
            continue;
        }
        // avg has the opposite sign to spin, so the sum is this wheel's distance from the mean:
        // spins of 0.5 and 0.3 give +0.1 and -0.1.
        float e = (float)(((double)wv.spin + avg) * d.differential);
        if (version >= 20) {
            // Dividing by the inverse inertia gives the impulse that changes the spin by e, and
            // the body takes the reaction; before version 20 the body felt nothing.
            vec3 h = wv.wheel->frame.rotation.row(0) * (float)((double)e / wv.wheel->invInertiaLocal.m[0]);
            wv.wheel->applyAngularImpulse(h);
            wv.body->applyAngularImpulse(h.negate());
        } else {
            wv.wheel->angularVelocity += wv.body->frame.rotation.row(0) * e;
        }
    }

    // A lost wheel wastes its share: with 3 left of 4, the factor 3 / 4 cancels the earlier
    // division by 3, and each wheel gets a quarter.
    if (n + lost > 0)
        torque = (float)((double)torque * n / (lost + n));
    for (int i = 0; i < wheelCount; i++) {
        WheelVisit& wv = wheels[i];
        if (!wv.axle || wv.axleIndex >= d.wheelCount)
            continue;
        const CarWheelDesc& w = wheelDesc(wv);
        if ((w.role & WheelDriven) && wv.intact)
            wv.axle->applyAngularImpulse(wv.body->frame.rotation.row(0) * torque);
        wv.axle->rowLimit = (float)((double)boostIn * w.boostBrake + (double)car.brake * w.brakeStrength);
    }
}

// Couplings: tilt stiffness and damping of the relative rotation of body j and body j + 1.
void DriveStep::holdCouplings()
{
    for (int j = 0; j < d.jointCount; j++) {
        SceneObject* A = car.bodies[j];
        SceneObject* C = car.bodies[j + 1];
        if (!A->isAlive() || !C->isAlive())
            continue;
        const CarJointDesc& jd = d.joints[j];
        vec3 cUp = C->frame.rotation.row(1);
        vec3 e = A->frame.rotation.row(1).cross(cUp);
        vec3 X = (jd.flags & 2) ? A->frame.rotation.row(0) : C->frame.rotation.row(0);
        e -= X * (float)(X.dot(e) * jd.pitchShare);
        vec3 imp;
        vec3 u = e.normalized();
        if (u.lengthSq() != 0) {
            double k = (A->angularResponse(u) + C->angularResponse(u)).dot(u);
            imp += e * (float)(-1.0 / k * jd.tiltStiffness);
        }
        vec3 rw = A->angularVelocity - C->angularVelocity;
        // Turning about the up axis is left out, so the damping does not resist the trailer
        // swinging round in a bend.
        rw -= cUp * (float)cUp.dot(rw);
        double rw2 = rw.lengthSq();
        if (rw2 != 0) {
            // An impulse of -1/k would stop the relative rotation in one step; damping takes a
            // fraction of that, 2 percent for the built-in coupling.
            double k = (A->angularResponse(rw) + C->angularResponse(rw)).dot(rw) / (float)rw2;
            imp += rw * (float)(-1.0 / k * jd.damping);
        }
        A->applyAngularImpulse(imp);
        C->applyAngularImpulse(imp.negate());
    }
}

// Engine pitch from the wheel spin, with gear changes, eased 0.01 a step.
void DriveStep::runEngine()
{
    float p = (float)((double)avg * -20);
    if (p < 0) {
        p = (float)(p * -0.6);
    } else if (p > 2) {
        // Each gear divides the pitch by gearStep: avg -0.25 starts at 5 and, with a gearStep of
        // 1.4, goes to 3.57, 2.55 and 1.82.
        for (int g = 0; g < 8 && p > 2; g++)
            p = (float)((double)p * (float)(1.0 / d.gearStep));
    }
    p = detMax(p, (float)(absf(car.throttle) * 0.5 + 0.8));
    p = detMin(p, 2.5f);
    float dp = (float)((double)p - car.enginePitch);
    // A remaining gap of about 0.01 or less is closed exactly instead of being overstepped.
    if ((double)dp * dp > 0.0001)
        dp = dp < 0 ? -0.01f : 0.01f;
    car.enginePitch = (float)((double)car.enginePitch + dp);
    if (car.driver == 0 && vehicleHost.updateEngineSound) {
        if (body0->isAlive())
            vehicleHost.updateEngineSound(absf(car.throttle), (float)(car.enginePitch * 0.5));
        else
            vehicleHost.updateEngineSound(0, 0);
    }
}

// The horn; 30 steps after a honk it works the nearest cylinder once, and while it is still
// held then it stays quiet until released.
void DriveStep::soundHorn()
{
    int tick = scene.stepCounter;
    bool horn = in[6] > 127;
    // The equality holds in a single step, so a honk at step 100 works the cylinder at step 130.
    // The value -99 marks a horn still held then, and it returns to 0 on release.
    if (car.hornTick + 30 == tick) {
        if (vehicleHost.toggleNearestCylinder)
            vehicleHost.toggleNearestCylinder(scene, body0->frame.position);
        if (horn)
            car.hornTick = -99;
    } else if (horn && car.hornTick + 30 < tick && car.hornTick != -99) {
        if (vehicleHost.playEffect3D)
            vehicleHost.playEffect3D(10, body0->frame.position + body0->frame.rotation.row(2) * 3.0f, 1.0f);
        if (vehicleHost.showMessage)
            vehicleHost.showMessage("Honk-honk!", 80);
        car.hornTick = tick;
    }
    if (!horn && car.hornTick == -99)
        car.hornTick = 0;
}

void DriveStep::drawForInput()
{
    // The number of draws depends on the first seven input bytes; the eighth draws nothing.
    // Leaving one out would shift later random numbers and change replays.
    for (int i = 0; i < 7; i++)
        if (in[i] > 127)
            scene.rng.next();
}

static void updateVehicle(FullCar& car, Scene& scene)
{
    // The phases feed each other: steer collects the wheels and the wheelbase, suspendWheels marks
    // the driven bodies, measureSpin gives the mean and extremes, and easeThrottleAndBrake sets
    // what driveWheels applies.
    DriveStep step(car, scene);
    step.readInput();
    step.publishFollowedFrames();
    step.steer();
    step.suspendWheels();
    step.measureSpin();
    step.easeThrottleAndBrake();
    step.driveWheels();
    step.holdCouplings();
    step.runEngine();
    step.soundHorn();
    step.drawForInput();
}

void updateFullCar(FullCar& car, Scene& scene)
{
    if (car.MechanismKind == BlockPinGroup) {
        if (vehicleHost.checkJointStress)
            vehicleHost.checkJointStress(scene, car);
    } else if (car.MechanismKind == BlockCylinder) {
        if (vehicleHost.updateActuator)
            vehicleHost.updateActuator(scene, car);
    } else if (car.bodyCount > 0 && car.cardesc.bodyCount > 0 && car.cardesc.bodyCount <= car.bodyCount) {
        // The description may not name more bodies than the block has, because the phases index
        // the block's bodies by the description's counts.
        updateVehicle(car, scene);
    }
}

void updateAllCars(Scene& scene)
{
    for (int i = 0; i < scene.cars.size(); i++)
        updateFullCar(scene.cars[i], scene);
    if (vehicleHost.logPrintf)
        vehicleHost.logPrintf("turnon");
}

void installVehicleStep()
{
    physicsHost.updateAllCars = updateAllCars;
}
