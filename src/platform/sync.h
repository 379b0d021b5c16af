// Thread primitives of the game: a recursive lock and an auto-reset event that is pulsed.
// Plain pthread wrappers, so they can live in static storage and never throw.
#pragma once

#include <pthread.h>
#include <stdint.h>

// A lock the holding thread may enter again (every lock of the game is recursive).
// `rank` orders the game's locks; a debug check asserts that a thread only takes locks of a
// higher rank than the ones it already holds (0 = unranked, never checked).
struct recursivelock {
  pthread_mutex_t mutex;
  int rank;
  bool ready;

  void create(int lockRank);
  void enter();
  void leave();
  // Enter without blocking; false when another thread holds it.
  bool tryEnter();
  // Enter, giving up after `ms` milliseconds; false on time-out.
  bool enterWithin(int ms);
};

// An auto-reset event used only with pulse semantics: a pulse wakes the threads waiting at
// that moment and is not remembered when nobody waits.
struct pulseevent {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  uint64_t generation;
  bool ready;

  void create();
  void pulse();
  // Wait for the next pulse for at most `ms` milliseconds; true when a pulse came.
  bool waitFor(int ms);
};

// Deepest rank held by the calling thread (0 = none); for the lock-order check and tests.
int heldLockRank();
