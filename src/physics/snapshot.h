#pragma once
// The compact saved state of a running scene: object motion, car blocks, generator, pair
// schedule, warm-start records, counters and mission state. Restoring it into the scene of the
// same run (the same objects in its first slots) continues bit for bit as the first pass did.
// Meshes, rows, the trail, the input rows and the cell cache are not part of it.

#include <cstdint>

#include "foundation/mathtypes.h"
#include "foundation/pelvector.h"
#include "foundation/ranmar.h"
#include "geometry/contact.h"
#include "physics/scene.h"

struct ObjectSnapshot {
    ::frame frame;
    vec3 velocity;
    vec3 angularVelocity;
    int32_t restCounter;
    uint8_t kind;
    JointNode* joints;
    ContactCacheRecord* contactCache;
    float motionEnergy;
    uint8_t judgeFlags;
    int32_t lastStaticContactStep;
    int32_t material; // of the first part, 0 without parts
};

struct SceneSnapshot {
    ranmar generator;
    pelvector<ObjectSnapshot> objects;
    pelvector<FullCar> cars; // the blocks in use, whole
    int32_t stepCounter;
    pelvector<ContactCacheRecord> cache;
    int32_t wheelPosition;
    PairBucket pairBuckets[PairWheelSize];
    uint32_t stateChecksum;
    ::frame followedFrame;
    ::frame followedBlendFrame;
    int32_t gameState;
    int32_t missionCounter;
    int32_t completionTick;

    SceneSnapshot();
};
