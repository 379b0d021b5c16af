#pragma once
// Marsaglia-Zaman universal generator (RANMAR with its RMARIN seeding). Every value is a
// multiple of 2^-24, so all of its float arithmetic is exact and the sequence is the same in
// every build. A byte copy of the struct continues the same sequence (snapshots rely on it).

#include <cstdint>

struct ranmar {
    float u[98]; // lag table; entries 1..97 used
    float c;
    float cd;
    float cm;
    int32_t i97;
    int32_t j97;

    ranmar(); // seed(17985, 21338)

    // Out-of-range seeds (ij outside 0..31328, kl outside 0..30081) fall back to (1231, 7354).
    void seed(int ij, int kl);
    // Uniform in [0, 1) in steps of 2^-24.
    double next();
};
