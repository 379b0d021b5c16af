// The 120 Hz tick clock. The loops ask it which tick is due; the tick itself never reads it.
// The counter behind it can be replaced, so tests and tools run the loops on a virtual clock.
#pragma once

#include <stdint.h>

constexpr int TICKSPERSECOND = 120;

struct tickclock {
  int64_t (*counter)();    // ticks of the high-resolution counter since process start
  int64_t (*frequency)();  // counter ticks per second
};

// The clock in use; starts as the platform's performance counter.
extern tickclock simClock;

// The last simulation tick done; a tick is due while simTick < tickNow().
extern int simTick;

// roundToInt(counter / frequency * 120).
int tickNow();
// simTick := now, so that no catch-up follows a long pause.
void resetSimClock();

// The virtual clock: a counter in nanoseconds that moves only when told to.
void useVirtualClock();
void advanceVirtualClock(int64_t nanoseconds);
// Moves the virtual clock forward by whole ticks (1/120 s each).
void advanceVirtualTicks(int ticks);
void useRealClock();
