#pragma once
// A link between two objects of a car block. The record lives in its FullCar; each end threads
// it into its own joint list through a JointNode. Every step an intact joint gives the solver a
// point row, angular rows, an optional angle-limit row and, for axles, a spring row and
// position corrections (joints.cpp).

#include <cstdint>

#include "foundation/mathtypes.h"

struct SceneObject;

enum : uint8_t {
    JointHinge = 1,
    JointAxle = 2,
    JointPassive = 4, // the objs[0] end does not count as linked (lost wheels, couplings)
    JointBroken = 8,
    JointSlider = 16,
};

struct Joint {
    vec3 anchors[2]; // in objs[0]'s and objs[1]'s object axes
    SceneObject* objs[2];
    vec3 worldAnchor;
    vec3 impulse; // linear impulse of the last step (warm start)
    uint8_t flags;
    vec3 angularImpulse;
    float rowLimit;
    float axleLength;
    vec3 axleAxis;
    vec3 axisA, axisB;
    float limitImpulse;
    float limitAngle;
    float axleOffset;
    vec3 restRotation;
    vec3 axleAxisB; // partner of axleAxis when made; only restRotation is derived from it
    Joint* linked;  // a joint whose load this one shares (hinge-pin groups), else null

    Joint();
    // The anchor of obj's end; obj must be one of the ends.
    vec3& anchorFor(const SceneObject& obj);
    SceneObject* otherObject(const SceneObject& obj);
    // Midpoint of both anchors in world space.
    void updateWorldAnchor();
    vec3 relativeAngularVelocity() const;
    // objs[0] gets -L, objs[1] +L.
    void applyAngularImpulse(const vec3& L);
};

// One entry of an object's joint list.
struct JointNode {
    Joint* joint;
    JointNode* next;
};
