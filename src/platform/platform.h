// The core door to the system for the foundation: clock, floating-point environment, the fatal
// message and process end. No windowing here; the game installs its message box as a hook.
#pragma once

#include <cstdint>

#include "platform/fpu.h"

namespace plat {

// Monotonic performance counter in nanoseconds since process start.
int64_t perfCounter();
// Counter units per second (1e9).
int64_t perfFrequency();

// Simulation floating-point environment for the calling thread: round to nearest, no
// flush-to-zero, no denormals-are-zero, all exceptions masked. Call at every thread start and
// before each physics step (drivers and libraries may change it). fpuControl() (platform/fpu.h)
// reads it back.
void setupSimulationFpu();

// Shows a fatal message (caption, text). Default: written to stderr. The game installs a
// message box; tests install their own. Passing null restores the default.
using FatalMessageHook = void (*)(const char* caption, const char* text);
void setFatalMessageHook(FatalMessageHook hook);
void showFatalMessage(const char* caption, const char* text);

// Ends the process at once: no static destructors, atexit handlers or stdio flushes.
[[noreturn]] void exitProcess(int code);

}  // namespace plat
