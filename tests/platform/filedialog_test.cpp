/*
 * Drives the file picker's state directly, without a window, over a temporary folder of sample
 * files. Keys, characters, line clicks and SDL events go in, and the tests read back the result: 0
 * while the picker is open, 1 once a path is taken, 2 after a cancel. filePickerOpen has to come
 * first, and opening again starts a new round on the same struct. One case also runs the game's
 * message queue and input globals to see what the picker passes on.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/media/filedialog.h"
#include "platform/media/input.h"
#include "platform/media/inputsdl.h"

namespace {

// Gives each case its own folder and an unopened picker. Only a.trk and b.trk should be listed:
// the other entries have the wrong ending or are a folder.
class FilePicker : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/hb_picker_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    for (const char* n : {"b.trk", "a.trk", "notes.txt", "c.trk.bak"}) touch(n);
    ASSERT_EQ(mkdir((dir + "/folder.trk").c_str(), 0700), 0);  // a folder is not a level
    // malloc leaves the struct's contents undefined, so filePickerOpen must set every field the
    // tests read.
    p = (filepicker*)malloc(sizeof(filepicker));
  }
  void TearDown() override {
    free(p);
    std::string cmd = "rm -rf '" + dir + "'";
    // A failed removal does not fail the test.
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
  // Three presses on a two-entry list run past its end. Moving the selection also copies the name
  // into the typed field, which Enter then takes.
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
  // One backspace for each of the seven letters of "missing", so that the field is empty before
  // "a" is typed.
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
  // The extension is already typed here and must not be added twice.
  type("a.trk");
  filePickerKey(p, PickerKeyEnter);
  EXPECT_EQ(p->result, 0);
  EXPECT_TRUE(p->confirming);
  filePickerKey(p, PickerKeyEscape);  // back to the name, still open
  EXPECT_EQ(p->result, 0);
  EXPECT_FALSE(p->confirming);
  // Leaving the question forgets it, so the first Enter asks again and only the second one
  // accepts.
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
  // Lines count from 0, so this is b.trk. The first click only selects and fills in the name.
  filePickerClickLine(p, 1);
  EXPECT_EQ(p->result, 0);
  EXPECT_STREQ(p->typed, "b.trk");
  filePickerClickLine(p, 5);  // below the list: nothing
  EXPECT_EQ(p->selected, 1);
  filePickerClickLine(p, 1);
  EXPECT_EQ(p->result, 1);
}

TEST_F(FilePicker, AnyOtherModeShowsNothing) {
  // The old text shows that the path is cleared even though no picker appears.
  char path[FilePickerPathBytes] = "stale";
  runFilePicker(path, 2);
  EXPECT_EQ(path[0], 0);
}

SDL_Event keyEvent(uint32_t type, SDL_Scancode sc, SDL_Keycode sym) {
  SDL_Event e = {};
  e.type = type;
  e.key.keysym.scancode = sc;
  e.key.keysym.sym = sym;
  return e;
}

// What the player held when Load was clicked is let go while the picker is open: the game
// must see the releases, or its tools drag and its hotkeys wait for a click.
TEST_F(FilePicker, ReleasesCursorAndFocusGoOnToTheGame) {
  filePickerOpen(p, 0, dir.c_str());
  messageQueueInit();
  // These are the indexes that keyDown and keyHit use for the two keys.
  const int shift = setOneScanCode(SDL_SCANCODE_LSHIFT), enter = setOneScanCode(SDL_SCANCODE_RETURN);
  mainWindowProc({0, WM_LBUTTONDOWN, 0, 0});
  mainWindowProc({0, WM_RBUTTONDOWN, 0, 0});
  // The key index travels from bit 16 of the last message field, as in Windows key messages.
  mainWindowProc({0, WM_KEYDOWN, 0, (uint32_t)shift << 16});
  mainWindowProc({0, WM_ACTIVATE, 1, 0});
  drainMessageQueue();
  ASSERT_TRUE(heldLeft && heldRight && keyDown[shift]);
  // The presses above set these. Clearing them means that anything found at the end came from the
  // picker's events.
  clickLatchLeft = clickLatchRight = 0;
  keyHit[shift] = 0;

  SDL_Event up = {};
  up.type = SDL_MOUSEBUTTONUP;
  up.button.button = SDL_BUTTON_LEFT;
  up.button.x = 300;
  up.button.y = 200;
  EXPECT_FALSE(filePickerEvent(p, up, 800));
  up.button.button = SDL_BUTTON_RIGHT;
  EXPECT_FALSE(filePickerEvent(p, up, 800));
  EXPECT_FALSE(filePickerEvent(p, keyEvent(SDL_KEYUP, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT), 800));
  SDL_Event motion = {};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.x = 123;
  motion.motion.y = 45;
  EXPECT_FALSE(filePickerEvent(p, motion, 800));
  SDL_Event focus = {};
  focus.type = SDL_WINDOWEVENT;
  focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  EXPECT_FALSE(filePickerEvent(p, focus, 800));
  // The picker's own keys stay its own: Enter closes it and reaches the game as nothing.
  type("a");
  // The return value does not say that the picker is finished: it is false here although result
  // becomes 1, while a close request returns true.
  EXPECT_FALSE(filePickerEvent(p, keyEvent(SDL_KEYDOWN, SDL_SCANCODE_RETURN, SDLK_RETURN), 800));
  EXPECT_EQ(p->result, 1);
  drainMessageQueue();
  EXPECT_EQ(heldLeft, 0);
  EXPECT_EQ(heldRight, 0);
  EXPECT_EQ(keyDown[shift], 0);
  EXPECT_EQ(mouseX, 123);
  EXPECT_EQ(mouseY, 45);
  EXPECT_FALSE(windowActive.load());
  EXPECT_EQ(keyHit[enter], 0);
  EXPECT_EQ(clickLatchLeft, 0);
  EXPECT_EQ(typedCount, 0);
  // The lost focus cleared this global, so it is put back for whatever runs next in the process.
  windowActive.store(true);
}

TEST_F(FilePicker, ACloseRequestCancels) {
  filePickerOpen(p, 0, dir.c_str());
  SDL_Event quit = {};
  quit.type = SDL_QUIT;
  EXPECT_TRUE(filePickerEvent(p, quit, 800));
  EXPECT_EQ(p->result, 2);
}

}  // namespace
