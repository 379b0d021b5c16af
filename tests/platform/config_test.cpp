#include <gtest/gtest.h>
#include <dirent.h>
#include <pwd.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/media/config.h"

namespace {

// The folder comes from the password database; the environment cannot move it.
TEST(ConfigStore, FolderIsInTheHomeFolderWhateverTheEnvironmentSays) {
  char out[1024];
  struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  setenv("XDG_CONFIG_HOME", "/some/where", 1);
  setenv("HOME", "/else/where", 1);
  ASSERT_TRUE(configDirectory(out, sizeof out));
  EXPECT_EQ(std::string(out), std::string(pw->pw_dir) + "/.config/haulbeck");
  EXPECT_FALSE(configDirectory(out, 8));  // does not fit
}

TEST(ConfigStore, WritesWholeValuesAndReadsAtMostTheCapacity) {
  char pattern[] = "/tmp/hb_config_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string dir = std::string(pattern) + "/a/b";
  char buf[8];
  EXPECT_EQ(configRead(dir.c_str(), "v", buf, 8), -1);
  ASSERT_TRUE(configWrite(dir.c_str(), "v", "0123456789", 10));
  ASSERT_TRUE(configWrite(dir.c_str(), "v", "abcdefghijkl", 12));  // replaced whole
  EXPECT_EQ(configRead(dir.c_str(), "v", buf, 8), 8);
  EXPECT_EQ(memcmp(buf, "abcdefgh", 8), 0);
  // Only the value itself is left behind, no temporary file.
  int entries = 0;
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
  closedir(d);
  EXPECT_EQ(entries, 1);
  // A folder that cannot be made fails the write.
  EXPECT_FALSE(configWrite("/proc/hb_no/such", "v", "x", 1));
  std::string cmd = std::string("rm -rf '") + pattern + "'";
  EXPECT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
