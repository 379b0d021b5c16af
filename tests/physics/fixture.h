#pragma once
// Small scenes for the physics tests: a heap scene (it is several megabytes), boxes and a
// static floor built the way the level code builds objects.

#include <cmath>
#include <memory>

#include "physics/scene.h"

inline std::unique_ptr<Scene> newScene()
{
    return std::unique_ptr<Scene>(new Scene());
}

// A box object with half sizes h centred at p; static when asked.
inline SceneObject* addBox(Scene& s, vec3 p, vec3 h, bool isStatic = false)
{
    SceneObject* o = s.addObject();
    if (!o)
        return nullptr;
    frame at;
    at.setIdentity();
    pmesh& part = o->parts.push_back();
    part.makeBox(h.x, h.y, h.z, at);
    part.finalize();
    o->frame.position = p;
    o->finalize(nullptr, isStatic, true);
    return o;
}

// An object with hand-set mass properties and no parts (free flight, solver rows by hand).
inline SceneObject* addPoint(Scene& s, vec3 p, float mass, vec3 inertiaDiagonal)
{
    SceneObject* o = s.addObject();
    o->frame.position = p;
    o->mass = mass;
    o->invMass = 1.0f / mass;
    o->invInertiaLocal.setZero();
    o->invInertiaLocal.m[0] = 1.0f / inertiaDiagonal.x;
    o->invInertiaLocal.m[4] = 1.0f / inertiaDiagonal.y;
    o->invInertiaLocal.m[8] = 1.0f / inertiaDiagonal.z;
    o->updateWorldInertia();
    o->radius = 0.5f;
    return o;
}

// A box on four sphere wheels hung from axles, set on a ramp that falls towards +z.
struct Cart {
    std::unique_ptr<Scene> s;
    SceneObject* body;
    SceneObject* wheels[4];
};

inline Cart buildCart(int version, float strength)
{
    physicsVersion = version;
    Cart c;
    c.s = newScene();
    c.s->physicsVersion = version;
    SceneObject* ramp = c.s->addObject();
    frame at;
    at.setIdentity();
    pmesh& part = ramp->parts.push_back();
    part.makeBox(4, 0.25f, 14, at);
    part.finalize();
    ramp->frame.rotation.rotateRowsAbout(vec3(1, 0, 0), std::cos(0.12), std::sin(0.12));
    if (ramp->frame.rotation.apply(vec3(0, 0, 1)).y > 0)
        ramp->frame.rotation.rotateRowsAbout(vec3(1, 0, 0), std::cos(0.24), -std::sin(0.24));
    ramp->finalize(nullptr, true, true);

    // The top of the ramp below z = -8.
    float top = (float)(ramp->frame.transform(vec3(0, 0.25f, 0)).y + 0.12 * 8);
    c.body = addBox(*c.s, vec3(0, top + 0.9f, -8), vec3(0.7f, 0.25f, 1.4f));
    FullCar& car = c.s->cars.push_back();
    int k = 0;
    for (float z : {-1.1f, 1.1f}) {
        for (float side : {-1.0f, 1.0f}) {
            vec3 mid = c.body->frame.position + vec3(0, -0.45f, z);
            SceneObject* w = c.s->addObject();
            WheelShape& shape = w->wheelShapes.push_back();
            shape.local.rotation = mat3().scaled(0.4f);
            w->frame.position = mid + vec3(side * 1.0f, 0, 0);
            w->finalize(nullptr, false, true);
            w->wheelStrength = strength;
            car.addWheelJoint(c.body, w, mid, vec3(1, 0, 0), vec3(0, 0, 1), -0.05f);
            c.wheels[k++] = w;
        }
    }
    c.s->rebuildPairSchedule();
    return c;
}
