#pragma once
// A solid ellipsoid of an object: wheels and joint pins. Here are its data and the mass
// properties the object set-up needs; its collision tests come with the wheel-shape work.

#include <cstdint>

#include "foundation/mathtypes.h"

struct WheelShape {
    frame local; // rows: the semi-axes a, b, c in object axes; position: the centre
    frame world;
    frame prevWorld;
    float scale;
    float radius; // longest semi-axis
    int32_t material;

    WheelShape();
    float volume() const;
    // Adds the shape's inertia about the object origin; the diagonal rule depends on the
    // physics version (from 20 on one value replaces the whole diagonal).
    void addInertia(mat3& I, int physicsVersion) const;
    void scaleAxes(float sx, float sy, float sz);
    void computeRadius();
    void updateWorld(const frame& objectFrame);
};
