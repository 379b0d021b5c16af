// Car descriptions: zeroing, assembling, the wire form and the built-in tractor-trailer.

#include "vehicles/cardesc.h"

#include <cstring>

#include "foundation/buffer.h"
#include "foundation/pelassert.h"

CarDesc defaultCarDesc;

CarDesc::CarDesc()
{
    // Clears padding as well as fields, so records written as raw bytes do not carry leftover
    // memory.
    memset((void*)this, 0, sizeof(*this));
}

void CarDesc::assemble(const CarDesc& header, const CarWheelDesc* wheelTable, const CarBodyDesc* bodyTable,
                       const CarJointDesc* jointTable)
{
    // Copies everything placed before bodies, counts included; the asserts below therefore test
    // the copied counts before they drive the loops. Table entries past the counts keep their old
    // contents.
    memcpy((void*)this, &header, offsetof(CarDesc, bodies));
    PELASSERT(wheelCount >= 0 && wheelCount <= MaxCarAxles, wheelCount, MaxCarAxles);
    PELASSERT(bodyCount >= 0 && bodyCount <= MaxCarBodies, bodyCount, MaxCarBodies);
    PELASSERT(jointCount >= 0 && jointCount <= MaxCarJoints, jointCount, MaxCarJoints);
    for (int k = 0; k < wheelCount; k++)
        wheels[k] = wheelTable[k];
    for (int k = 0; k < bodyCount; k++)
        bodies[k] = bodyTable[k];
    for (int k = 0; k < jointCount; k++)
        joints[k] = jointTable[k];
}

bool CarDesc::read(Buffer& in)
{
    // A short buffer leaves both the record and the read position unchanged. Nothing here checks
    // values; that is validateCarDesc's work.
    if (in.remaining() < CarDescBytes)
        return false;
    fromBytes(in.readPointer());
    in.readPos += CarDescBytes;
    return true;
}

// Writes the same bytes as toBytes, the form that read takes back.
void CarDesc::write(Buffer& out) const
{
    out.writeBytes(this, CarDescBytes);
}

// The record's memory is its wire form on a little-endian machine.
void CarDesc::fromBytes(const void* src)
{
    memcpy((void*)this, src, CarDescBytes);
}

void CarDesc::toBytes(void* dst) const
{
    memcpy(dst, this, CarDescBytes);
}

void makeDefaultCarDesc()
{
    CarDesc h;
    // Axles 0 to 2 belong to the tractor, 3 and 4 to the trailer. The counts must match the sizes
    // of the tables below, because assemble reads the tables by count.
    h.wheelCount = 5;
    h.bodyCount = 2;
    h.jointCount = 1;
    h.referenceAxle = 1;
    h.wheelbaseOffset = 0.1f;
    h.driveGain = 0.0031f;
    // Spins at which the drive fades out, negative being forward. For a wheel radius of 0.4, 0.65
    // x 0.4 x 268.43 is about 70 mph forward, and 0.5 gives about 54 mph in reverse.
    h.forwardSpin = -0.65f;
    h.reverseSpin = 0.5f;
    h.carried9 = 20.0f;
    h.gearStep = 1.4f;
    h.carried11 = 0.6f;
    h.carried12 = 1;
    h.carried13 = 2;
    h.differential = 0.15f;
    h.cameraOffset = vec3(-0.35f, 1.55f, -0.35f);
    h.cameraParam = 0.148f;
    h.mirrorPosition[0] = vec3(-1.0f, 1.45f, 0.45f);
    h.mirrorPosition[1] = vec3(1.0f, 1.45f, 0.45f);
    h.mirrorYaw[0] = 3.0159290f;
    h.mirrorYaw[1] = 3.5123007f;
    h.mirrorPitch[0] = 0.18849556f;
    h.mirrorPitch[1] = 0.18849556f;
    h.cameraParams[0] = 1.9f;
    h.cameraParams[1] = 0.6f;
    h.cameraParams[2] = 0.3f;
    h.cameraParams[3] = 1.72f;
    h.length = 14.0f;
    // Copies 14 letters without a terminator; the bytes after them are already zero from the
    // constructor.
    memcpy(h.name, "18wheeler semi", 14);
    h.steeringRate = 0.013f;
    h.outsideView = vec3(-0.5f, -0.63f, -15.0f);
    h.brakeRise = 0.2f;
    h.brakeFall = 0.2f;
    h.tractionLimit = 0.02f;

    CarBodyDesc bodyTable[2];
    memset(bodyTable, 0, sizeof(bodyTable));
    bodyTable[0].impactSound = 3;
    bodyTable[0].targetMass = 5.3f;
    bodyTable[0].fallApart = 1.4f;
    bodyTable[1].impactSound = 4;
    bodyTable[1].targetMass = 4.0f;
    bodyTable[1].fallApart = 1.0f;
    bodyTable[1].cargoStart = -10.0f;
    bodyTable[1].cargoEnd = -2.0f;
    for (CarBodyDesc& b : bodyTable)
        for (int k = 3; k < 7; k++)
            b.carried[k] = 1.0f; // words 8-11

    CarJointDesc jointTable[1];
    memset(jointTable, 0, sizeof(jointTable));
    // Takes away 85 percent of the coupling's resistance to pitch, so the trailer tips up and down
    // against the tractor far more easily than it rolls.
    jointTable[0].pitchShare = 0.85f;
    jointTable[0].tiltStiffness = 0.034f;
    jointTable[0].damping = 0.02f;

    CarWheelDesc wheelTable[5];
    memset((void*)wheelTable, 0, sizeof(wheelTable));
    for (int k = 0; k < 5; k++) {
        CarWheelDesc& w = wheelTable[k];
        // Axle 0 steers, axles 1 and 2 drive, and axles 3 and 4 carry the trailer without a role.
        bool front = k == 0;
        bool tractor = k < 3;
        w.radii = front ? vec3(0.2f, 0.46f, 0.46f) : vec3(0.2f, 0.4f, 0.4f);
        w.twinSpacing = front ? 0.0f : 0.2f;
        w.densityScale = front ? 1.4f : 1.0f;
        w.strength = 5.0f;
        w.body = tractor ? 0 : 1;
        w.role = front ? WheelSteered : tractor ? WheelDriven : 0;
        w.spring = tractor ? 0.009f : 0.014f;
        w.compressionDamping = 0.25f;
        w.extensionDamping = front ? 1.0f : tractor ? 0.9f : 0.45f;
        w.restOffset = tractor ? -0.128f : -0.085f;
        w.breakThreshold = 0.14f;
        w.antiRoll = front ? 0.0f : tractor ? 0.005f : 0.008f;
        w.brakeStrength = front ? 0.0009f : tractor ? 0.00044f : 0.0005f;
        w.mountHeight = front ? 0.06f : 0.0f;
    }
    wheelTable[0].carried3 = 0.05f;

    // Cleared first because assemble leaves unused entries alone; a record changed since the last
    // call thus comes back identical.
    defaultCarDesc = CarDesc();
    defaultCarDesc.assemble(h, wheelTable, bodyTable, jointTable);
}

static bool finite(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    // An exponent field of all ones means infinity or NaN. 1.0f has the bits 0x3f800000 and
    // passes; infinity has 0x7f800000 and fails.
    return (u & 0x7f800000u) != 0x7f800000u;
}

static bool finite(const vec3& v)
{
    return finite(v.x) && finite(v.y) && finite(v.z);
}

bool validateCarDesc(const CarDesc& d)
{
    // The counts are checked before the loops below use them as array bounds.
    if (d.wheelCount < 0 || d.wheelCount > MaxCarAxles)
        return false;
    if (d.bodyCount < 1 || d.bodyCount > MaxCarBodies)
        return false;
    // Joint j couples bodies j and j + 1, so two bodies allow one joint.
    if (d.jointCount < 0 || d.jointCount > d.bodyCount - 1 || d.jointCount > MaxCarJoints)
        return false;
    // This also refuses a description without axles, since with wheelCount 0 no index fits.
    if (d.referenceAxle < 0 || d.referenceAxle >= d.wheelCount)
        return false;
    if (!finite(d.length) || !(d.length > 0))
        return false;
    // The header words named carried are left out and may hold any bits.
    const float header[] = {d.wheelbaseOffset, d.driveGain, d.forwardSpin, d.reverseSpin, d.gearStep,
                            d.differential, d.cameraParam, d.mirrorYaw[0], d.mirrorYaw[1],
                            d.mirrorPitch[0], d.mirrorPitch[1], d.cameraParams[0], d.cameraParams[1],
                            d.cameraParams[2], d.cameraParams[3], d.steeringRate, d.brakeRise,
                            d.brakeFall, d.tractionLimit, d.steeringSpeedFactor};
    for (float f : header)
        if (!finite(f))
            return false;
    if (!finite(d.cameraOffset) || !finite(d.mirrorPosition[0]) || !finite(d.mirrorPosition[1]) ||
        !finite(d.outsideView))
        return false;
    for (int k = 0; k < d.bodyCount; k++) {
        const CarBodyDesc& b = d.bodies[k];
        if (!finite(b.targetMass) || !(b.targetMass > 0) || !finite(b.fallApart) || !finite(b.cargoStart) ||
            !finite(b.cargoEnd))
            return false;
    }
    for (int k = 0; k < d.jointCount; k++) {
        const CarJointDesc& j = d.joints[k];
        if (!finite(j.pitchShare) || !finite(j.tiltStiffness) || !finite(j.damping))
            return false;
    }
    for (int k = 0; k < d.wheelCount; k++) {
        const CarWheelDesc& w = d.wheels[k];
        // suspendWheels marks its per-body flags with this number, so it must stay below the body
        // count.
        if (w.body < 0 || w.body >= d.bodyCount)
            return false;
        if (!finite(w.radii) || !(w.radii.x > 0) || !(w.radii.y > 0) || !(w.radii.z > 0))
            return false;
        const float words[] = {w.twinSpacing, w.densityScale, w.strength, w.spring, w.compressionDamping,
                               w.extensionDamping, w.restOffset, w.breakThreshold, w.antiRoll,
                               w.boostBrake, w.brakeStrength, w.camber, w.mountHeight};
        for (float f : words)
            if (!finite(f))
                return false;
        if (!(w.densityScale > 0))
            return false;
    }
    return true;
}
