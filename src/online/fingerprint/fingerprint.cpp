#include "online/fingerprint/fingerprint.h"

#include <mutex>
#include <new>

#include "online/fingerprint/fingerprint_constants.h"
#include "physics/scene.h"
#include "platform/platform.h"

using namespace fingerprint;

// One box part centred on the object's origin.
static void addBoxPart(SceneObject* o, float hx, float hy, float hz, int material) {
    ::frame at;
    at.setIdentity();
    pmesh& part = o->parts.push_back();
    part.makeBox(hx, hy, hz, at);
    part.material = material;
    part.finalize();
}

// Collision keeps its scratch per thread, so fingerprints run on many threads at once, each in
// its own scene. physicsVersion is still one global, read by the step: the first fingerprint
// to start sets it to 0 and the last to finish puts the caller's value back. Writers: these two
// functions only, under versionLock; readers: the step of every running fingerprint.
static std::mutex versionLock;
static int runningFingerprints;
static int versionBeforeFingerprints;

static void enterFingerprint() {
    std::lock_guard<std::mutex> hold(versionLock);
    if (runningFingerprints++ == 0) {
        versionBeforeFingerprints = physicsVersion;
        physicsVersion = 0;
    }
}

static void leaveFingerprint() {
    std::lock_guard<std::mutex> hold(versionLock);
    if (--runningFingerprints == 0) physicsVersion = versionBeforeFingerprints;
}

bool physicsFingerprint(uint32_t seed, uint32_t out[4]) {
    plat::setupSimulationFpu();
    Scene* scene = new (std::nothrow) Scene();
    if (!scene) return false;
    enterFingerprint();
    scene->reset();
    scene->physicsVersion = 0;

    // The ground's top face is the plane y = 0.
    SceneObject* ground = scene->addObject();
    addBoxPart(ground, GroundHalfWidth, GroundHalfHeight, GroundHalfWidth, GroundMaterial);
    ground->frame.position = vec3(0.0f, -GroundHalfHeight, 0.0f);
    ground->finalize(nullptr, true, false);

    SceneObject* body = scene->addObject();
    addBoxPart(body, BodyHalfX, BodyHalfY, BodyHalfZ, BodyMaterial);
    body->frame.position = vec3(0.0f, BodyHeight, 0.0f);
    body->densityScale = BodyDensityScale;
    body->shatterThreshold = BodyShatterThreshold;
    body->breakSoundId = BodyBreakSoundId;
    body->finalize(nullptr, false, false);
    // Spin from the seed's three low bytes; the top byte is not used.
    body->angularVelocity = vec3((float)((double)(seed & 0xFF) * SpinPerSeedUnit),
                                 (float)((double)((seed >> 8) & 0xFF) * SpinPerSeedUnit),
                                 (float)((double)((seed >> 16) & 0xFF) * SpinPerSeedUnit));

    scene->rebuildPairSchedule();
    scene->resetCellCacheAndTransforms();
    scene->recomputeInertias();

    for (int w = 0; w < 4; w++) out[w] = 0;
    for (int step = 1; step <= Steps; step++) {
        scene->step();
        for (int w = 0; w < 4; w++)
            if (WordStep[w] == step) out[w] = scene->stateChecksum;
    }
    leaveFingerprint();
    delete scene;
    return true;
}
