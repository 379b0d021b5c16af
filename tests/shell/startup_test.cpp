// Start-up order, the settings window's QUIT, and which loop the mode decision leads to.
#include "gameplay/tick.h"
#include "platform/locks.h"
#include "platform/threads.h"
#include "shell/headless.h"
#include "shell/loops.h"

#include <gtest/gtest.h>
#include <stdio.h>

namespace {

// Runs startUp in a child process for each expectation and reads the order of its steps from
// stderr. The fake hooks print one word each through say, the menu frame raises the quit flag, and
// the death test matches the printed words and the exit status. Where threads matter, the word
// names the thread that called the hook, which is how the tests tell the two modes apart.
void say(const char* what) { fprintf(stderr, "%s ", what); }

void installStartUp(int settingsChoice, bool multiCoreOn, int detail) {
  headlessInstall(false);
  static int choice;
  static bool multi;
  static int det;
  // Lambdas without captures can still read static locals, so the arguments travel this way. They
  // are assigned apart from their declarations because a static initializer would run on the first
  // call only.
  choice = settingsChoice, multi = multiCoreOn, det = detail;
  shellHooks.computeMachineId = [] { say("machineid"); };
  shellHooks.startNetwork = [] { say("network"); };
  shellHooks.runSettingsWindow = [] {
    say("settings");
    return choice;
  };
  shellHooks.multiCoreSetting = [] { return multi; };
  shellHooks.detailLevel = [] { return det; };
  shellHooks.gamepadSetting = [] { return true; };
  shellHooks.initGamepad = [] { say("gamepad"); };
  shellHooks.createMainWindow = [] { say("window"); };
  shellHooks.initDevice = [] { say("device"); };
  shellHooks.queuePlayerInfo = [] { say("login"); };
  shellHooks.loadCacheFiles = [] { say("caches"); };
  shellHooks.initSound = [] { say("sound"); };
  tickHooks.loadEditorBackup = [] { say("backup"); };
  // The menu quits on its first full tick and tells which thread ran it.
  tickHooks.menuFrame = [] {
    say(isMainThread() ? "menu:main" : "menu:simulation");
    quitRequested.store(1);
  };
  shellHooks.exitProcess = [](int) { say(isMainThread() ? "exit:main" : "exit:simulation"); };
}

TEST(StartUpDeath, SettingsQuitEndsBeforeTheGameStarts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is anchored at both ends, so one window, device or login word after settings
  // choice 2 would fail the match.
  EXPECT_EXIT(
      {
        installStartUp(2, true, 1);
        startUp();
      },
      ::testing::ExitedWithCode(0), "^machineid network settings exit:main $");
}

TEST(StartUpDeath, SingleCoreRunsEverythingOnTheMainThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        installStartUp(1, false, 3);
        startUp();
      },
      ::testing::ExitedWithCode(0),
      "^machineid network settings gamepad window device login caches sound backup menu:main exit:main $");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        installStartUp(0, true, 0);  // no settings window; detail 0 keeps one thread
        startUp();
      },
      ::testing::ExitedWithCode(0), "menu:main exit:main $");
}

// The menu frame still runs on the main thread here. Only the exit moves to the simulation thread,
// so the last word is what shows that a second thread ran.
TEST(StartUpDeath, MultiCoreStartsTheSimulationThreadWhichEndsTheProcess) {
  if (processorCount() < 2) GTEST_SKIP() << "needs two processors";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        installStartUp(1, true, 2);
        startUp();
      },
      ::testing::ExitedWithCode(0), "sound backup menu:main exit:simulation $");
}

}  // namespace
