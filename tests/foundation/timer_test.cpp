/*
 * Checks that profile pairs nest like a stack, that the seconds clock follows the platform
 * counter, and that unbalanced pairs end the process.
 */
#include "foundation/timer.h"

#include <gtest/gtest.h>

#include "foundation/pelassert.h"
#include "platform/platform.h"
#include "platform/threads.h"

namespace {

TEST(Timer, ProfilePairsNest) {
    profileBegin();
    profileBegin();
    sleepMs(20);
    int64_t inner = profileEnd();
    profileBegin();
    int64_t quick = profileEnd();
    int64_t outer = profileEnd();
    EXPECT_EQ(profileDepth(), 0);
    // The bound sits a little under the 20 ms sleep to allow for clock rounding.
    EXPECT_GE(inner, 19000);
    EXPECT_GE(quick, 0);
    EXPECT_GE(outer, inner);
}

TEST(Timer, SecondsFollowTheCounter) {
    // Readings on both sides keep the test valid when a second passes between the calls.
    int64_t before = plat::perfCounter() / plat::perfFrequency();
    uint32_t s = secondsNow();
    int64_t after = plat::perfCounter() / plat::perfFrequency();
    EXPECT_GE((int64_t)s, before);
    EXPECT_LE((int64_t)s, after);
}

void overflowProfile() {
    // One call more than the limit: the 33rd finds depth at 32.
    for (int i = 0; i <= PROFILE_DEPTH; i++) profileBegin();
}

TEST(TimerDeath, UnbalancedProfileIsFatal) {
    char tmpl[] = "/tmp/hb_timer_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    ASSERT_EQ(chdir(tmpl), 0);
    EXPECT_EXIT(overflowProfile(), ::testing::ExitedWithCode(ASSERT_EXIT_CODE), "timer: line [0-9]+: depth < PROFILE_DEPTH = 32,32");
    EXPECT_EXIT(profileEnd(), ::testing::ExitedWithCode(ASSERT_EXIT_CODE), "timer: line [0-9]+: depth > 0 = 0,0");
    // rmdir() needs an empty folder.
    unlink("assert.dat");
    ASSERT_EQ(chdir("/tmp"), 0);
    rmdir(tmpl);
}

}  // namespace
