#pragma once
// Small scenes for the physics tests: a heap scene (it is several megabytes), boxes and a
// static floor built the way the level code builds objects.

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
