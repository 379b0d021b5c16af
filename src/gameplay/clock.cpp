#include "gameplay/clock.h"

#include <atomic>

#include "foundation/detmath.h"
#include "platform/platform.h"

namespace {

// The platform counter starts at process start: a boot-time origin would overflow the i32 tick
// number after some 207 days of uptime.
int64_t realCounter() { return plat::perfCounter(); }
int64_t realFrequency() { return plat::perfFrequency(); }
int64_t nanosecondFrequency() { return 1000000000LL; }

// Read by whichever thread runs the loop, moved by the test's thread.
std::atomic<int64_t> virtualNs{0};
int64_t virtualCounter() { return virtualNs.load(std::memory_order_acquire); }

}  // namespace

tickclock simClock = {realCounter, realFrequency};
int simTick;

int tickNow() {
  double c = (double)simClock.counter();
  double f = (double)simClock.frequency();
  return roundToInt(c / f * (double)TICKSPERSECOND);
}

void resetSimClock() { simTick = tickNow(); }

void useVirtualClock() {
  virtualNs.store(0, std::memory_order_release);
  simClock = tickclock{virtualCounter, nanosecondFrequency};
}

void advanceVirtualClock(int64_t nanoseconds) { virtualNs.fetch_add(nanoseconds, std::memory_order_acq_rel); }

void advanceVirtualTicks(int ticks) {
  // Whole ticks land exactly on tick boundaries: n * 1e9 / 120 rounded to the nearest ns keeps
  // roundToInt(counter / f * 120) == n.
  int64_t before = virtualNs.load(std::memory_order_acquire);
  int64_t tickIndex = (before * TICKSPERSECOND + 500000000LL) / 1000000000LL;
  int64_t target = ((tickIndex + ticks) * 1000000000LL) / TICKSPERSECOND;
  advanceVirtualClock(target - before);
}

void useRealClock() { simClock = tickclock{realCounter, realFrequency}; }
