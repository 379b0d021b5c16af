// Vehicle packages: storing, matching and applying them to car block 0.
#include "online/vehicleslots.h"

#include <cstring>

#include "foundation/fastlz.h"
#include "foundation/mathtypes.h"
#include "gameplay/runstart.h"
#include "levels/runscene.h"
#include "online/onlinesettings.h"
#include "online/protocol/seal.h"
#include "online/users.h"
#include "physics/fullcar.h"
#include "physics/scene.h"
#include "vehicles/cardesc.h"
#include "vehicles/fullcarbuild.h"
#include "vehicles/meshstream.h"

vehicleslot vehicleSlots[MaxVehicleSlots];
int (*vehicleTestDrive)(const uint8_t* package, int size);

static vec3 vec3At(const uint8_t* p) {
    vec3 v;
    v.x = readF32(p);
    v.y = readF32(p + 4);
    v.z = readF32(p + 8);
    return v;
}

void clearVehicleSlots() {
    for (vehicleslot& s : vehicleSlots) {
        s.position = vec3(0, 0, 0);
        s.rotation = vec3(0, 0, 0);
        s.package.resize(0);
    }
}

// Unpacks into the caller's scratch, checks the result, then unseals x and y of the spawn. The
// view gets the plain x and y, while the first 8 bytes of the body stay sealed. view->body points
// into scratch and is good only until scratch is reused. On failure the view is not written.
bool openVehiclePackage(const uint8_t* data, int length, uint8_t* scratch, int scratchBytes, VehiclePackageView* view) {
    if (length <= 0) return false;
    int n = fastlzDecompress(data, length, scratch, scratchBytes);
    if (n < 0 || !vehiclePackageValid(scratch, n)) return false;
    float x, y;
    if (!unsealVehicleSpawn(onlineSettings.keys, scratch, &x, &y)) return false;
    view->position.x = x;
    view->position.y = y;
    view->position.z = readF32(scratch + 8);
    view->rotation = vec3At(scratch + 12);
    view->kind = readI32(scratch + 24);
    view->slot = readI32(scratch + 28);
    view->body = scratch;
    view->bodyBytes = n;
    return true;
}

bool receiveVehiclePackage(const uint8_t* data, int length, int slot) {
    if (slot < 0 || slot >= MaxVehicleSlots) return false;
    static uint8_t scratch[MaxVehicleDataBytes];
    VehiclePackageView view;
    // Opened before the slot is touched, so a bad package leaves the earlier one and the selection
    // in place.
    if (!openVehiclePackage(data, length, scratch, sizeof scratch, &view)) return false;
    vehicleslot& s = vehicleSlots[slot];
    s.position = view.position;
    s.rotation = view.rotation;
    s.package.resize((size_t)length);
    // The slot keeps the bytes as received, still compressed; the test drive gets them in that
    // form too.
    memcpy(s.package.data(), data, (size_t)length);
    selectedVehicle = slot;
    if (vehicleTestDrive) vehicleTestDrive(s.package.data(), s.package.size());
    return true;
}

bool applyVehiclePackage(const uint8_t* data, int length) {
    // A size of 0 asks for no package, while -1 below reports one that could not be opened.
    if (length == 0) return applyOpenedVehicle(nullptr, 0);
    static uint8_t scratch[MaxVehicleDataBytes];
    VehiclePackageView view;
    if (!openVehiclePackage(data, length, scratch, sizeof scratch, &view)) return applyOpenedVehicle(nullptr, -1);
    // The opened form: the spawn in the clear, as the verifier and the tools take it.
    memcpy(scratch, &view.position.x, 4);
    memcpy(scratch + 4, &view.position.y, 4);
    return applyOpenedVehicle(scratch, view.bodyBytes);
}

// Compares straight-line distances, not single axes: a position off by 0.0006 on two axes gives
// 7.2e-7 and matches, while 0.0008 on two axes gives 1.28e-6 and does not, though each offset is
// below 0.001. An empty slot matches nothing.
bool vehicleSlotMatches(const vec3& position, const vec3& rotation, int slot) {
    if (slot < 0 || slot >= MaxVehicleSlots) return false;
    const vehicleslot& s = vehicleSlots[slot];
    if (s.package.empty()) return false;
    // Widened to double before subtracting, so float rounding does not blur differences this
    // small.
    double dp[3] = {(double)position.x - s.position.x, (double)position.y - s.position.y,
                    (double)position.z - s.position.z};
    double dr[3] = {(double)s.rotation.x - rotation.x, (double)s.rotation.y - rotation.y,
                    (double)s.rotation.z - rotation.z};
    // Squared distances, so no square root is needed.
    double p2 = dp[0] * dp[0] + dp[1] * dp[1] + dp[2] * dp[2];
    double r2 = dr[0] * dr[0] + dr[1] * dr[1] + dr[2] * dr[2];
    // The factor 1 + 1e-5 leaves a little room for rounding right at the limit.
    return p2 <= 0.001 * 0.001 * (1 + 1e-5) && r2 <= 0.0001 * 0.0001 * (1 + 1e-5);
}

int playTestVehicleSlot(int slot) {
    if (slot < 0 || slot >= MaxVehicleSlots) return 0;
    // An empty slot (always slot 0, the built-in truck) drives with no package.
    const pelvector<uint8_t>& p = vehicleSlots[slot].package;
    // The explicit null keeps an empty slot from passing on whatever data() returns for an empty
    // vector.
    if (vehicleTestDrive) vehicleTestDrive(p.empty() ? nullptr : p.data(), p.size());
    return 0;
}

int vehicleCountForEditor() { return vehicleCount; }
// A null pointer is turned into size 0, so it means no package and not a failed one.
void applyVehiclePackageForEditor(const uint8_t* bytes, int size) { applyVehiclePackage(bytes, bytes ? size : 0); }
// Takes the slot first, unlike vehicleSlotMatches, which takes it last.
bool vehicleSlotMatchesForEditor(int slot, const vec3& position, const vec3& rotation) {
    return vehicleSlotMatches(position, rotation, slot);
}
void playTestVehicleSlotForEditor(int slot) { playTestVehicleSlot(slot); }
