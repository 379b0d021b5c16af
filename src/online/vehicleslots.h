#pragma once
// Vehicles from the server: one package per vehicle slot (spawn pose, description and mesh
// stream, FastLZ-compressed, spawn x and y sealed), stored as received and applied to car
// block 0 of the live scene when a level starts with that vehicle.

#include <cstdint>

#include "foundation/mathtypes.h"
#include "foundation/pelvector.h"
#include "online/protocol/protocol.h"

struct vehicleslot {
    vec3 position;
    vec3 rotation;
    pelvector<uint8_t> package;  // as received, still compressed
};
extern vehicleslot vehicleSlots[MaxVehicleSlots];
// Every slot empty, as before the first package arrives.
void clearVehicleSlots();

// The test drive a received package starts (the editor's playTestFromEditor, set by the
// program); null does nothing.
extern int (*vehicleTestDrive)(const uint8_t* package, int size);

// The decompressed package, unsealed and checked: false when it cannot be used.
struct VehiclePackageView {
    vec3 position;
    vec3 rotation;
    int32_t kind;
    int32_t slot;
    const uint8_t* body;  // decompressed bytes (a buffer of the caller's)
    int bodyBytes;
};
bool openVehiclePackage(const uint8_t* data, int length, uint8_t* scratch, int scratchBytes, VehiclePackageView* view);

// Stores a package answering a pose request in its slot, selects it and starts a test drive.
bool receiveVehiclePackage(const uint8_t* data, int length, int slot);
// Rebuilds car block 0 of the live scene from a package (length 0: the built-in truck stays
// and the parking areas fit its length). A package that does not open, or whose description,
// mesh stream or size is refused, leaves the built-in truck (the areas fit it), shows a message
// and returns false.
bool applyVehiclePackage(const uint8_t* data, int length);
bool vehicleSlotMatches(const vec3& position, const vec3& rotation, int slot);
int playTestVehicleSlot(int slot);

// The same in the form the editor's hooks take (the program binds them at start-up).
int vehicleCountForEditor();
void applyVehiclePackageForEditor(const uint8_t* bytes, int size);
bool vehicleSlotMatchesForEditor(int slot, const vec3& position, const vec3& rotation);
void playTestVehicleSlotForEditor(int slot);
