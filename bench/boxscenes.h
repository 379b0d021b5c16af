#pragma once
// Box scenes shared by our engine and the peer engine: one description, built into either.
// Positions in metres, velocities in metres and radians per step (1/120 s).

#include <cstdint>

constexpr int MaxBenchBoxes = 1023; // the scene holds 1024 objects, one is the ground

struct benchbox {
    float pos[3];
    float half[3];
    float spin[3]; // angular velocity, radians per step
};

struct boxscene {
    float groundHalf[3]; // the static ground; its top face is at y = 0
    benchbox boxes[MaxBenchBoxes];
    int boxCount;
};

// n boxes resting on the ground in a square grid, not touching one another.
void buildIdleBoxes(boxscene& s, int n);
// n boxes of five sizes in staggered layers above the ground, dropped together into a heap.
void buildPileBoxes(boxscene& s, int n);

struct Scene;
// Builds the description into a fresh scene (pair schedule rebuilt). The box masses come out
// of the scene's own mass set-up; massOut (boxCount floats, may be null) receives them.
Scene* makeEngineScene(const boxscene& s, float* massOut);
