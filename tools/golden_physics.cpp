// Physics section of the determinism battery: fixed scenes of falling, tumbling and colliding
// boxes stepped for a few simulated seconds. Each step gives one line (the scene's state
// checksum), so a divergence names the step where it began; the final frames follow, for
// telling which bodies moved apart. Mesh collision, contact caching, the solver and the
// integrator all feed the stream, so it covers geometry and physics, not only the maths.
//
// Never change a scene's inputs: a changed line means the simulation's bits changed.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "online/fingerprint/fingerprint.h"
#include "physics/scene.h"

typedef void (*GoldenEmit)(void* ctx, const char* name, int index, uint32_t bits);

namespace {

uint32_t floatBits(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

SceneObject* addGoldenBox(Scene& s, vec3 p, vec3 h, bool isStatic, const frame* tilt = nullptr, bool withInertia = true) {
    SceneObject* o = s.addObject();
    if (!o) return nullptr;
    frame at;
    at.setIdentity();
    if (tilt) at.rotation = tilt->rotation;
    pmesh& part = o->parts.push_back();
    part.makeBox(h.x, h.y, h.z, at);
    part.finalize();
    o->frame.position = p;
    o->finalize(nullptr, isStatic, withInertia);
    return o;
}

// A floor, a tilted static ramp and twenty boxes of five sizes dropped in a column onto it.
void buildPile(Scene& s) {
    addGoldenBox(s, vec3(0, -0.5f, 0), vec3(20, 0.5f, 20), true);
    frame tilt;
    tilt.setIdentity();
    tilt.rotation.rotateX(0.3);
    addGoldenBox(s, vec3(4, 1, 0), vec3(3, 0.25f, 2), true, &tilt, false);
    const float sizes[] = {0.3f, 0.5f, 0.7f, 0.4f, 0.6f};
    for (int i = 0; i < 20; i++) {
        float h = sizes[i % 5];
        vec3 p((float)(i % 4) * 1.3f + 2.0f, 1.5f + (float)i * 0.9f, (float)(i % 3) * 0.8f - 0.8f);
        SceneObject* o = addGoldenBox(s, p, vec3(h, h * 0.8f, h * 1.2f), false);
        o->angularVelocity = vec3(0.01f * (float)(i % 3), 0.0f, -0.005f * (float)(i % 2));
    }
}

// Slabs turned about two axes, thrown at one another with spin over a floor: edge and corner
// contacts, bounces, and bodies of unequal mass meeting in the air.
void buildTumble(Scene& s) {
    addGoldenBox(s, vec3(0, -0.5f, 0), vec3(20, 0.5f, 20), true);
    for (int i = 0; i < 12; i++) {
        frame tilt;
        tilt.setIdentity();
        tilt.rotation.rotateX(0.37 * (double)i);
        tilt.rotation.rotateY(0.21 * (double)(i + 1));
        float side = (i % 2) ? 1.0f : -1.0f;
        vec3 p(side * (1.5f + (float)(i % 3) * 0.4f), 1.2f + (float)i * 0.7f, (float)(i % 4) * 0.5f - 0.75f);
        vec3 h(0.9f - (float)(i % 3) * 0.2f, 0.15f + (float)(i % 2) * 0.1f, 0.5f);
        SceneObject* o = addGoldenBox(s, p, h, false, &tilt);
        o->velocity = vec3(-side * 0.02f, 0.0f, 0.004f * (float)(i % 3));
        o->angularVelocity = vec3(0.02f * side, 0.013f * (float)(i % 2), -0.011f);
    }
}

void runScene(GoldenEmit emit, void* ctx, const char* name, void (*build)(Scene&), int steps) {
    Scene* s = new Scene();
    build(*s);
    s->rebuildPairSchedule();
    char label[64];
    snprintf(label, sizeof label, "%s.step", name);
    for (int i = 0; i < steps; i++) {
        s->step();
        emit(ctx, label, i, s->stateChecksum);
    }
    snprintf(label, sizeof label, "%s.frame", name);
    for (int k = 0; k < s->objectCount(); k++) {
        const ::frame& f = s->object(k).frame;
        for (int j = 0; j < 9; j++) emit(ctx, label, k * 12 + j, floatBits(f.rotation.m[j]));
        emit(ctx, label, k * 12 + 9, floatBits(f.position.x));
        emit(ctx, label, k * 12 + 10, floatBits(f.position.y));
        emit(ctx, label, k * 12 + 11, floatBits(f.position.z));
    }
    delete s;
}

}  // namespace

void goldenPhysicsRun(GoldenEmit emit, void* ctx) {
    runScene(emit, ctx, "pile", buildPile, 480);
    runScene(emit, ctx, "tumble", buildTumble, 360);
}

// The server's score key for a few seeds: client and server agree only while every build of
// the physics gives the same bits.
void goldenFingerprintRun(GoldenEmit emit, void* ctx) {
    const uint32_t seeds[] = {0u, 1u, 0x00123456u, 0x00FFFFFFu, 0x00A5A5A5u, 0x00000400u, 0x00777777u, 0x00C0FFEEu};
    for (int k = 0; k < 8; k++) {
        uint32_t key[4] = {0, 0, 0, 0};
        bool made = physicsFingerprint(seeds[k], key);
        emit(ctx, "made", k, made ? 1u : 0u);
        for (int j = 0; j < 4; j++) emit(ctx, "key", k * 4 + j, key[j]);
    }
}
