/*
 * Tests the assertion handler, which appends a report to assert.dat in the working directory,
 * prints the failure to stderr and ends the process with ASSERT_EXIT_CODE. Each failing call runs
 * inside EXPECT_EXIT, so it ends a child process while the test goes on and reads the files the
 * child left. The fixture gives each test its own working directory, which keeps reports of
 * different tests apart.
 */
#include "foundation/pelassert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/platform.h"

namespace {

std::string readFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Assert : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/hb_assert_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override {
        // Leaves the directory before deleting it, so the process never stands in a removed one.
        if (chdir("/tmp") == 0) std::filesystem::remove_all(dir);
    }
    std::string dir;
};

const char* const report = "Congratulations! Assertation failure.\n\nbuffer: line 200: 0 = 0,0\n\n";

TEST_F(Assert, WritesTheExactReportAndExitsNonZero) {
    EXPECT_EXIT(assertFailed("0", "buffer", 200, 0, 0), ::testing::ExitedWithCode(ASSERT_EXIT_CODE),
                "buffer: line 200: 0 = 0,0");
    EXPECT_EQ(readFile("assert.dat"), report);
    // A second run appends behind the first.
    EXPECT_EXIT(assertFailed("carry==0", "src/foundation/bignumber.cpp", 88, -5, 7),
                ::testing::ExitedWithCode(ASSERT_EXIT_CODE), "");
    // Directory and extension are dropped from the file name, and the two values are printed as
    // given.
    EXPECT_EQ(readFile("assert.dat"),
              std::string(report) + "Congratulations! Assertation failure.\n\nbignumber: line 88: carry==0 = -5,7\n\n");
}

TEST_F(Assert, MacroNamesExpressionFileAndLine) {
    int count = 3;
    // The macro call must stay on the very next line, or the expected line number is wrong.
    int line = __LINE__ + 1;
    EXPECT_EXIT(PELASSERT(count < 2, count, -1), ::testing::ExitedWithCode(ASSERT_EXIT_CODE), "");
    EXPECT_EQ(readFile("assert.dat"), "Congratulations! Assertation failure.\n\npelassert_test: line " +
                                          std::to_string(line) + ": count < 2 = 3,-1\n\n");
    PELASSERT(count == 3, 0, 0);
}

void hookToFile(const char* caption, const char* text) {
    std::ofstream("hook.txt") << caption << "|" << text;
}

void failWith(bool windowed) {
    // Runs in the child only, so the hook and the windowed flag do not leak into the parent or the
    // next case.
    plat::setFatalMessageHook(hookToFile);
    assertWindowed = windowed;
    assertFailed("0", "buffer", 200, 0, 0);
}

TEST_F(Assert, MessageBoxOnlyWhenWindowed) {
    EXPECT_EXIT(failWith(false), ::testing::ExitedWithCode(ASSERT_EXIT_CODE), "");
    // Must be checked before the windowed run, which creates the file.
    EXPECT_FALSE(std::filesystem::exists("hook.txt"));
    EXPECT_EXIT(failWith(true), ::testing::ExitedWithCode(ASSERT_EXIT_CODE), "");
    EXPECT_EQ(readFile("hook.txt"), "Congratulations! Assertation failure.|Congratulations! Assertation failure.\n\n"
                                    "buffer: line 200: 0 = 0,0\n");
}

TEST_F(Assert, UnwritableLogStillExits) {
    // A directory of that name makes opening the log for writing fail; stderr must still get the
    // report.
    ASSERT_EQ(mkdir("assert.dat", 0700), 0);
    EXPECT_EXIT(assertFailed("0", "buffer", 200, 0, 0), ::testing::ExitedWithCode(ASSERT_EXIT_CODE),
                "buffer: line 200");
}

void failTwiceAtOnce() {
    std::thread a([] { assertFailed("first", "a", 1, 0, 0); });
    std::thread b([] { assertFailed("second", "b", 2, 0, 0); });
    a.join();
    b.join();
}

TEST_F(Assert, OnlyTheFirstOfSimultaneousFailuresReports) {
    EXPECT_EXIT(failTwiceAtOnce(), ::testing::ExitedWithCode(ASSERT_EXIT_CODE), "");
    std::string log = readFile("assert.dat");
    size_t n = 0;
    for (size_t at = log.find("Congratulations"); at != std::string::npos; at = log.find("Congratulations", at + 1)) n++;
    EXPECT_EQ(n, 1u) << log;
    // Either thread may win, but its report must be complete and the other must add nothing.
    EXPECT_TRUE(log == "Congratulations! Assertation failure.\n\na: line 1: first = 0,0\n\n" ||
                log == "Congratulations! Assertation failure.\n\nb: line 2: second = 0,0\n\n")
        << log;
}

}  // namespace
