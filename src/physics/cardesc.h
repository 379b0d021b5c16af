#pragma once
// CarDesc: the tuning record of one vehicle, a wire format of 550 little-endian words (2200
// bytes, no padding, no version). It is read and written whole, so words the game never reads
// ("carried") are kept bit for bit. Geometry is not in it; that comes as a mesh stream.
//
// The plain record sits here because every car block embeds one; its member functions, the
// built-in description and the checks belong to the vehicle code.

#include <cstdint>

#include "foundation/mathtypes.h"

struct Buffer;

constexpr int MaxCarAxles = 12;
constexpr int MaxCarBodies = 6;
constexpr int MaxCarJoints = 5;
constexpr int CarDescBytes = 2200;

// Wheel role flags (word 8 of a wheel record).
enum : int32_t { WheelDriven = 1, WheelSteered = 2 };

// One body of the vehicle (20 words).
struct CarBodyDesc {
    int32_t impactSound;     // sound effect of the body's impacts
    float targetMass;        // the built body's density is scaled to give this mass
    float fallApart;         // fall-apart threshold
    float cargoStart;        // cargo range along the body's z axis; carries cargo when
    float cargoEnd;          //   cargoEnd > cargoStart
    float carried[15];
};

// The coupling between body k and body k + 1 (8 words).
struct CarJointDesc {
    int32_t flags;           // bit 0 clear: passive joint; bit 1: pitch measured on body k's x
    float pitchShare;        // share of the pitch taken out of the tilt correction
    float tiltStiffness;
    float damping;           // of the relative rotation
    float carried[4];
};

// One axle: a mirrored pair of wheels (27 words).
struct CarWheelDesc {
    vec3 radii;              // ellipsoid semi-axes; x is the axle direction
    float carried3;
    float twinSpacing;       // 0: one wheel per side, else a second shape this far inwards
    float densityScale;
    float strength;
    int32_t body;            // body the axle belongs to
    int32_t role;            // WheelDriven | WheelSteered
    float spring;
    float compressionDamping;
    float extensionDamping;
    float restOffset;        // rest position below the mount (negative is below)
    float breakThreshold;    // of the axle joint
    float antiRoll;          // coupling with the other wheel of the axle
    float boostBrake;        // brake share of the boost input
    float brakeStrength;
    float camber;            // non-steered wheels, physics versions below 22
    float mountHeight;       // added to the axle's mount point
    float carried[8];
};

struct CarDesc {
    // Header, words 0-65.
    int32_t wheelCount;      // axles
    int32_t bodyCount;
    int32_t jointCount;
    int32_t referenceAxle;   // the wheelbase runs from axle 0 to this axle
    float wheelbaseOffset;
    float driveGain;         // torque per unit of spin error
    float forwardSpin;       // spin target of the driven wheels (negative is forward)
    float reverseSpin;
    float carried8, carried9;
    float gearStep;          // engine pitch divisor per gear change
    float carried11;
    int32_t carried12, carried13;
    float differential;
    vec3 cameraOffset;       // driving camera
    float cameraParam;
    vec3 mirrorPosition[2];  // in the first body's frame
    float mirrorYaw[2];
    float mirrorPitch[2];
    float carried29, carried30;
    float cameraParams[4];
    float length;            // metres; parking areas are fitted to it
    char name[16];           // zero-padded
    vec3 carried40;
    float steeringRate;
    vec3 outsideView;        // outside-view start values
    float brakeRise;
    float brakeFall;
    float tractionLimit;     // largest spin difference accepted at full throttle
    float steeringSpeedFactor;
    float carried51[15];

    CarBodyDesc bodies[MaxCarBodies];
    CarJointDesc joints[MaxCarJoints];
    CarWheelDesc wheels[MaxCarAxles];

    // All zero.
    CarDesc();
    // Copies the header, then wheel, body and joint records up to the header's counts. The
    // counts must lie within the capacities (checked: a bad built-in table is fatal).
    void assemble(const CarDesc& header, const CarWheelDesc* wheelTable, const CarBodyDesc* bodyTable,
                  const CarJointDesc* jointTable);

    // Reads 2200 bytes at the cursor; false (nothing changed, cursor kept) when fewer remain.
    bool read(Buffer& in);
    void write(Buffer& out) const;
    void fromBytes(const void* src);
    void toBytes(void* dst) const;
};

static_assert(sizeof(CarBodyDesc) == 80 && sizeof(CarJointDesc) == 32 && sizeof(CarWheelDesc) == 108);
static_assert(sizeof(CarDesc) == CarDescBytes, "CarDesc is a 550-word wire record");
