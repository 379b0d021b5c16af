#pragma once
// Step timings of one benchmark row and the table they are printed in.

#include <cstdint>
#include <vector>

struct steptimes {
    std::vector<double> ms; // one entry per timed step
    double totalMs;

    void add(double stepMs) {
        ms.push_back(stepMs);
        totalMs += stepMs;
    }
    double percentile(double p) const; // nearest rank
    double maxMs() const;
    double stepsPerSecond() const { return ms.empty() || totalMs <= 0 ? 0.0 : 1000.0 * (double)ms.size() / totalMs; }
    double meanMs() const { return ms.empty() ? 0.0 : totalMs / (double)ms.size(); }
};

double nowMs();

// 64-bit FNV-1a, fed with 32-bit words.
struct runhash {
    uint64_t h = 1469598103934665603ull;
    void word(uint32_t w) {
        for (int i = 0; i < 4; i++) {
            h ^= (w >> (8 * i)) & 0xff;
            h *= 1099511628211ull;
        }
    }
};
