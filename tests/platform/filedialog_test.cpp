#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/media/filedialog.h"

namespace {

class FilePicker : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/hb_picker_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    for (const char* n : {"b.trk", "a.trk", "notes.txt", "c.trk.bak"}) touch(n);
    ASSERT_EQ(mkdir((dir + "/folder.trk").c_str(), 0700), 0);  // a folder is not a level
    p = (filepicker*)malloc(sizeof(filepicker));
  }
  void TearDown() override {
    free(p);
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  void touch(const char* n) {
    FILE* f = fopen((dir + "/" + n).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  void type(const char* t) {
    for (; *t; t++) filePickerChar(p, *t);
  }
  std::string dir;
  filepicker* p;
};

TEST_F(FilePicker, ListsOnlyLevelFilesInNameOrder) {
  filePickerOpen(p, 0, dir.c_str());
  ASSERT_EQ(p->count, 2);
  EXPECT_STREQ(p->names[0], "a.trk");
  EXPECT_STREQ(p->names[1], "b.trk");
  filePickerKey(p, PickerKeyDown);
  filePickerKey(p, PickerKeyDown);
  filePickerKey(p, PickerKeyDown);  // stops at the last
  EXPECT_STREQ(p->typed, "b.trk");
  filePickerKey(p, PickerKeyEnter);
  EXPECT_EQ(p->result, 1);
  EXPECT_EQ(std::string(p->path), dir + "/b.trk");
}

TEST_F(FilePicker, OpeningNeedsAnExistingFileAndAddsTheExtension) {
  filePickerOpen(p, 0, dir.c_str());
  type("missing");
  filePickerKey(p, PickerKeyEnter);
  EXPECT_EQ(p->result, 0);
  EXPECT_NE(p->message[0], 0);
  for (int i = 0; i < 7; i++) filePickerKey(p, PickerKeyBackspace);
  type("a");
  filePickerKey(p, PickerKeyEnter);
  EXPECT_EQ(p->result, 1);
  EXPECT_EQ(std::string(p->path), dir + "/a.trk");
}

TEST_F(FilePicker, SavingOverAFileAsksOnce) {
  filePickerOpen(p, 1, dir.c_str());
  type("new");
  filePickerKey(p, PickerKeyEnter);
  EXPECT_EQ(p->result, 1);
  EXPECT_EQ(std::string(p->path), dir + "/new.trk");

  filePickerOpen(p, 1, dir.c_str());
  type("a.trk");
  filePickerKey(p, PickerKeyEnter);
  EXPECT_EQ(p->result, 0);
  EXPECT_TRUE(p->confirming);
  filePickerKey(p, PickerKeyEscape);  // back to the name, still open
  EXPECT_EQ(p->result, 0);
  EXPECT_FALSE(p->confirming);
  filePickerKey(p, PickerKeyEnter);
  filePickerKey(p, PickerKeyEnter);
  EXPECT_EQ(p->result, 1);
  EXPECT_EQ(std::string(p->path), dir + "/a.trk");
}

TEST_F(FilePicker, CancelLeavesThePathEmpty) {
  filePickerOpen(p, 1, dir.c_str());
  type("x");
  filePickerKey(p, PickerKeyEscape);
  EXPECT_EQ(p->result, 2);
  EXPECT_EQ(p->path[0], 0);
  // Enter on an empty name does nothing.
  filePickerOpen(p, 1, dir.c_str());
  filePickerKey(p, PickerKeyEnter);
  EXPECT_EQ(p->result, 0);
}

TEST_F(FilePicker, ClickingALineTwiceTakesIt) {
  filePickerOpen(p, 0, dir.c_str());
  filePickerClickLine(p, 1);
  EXPECT_EQ(p->result, 0);
  EXPECT_STREQ(p->typed, "b.trk");
  filePickerClickLine(p, 5);  // below the list: nothing
  EXPECT_EQ(p->selected, 1);
  filePickerClickLine(p, 1);
  EXPECT_EQ(p->result, 1);
}

TEST_F(FilePicker, AnyOtherModeShowsNothing) {
  char path[FilePickerPathBytes] = "stale";
  runFilePicker(path, 2);
  EXPECT_EQ(path[0], 0);
}

}  // namespace
