#pragma once
// Building vehicle blocks from a description and a mesh stream, and the built-in truck.

#include <cstdint>

#include "foundation/mathtypes.h"
#include "vehicles/meshstream.h"

struct CarDesc;
struct FullCar;
struct Scene;

// Builds a vehicle block into the scene: slot -1 appends a block (64 blocks is a fatal
// capacity failure, as every append to the car array), another value rebuilds block `slot`
// (slot == the block count appends too). `stream` holds the mesh stream's length word and
// bytes, `available` bytes in all. The description and the stream are checked whole first;
// anything that does not fit, or a scene without room for the objects, builds nothing and
// returns null, with the reason in *error when it is given.
//
// Objects made, in order: the stream's bodies (extra bodies beyond the description are made
// and dropped again), then per axle the wheel at x = anchor.x and the one at -anchor.x, each
// joined to its body by an axle joint; then one coupling per joint record.
FullCar* buildFullCar(Scene& scene, const frame& pose, const uint8_t* stream, int available,
                      const CarDesc& desc, int slot, MeshStreamError* error = nullptr);

// The built-in truck (description rebuilt, built-in stream) at the identity pose, not lifted:
// slot as for buildFullCar. A failure is fatal, the stream being the program's own.
FullCar* buildBuiltinTruck(Scene& scene, int slot);

// Clears block 0 and rebuilds the built-in truck in it at the identity pose, then lifts the
// scene's last block by 0.4 (the truck itself unless other blocks follow it).
void resetDefaultTruck(Scene& scene);
// Appends a built-in truck as a new block and lifts it by 0.4.
void addDefaultTruck(Scene& scene);
// The same on the live scene.
void resetDefaultTruck();
