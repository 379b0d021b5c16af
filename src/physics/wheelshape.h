#pragma once
// A solid ellipsoid of an object: wheels and joint pins. Mass properties, placement, point and
// segment tests, and its contact tests against mesh parts and other shapes.
//
// Rows made by shapes are wheel rows when the two objects' wheelStrength values add up to more
// than zero (fixed normal impulse in proportion to the depth), else plain rows with a pushing
// force. Normals of the mesh tests point from the shape towards the mesh; times `sign` they
// point from objB towards objA.

#include <cstdint>

#include "foundation/mathtypes.h"

struct pmesh;
struct hashspace;
struct Scene;
struct SceneObject;
struct SegmentHit;
struct ContactCacheRecord;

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

    // The map of world points into the unit sphere of `world`.
    frame inverseFrame() const;
    bool containsPoint(const vec3& q) const;
    void castSegment(SegmentHit& hit, int32_t id1, int32_t id2) const;

    // Contacts against a mesh part (objB first). Without a holder nothing is written and the
    // result tells overlap (1.0) from none (0.0); objects may then be null.
    float collide(pmesh& mesh, Scene& scene, SceneObject* objB, SceneObject* objA, ContactCacheRecord** holder,
                  float sign);
    // Whether collide's vertex and edge tests against a convex part can take no point, judged
    // along the direction of face plane k as collide judges its most distant face plane.
    bool verticesAndEdgesMiss(const pmesh& mesh, int k) const;
    float collideConcave(pmesh& mesh, Scene& scene, SceneObject* objB, SceneObject* objA,
                         ContactCacheRecord** holder, float sign);
    // Against another shape (objA owns this one): the squared gap when apart, else 0.
    float distance(const WheelShape& other, Scene& scene, SceneObject* objA, SceneObject* objB,
                   ContactCacheRecord** holder);

    void draw() const;
    void debugDraw(uint32_t argb) const;
};

// Query-mode box query of p +- r in every coordinate; the items are left in hash.results.
void queryAroundPoint(hashspace& hash, const vec3& p, float r);
