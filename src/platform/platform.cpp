#include "platform/platform.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace plat {

namespace {

int64_t monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

int64_t origin() {
    static const int64_t start = monotonicNs();
    return start;
}

// Fix the origin while the process starts, not at the first reading.
[[maybe_unused]] const int64_t originAtStart = origin();

void stderrMessage(const char* caption, const char* text) {
    fprintf(stderr, "%s\n%s", caption ? caption : "", text ? text : "");
    fflush(stderr);
}

std::atomic<FatalMessageHook> fatalHook{stderrMessage};

// Round to nearest (RC = 00), FTZ and DAZ off, all six exceptions masked, flags clear.
constexpr uint32_t simulationControl = fpuMasks;

}  // namespace

int64_t perfCounter() { return monotonicNs() - origin(); }

int64_t perfFrequency() { return 1000000000; }

void setupSimulationFpu() { setFpuControl(simulationControl); }

void setFatalMessageHook(FatalMessageHook hook) { fatalHook.store(hook ? hook : stderrMessage); }

void showFatalMessage(const char* caption, const char* text) { fatalHook.load()(caption, text); }

void exitProcess(int code) { _exit(code); }

}  // namespace plat
