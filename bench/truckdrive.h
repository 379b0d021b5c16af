#pragma once
// The built-in truck on the base scene every level starts from, with its default cargo and a
// ring of static props, driven by a fixed input script.

#include <cstdint>

struct Scene;

// Builds the scene into mainScene (and returns it); null when it cannot be built.
Scene* buildTruckScene();
// The driver's eight input bytes for step i of the script: a minute long, every second minute
// driven in reverse.
void truckScriptInput(int step, uint8_t out[8]);
