#pragma once
// Car and mechanism blocks as the scene holds them. This is the part of the record that the
// physics core walks (bodies and joints); the driving state, the description and the builders
// belong to the car-block work, which extends this record.

#include <cstdint>

#include "physics/joint.h"

constexpr int MaxBlockJoints = 132;
constexpr int MaxBlockBodies = 129;

struct FullCar {
    float mass;
    uint32_t noCargo;
    int32_t MechanismKind; // 0 vehicle, 1 pneumatic cylinder, 2 hinge-pin group
    int32_t jointCount;
    int32_t bodyCount;
    Joint joints[MaxBlockJoints];
    int32_t nodeCount;
    JointNode nodes[MaxBlockJoints * 2];
    SceneObject* bodies[MaxBlockBodies];
};
