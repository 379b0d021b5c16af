#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "gameplay/clock.h"
#include "shell/mainwindow.h"

namespace {

// Without a window the picker cannot show: the dialog ends at once with no choice, and the
// rest of its contract still holds.
TEST(FileDialog, LeavesNoBacklogAndTheSameFolder) {
  useVirtualClock();
  resetSimClock();
  advanceVirtualTicks(600);  // five seconds "in the dialog"
  char before[PATH_MAX], after[PATH_MAX];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  for (int mode : {0, 1}) {
    char path[1024] = "stale";
    fileDialog(path, mode);
    EXPECT_EQ(path[0], 0) << mode;
    EXPECT_EQ(simTick, tickNow()) << mode;
  }
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(before, after);
  // Other modes show nothing and leave the path and the clock alone.
  int last = simTick;
  advanceVirtualTicks(10);
  char path[1024] = "kept";
  requestFileDialog(path, 7);
  EXPECT_STREQ(path, "kept");
  EXPECT_EQ(simTick, last);
}

}  // namespace
