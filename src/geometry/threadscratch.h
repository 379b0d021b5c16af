#pragma once
// Work tables that each thread keeps for itself. Collision, cutting and mesh building reuse
// large scratch between calls, and score keys run that code on several threads at once.
//
// threadScratch<T>() makes a T (value-initialised, like static storage) on a thread's first
// call and frees it when that thread ends. The lookup reads a plain thread-local pointer (no
// guard, no constructor call), so a hot path pays one load and one test; take the reference
// once per call. Tables are on the heap, not in thread-local storage itself: some are
// megabytes, which every thread of the process would otherwise carry on its stack.

template <class T>
struct ThreadScratchOwner {
  T* made;
  T** slot;
  ~ThreadScratchOwner() {
    if (slot) *slot = nullptr;
    delete made;
  }
};

template <class T>
[[gnu::noinline]] T& makeThreadScratch(T*& slot) {
  // Touched only here, so only the first call of a thread pays for registering the free.
  thread_local ThreadScratchOwner<T> owner;
  owner.made = new T();
  owner.slot = &slot;
  slot = owner.made;
  return *slot;
}

template <class T>
inline T& threadScratch() {
  thread_local T* slot;
  if (__builtin_expect(slot != nullptr, 1)) return *slot;
  return makeThreadScratch<T>(slot);
}
