#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>
#include <xmmintrin.h>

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
    EXPECT_GE(b - a, 10 * 1000 * 1000);
}

TEST(Platform, SimulationFpuRestoresNearestAndDenormals) {
    // Flush-to-zero, denormals-are-zero and round-up, as a driver might leave them.
    _mm_setcsr(0x1F80 | 0x8000 | 0x0040 | 0x4000);
    plat::setupSimulationFpu();
    EXPECT_EQ(plat::fpuControl() & 0xFFC0u, 0x1F80u);
    volatile float tiny = 1e-39f;
    volatile float scaled = tiny * 0.5f;
    EXPECT_NE(scaled, 0.0f);
    volatile double one = 1.0, third = 3.0;
    EXPECT_EQ(one / third, 0.3333333333333333);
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
    EXPECT_EQ(lastCaption, "Cap");
}

void exitWithPendingOutput(const char* path) {
    FILE* f = fopen(path, "w");
    setvbuf(f, nullptr, _IOFBF, 4096);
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
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fgetc(f), EOF);
    fclose(f);
    unlink(path.c_str());
    rmdir(tmpl);
}

}  // namespace
