// The main menu pages: the hand-over of a finished run, the replay link, quitting, the help and
// news texts and the replay file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "gameplay/menupages.h"
#include "gameplay/runrecord.h"
#include "gameplay/runstart.h"
#include "gameplay/tick.h"
#include "physics/scene.h"
#include "platform/locks.h"
#include "platform/media/input.h"
#include "render/overlay.h"
#include "render/textcodes.h"
#include "render/uiinput.h"
#include "render/view.h"

namespace {

// Drives menuFrame with a faked cursor, keys and hooks, then reads the result from the page text,
// the page number and the counters here. The fixture sets the globals to an idle, online menu
// before each test. A test then changes the few values it is about, runs one or more frames and
// checks what was drawn, called or consumed. Hits and clicks are written straight into keyHit and
// clickLatchLeft.
int uploads, replays, scoreScreens, browsers;
bool onlineNow;
const char* newsNow = "";
const char* nameNow = "dude";
vec3 cursor(0, 0, 1);

std::string page() { return std::string((const char*)pageText.data, (size_t)pageText.length); }

// The overlay point at the middle of a text cell of the page (column from the indent).
vec3 cellPoint(int column, int line) {
  return vec3((float)(overlayLeft + (MenuPageIndent + column + 0.5) * charAdvance),
              (float)(overlayTop - (line + 0.5) * lineHeight), 1.0f);
}

// The fixture owns the scene and mainScene only borrows it, so TearDown clears the pointer before
// the scene is destroyed.
struct MenuTest : ::testing::Test {
  std::unique_ptr<Scene> scene{new Scene()};
  void SetUp() override {
    multiCore = false;
    mainScene = scene.get();
    uiMode = UiMenu;
    framePresented = true;
    quitRequested = 0;
    overlayLeft = -1.0f;
    overlayTop = 0.5625f;
    cursor = vec3(0.9f, -0.5f, 1.0f);
    // Tests move the mouse by assigning cursor; the lambda captures nothing and therefore reads a
    // global.
    uiCursorRay = [](vec3* out) { *out = cursor; };
    memset(keyHit, 0, sizeof keyHit);
    clickLatchLeft = 0;
    uploads = replays = scoreScreens = browsers = 0;
    onlineNow = true;
    newsNow = "";
    nameNow = "dude";
    // Emptied first, so a hook set by a single test, such as levelListOpen, does not last into the
    // next one.
    menuHooks = menuhooks{};
    menuHooks.isOnline = [] { return onlineNow; };
    menuHooks.newsText = [] { return newsNow; };
    menuHooks.playerName = [] { return nameNow; };
    menuHooks.uploadCurrentRun = [] { uploads++; };
    menuHooks.startSelectedRun = [] { replays++; };
    menuHooks.drawLevelScoresScreen = [] { scoreScreens++; };
    menuHooks.drawLevelBrowser = [] { browsers++; };
    installMenuHooks();
    currentRun.reset(-1, 0);
    // reset() marks a run as pending and replayable; an idle menu needs both off.
    currentRun.resultPending = 0;
    currentRun.replayable = 0;
    testDrive = 0;
  }
  void TearDown() override { mainScene = nullptr; }
};

TEST_F(MenuTest, NothingIsBuiltUntilAFrameHasBeenPresented) {
  framePresented = false;
  pageText.putString("old page");
  currentRun.reset(12, 0);
  currentRun.completionTick = 900;
  // Old text, a finished run and an Escape hit are all waiting. The frame may clear the text but
  // must leave the other two for a later frame.
  keyHit[1] = 1;
  menuFrame();
  EXPECT_EQ(pageText.length, 0);
  EXPECT_EQ(currentRun.resultPending, 1);
  EXPECT_EQ(keyHit[1], 1);
  EXPECT_EQ(quitRequested.load(), 0);
}

TEST_F(MenuTest, AFinishedRunOfAServerLevelIsUploadedAndOpensItsScreen) {
  // The rows show two separate conditions. A screen opens for a server level with a completion
  // tick outside a test drive, and the upload also needs the scene's gameState to be 1. Being
  // offline changes the page, not the upload call. Where no screen opens, the result stays
  // pending.
  struct Case {
    const char* what;
    int levelId, completionTick, testDriven, gameState;
    bool online;
    int page, uploads, pending;
  } cases[] = {
      {"complete, online", 12, 900, 0, 1, true, PageLevelScreen, 1, 0},
      {"complete, offline", 12, 900, 0, 1, false, PageChallenges, 1, 0},
      {"judged complete, scene reset since", 12, 900, 0, 0, true, PageLevelScreen, 0, 0},
      {"local level", -1, 900, 0, 1, true, PageMain, 0, 1},
      {"failed run", 12, 0, 0, 3, true, PageMain, 0, 1},
      {"test drive", 12, 900, 1, 1, true, PageMain, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous row may have left another page open.
    menuPage = PageMain;
    uploads = 0;
    currentRun.reset(c.levelId, 0);
    currentRun.completionTick = c.completionTick;
    testDrive = c.testDriven;
    scene->gameState = c.gameState;
    onlineNow = c.online;
    menuFrame();
    EXPECT_EQ(menuPage, c.page);
    EXPECT_EQ(uploads, c.uploads);
    EXPECT_EQ(currentRun.resultPending, c.pending);
  }
}

TEST_F(MenuTest, ReplayLinkLightsUnderTheCursorAndStartsTheReplayOnAClick) {
  menuPage = PageMain;
  currentRun.reset(12, 0);
  currentRun.resultPending = 0;
  // One sample gives the run something to replay.
  currentRun.inputs.push_back(InputSample{});
  menuFrame();
  // 0xFE around the link is its unlit form and 0xFF its lit one.
  EXPECT_NE(page().find("\xFE[replay]\xFE`"), std::string::npos);

  // The eight characters of [replay] fill columns 0 to 7, so column 3 is inside and column 8,
  // tried later, is the first outside.
  cursor = cellPoint(3, 7);
  menuFrame();
  EXPECT_EQ(menuCursorColumn, 3);
  EXPECT_EQ(menuCursorLine, 7);
  EXPECT_NE(page().find("\xFF[replay]\xFF"), std::string::npos);
  EXPECT_EQ(replays, 0);

  // The click ends the frame: the O key waits.
  clickLatchLeft = 1;
  keyHit[24] = 1;
  menuFrame();
  EXPECT_EQ(replays, 1);
  EXPECT_EQ(keyHit[24], 1);

  // Just beside the link: not lit.
  clickLatchLeft = 0;
  cursor = cellPoint(8, 7);
  menuFrame();
  EXPECT_NE(page().find("\xFE[replay]\xFE"), std::string::npos);

  // Not offered for a local level, nor after a test drive (not replayable).
  currentRun.levelId = -1;
  menuFrame();
  EXPECT_EQ(page().find("[replay]"), std::string::npos);
  // The server level is put back, so only replayable can hide the link in the next frame.
  currentRun.levelId = 12;
  currentRun.replayable = 0;
  menuFrame();
  EXPECT_EQ(page().find("[replay]"), std::string::npos);
}

TEST_F(MenuTest, CompletedRunShowsItsTimeBesideTheReplayLink) {
  menuPage = PageMain;
  currentRun.reset(12, 0);
  currentRun.resultPending = 0;
  currentRun.inputs.push_back(InputSample{});
  scene->gameState = 1;
  // At 120 ticks a second, 1830 / 120 = 15.250 seconds. The time is set on the scene only, not on
  // currentRun.
  scene->completionTick = 1830;
  menuFrame();
  EXPECT_NE(page().find("`<- Mission complete. Time: 15.250 sec"), std::string::npos);
}

TEST_F(MenuTest, EscapeQuitsFromTheMainAndChallengesPagesOnly) {
  const struct {
    int page;
    bool quits;
  } cases[] = {{PageMain, true}, {PageChallenges, true}, {PageLevelScreen, false}, {PageUsers, false}};
  for (auto c : cases) {
    SCOPED_TRACE(c.page);
    quitRequested = 0;
    menuPage = c.page;
    keyHit[1] = 1;
    menuFrame();
    EXPECT_EQ(quitRequested.load() != 0, c.quits);
    // The hit is consumed exactly where it quits; the other pages leave it set.
    EXPECT_EQ(keyHit[1] == 0, c.quits);
  }
}

TEST_F(MenuTest, NewsTakesThePlaceOfTheHelpAndOfflineIsSaid) {
  for (int p : {PageMain, PageChallenges}) {
    SCOPED_TRACE(p);
    menuPage = p;
    newsNow = "";
    onlineNow = true;
    menuFrame();
    EXPECT_NE(page().find("Controls: arrows - move truck"), std::string::npos);
    EXPECT_EQ(page().find("Unable to connect"), std::string::npos);
    newsNow = "Server news of the day";
    onlineNow = false;
    menuFrame();
    EXPECT_EQ(page().find("Controls:"), std::string::npos);
    EXPECT_NE(page().find("Server news of the day"), std::string::npos);
    EXPECT_NE(page().find("\nUnable to connect to highscore server! Please check for updates.\n"), std::string::npos);
  }
  // With a level list open the challenges page leaves the help out.
  menuHooks.levelListOpen = [] { return true; };
  // With the news empty again, only the open list can keep the help away. The page is still
  // PageChallenges from the loop's last pass.
  newsNow = "";
  menuFrame();
  EXPECT_EQ(page().find("Controls:"), std::string::npos);
  EXPECT_GT(browsers, 0);
}

TEST_F(MenuTest, MainPageLayoutAndThePlayersNameWithoutCodes) {
  menuPage = PageMain;
  // The name holds the code 0xFC and four bytes that belong to it; all five must go, leaving abz.
  nameNow = "ab\xFC\x01\x02\x03\x04z";
  menuFrame();
  std::string p = page();
  // rfind from position 0 can match only at the start, so this asks whether the page begins with
  // the 14 backticks and the title.
  EXPECT_EQ(p.rfind(std::string(14, '`') + "Haulbeck", 0), 0u);
  EXPECT_EQ(p.find('\xFC'), std::string::npos);
  EXPECT_NE(p.find("abz"), std::string::npos);
  EXPECT_NE(p.find("\xB0`\n\n\neasy = outside view````hard = first person inside view\n"), std::string::npos);
  EXPECT_NE(p.find("[Editor]"), std::string::npos);
  EXPECT_NE(p.find("```````\xFE[Challenges by players]"), std::string::npos);
  EXPECT_EQ(clearGrey, 80);
  EXPECT_EQ(pageIndent, MenuPageIndent);
}

TEST_F(MenuTest, OWritesTheRunToTheReplayFile) {
  // An array and not a pointer to a literal, since mkdtemp writes the final name over the X
  // characters.
  char dir[] = "/tmp/menupagesXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  char old[1024];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // The replay file has a relative name, so the test works from a directory of its own.
  ASSERT_EQ(chdir(dir), 0);
  menuPage = PageLevelScreen;
  keyHit[24] = 1;
  menuFrame();
  struct stat st;
  EXPECT_EQ(stat("saved.rep", &st), 0);
  // An empty run takes six 32-bit values: level, vehicle, version and three zero counts.
  EXPECT_EQ(st.st_size, 24);
  EXPECT_EQ(keyHit[24], 0);
  EXPECT_EQ(scoreScreens, 1);
  unlink("saved.rep");
  // Leaves the directory before removing it, so later tests run from where they started.
  ASSERT_EQ(chdir(old), 0);
  rmdir(dir);
}

}  // namespace
