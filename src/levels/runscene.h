#pragma once
// The scene side of starting a run, the same for the game (test drives, online levels, replays,
// retries), the headless runner, the server's verifier and the corpus replay: the level's log
// loaded as a test drive loads it, the truck placed at the start record, the vehicle package
// applied with the parking areas fitted to what is driven, then the run start's own set-up.

#include <cstdint>

struct Scene;
struct LevelStart;

// An opened vehicle package: the decompressed package with its spawn position in the clear
// (the client unseals it; the server writes it so for its verifier).
//   0 spawn position (3 f32), 12 spawn rotation vector (3 f32), 24 kind, 28 slot (both
//   ignored here), 32 the description (2200 bytes), 2232 the mesh stream (u32 length, bytes)
constexpr int VehiclePackageSlotOffset = 28;
constexpr int VehiclePackageDescOffset = 32;
constexpr int VehiclePackageStreamOffset = 2232;

// Shown when a package cannot be used and the built-in truck is driven instead.
extern const char* const VehicleNotUsable;

// Car block 0 of mainScene rebuilt from an opened package, then the parking areas fitted to its
// length. No package (bytes 0): the built-in truck stays and the areas fit it. A package that
// does not parse, does not fit its description or needs more room than the scene has (and
// bytes < 0: one that could not be opened) changes nothing but the fit, to the built-in truck,
// says so with a message and returns false.
bool applyOpenedVehicle(const uint8_t* opened, int bytes);

// Car block 0 has bodies: the level has a truck to drive.
bool hasRunVehicle(const Scene& scene);

// The vehicle of a run: car block 0 moved to the start record, then applyOpenedVehicle.
bool placeRunVehicle(const LevelStart& start, const uint8_t* opened, int bytes);

// The run start's work on the scene, for the global physicsVersion: the editor's templates
// removed, the default cargo, the extended set's mechanism blocks, and the physics prepared
// (pair schedule, cell cache and transforms, inertias, wheel inertias).
void prepareRunScene(Scene& scene);

// The editor's log published (levelStart rebuilt) and the published form loaded with its
// roads, as a test drive loads it. False when the log's version cannot be built.
bool loadPublishedLevel();

// A level file's bytes (the editor's log) taken into the editor and loadPublishedLevel.
bool loadRunLevel(const uint8_t* bytes, int size);
