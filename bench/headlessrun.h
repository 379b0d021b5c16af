#pragma once
// Child processes (the headless runner, the level generator): wall time, peak resident memory
// and the files they wrote.

#include <cstdint>

struct childresult {
    bool started;
    int exitCode;      // -1 when killed by a signal
    double wallMs;
    long peakRssKb;    // ru_maxrss of the child
    bool sawMismatch;  // the runner printed a replay mismatch
};

// argv ends with a null; the child's stdout and stderr go to stdoutPath. The wall time includes
// starting the small launcher that measures the child.
childresult runChild(const char* const* argv, const char* stdoutPath);
// The launcher's mode: `hb-bench --measure-child OUT REPORT argv...`, checked first in main.
constexpr const char* MeasureChildFlag = "--measure-child";
int measureChildMain(int argc, char** argv);
// FNV-1a of the file's bytes; false when it cannot be read.
bool hashFile(const char* path, uint64_t* sum);
// Equal and not empty.
bool sameFile(const char* a, const char* b);
