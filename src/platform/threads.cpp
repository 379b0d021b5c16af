/*
 * Starts detached threads, sleeps, counts usable processors and remembers the main thread.
 * startThread hands function and argument over in a heap block, and markMainThread publishes its
 * thread id through an atomic flag that isMainThread checks first.
 */
#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <errno.h>

#include <atomic>

namespace {
struct threadstart {
  void (*fn)(void*);
  void* arg;
};

void* threadEntry(void* p) {
  threadstart start = *(threadstart*)p;
  free(p);
  start.fn(start.arg);
  return nullptr;
}

std::atomic<bool> mainMarked{false};
pthread_t mainThread;
}  // namespace

bool startThread(void (*fn)(void*), void* arg) {
  // On the heap because startThread may return before the new thread reads it. threadEntry frees
  // it, or the failure path below when no thread was made.
  threadstart* start = (threadstart*)malloc(sizeof(threadstart));
  if (!start) return false;
  start->fn = fn;
  start->arg = arg;
  pthread_t t;
  if (pthread_create(&t, nullptr, threadEntry, start) != 0) {
    free(start);
    return false;
  }
  pthread_detach(t);
  return true;
}

void sleepMs(int ms) {
  if (ms <= 0) {
    sched_yield();
    return;
  }
  sleepUs(ms * 1000);
}

void sleepUs(int us) {
  if (us <= 0) {
    sched_yield();
    return;
  }
  timespec ts{us / 1000000, (long)(us % 1000000) * 1000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int processorCount() {
#ifdef _WIN32
  // The Windows build of the core (determinism check) has no affinity call; winpthreads counts.
  int count = pthread_num_processors_np();
  return count > 0 ? count : 1;
#else
  cpu_set_t set;
  // The affinity mask can allow fewer processors than are online, so it is asked first.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? (int)n : 1;
#endif
}

void markMainThread() {
  // Written before the release store, so a thread that sees the flag also sees the id.
  mainThread = pthread_self();
  mainMarked.store(true, std::memory_order_release);
}

bool isMainThread() {
  if (!mainMarked.load(std::memory_order_acquire)) return true;
  return pthread_equal(mainThread, pthread_self()) != 0;
}
