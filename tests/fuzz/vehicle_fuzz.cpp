// Vehicle packages the whole way the game takes them: the input is a decompressed package body
// with its spawn x and y in the clear; the harness seals them with a generated vehicle key and
// compresses the body as the server does, then hands it to applyVehiclePackage (decompression,
// checks, unsealing, description, mesh stream, building block 0), and steps the scene.
// A refused package leaves the truck as it was; a taken one has bodies and builds and steps
// to the same state checksum a second time.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/fastlz.h"
#include "online/onlinesettings.h"
#include "online/protocol/keygen.h"
#include "online/protocol/protocol.h"
#include "online/vehicleslots.h"
#include "physics/scene.h"
#include "vehicles/cardesc.h"
#include "vehicles/fullcarbuild.h"

static NetKeys keys;
static std::vector<uint8_t> packed;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!generateNetKeys(&keys))
        abort();
    onlineSettingsDefaults(&onlineSettings);
    onlineSettings.keys = keys;
    onlineSettings.keys.sharePrivate[0] = 0;
    onlineSettings.keys.vehiclePrivate[0] = 0;
    makeDefaultCarDesc();
    if (!mainScene)
        mainScene = new Scene;
    return 0;
}

// Seals and compresses the body; false when the spawn cannot be sealed (x or y too large).
static bool pack(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> body(data, data + size);
    if (size >= 8) {
        float xy[2];
        memcpy(xy, body.data(), 8);
        xy[0] = (float)((double)xy[0] + keys.spawnOffsetX);
        xy[1] = (float)((double)xy[1] + keys.spawnOffsetY);
        memcpy(body.data(), xy, 8);
        if (!sealVehicleBlock(keys, body.data()))
            return false;
    }
    packed.resize((size_t)fastlzCompressBound((int)size) + 1);
    int n = fastlzCompress(body.data(), (int)size, packed.data(), (int)packed.size(), 1);
    if (n <= 0)
        return false;
    packed.resize((size_t)n);
    return true;
}

struct Applied {
    bool ok;
    uint32_t checksum;
};

static Applied applyAndStep()
{
    Scene& scene = *mainScene;
    scene.reset();
    resetDefaultTruck(scene);
    vec3 before = scene.cars[0].centreOfMass();
    int objects = scene.objectCount();
    Applied a{applyVehiclePackage(packed.data(), (int)packed.size()), 0};
    if (!a.ok) {
        vec3 now = scene.cars[0].centreOfMass();
        if (scene.objectCount() != objects || memcmp(&now, &before, sizeof now) != 0)
            abort();
        return a;
    }
    if (scene.cars.size() < 1 || scene.cars[0].bodyCount < 1)
        abort();
    for (int i = 0; i < 4; i++)
        scene.step();
    a.checksum = scene.stateChecksum;
    return a;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > MaxVehicleDataBytes || !pack(data, size))
        return 0;
    Applied first = applyAndStep();
    if (!first.ok)
        return 0;
    Applied second = applyAndStep();
    if (!second.ok || second.checksum != first.checksum)
        abort();
    mainScene->reset();
    return 0;
}
