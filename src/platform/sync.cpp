#include "platform/sync.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

// Lock-order bookkeeping, per thread: which ranks are held and how often each was entered.
// A thread holds at most a handful of ranked locks, so a small table is enough.
namespace {
constexpr int MaxRank = 16;
thread_local int rankDepth[MaxRank];
thread_local int deepestRank;

void recomputeDeepest() {
  deepestRank = 0;
  for (int r = MaxRank - 1; r > 0; r--)
    if (rankDepth[r] > 0) {
      deepestRank = r;
      return;
    }
}

void noteEnter(int rank) {
  if (rank <= 0 || rank >= MaxRank) return;
  // Re-entering a lock already held is always fine; a new lock must lie deeper in the order.
  if (rankDepth[rank] == 0 && rank < deepestRank) {
    fprintf(stderr, "lock order violated: taking rank %d while holding rank %d\n", rank, deepestRank);
    abort();
  }
  rankDepth[rank]++;
  if (rank > deepestRank) deepestRank = rank;
}

void noteLeave(int rank) {
  if (rank <= 0 || rank >= MaxRank) return;
  if (rankDepth[rank] > 0) rankDepth[rank]--;
  if (rankDepth[rank] == 0 && rank == deepestRank) recomputeDeepest();
}

timespec deadlineIn(int ms, clockid_t clock = CLOCK_MONOTONIC) {
  timespec ts;
  clock_gettime(clock, &ts);
  long long ns = ts.tv_nsec + (long long)ms * 1000000LL;
  ts.tv_sec += (time_t)(ns / 1000000000LL);
  ts.tv_nsec = (long)(ns % 1000000000LL);
  return ts;
}
}  // namespace

int heldLockRank() { return deepestRank; }

void recursivelock::create(int lockRank) {
  if (ready) return;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  rank = lockRank;
  ready = true;
}

void recursivelock::enter() {
  noteEnter(rank);
  pthread_mutex_lock(&mutex);
}

void recursivelock::leave() {
  pthread_mutex_unlock(&mutex);
  noteLeave(rank);
}

bool recursivelock::tryEnter() {
  if (pthread_mutex_trylock(&mutex) != 0) return false;
  noteEnter(rank);
  return true;
}

bool recursivelock::enterWithin(int ms) {
#ifdef _WIN32
  // The Windows build of the core (determinism check): winpthreads waits on the wall clock.
  timespec until = deadlineIn(ms, CLOCK_REALTIME);
  if (pthread_mutex_timedlock(&mutex, &until) != 0) return false;
#else
  // pthread_mutex_clocklock takes a CLOCK_MONOTONIC deadline, immune to wall-clock jumps.
  timespec until = deadlineIn(ms);
  if (pthread_mutex_clocklock(&mutex, CLOCK_MONOTONIC, &until) != 0) return false;
#endif
  noteEnter(rank);
  return true;
}

void pulseevent::create() {
  if (ready) return;
  pthread_mutex_init(&mutex, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&cond, &attr);
  pthread_condattr_destroy(&attr);
  generation = 0;
  ready = true;
}

void pulseevent::pulse() {
  if (!ready) return;
  pthread_mutex_lock(&mutex);
  generation++;
  pthread_cond_broadcast(&cond);
  pthread_mutex_unlock(&mutex);
}

bool pulseevent::waitFor(int ms) {
  if (!ready) return false;
  timespec until = deadlineIn(ms);
  pthread_mutex_lock(&mutex);
  uint64_t seen = generation;
  // Only a change of generation counts, so spurious wake-ups and earlier pulses are ignored.
  while (generation == seen) {
    int rc = pthread_cond_timedwait(&cond, &mutex, &until);
    if (rc == ETIMEDOUT) break;
  }
  bool pulsed = generation != seen;
  pthread_mutex_unlock(&mutex);
  return pulsed;
}
