/*
 * Drives the settings window through simulated clicks, wheel turns and typed characters, then
 * checks the stored record, the config struct and the game's globals. In these tests loadSettings
 * comes first and fills config from the stored bytes or the defaults; settingsWindowOpen then
 * turns config into list selections, and a click on a closing button writes and applies them. All
 * of this state is global, so the fixture resets it and points storage at a fresh temporary folder
 * before each of its tests. Display modes and desktop size come from replaceable functions, which
 * keeps the expected numbers independent of the machine.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "online/identity.h"
#include "online/netconnection.h"
#include "platform/media/config.h"
#include "shell/settings.h"
#include "shell/settingswindow.h"

namespace {

// 1280x800 appears twice, at 60 and 75 Hz, so a size alone matches two lines and the selection
// rule can be observed.
DisplayMode fakeModes[] = {{800, 600, 32, 60}, {1280, 800, 32, 60}, {1366, 768, 32, 0}, {1280, 800, 32, 75}, {1920, 1080, 32, 60}};

void fakeModeSource(DisplayMode** list, int* count) {
  *list = fakeModes;
  *count = 5;
}
void fakeDesktop(int* w, int* h) {
  *w = 1920;
  *h = 1080;
}

class Settings : public ::testing::Test {
 protected:
  // The mode and desktop functions must be in place before a test calls loadSettings or opens the
  // window, since the expected default size of 1920x1080 is the fake desktop's.
  void SetUp() override {
    resetSettings();
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/hb_settings_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    // Neither cfg nor haulbeck exists yet, so the first write has to create both levels.
    snprintf(settingsDirectory, sizeof settingsDirectory, "%s/cfg/haulbeck", pattern);
    settingsModeSource = fakeModeSource;
    desktopSize = fakeDesktop;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  // A failed read and an empty record both give an empty string. The buffer is larger than the
  // 48-byte record, so a record that grew would show in the size.
  std::string stored() {
    char bytes[64];
    int n = configRead(settingsDirectory, ConfigFileName, bytes, sizeof bytes);
    return n < 0 ? std::string() : std::string(bytes, n);
  }
  void clickLine(const settingslist& l, int line) {
    settingsWindowClick(l.x + 5, l.y + (line - l.top) * SettingsListRowHeight + 3);
  }
  std::string dir;
};

TEST_F(Settings, DefaultsWithoutAStoredRecord) {
  loadSettings();
  EXPECT_EQ(config.width, 1920);
  EXPECT_EQ(config.height, 1080);
  EXPECT_EQ(config.bitsPerPixel, 32);
  EXPECT_EQ(config.refreshRate, 0);
  EXPECT_EQ(config.detail, 2);
  EXPECT_EQ(config.sound, 1);
  EXPECT_EQ(config.windowed, 0);
  EXPECT_EQ(config.name[0], 0);
  EXPECT_EQ(config.controller, 0);
  EXPECT_EQ(config.multiCore, 0);
  // Nothing applied yet: the game's start values.
  EXPECT_EQ(screenWidth, 1680);
  // The global still differs from config.detail, which is 2: loading fills config only, and
  // applying is a separate step.
  EXPECT_EQ(detailLevel, 3);
  EXPECT_EQ(soundSetting, 2);
  EXPECT_STREQ(playerName, "dude");
}

TEST_F(Settings, PlayGameStoresTheWholeRecordAndItComesBack) {
  loadSettings();
  settingsWindowOpen();
  clickLine(settingsWindow.modeList, 2);  // WINDOWED MODE 1344x840
  clickLine(settingsWindow.detailList, 4);
  clickLine(settingsWindow.soundList, 2);
  clickLine(settingsWindow.multiCoreList, 1);
  clickLine(settingsWindow.controllerList, 1);
  for (const char* p = "ABCDEFGHIJKLMNOPQR"; *p; p++) settingsWindowChar(*p);  // 18 typed, 16 kept
  settingsWindowClick(410, 550);                                              // PLAY GAME
  EXPECT_EQ(settingsWindow.result, 1);

  std::string bytes = stored();
  // An assertion that ends the test here keeps the memcpy below from reading past a shorter
  // record.
  ASSERT_EQ(bytes.size(), 48u);
  ConfigRecord r;
  memcpy(&r, bytes.data(), 48);
  EXPECT_EQ(r.width, 1344);
  EXPECT_EQ(r.height, 840);
  // A windowed line carries no colour depth, so the 32 from the defaults is replaced by 0.
  EXPECT_EQ(r.bitsPerPixel, 0);
  EXPECT_EQ(r.windowed, 1);
  EXPECT_EQ(r.detail, 4);
  EXPECT_EQ(r.sound, 2);
  EXPECT_EQ(memcmp(r.name, "ABCDEFGHIJKLMNOP", 16), 0);  // no terminator
  EXPECT_EQ(r.controller, 1);                            // the byte after the name
  EXPECT_EQ(r.multiCore, 1);
  EXPECT_EQ(r.zero[0] | r.zero[1], 0);
  // Applied to the globals.
  EXPECT_EQ(windowWidth, 1344);
  EXPECT_EQ(windowHeight, 840);
  EXPECT_TRUE(windowedMode);
  EXPECT_EQ(detailLevel, 4);
  EXPECT_FALSE(noShaders);
  EXPECT_EQ(soundSetting, 2);
  EXPECT_TRUE(multiCoreSetting);
  EXPECT_STREQ(playerName, "ABCDEFGHIJKLMNOP");
  settingsWindowClose();

  // The next start shows the same choices.
  memset(&config, 0, sizeof config);
  loadSettings();
  settingsWindowOpen();
  EXPECT_EQ(settingsWindow.modeList.selected, 2);
  EXPECT_EQ(settingsWindow.detailList.selected, 4);
  EXPECT_EQ(settingsWindow.soundList.selected, 2);
  EXPECT_EQ(settingsWindow.multiCoreList.selected, 1);
  EXPECT_EQ(settingsWindow.controllerList.selected, 1);
  EXPECT_STREQ(settingsWindow.name, "ABCDEFGHIJKLMNOP");
  settingsWindowClose();
}

TEST_F(Settings, FullScreenModeLinesAndTheirSelection) {
  loadSettings();
  // The size is changed between loading and opening because the window picks its selected line
  // from config when it opens.
  config.width = 1280;
  config.height = 800;
  settingsWindowOpen();
  EXPECT_STREQ(settingsWindow.modeLines[0], "WINDOWED MODE 1024x576");
  EXPECT_STREQ(settingsWindow.modeLines[4], "1280x800 32bpp  16:10");
  EXPECT_STREQ(settingsWindow.modeLines[5], "1366x768 32bpp  683:384");
  EXPECT_STREQ(settingsWindow.modeLines[7], "1920x1080 32bpp  16:9");
  // The last mode of the record's size wins.
  EXPECT_EQ(settingsWindow.modeList.selected, 6);
  clickLine(settingsWindow.detailList, 0);
  settingsWindowClick(580, 550);  // QUIT saves too
  EXPECT_EQ(settingsWindow.result, 2);
  EXPECT_EQ(config.refreshRate, 75);
  EXPECT_EQ(config.windowed, 0);
  EXPECT_TRUE(noShaders);
  EXPECT_FALSE(windowedMode);
  EXPECT_EQ(screenWidth, 1280);
  EXPECT_EQ(stored().size(), 48u);
  settingsWindowClose();
}

TEST_F(Settings, ClosingTheWindowSavesNothing) {
  loadSettings();
  settingsWindowOpen();
  clickLine(settingsWindow.detailList, 0);
  settingsWindowCloseBox();
  // QUIT gives the same result, so only the missing record tells the two ways out apart.
  EXPECT_EQ(settingsWindow.result, 2);
  EXPECT_EQ(stored(), "");
  settingsWindowClose();
}

TEST_F(Settings, AShortStoredRecordReplacesOnlyItsOwnBytes) {
  // Eight bytes cover just the width and height at the start of the record; the fields after them
  // keep their defaults.
  int32_t head[2] = {800, 600};
  ASSERT_TRUE(configWrite(settingsDirectory, ConfigFileName, head, 8));
  struct stat st;
  ASSERT_EQ(stat(settingsDirectory, &st), 0);
  // The write created the directory, open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  loadSettings();
  EXPECT_EQ(config.width, 800);
  EXPECT_EQ(config.height, 600);
  EXPECT_EQ(config.bitsPerPixel, 32);
  EXPECT_EQ(config.detail, 2);
}

// A damaged record: each field out of its range keeps its default, the rest is taken.
TEST_F(Settings, StoredFieldsOutOfRangeKeepTheirDefaults) {
  // Width and height stand or fall together: 0x600 falls back to 1920x1080, though 600 is valid by
  // itself. Detail and sound are judged one by one, and MaxConfigSide itself is still accepted.
  struct Case {
    int32_t width, height, detail, sound;
    int32_t wantWidth, wantHeight, wantDetail, wantSound;
  } cases[] = {
      {800, 600, 4, 2, 800, 600, 4, 2},
      {800, 600, 5, 3, 800, 600, 2, 1},
      {800, 600, -1, -7, 800, 600, 2, 1},
      {0, 600, 0, 0, 1920, 1080, 0, 0},
      {800, -600, 1, 1, 1920, 1080, 1, 1},
      {MaxConfigSide + 1, 600, 1, 1, 1920, 1080, 1, 1},
      {MaxConfigSide, MaxConfigSide, 1, 1, MaxConfigSide, MaxConfigSide, 1, 1},
  };
  for (const Case& c : cases) {
    ConfigRecord r;
    configDefaults(&r);
    r.width = c.width;
    r.height = c.height;
    r.detail = c.detail;
    r.sound = c.sound;
    // Differs from the default of 0, so the check at the end of the loop proves the record was
    // read even when other fields were refused.
    r.windowed = 1;
    ASSERT_TRUE(configWrite(settingsDirectory, ConfigFileName, &r, sizeof r));
    loadSettings();
    EXPECT_EQ(config.width, c.wantWidth) << c.width << "x" << c.height;
    EXPECT_EQ(config.height, c.wantHeight) << c.width << "x" << c.height;
    EXPECT_EQ(config.detail, c.wantDetail) << c.detail;
    EXPECT_EQ(config.sound, c.wantSound) << c.sound;
    EXPECT_EQ(config.windowed, 1);
  }
}

TEST_F(Settings, TheServersNameFillsAShortFieldOnce) {
  loadSettings();
  settingsWindowOpen();
  settingsWindowChar('a');
  settingsWindowChar('b');
  settingsWindowChar((char)0xFC);  // not printable ASCII: dropped
  settingsWindowChar('\n');
  EXPECT_STREQ(settingsWindow.name, "ab");
  unsigned char name[16] = {'t', 'r', 'u', 'c', 'k', 'e', 'r'};
  // The reply only holds the name; the next pollNetworkStatus moves it into the field, if fewer
  // than 3 characters are there. "ab" has 2, so it is replaced.
  applyLoginReply(name);
  online.store(1);
  pollNetworkStatus();
  EXPECT_STREQ(settingsWindow.name, "trucker");
  EXPECT_STREQ(settingsWindow.status, "Network status: Online");
  char left[17];
  getLoginName(left);
  // The poll used the name up, which is why it cannot be offered twice.
  EXPECT_EQ(left[0], 0);
  // Typed down to "tr" again: the name is not offered a second time.
  for (int i = 0; i < 5; i++) settingsWindowBackspace();
  pollNetworkStatus();
  EXPECT_STREQ(settingsWindow.name, "tr");
  // A field of 3 or more characters keeps what the player typed.
  settingsWindowChar('x');
  // A new reply makes a name available again, so here it is the length of "trx" that protects the
  // field.
  applyLoginReply(name);
  pollNetworkStatus();
  EXPECT_STREQ(settingsWindow.name, "trx");
  // Being online is not enough for the Online status: with loggedIn at 0 the window still waits.
  loggedIn.store(0);
  pollNetworkStatus();
  EXPECT_STREQ(settingsWindow.status, "Network status: waiting for response...");
  online.store(0);
  settingsWindowClose();
}

TEST_F(Settings, ServerTextGetsWindowsLineEndsOnlyWhileOpen) {
  showServerMessage("closed", 6);
  EXPECT_FALSE(settingsWindow.serverTextExists);
  loadSettings();
  settingsWindowOpen();
  // The length 14 ends just after the second newline, so "cut here" is left out although the
  // string goes on.
  showServerMessage("news\nline two\ncut here", 14);
  EXPECT_TRUE(settingsWindow.serverTextExists);
  EXPECT_STREQ(settingsWindow.serverText, "news\r\nline two\r\n");
  settingsWindowClose();
}

// Static storage, because the source hands out a pointer to the array and not a copy.
DisplayMode manyModes[40];
void manyModeSource(DisplayMode** list, int* count) {
  for (int i = 0; i < 40; i++) manyModes[i] = {640 + 16 * i, 480, 32, 0};
  *list = manyModes;
  *count = 40;
}

TEST_F(Settings, ALongModeListScrollsToTheRecordsModeAndClicksFollowTheScroll) {
  settingsModeSource = manyModeSource;
  loadSettings();
  config.width = 640 + 16 * 39;
  config.height = 480;
  settingsWindowOpen();
  settingslist& l = settingsWindow.modeList;
  ASSERT_EQ(l.count, 43);
  EXPECT_EQ(l.selected, 42);
  int rows = l.height / SettingsListRowHeight;
  EXPECT_EQ(l.top, 43 - rows);  // the selection is in view
  settingsWindowWheel(l.x + 5, l.y + 5, 100);  // up past the start
  EXPECT_EQ(l.top, 0);
  // Negative steps scroll down, one line per step.
  settingsWindowWheel(l.x + 5, l.y + 5, -3);
  EXPECT_EQ(l.top, 3);
  settingsWindowWheel(5, 590, -3);  // not over the list
  EXPECT_EQ(l.top, 3);
  settingsWindowClick(l.x + 5, l.y + 2 * SettingsListRowHeight + 3);
  EXPECT_EQ(l.selected, 5);
  settingsWindowClick(420, 550);
  EXPECT_EQ(config.width, 640 + 16 * 2);
  EXPECT_EQ(config.windowed, 0);
  settingsWindowClose();
}

// Pairs are reduced to lowest terms, but 8:5 and 5:4 are expected doubled: 1280x800 reduces to 8:5
// and comes out as 16:10, while 4:3 and 3:2 stay as they are.
TEST(AspectText, ReducesPairs) {
  struct {
    int w, h, ew, eh;
  } cases[] = {{1280, 800, 16, 10}, {1024, 768, 4, 3}, {1920, 1080, 16, 9}, {1366, 768, 683, 384},
               {1280, 1024, 5 * 2, 4 * 2}, {3, 2, 3, 2}, {1680, 1050, 16, 10}, {800, 600, 4, 3}};
  for (auto& c : cases) {
    // aspectText overwrites its arguments, so copies keep the original size for the failure
    // messages.
    int w = c.w, h = c.h;
    aspectText(&w, &h);
    EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
  }
}

}  // namespace
