/*
 * Checks the process-wide services: the clock, the floating-point control word, fatal messages and
 * immediate exit. The floating-point cases set the control word, compute through volatile values
 * so that the arithmetic happens at run time, and read the word or the result back. The message
 * hook and control word are shared state, so each test sets what it needs first. The exit test
 * ends a child process and inspects the file it leaves.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

TEST(Platform, CounterIsMonotonicNanosecondsFromProcessStart) {
    EXPECT_EQ(plat::perfFrequency(), 1000000000);
    int64_t a = plat::perfCounter();
    EXPECT_GE(a, 0);
    // Each test runs in a fresh process, so the origin is recent.
    EXPECT_LT(a, 120LL * 1000000000);
    timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    int64_t b = plat::perfCounter();
    // Only a lower bound is checked, since a sleep may last longer than asked.
    EXPECT_GE(b - a, 10 * 1000 * 1000);
}

TEST(Platform, SimulationFpuRestoresNearestAndDenormals) {
    // Flush-to-zero, denormals-are-zero and round-up, as a driver might leave them.
    plat::setFpuControl(0x1F80 | 0x8000 | 0x0040 | 0x4000);
    plat::setupSimulationFpu();
    // The mask drops the six low flag bits, which earlier arithmetic may have raised.
    EXPECT_EQ(plat::fpuControl() & 0xFFC0u, 0x1F80u);
    // This is below the smallest normal float, about 1.18e-38, so flushing would turn it into 0.
    volatile float tiny = 1e-39f;
    volatile float scaled = tiny * 0.5f;
    EXPECT_NE(scaled, 0.0f);
    volatile double one = 1.0, third = 3.0;
    EXPECT_EQ(one / third, 0.3333333333333333);
}

// The control word in MXCSR form on every processor: the rounding mode it sets is the one
// rounding uses, flags raised by arithmetic read back, and set-up clears all of it.
TEST(Platform, FpuControlWordModesAndFlags) {
    // up, down and tie are the expected results for the three inputs. Mode 0 rounds to nearest
    // with ties to even, so 2.5 gives 2; 1 rounds down, 2 up, 3 toward zero.
    struct Mode {
        uint32_t rc;
        int32_t up, down, tie;  // 1.5, -1.5, 2.5
    } modes[] = {{0, 2, -2, 2}, {1, 1, -2, 2}, {2, 2, -1, 3}, {3, 1, -1, 2}};
    for (const Mode& m : modes) {
        plat::setFpuControl(plat::fpuMasks | m.rc << plat::fpuRoundShift);
        EXPECT_EQ(plat::fpuControl() & plat::fpuRoundMask, m.rc << plat::fpuRoundShift) << m.rc;
        volatile double a = 1.5, b = -1.5, c = 2.5;
        EXPECT_EQ(plat::fpuRoundToInt(a), m.up) << m.rc;
        EXPECT_EQ(plat::fpuRoundToInt(b), m.down) << m.rc;
        // The cast selects the float form; 2.5 is exact in float.
        EXPECT_EQ(plat::fpuRoundToInt((float)c), m.tie) << m.rc;
    }
    // The flags are invalid 0x01, divide by zero 0x04, overflow 0x08, underflow 0x10 and inexact
    // 0x20. Overflow and underflow also raise inexact, hence 0x28 and 0x30.
    struct Raise {
        double x, y;
        uint32_t flags;  // of x / y
    } raises[] = {{0.0, 0.0, 0x01}, {1.0, 0.0, 0x04}, {1e308, 1e-10, 0x28}, {1e-300, 1e300, 0x30}, {1.0, 3.0, 0x20}, {1.0, 4.0, 0}};
    for (const Raise& r : raises) {
        // Flags stay raised until cleared, so each division starts afresh.
        plat::setupSimulationFpu();
        volatile double x = r.x, y = r.y;
        volatile double q = x / y;
        (void)q;
        EXPECT_EQ(plat::fpuControl() & plat::fpuFlags, r.flags) << r.x << " / " << r.y;
    }
    plat::setFpuControl(plat::fpuMasks | plat::fpuFlags | 0x6000);
    plat::setupSimulationFpu();
    EXPECT_EQ(plat::fpuControl(), plat::fpuMasks);
}

std::string lastCaption, lastText;
void recordHook(const char* caption, const char* text) {
    lastCaption = caption;
    lastText = text;
}

TEST(Platform, FatalMessageHook) {
    testing::internal::CaptureStderr();
    plat::showFatalMessage("Title", "body\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Title\nbody\n");
    plat::setFatalMessageHook(recordHook);
    plat::showFatalMessage("Cap", "Text");
    EXPECT_EQ(lastCaption, "Cap");
    EXPECT_EQ(lastText, "Text");
    plat::setFatalMessageHook(nullptr);
    testing::internal::CaptureStderr();
    plat::showFatalMessage("Again", "x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Again\nx");
    // The old value shows that the removed hook was not called.
    EXPECT_EQ(lastCaption, "Cap");
}

void exitWithPendingOutput(const char* path) {
    FILE* f = fopen(path, "w");
    setvbuf(f, nullptr, _IOFBF, 4096);
    // Eight bytes fit in the 4096-byte buffer, so they reach the file only if something flushes
    // it.
    fputs("buffered", f);
    atexit([] {
        FILE* g = fopen("/dev/stderr", "w");
        if (g) fputs("atexit ran", g);
    });
    plat::exitProcess(7);
}

TEST(Platform, ExitProcessEndsAtOnce) {
    char tmpl[] = "/tmp/hb_platform_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string path = std::string(tmpl) + "/out.txt";
    // "^$": the atexit handler wrote nothing to stderr.
    EXPECT_EXIT(exitWithPendingOutput(path.c_str()), ::testing::ExitedWithCode(7), "^$");
    // Nothing was flushed on the way out.
    FILE* f = fopen(path.c_str(), "r");
    // The child's fopen created the file, so it exists but must be empty.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fgetc(f), EOF);
    fclose(f);
    unlink(path.c_str());
    rmdir(tmpl);
}

}  // namespace
