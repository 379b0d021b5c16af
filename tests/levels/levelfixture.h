/*
 * Gives level tests a known starting state and a way to compare states as bytes. resetLevelState
 * rebuilds the shared mainScene with addTestBox and empties the roads, logs and selection; a test
 * then runs edits on those globals, and levelDigest flattens the result into a vector. Equal
 * digests mean equal bits, so float rounding shows up as a difference. bufferOf goes the other way
 * and wraps bytes as a log to load.
 */
#pragma once
// A small live scene for the interpreter tests: a static ground (object 0) and five boxes,
// with every level global reset.

#include <cstring>
#include <vector>

#include "levels/levels.h"
#include "physics/scene.h"

inline SceneObject* addTestBox(Scene& s, vec3 p, float h, int material, bool isStatic)
{
    SceneObject* o = s.addObject();
    frame at;
    at.setIdentity();
    pmesh& part = o->parts.push_back();
    part.makeBox(h, h, h, at);
    part.material = material;
    o->frame.position = p;
    o->finalize(nullptr, isStatic, !isStatic);
    return o;
}

inline void resetLevelState()
{
    // Allocated once and then reset in place, so a Scene& taken before a second call still refers
    // to the live scene.
    if (!mainScene)
        mainScene = new Scene;
    mainScene->reset();
    addTestBox(*mainScene, vec3(0, -32, 0), 32, 1, true);
    // Box 1 sits at x = 4 with material 4 and box 5 at x = 20 with material 8. Only box 5 is
    // static.
    for (int i = 1; i <= 5; i++)
        addTestBox(*mainScene, vec3(4.0f * i, 1, 2), 0.5f, 3 + i, i == 5);
    bridges.resize(0);
    editorOps.resize(0);
    levelOps.resize(0);
    opCount = 0;
    startFrame.setIdentity();
    editorError = nullptr;
    ed_selectedObjIndex = -1;
    ed_selectedDot = 0;
}

inline void appendRaw(std::vector<uint8_t>& out, const void* p, size_t n)
{
    const uint8_t* b = (const uint8_t*)p;
    out.insert(out.end(), b, b + n);
}

// Everything the ops can change, as bytes: objects, roads, level flags, start frame.
inline std::vector<uint8_t> levelDigest()
{
    std::vector<uint8_t> d;
    Scene& s = *mainScene;
    for (int i = 0; i < s.objectCount(); i++) {
        SceneObject& o = s.objs[i];
        appendRaw(d, &o.kind, 1);
        appendRaw(d, &o.frame, sizeof(o.frame));
        appendRaw(d, &o.pendingTransform, sizeof(o.pendingTransform));
        appendRaw(d, &o.pendingScale, sizeof(o.pendingScale));
        appendRaw(d, &o.densityScale, 4);
        appendRaw(d, &o.drawFlag, 1);
        appendRaw(d, &o.groupRoot, 1);
        for (int k = 0; k < o.parts.size(); k++) {
            appendRaw(d, &o.parts[k].material, 4);
            appendRaw(d, o.parts[k].verts.data(), sizeof(vec3) * o.parts[k].verts.size());
        }
    }
    for (int r = 0; r < bridges.size(); r++) {
        // The dirty flag counts too, so a road that only waits for a rebuild already differs.
        appendRaw(d, &bridges[r].dirty, 1);
        appendRaw(d, bridges[r].dots.data(), sizeof(vec3) * bridges[r].dots.size());
        appendRaw(d, bridges[r].shape.data(), sizeof(vec3) * bridges[r].shape.size());
        appendRaw(d, bridges[r].bumps.data(), sizeof(vec3) * bridges[r].bumps.size());
    }
    appendRaw(d, &s.levelFlags, 4);
    appendRaw(d, &startFrame, sizeof(startFrame));
    return d;
}

inline Buffer bufferOf(const std::vector<uint8_t>& bytes)
{
    Buffer b;
    b.assign(bytes.data(), (int)bytes.size());
    // Loading reads from readPos, so it must point at the first byte.
    b.readPos = 0;
    return b;
}
