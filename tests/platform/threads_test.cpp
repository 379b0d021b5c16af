/*
 * Checks that a thread begun by startThread runs, and that only the thread which called
 * markMainThread counts as the main one.
 */
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

void recordMainness(void* p) {
  std::atomic<int>* out = (std::atomic<int>*)p;
  out->store(isMainThread() ? 1 : 2);
}

TEST(Threads, StartedThreadRunsAndIsNotTheMainThread) {
  markMainThread();
  EXPECT_TRUE(isMainThread());
  std::atomic<int> seen{0};
  ASSERT_TRUE(startThread(recordMainness, &seen));
  // The wait is bounded, so a thread that never runs fails the test instead of hanging it.
  for (int i = 0; i < 2000 && seen.load() == 0; i++) sleepMs(1);
  EXPECT_EQ(seen.load(), 2);
  EXPECT_GE(processorCount(), 1);
}

}  // namespace
