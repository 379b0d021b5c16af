// Vehicle packages: per level (client kind 21) and for an editor's start pose (kind 29), both
// answered with server kind 21.
#include <cstring>

#include "foundation/fastlz.h"
#include "online/protocol/cipher.h"
#include "online/protocol/keys.h"
#include "online/protocol/protocol.h"
#include "online/protocol/seal.h"
#include "server/levelstore.h"
#include "server/server.h"
#include "server/session.h"
#include "server/store.h"

static void putF32(unsigned char* p, float v) {
    uint32_t u;
    memcpy(&u, &v, 4);
    writeU32(p, u);
}

// A stored package with the pose, kind and slot filled in and the spawn sealed, as it is sent;
// its length, or -1.
static int sealedVehiclePackage(Server* s, int slot, int32_t kind, const float position[3], const float rotation[3],
                                unsigned char* body, int cap) {
    int n = storeVehiclePackage(serverStore(s), slot, body, cap);
    if (n < VehiclePackageMinBytes || !vehiclePackageValid(body, n)) return -1;
    const NetKeys& keys = serverKeysOf(s);
    putF32(body, (float)((double)position[0] + keys.spawnOffsetX));
    putF32(body + 4, (float)((double)position[1] + keys.spawnOffsetY));
    if (!sealVehicleBlock(keys, body)) return -1;
    putF32(body + 8, position[2]);
    for (int i = 0; i < 3; i++) putF32(body + 12 + 4 * i, rotation[i]);
    writeU32(body + 24, (uint32_t)kind);
    writeU32(body + 28, (uint32_t)slot);
    return n;
}

int openedVehiclePackage(Server* s, int slot, int32_t levelId, const unsigned char* levelStart, unsigned char* out,
                         int cap) {
    float position[3], rotation[3];
    for (int i = 0; i < 3; i++) {
        position[i] = readF32(levelStart + 4 + 4 * i);
        rotation[i] = readF32(levelStart + 16 + 4 * i);
    }
    int n = sealedVehiclePackage(s, slot, levelId, position, rotation, out, cap);
    // Opened with the public key, the spawn is where every client places the vehicle.
    float x, y;
    if (n < 0 || !unsealVehicleSpawn(serverKeysOf(s), out, &x, &y)) return -1;
    putF32(out, x);
    putF32(out + 4, y);
    return n;
}

// Fills in the pose, kind and slot of a stored package, seals the spawn, compresses and
// enciphers it, and sends it.
static void sendVehiclePackage(Server* s, Session* session, int slot, int32_t kind, const float position[3],
                               const float rotation[3]) {
    // Both keys must be there: the score key comes with the seed.
    if (session->awaitingSeed) return;
    static unsigned char body[MaxVehicleDataBytes];
    int n = sealedVehiclePackage(s, slot, kind, position, rotation, body, sizeof body);
    if (n < 0) return;
    static unsigned char payload[MaxFrameBytes];
    int packed = fastlzCompress(body, n, payload, MaxFrameBytes - 3, 1);
    if (packed < 45) return;
    unsigned char key[16];
    sessionKey(session, key);
    if (!cipherVehiclePayload(payload, packed + 1, key, session->scoreKey, true)) return;
    sessionSendFrame(s, session, SK_VehicleData, payload, packed);
}

static void handleLevelVehicleData(Server* s, Session* session, const unsigned char* frame) {
    const unsigned char* p = framePayload(frame);
    int slot = p[1];
    int32_t levelId = readI32(p + 2);
    if (slot == 0 || levelId < 0) return;
    static unsigned char info[MaxFrameBytes];
    int n = storeSharedLevelInfo(serverStore(s), levelId, info, sizeof info, nullptr);
    LevelInfoLayout layout;
    if (n < 0 || !levelInfoLayout(info, n, &layout)) return;
    // The package is made for the level's start pose.
    const unsigned char* start = layout.block + LevelInfoOffLevelStart;
    float position[3], rotation[3];
    for (int i = 0; i < 3; i++) {
        position[i] = readF32(start + 4 + 4 * i);
        rotation[i] = readF32(start + 16 + 4 * i);
    }
    sendVehiclePackage(s, session, slot, levelId, position, rotation);
}

static void handlePosePackage(Server* s, Session* session, const unsigned char* frame) {
    const unsigned char* p = framePayload(frame);
    int slot = p[0];
    float position[3], rotation[3];
    for (int i = 0; i < 3; i++) {
        position[i] = readF32(p + 1 + 4 * i);
        rotation[i] = readF32(p + 13 + 4 * i);
    }
    // Poses far outside any level cannot be sealed (and are no editor's).
    for (int i = 0; i < 3; i++)
        if (!(position[i] > -100000.0f && position[i] < 100000.0f) || !(rotation[i] > -10.0f && rotation[i] < 10.0f))
            return;
    if (slot == 0) return;
    sendVehiclePackage(s, session, slot, -1, position, rotation);
}

void installVehicleHandlers() {
    clientFrameHandlers[CK_LevelVehicleData] = handleLevelVehicleData;
    clientFrameHandlers[CK_PosePackage] = handlePosePackage;
}
