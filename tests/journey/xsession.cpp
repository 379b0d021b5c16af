/*
 * Runs a private Xvfb server and drives the programs shown on it. start launches the server and
 * keeps one Xlib connection open, which window search and pixel capture use directly, while mouse
 * and keyboard input goes through short-lived xdotool processes aimed at the same display. Every
 * process is launched by startProgram as a direct child, so its end can be observed and reaped
 * with waitpid. start must succeed before windows or pixels can be read, and stop releases both
 * the connection and the server.
 */
#include "xsession.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "pngfile.h"

extern char** environ;

// A positive result says only that the fork worked: a failed chdir or exec shows up later as exit
// status 127. A relative logFile is resolved after the chdir, so it lies in folder.
pid_t startProgram(const std::vector<std::string>& argv, const std::string& folder, const std::string& logFile,
                   const std::string& display, const std::vector<std::string>& extraEnv) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  // _exit keeps the forked copy from running the parent's exit handlers or flushing its buffered
  // output a second time.
  if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
  int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (log >= 0) {
    dup2(log, 1);
    dup2(log, 2);
    close(log);
  }
  int null = open("/dev/null", O_RDONLY);
  if (null >= 0) dup2(null, 0);
  // Its own process group, so that nothing it starts outlives the test.
  setpgid(0, 0);
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  // putenv keeps the pointer it is given, hence the copy. These entries come after DISPLAY and can
  // therefore replace it.
  for (const std::string& e : extraEnv) putenv(strdup(e.c_str()));
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back((char*)a.c_str());
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

bool programRunning(pid_t pid) {
  if (pid <= 0) return false;
  int status;
  // 0 means the child has not ended yet. A child reaped just now gives its pid and one reaped
  // earlier gives -1, and both count as not running.
  return waitpid(pid, &status, WNOHANG) == 0;
}

void stopProgram(pid_t pid) {
  if (pid <= 0) return;
  int status;
  if (waitpid(pid, &status, WNOHANG) != 0) return;
  kill(pid, SIGTERM);
  // Up to 50 waits of 100 ms give the program about five seconds to end by itself.
  for (int i = 0; i < 50; i++) {
    if (waitpid(pid, &status, WNOHANG) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

XSession::~XSession() { stop(); }

bool XSession::start(int width, int height, const std::string& logFile) {
  width_ = width;
  height_ = height;
  // A display number nobody holds; the lock file is Xvfb's own claim.
  for (int n = 90 + getpid() % 50; n < 400; n++) {
    char lock[64], sock[64];
    snprintf(lock, sizeof lock, "/tmp/.X%d-lock", n);
    snprintf(sock, sizeof sock, "/tmp/.X11-unix/X%d", n);
    struct stat st;
    if (stat(lock, &st) == 0 || stat(sock, &st) == 0) continue;
    std::string d = ":" + std::to_string(n);
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    server_ = startProgram({"Xvfb", d, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, "", logFile, "");
    // Waits about ten seconds for the server to accept a connection. If the server exits early,
    // the wait ends and the next number is tried.
    for (int i = 0; i < 100 && programRunning(server_); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Display* x = XOpenDisplay(d.c_str());
      if (x) {
        // A held key is held: no repeated presses and releases in between (a driving key
        // that is let go for an instant gives less throttle).
        XAutoRepeatOff(x);
        // Xlib buffers requests; without the flush the setting could sit unsent until some later
        // call.
        XFlush(x);
        connection_ = x;
        display_ = d;
        return true;
      }
    }
    stopProgram(server_);
    server_ = -1;
  }
  return false;
}

// The connection is closed while the server still runs, because Xlib by default ends the whole
// process when it finds its server gone. Both members are reset, so a repeated stop, such as the
// destructor's, does nothing.
void XSession::stop() {
  if (connection_) XCloseDisplay((Display*)connection_);
  connection_ = nullptr;
  stopProgram(server_);
  server_ = -1;
}

namespace {

// Searches depth first, the window itself before its children. A window with the right name that
// is not viewable is passed over and its children are still searched.
bool findIn(Display* x, Window w, const std::string& name, Window* found) {
  char* n = nullptr;
  if (XFetchName(x, w, &n) && n) {
    bool same = name == n;
    XFree(n);
    XWindowAttributes a;
    if (same && XGetWindowAttributes(x, w, &a) && a.map_state == IsViewable) {
      *found = w;
      return true;
    }
  }
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(x, w, &root, &parent, &children, &count)) return false;
  bool hit = false;
  for (unsigned i = 0; i < count && !hit; i++) hit = findIn(x, children[i], name, found);
  if (children) XFree(children);
  return hit;
}

}  // namespace

bool XSession::findWindow(const std::string& name, ScreenBox* box) const {
  Display* x = (Display*)connection_;
  if (!x) return false;
  Window w;
  if (!findIn(x, DefaultRootWindow(x), name, &w)) return false;
  XWindowAttributes a;
  if (!XGetWindowAttributes(x, w, &a)) return false;
  int sx = 0, sy = 0;
  Window child;
  // The attributes give a position relative to the parent window, so the origin is translated to
  // the root. A borderless window at (10, 20) inside a frame at (100, 50) lies at (110, 70).
  XTranslateCoordinates(x, w, DefaultRootWindow(x), 0, 0, &sx, &sy, &child);
  *box = {sx, sy, a.width, a.height};
  return true;
}

void XSession::xdotool(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = startProgram(argv, "", "/dev/null", display_);
  int status;
  // Waiting for the tool to finish keeps successive inputs in order.
  if (pid > 0) waitpid(pid, &status, 0);
}

void XSession::moveTo(int x, int y) const { xdotool({"mousemove", std::to_string(x), std::to_string(y)}); }

void XSession::click(int x, int y) const {
  moveTo(x, y);
  // The game finds what lies under the cursor when it draws: let a few frames pass (a slow
  // software renderer draws about ten a second) before the press.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  xdotool({"mousedown", "1"});
  // At ten frames a second a frame takes 100 ms, so a press held this long spans at least one.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  xdotool({"mouseup", "1"});
}

void XSession::keyDown(const std::string& key) const { xdotool({"keydown", key}); }
void XSession::keyUp(const std::string& key) const { xdotool({"keyup", key}); }
void XSession::tap(const std::string& key) const {
  keyDown(key);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  keyUp(key);
}
void XSession::type(const std::string& text) const { xdotool({"type", "--delay", "40", text}); }

bool XSession::grab(const ScreenBox& box, std::vector<uint32_t>* pixels) const {
  Display* x = (Display*)connection_;
  if (!x || box.width <= 0 || box.height <= 0) return false;
  // Captures from the root window, so whatever covers the box is captured too. The box has to lie
  // wholly on the screen, or the X server rejects the request.
  XImage* image = XGetImage(x, DefaultRootWindow(x), box.x, box.y, (unsigned)box.width, (unsigned)box.height,
                            AllPlanes, ZPixmap);
  if (!image) return false;
  // Rows are packed without padding: in a box 4 wide, pixel (1, 2) is at index 2 * 4 + 1 = 9.
  pixels->resize((size_t)box.width * box.height);
  for (int y = 0; y < box.height; y++)
    for (int xx = 0; xx < box.width; xx++) (*pixels)[(size_t)y * box.width + xx] = (uint32_t)XGetPixel(image, xx, y) & 0xFFFFFF;
  XDestroyImage(image);
  return true;
}

bool XSession::screenshot(const std::string& path, const ScreenBox& box) const {
  std::vector<uint32_t> pixels;
  // Nothing is written when the grab fails.
  return grab(box, &pixels) && writePngArgb(path.c_str(), box.width, box.height, pixels.data());
}
