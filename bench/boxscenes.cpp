/*
 * Lays out benchmark boxes as plain numbers, then turns such a description into a live scene. The
 * builders clamp the count to MaxBenchBoxes and depend only on it, so repeated runs start
 * identically. The ground's top face is at y = 0, and box heights are measured from there.
 */
#include "boxscenes.h"

#include <cstring>

#include "physics/scene.h"

namespace {

const float PileSizes[5] = {0.30f, 0.45f, 0.38f, 0.50f, 0.34f};

// Clearing first leaves spin at zero, which idle boxes rely on because their builder never sets
// it.
void setBox(benchbox& b, float x, float y, float z, float hx, float hy, float hz) {
    memset(&b, 0, sizeof b);
    b.pos[0] = x;
    b.pos[1] = y;
    b.pos[2] = z;
    b.half[0] = hx;
    b.half[1] = hy;
    b.half[2] = hz;
}

// Smallest side whose square, times the layers, holds n: 20 boxes in 3 layers give 3, since 2 * 2
// * 3 = 12 is too few.
int gridSide(int n, int layers) {
    int g = 1;
    while (g * g * layers < n) g++;
    return g;
}

SceneObject* addBox(Scene& scene, const float* pos, const float* half, bool isStatic) {
    SceneObject* o = scene.addObject();
    if (!o) return nullptr;
    frame at;
    at.setIdentity();
    pmesh& part = o->parts.push_back();
    part.makeBox(half[0], half[1], half[2], at);
    part.finalize();
    o->frame.position = vec3(pos[0], pos[1], pos[2]);
    o->finalize(nullptr, isStatic, true);
    return o;
}

}  // namespace

void buildIdleBoxes(boxscene& s, int n) {
    if (n > MaxBenchBoxes) n = MaxBenchBoxes;
    s.groundHalf[0] = 25.0f;
    s.groundHalf[1] = 0.5f;
    s.groundHalf[2] = 25.0f;
    int g = gridSide(n, 1);
    float spacing = 1.4f;
    float start = -0.5f * spacing * (float)(g - 1);
    for (int i = 0; i < n; i++) {
        float h = 0.4f;
        setBox(s.boxes[i], start + spacing * (float)(i % g), h, start + spacing * (float)(i / g), h, h, h);
    }
    s.boxCount = n;
}

void buildPileBoxes(boxscene& s, int n) {
    if (n > MaxBenchBoxes) n = MaxBenchBoxes;
    s.groundHalf[0] = 25.0f;
    s.groundHalf[1] = 0.5f;
    s.groundHalf[2] = 25.0f;
    // About as many layers as columns a side, so every pile is a heap rather than a carpet.
    int layers = 1;
    while (layers * layers * layers < n) layers++;
    int g = gridSide(n, layers);
    float spacing = 1.3f;
    float start = -0.5f * spacing * (float)(g - 1);
    for (int i = 0; i < n; i++) {
        int layer = i / (g * g);
        int cell = i % (g * g);
        // Odd layers sit half a box off the ones below, so the columns topple into each other.
        float shift = (layer & 1) ? 0.45f : 0.0f;
        // The largest size, 0.50, gives a box 1.0 by 0.8 by 1.2, which fits the 1.3 spacing and
        // 1.1 layer step, so no boxes overlap at the start.
        float h = PileSizes[i % 5];
        benchbox& b = s.boxes[i];
        setBox(b, start + spacing * (float)(cell % g) + shift, 0.8f + 1.1f * (float)layer,
               start + spacing * (float)(cell / g) + 0.5f * shift, h, h * 0.8f, h * 1.2f);
        b.spin[0] = 0.004f * (float)(i % 3);
        b.spin[2] = -0.003f * (float)(i % 2);
    }
    s.boxCount = n;
}

// The caller deletes the scene. massOut may be null; otherwise it needs room for boxCount masses,
// in box order.
Scene* makeEngineScene(const boxscene& s, float* massOut) {
    Scene* scene = new Scene();
    const float groundPos[3] = {0.0f, -s.groundHalf[1], 0.0f};
    addBox(*scene, groundPos, s.groundHalf, true);
    for (int i = 0; i < s.boxCount; i++) {
        const benchbox& b = s.boxes[i];
        SceneObject* o = addBox(*scene, b.pos, b.half, false);
        if (!o) break;
        o->angularVelocity = vec3(b.spin[0], b.spin[1], b.spin[2]);
        if (massOut) massOut[i] = o->mass;
    }
    scene->rebuildPairSchedule();
    return scene;
}
