#pragma once
// The render time of one frame of a driving scene on the headless context.

#include <cstdint>
#include <vector>

// Builds the truck scene, drives it `steps` steps of the script, then draws `frames` frames
// (after a few unmeasured ones) of the chase view at width x height and the given detail,
// mirrors and shadows included, finishing each frame before the next. Returns the hash of the
// driven scene's checksums (0 when the scene or the context cannot be made); the frame times
// in ms go to frameMs.
uint64_t renderDriveFrames(int steps, int frames, int width, int height, int detail, std::vector<double>* frameMs,
                           const char** problem);
