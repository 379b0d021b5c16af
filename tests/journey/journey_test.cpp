// A player's journey through the real game: the local high-score server and the `haulbeck`
// executable started as the main command starts them, driven under Xvfb with synthetic input.
// Each stop takes a screenshot into build/<config>/journey/ and checks what the game itself
// reports: its page, side, status and message texts (read from the running program), the
// files it writes and the server's database.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "online/levelinfo.h"
#include "online/serverimages.h"
#include "physics/scene.h"
#include "platform/media/gfx_local.h"
#include "probe.h"
#include "render/gui.h"
#include "render/mirrors.h"
#include "render/textcodes.h"
#include "shell/settingswindow.h"
#include "xsession.h"

namespace {

using namespace std::chrono_literals;

const std::string binary = HB_BINARY_DIR;
const std::string source = HB_SOURCE_DIR;
const std::string folder = binary + "/journey";
const std::string run = folder + "/run";
const std::string game = binary + "/src/shell/haulbeck";

int shell(const std::string& command) { return system(command.c_str()); }

bool waitFor(const std::function<bool()>& done, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds((int)(seconds * 1000));
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

bool canListen(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = bind(fd, (sockaddr*)&a, sizeof a) == 0;
  close(fd);
  return ok;
}

// Two free loopback ports in a row, below the ephemeral range.
int freePortPair() {
  for (int tries = 0; tries < 200; tries++) {
    int p = 24000 + (getpid() * 7 + tries * 31) % 8000;
    if (canListen(p) && canListen(p + 1)) return p;
  }
  return 24000;
}

class PlayerJourney : public ::testing::Test {
 protected:
  void SetUp() override {
    // The game's settings folder comes from the password database: the player's own settings
    // are kept aside for the journey and put back after it.
    home = std::string(getpwuid(getuid())->pw_dir) + "/.config/haulbeck";
    kept = home + ".before-journey";
    // Journeys of other checkouts on this machine move the same folder: one at a time, or one
    // could remove what another put aside. The lock goes with the process, however it ends.
    lockFd = open("/tmp/haulbeck-journey.lock", O_RDWR | O_CREAT, 0666);
    if (lockFd >= 0) flock(lockFd, LOCK_EX);
    struct stat st;
    // A journey that was cut short left the player's folder aside.
    if (stat(kept.c_str(), &st) == 0) shell("rm -rf '" + home + "' && mv '" + kept + "' '" + home + "'");
    if (stat(home.c_str(), &st) == 0) shell("mv '" + home + "' '" + kept + "'");
    // Never remove a folder that could not be moved aside: it is still the player's.
    playersFolderInPlace = stat(home.c_str(), &st) == 0;
    ASSERT_FALSE(playersFolderInPlace) << "cannot move " << home << " aside";
    shell("rm -rf '" + folder + "' && mkdir -p '" + run + "'");
    ASSERT_TRUE(x.start(1280, 1024, folder + "/xvfb.log")) << "no Xvfb";
    startServer();
  }
  void TearDown() override {
    stopProgram(gamePid);
    stopProgram(serverPid);
    x.stop();
    struct stat st;
    if (!playersFolderInPlace) {
      shell("rm -rf '" + home + "'");
      if (stat(kept.c_str(), &st) == 0) shell("mv '" + kept + "' '" + home + "'");
    }
    if (lockFd >= 0) close(lockFd);
  }

  // The run folder and the server as scripts/main.sh makes and starts them, on free ports.
  void startServer() {
    port = freePortPair();
    ASSERT_EQ(shell("cd '" + run + "' && cp '" + binary + "'/assets/*.jpg '" + binary + "'/assets/*.wav '" + binary +
                    "'/assets/music.ogg '" + source + "'/levels/*.trk ."),
              0);
    ASSERT_EQ(shell("cd '" + run + "' && '" + binary + "/tools/haulbeck-keygen' online.cfg server.keys > /dev/null"), 0);
    std::ofstream(run + "/online.cfg", std::ios::app)
        << "host = 127.0.0.1\nport1 = " << port << "\nport2 = " << port + 1 << "\n";
    std::ofstream(run + "/server.cfg") << "listen_address = 127.0.0.1\nport1 = " << port << "\nport2 = " << port + 1
                                       << "\ndatabase = haulbeck.db\nkey_file = server.keys\nverifier = " << binary
                                       << "/src/server/haulbeck-verify\nnews = Welcome to Haulbeck, served from this "
                                          "machine.\n";
    serverPid = startProgram({binary + "/src/server/haulbeck-server", "server.cfg"}, run, run + "/server.log", "");
    ASSERT_TRUE(waitFor([&] { return fileHas(run + "/server.log", "listening on 127.0.0.1:" + std::to_string(port + 1)); }, 60))
        << readFile(run + "/server.log");
  }

  void startGame() {
    // OpenAL's own null output: the game's sound runs as on a machine with a sound card.
    gamePid = startProgram({game}, run, run + "/game.log", x.display(), {"ALSOFT_DRIVERS=null"});
    ASSERT_GT(gamePid, 0);
    ASSERT_TRUE(waitFor([&] { return x.findWindow("Haulbeck Settings", &window); }, 60)) << readFile(run + "/game.log");
    ASSERT_TRUE(probe.attach(gamePid, game));
  }

  static std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static bool fileHas(const std::string& path, const std::string& text) {
    return readFile(path).find(text) != std::string::npos;
  }

  void shot(const std::string& name) {
    ScreenBox whole = {0, 0, 1280, 1024};
    x.screenshot(folder + "/" + std::to_string(++shots) + "-" + name + ".png", gameWindowKnown ? window : whole);
  }

  // The overlay plane in window pixels: x from -1 to 1 spans the width, y runs down from
  // overlayTop at the same scale.
  void overlayToScreen(double ox, double oy, int* sx, int* sy) {
    double top = probe.value<float>("overlayTop");
    double unit = window.width / 2.0;
    *sx = window.x + (int)std::lround((ox + 1.0) * unit);
    *sy = window.y + (int)std::lround((top - oy) * unit);
  }

  int uiMode() { return probe.value<int>("uiMode"); }
  std::string page() {
    // The tick rebuilds the page while it is read: take it when two reads agree.
    std::string a = probe.fixedBuffer("pageText");
    for (int i = 0; i < 20; i++) {
      std::this_thread::sleep_for(5ms);
      std::string b = probe.fixedBuffer("pageText");
      if (a == b) return a;
      a = b;
    }
    return a;
  }
  std::string side() { return probe.fixedBuffer("sideText"); }
  std::string status() { return probe.cString("statusText", 4096); }
  bool messageShown(const std::string& text) {
    for (const std::string& m : probe.messages())
      if (m.find(text) != std::string::npos) return true;
    return false;
  }
  std::string allMessages() {
    std::string s;
    for (const std::string& m : probe.messages()) s += "[" + m + "] ";
    return s;
  }

  // Clicks a link of the menu page by its text.
  bool clickPageLink(const std::string& text) {
    std::string p;
    int line = 0, column = 0;
    bool found = waitFor([&] {
      p = page();
      return findInPage(p, text, probe.value<int>("pageIndent"), &line, &column);
    }, 10);
    if (!found) return false;
    int menuPage = probe.value<int>("menuPage");
    double scroll = probe.value<float>("pageScroll", sizeof(float) * (size_t)menuPage);
    double left = probe.value<float>("overlayLeft"), top = probe.value<float>("overlayTop");
    double ox = left + (column + 1.5) * charAdvance;
    double oy = top + scroll - (line + 0.5) * lineHeight;
    int sx, sy;
    overlayToScreen(ox, oy, &sx, &sy);
    x.click(sx, sy);
    return true;
  }

  // Clicks a link until what it does has happened (the page may shift as it fills).
  bool followLink(const std::string& text, const std::function<bool()>& done, double seconds = 30) {
    for (int attempt = 0; attempt < 3; attempt++) {
      if (!clickPageLink(text)) return false;
      if (waitFor(done, seconds / 3)) return true;
    }
    return false;
  }

  // Clicks a tool-panel button until what it does has happened (a click can fall into a
  // tick that has not seen the cursor arrive).
  bool pressButton(const std::string& label, const std::function<bool()>& done, double seconds = 30) {
    for (int attempt = 0; attempt < 3; attempt++) {
      if (!clickButton(label)) return false;
      if (waitFor(done, seconds / 3)) return true;
    }
    return false;
  }

  // Clicks a tool-panel button by its label.
  bool clickButton(const std::string& label) {
    // Items glide to their places: take one that has come to rest.
    PanelButton b{}, before{};
    bool found = waitFor([&] {
      before = b;
      b = {};
      for (const PanelButton& p : probe.panel())
        if (p.label == label) b = p;
      return b.enabled && b.fade >= 60 && b.x == before.x && b.y == before.y;
    }, 10);
    if (!found) return false;
    int sx, sy;
    double w = (label.size() + 2) * (double)charAdvance * GUI_TEXT_SCALE;
    overlayToScreen(b.x + w / 2, b.y - lineHeight / 2, &sx, &sy);
    x.click(sx, sy);
    return true;
  }

  // The live scene's step counter.
  int step() {
    uint64_t scene = probe.value<uint64_t>("mainScene");
    int32_t n = -1;
    if (scene) probe.readAt(scene + offsetof(Scene, stepCounter), &n, sizeof n);
    return n;
  }

  // Holds the throttle for 500 steps, then the brake, as the sample drive over the hump onto
  // the parking area does (levels/road.input.txt), counted in the scene's own steps from a
  // truck at rest (at least 100 steps after the start).
  void driveOntoTheParkingArea() {
    ASSERT_TRUE(waitFor([&] { return step() >= 100; }, 60));
    // The seat view of F4, where the truck's mirrors are drawn.
    x.tap("F4");
    int start = step();
    x.keyDown("Up");
    ASSERT_TRUE(waitFor([&] { return watchListener(), step() >= start + 498; }, 120));
    x.keyUp("Up");
    x.keyDown("space");
    ASSERT_TRUE(waitFor([&] { return watchListener(), step() >= start + 900; }, 120));
    x.keyUp("space");
  }

  // The sound listener against the tick's camera while the truck drives: what the platform's
  // listener call was given last and the camera the tick held when it made that call, read
  // between two equal even stamps (see listenerStamp in the game). The renderer keeps a camera
  // of its own that lags the tick's and, while it builds and draws a mirror's view, looks back
  // along the road.
  struct ListenerWatch {
    int updates = 0, mirrorFrames = 0, away = 0, facingAway = 0;
    uint32_t lastStamp = 0;
    double worstCosine = 2;
    std::string worst;
  } listener;
  void watchListener() {
    uint32_t before = 0, after = 0;
    float l[9];
    frame camera;
    if (!probe.read("listenerStamp", 0, &before, sizeof before) || (before & 1) || before == listener.lastStamp ||
        !probe.read("listenerTickCamera", 0, &camera, sizeof camera) ||
        !probe.read("_ZN5audio12nullListenerE", 0, l, sizeof l) || !probe.read("listenerStamp", 0, &after, sizeof after) ||
        after != before)
      return;
    listener.lastStamp = before;
    listener.updates++;
    bool mirrors = false;
    for (int m = 0; m < 2; m++)
      mirrors |= probe.value<bool>("mirrorViews", sizeof(MirrorView) * (size_t)m + offsetof(MirrorView, drawn));
    listener.mirrorFrames += mirrors;
    vec3 front = camera.rotation.row(2), top = camera.rotation.row(1);
    float want[9] = {camera.position.x, camera.position.y, camera.position.z, front.x, front.y, front.z, top.x, top.y, top.z};
    double off = 0;
    for (int i = 0; i < 9; i++) off = std::max(off, (double)std::fabs(l[i] - want[i]));
    if (off < 1e-4) return;
    listener.away++;
    double cosine = (double)l[3] * front.x + (double)l[4] * front.y + (double)l[5] * front.z;
    listener.facingAway += cosine < 0;
    if (cosine < listener.worstCosine) {
      listener.worstCosine = cosine;
      char text[300];
      snprintf(text, sizeof text,
               "listener at (%.2f %.2f %.2f) facing (%.2f %.2f %.2f), the tick's camera at (%.2f %.2f %.2f) facing "
               "(%.2f %.2f %.2f), cosine %.2f",
               l[0], l[1], l[2], l[3], l[4], l[5], want[0], want[1], want[2], want[3], want[4], want[5], cosine);
      listener.worst = text;
    }
  }
  // Every listener update seen over the drives was at the tick's camera.
  void expectTheListenerAtTheTicksCamera() {
    EXPECT_GE(listener.updates, 20) << "too few listener updates seen";
    EXPECT_GT(listener.mirrorFrames, 0) << "the mirrors were not drawn while driving";
    EXPECT_EQ(listener.away, 0) << listener.away << " of " << listener.updates
                                << " listener updates away from the tick's camera, " << listener.facingAway
                                << " of them facing away from it; the worst: " << listener.worst;
    listener = {};
  }

  // The drive, retried with Tab (the judge's restart) when the truck did not stop on the area:
  // on several cores a key reaches the simulation only when the main thread next looks at
  // its window, some steps late under a slow software renderer.
  bool driveToMissionComplete(const std::function<bool()>& again) {
    for (int attempt = 0; attempt < 3; attempt++) {
      driveOntoTheParkingArea();
      if (waitFor([&] { return messageShown("Mission complete"); }, 30)) return true;
      shot("missed-the-area");
      if (!again() || !waitFor([&] { return uiMode() == 0 && step() < 50; }, 20)) return false;
    }
    return false;
  }
  bool retryWithTab() {
    x.tap("Tab");
    return true;
  }
  // An online run starts again from its level screen.
  bool replayFromTheLevelScreen() {
    x.tap("Escape");
    return waitFor([&] { return uiMode() == 2 && probe.value<int>("menuPage") == 1; }, 10) &&
           followLink("[easy]", [&] { return uiMode() == 0; }, 20);
  }

  // The level preview on the page now: present and not all black.
  void expectAPreviewShown(const std::string& name) {
    IconBox preview{};
    bool found = waitFor([&] {
      for (const IconBox& i : probe.icons())
        if (i.code >= 0 && i.code < 16384) {
          preview = i;
          return true;
        }
      return false;
    }, 20);
    if (!found) shot(name);
    ASSERT_TRUE(found) << "no level preview on the page: " << visibleText(page());
    int x0, y0, x1, y1;
    overlayToScreen(preview.x0, preview.y0, &x0, &y0);
    overlayToScreen(preview.x1, preview.y1, &x1, &y1);
    std::vector<uint32_t> pixels;
    ScreenBox cell = {x0 + 2, y0 + 2, x1 - x0 - 4, y1 - y0 - 4};
    size_t lit = 0;
    // A rendered preview is drawn some frames later; a black one stays black.
    waitFor([&] {
      lit = 0;
      if (!x.grab(cell, &pixels)) return false;
      for (uint32_t p : pixels)
        if (((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255) > 60) lit++;
      return lit > pixels.size() / 4;
    }, 10);
    shot(name);
    ASSERT_FALSE(pixels.empty()) << "the preview cell cannot be read";
    EXPECT_GT(lit, pixels.size() / 4) << "the preview cell is black";
  }

  int levelsKept() { return count("SELECT COUNT(*) FROM levels"); }
  int runsKept() { return count("SELECT COUNT(*) FROM runs"); }
  int count(const char* query) {
    sqlite3* db = nullptr;
    int n = -1;
    if (sqlite3_open_v2((run + "/haulbeck.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 2000);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, query, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int(st, 0);
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
  }

  // The menu page and side panel are empty over a run; the screenshot is kept to look at.
  void expectNoPageTextOverTheRun(const std::string& name) {
    shot(name);
    EXPECT_EQ(visibleText(page()), "") << "page text over the driving view";
    EXPECT_EQ(visibleText(side()), "") << "side text over the driving view";
  }

  // The settings window: online, a 1280 x 720 window, medium detail, one core or several, the
  // player's name when asked; PLAY GAME opens the menu.
  void startFromTheSettingsWindow(bool severalCores, bool typeName) {
    shot("settings");
    auto settingsStatus = [&] {
      char text[64] = "";
      probe.read("settingsWindow", offsetof(settingswindowstate, status), text, sizeof text - 1);
      return std::string(text);
    };
    ASSERT_TRUE(waitFor([&] { return settingsStatus() == "Network status: Online"; }, 20)) << settingsStatus();
    auto click = [&](int wx, int wy) { x.click(window.x + wx, window.y + wy); };
    click(450, 10 + 16 + 8);    // WINDOWED MODE 1280x720
    click(100, 30 + 2 * 16 + 8);  // detail: medium
    click(280, 140 + (severalCores ? 16 : 0) + 8);  // Disable / Enable multi-core
    if (typeName) {
      click(200, 520);
      x.type("journey");
    }
    shot("settings-chosen");
    click(470, 560);  // PLAY GAME

    ASSERT_TRUE(waitFor([&] { return x.findWindow("Haulbeck", &window); }, 20));
    gameWindowKnown = true;
    EXPECT_EQ(window.width, 1280);
    EXPECT_EQ(window.height, 720);
    ASSERT_TRUE(waitFor([&] { return uiMode() == 2 && page().find("[go to level editor]") != std::string::npos; }, 30))
        << visibleText(page());
    EXPECT_NE(visibleText(page()).find("Haulbeck  -  journey"), std::string::npos) << visibleText(page());
    ASSERT_EQ(probe.value<bool>("multiCore"), severalCores);
    shot("menu");
  }

  // The preview slot of the current server level (-1 none, -2 no such level).
  int32_t currentLevelPreviewSlot() {
    struct Node {
      int32_t id;
      uint64_t info;
    };
    struct {
      uint64_t first, last;
    } index;
    int32_t id = probe.value<int32_t>("currentLevelId"), slot = -2;
    if (!probe.read("_ZL10levelIndex", 0, &index, sizeof index) || index.last < index.first) return -2;
    for (uint64_t a = index.first; a < index.last && a < index.first + 100000 * sizeof(Node); a += sizeof(Node)) {
      Node n;
      if (probe.readAt(a, &n, sizeof n) && n.id == id) probe.readAt(n.info + offsetof(levelinfo, previewSlot), &slot, sizeof slot);
    }
    return slot;
  }

  // The GL name of the current level's preview texture once the preview is drawn: 0 when it was
  // drawn on a thread without the graphics context (the image stays black); -1 not drawn yet.
  int64_t currentLevelPreviewTexture() {
    int32_t slot = currentLevelPreviewSlot();
    uint64_t texture = 0;
    uint32_t name = 0;
    if (slot < 0 || slot >= PreviewSlotCount ||
        !probe.read("previewSlots", sizeof(previewslot) * (size_t)slot + offsetof(previewslot, texture), &texture,
                    sizeof texture) ||
        !texture || !probe.readAt(texture + offsetof(gfx::Texture, id), &name, sizeof name))
      return -1;
    return name;
  }

  // Quits from the menu with Escape, as a player leaves the game.
  void quitTheGame() {
    ASSERT_TRUE(waitFor([&] { return uiMode() == 2; }, 20));
    // Each Escape goes one page up; on the first page it quits.
    bool ended = false;
    for (int i = 0; i < 5 && !ended; i++) {
      x.tap("Escape");
      ended = waitFor([&] { return !programRunning(gamePid); }, 6);
    }
    ASSERT_TRUE(ended) << "the game does not end";
    gamePid = -1;
    gameWindowKnown = false;
  }

  XSession x;
  GameProbe probe;
  ScreenBox window;
  bool gameWindowKnown = false;
  pid_t gamePid = -1, serverPid = -1;
  int port = 0, shots = 0;
  std::string home, kept;
  bool playersFolderInPlace = false;
  int lockFd = -1;
};

TEST_F(PlayerJourney, ShareAndScoreAParkingLevel) {
  // The first start on one core: the simulation steps as the frames go, so a key reaches the
  // step it was pressed in even when a software renderer draws slowly; on several cores the
  // drive misses the area now and then (see driveToMissionComplete). The game is started again
  // on several cores at the end.
  startGame();
  startFromTheSettingsWindow(false, true);

  // The editor, and a sample level with a parking area loaded through the file picker.
  ASSERT_TRUE(followLink("[go to level editor]", [&] { return uiMode() == 1; }));
  shot("editor");
  // The picker covers the window with its own dark blue.
  ASSERT_TRUE(pressButton("Load", [&] {
    std::vector<uint32_t> corner;
    return x.grab({window.x + 4, window.y + 4, 1, 1}, &corner) && corner[0] == 0x202830;
  }));
  shot("file-picker");
  x.type("road");
  x.tap("Return");
  ASSERT_TRUE(waitFor([&] { return probe.cString("levelFileName", 1024).find("road.trk") != std::string::npos; }, 10));
  // The press on Load was let go while the picker was open: nothing stays held (without the
  // release the button stays held until the next click).
  EXPECT_TRUE(waitFor([&] { return probe.value<uint8_t>("heldLeft") == 0; }, 10))
      << "the mouse button stays held after the file picker";
  shot("level-loaded");

  // A test drive onto the parking area.
  ASSERT_TRUE(pressButton("Play!", [&] { return uiMode() == 0; })) << allMessages() << visibleText(page());
  ASSERT_EQ(probe.value<int32_t>("testDrive"), 1);
  std::this_thread::sleep_for(1s);
  expectNoPageTextOverTheRun("test-drive");
  ASSERT_TRUE(driveToMissionComplete([&] { return retryWithTab(); })) << allMessages() << status();
  expectNoPageTextOverTheRun("test-drive-complete");

  // Back in the editor after the judge's pause. Replay plays the test drive back.
  // 480 steps: slow when a loaded machine draws few frames.
  ASSERT_TRUE(waitFor([&] { return uiMode() == 1; }, 90));
  shot("editor-after-drive");
  ASSERT_TRUE(pressButton("Replay", [&] { return uiMode() == 0 && probe.value<int>("replayState") == 1; }))
      << allMessages();
  std::this_thread::sleep_for(2s);
  expectNoPageTextOverTheRun("replay");
  EXPECT_EQ(probe.value<int>("replayState"), 1);
  // It plays to the same end and goes back to the editor.
  ASSERT_TRUE(waitFor([&] { return messageShown("Mission complete"); }, 120)) << allMessages() << status();
  ASSERT_TRUE(waitFor([&] { return uiMode() == 1; }, 90));

  // The level is published with the drive as its demo.
  ASSERT_TRUE(pressButton("Share", [&] { return visibleText(page()).find("Please type a name") != std::string::npos; }))
      << visibleText(page());
  x.type("Journey hump");
  ASSERT_TRUE(waitFor([&] { return visibleText(page()).find("Journey hump") != std::string::npos; }, 10));
  shot("share-page");
  ASSERT_TRUE(pressButton("Publish", [&] { return messageShown("Level sent to server"); })) << allMessages();
  ASSERT_TRUE(waitFor([&] { return levelsKept() == 1; }, 60)) << readFile(run + "/server.log");
  shot("published");

  // The menu, the newest levels, the level's own screen with its preview.
  ASSERT_TRUE(pressButton("Quit", [&] { return uiMode() == 2; }));
  ASSERT_TRUE(followLink("[newest levels]", [&] { return visibleText(page()).find("[Journey hump") != std::string::npos; }, 30))
      << visibleText(page());
  shot("newest-levels");
  ASSERT_TRUE(followLink("[Journey hump", [&] { return probe.value<int>("menuPage") == 1; }));
  expectAPreviewShown("level-screen");

  // Played online: the run is uploaded, kept by the server and shown in the score table.
  ASSERT_TRUE(followLink("[easy]", [&] { return uiMode() == 0; }, 20)) << visibleText(page());
  EXPECT_EQ(probe.value<int32_t>("testDrive"), 0);
  std::this_thread::sleep_for(1s);
  expectNoPageTextOverTheRun("online-run");
  // Tab: the judge loads the level again through the online loader and starts it again.
  ASSERT_TRUE(waitFor([&] { return step() >= 100; }, 60));
  const uint32_t generation = probe.value<uint32_t>("runGeneration");
  x.tap("Tab");
  ASSERT_TRUE(waitFor([&] { return probe.value<uint32_t>("runGeneration") != generation; }, 20)) << "no restart";
  ASSERT_TRUE(waitFor([&] { return step() >= 100; }, 30)) << "the run stands after Tab: " << step();
  expectNoPageTextOverTheRun("online-run-after-tab");
  // Escape and "[easy]" again: the second start from the level screen shows no page either.
  ASSERT_TRUE(replayFromTheLevelScreen()) << visibleText(page());
  std::this_thread::sleep_for(1s);
  expectNoPageTextOverTheRun("online-run-second-start");
  ASSERT_TRUE(driveToMissionComplete([&] { return replayFromTheLevelScreen(); })) << allMessages() << status();
  expectNoPageTextOverTheRun("online-run-complete");
  expectTheListenerAtTheTicksCamera();
  ASSERT_TRUE(waitFor([&] { return runsKept() == 1; }, 60)) << readFile(run + "/server.log");
  ASSERT_TRUE(waitFor([&] { return uiMode() == 2 && probe.value<int>("menuPage") == 1; }, 90));
  ASSERT_TRUE(waitFor([&] { return visibleText(page()).find("journey") != std::string::npos; }, 30))
      << visibleText(page());
  // A level once played still shows its preview.
  expectAPreviewShown("score-table");

  // The game again, on several cores: the simulation runs on a thread of its own and the menu's
  // first tick after a run may still run there.
  quitTheGame();
  startGame();
  startFromTheSettingsWindow(true, false);
  ASSERT_TRUE(followLink("[newest levels]", [&] { return visibleText(page()).find("[Journey hump") != std::string::npos; }, 30))
      << visibleText(page());
  ASSERT_TRUE(followLink("[Journey hump", [&] { return probe.value<int>("menuPage") == 1; }));
  expectAPreviewShown("several-cores-level-screen");
  // The level's information comes again when a run starts; the send path is left idle first, so
  // that the request goes out.
  ASSERT_TRUE(waitFor([&] {
    for (int i = 0; i < 10; i++, std::this_thread::sleep_for(50ms))
      if (probe.value<int>("sendState") != 0) return false;
    return true;
  }, 30)) << "the game keeps sending";
  ASSERT_TRUE(followLink("[easy]", [&] { return uiMode() == 0; }, 20)) << visibleText(page());
  std::this_thread::sleep_for(1s);
  expectNoPageTextOverTheRun("several-cores-online-run");
  // A drive in the seat view with the mirrors drawn, the listener watched; Escape leaves it.
  ASSERT_TRUE(waitFor([&] { return step() >= 100; }, 60));
  x.tap("F4");
  int start = step();
  x.keyDown("Up");
  ASSERT_TRUE(waitFor([&] { return watchListener(), step() >= start + 400; }, 120));
  x.keyUp("Up");
  // The information came during the run, so the preview is drawn again once the run is left;
  // the first menu tick after the run still runs on the simulation thread, which cannot draw it.
  EXPECT_TRUE(waitFor([&] { return currentLevelPreviewSlot() == -1; }, 20))
      << "the level's information did not come again during the run";
  shot("several-cores-seat-view");
  expectTheListenerAtTheTicksCamera();
  x.tap("Escape");
  ASSERT_TRUE(waitFor([&] { return uiMode() == 2 && probe.value<int>("menuPage") == 1; }, 30));
  // The level screen after the run: the preview is drawn again, on the graphics thread. One
  // drawn without the graphics context is black until something draws it once more.
  int64_t texture = -1;
  EXPECT_TRUE(waitFor([&] { return (texture = currentLevelPreviewTexture()) >= 0; }, 20)) << "the preview is not drawn again";
  EXPECT_NE(texture, 0) << "the preview was drawn without the graphics context, on the simulation thread";
  expectAPreviewShown("several-cores-level-screen-after-the-run");
}

}  // namespace
