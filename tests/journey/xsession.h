// A virtual X display for the journey test, the programs started on it, its windows, input
// through xdotool and screenshots written as PNG.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Starts a program with DISPLAY set (when display is not empty) in folder, its output appended
// to logFile. Returns its process id, or -1.
pid_t startProgram(const std::vector<std::string>& argv, const std::string& folder, const std::string& logFile,
                   const std::string& display, const std::vector<std::string>& extraEnv = {});
// Ends a program started above: TERM, then KILL after a grace time; reaps it.
void stopProgram(pid_t pid);
// True while the program runs (reaps it once it has ended).
bool programRunning(pid_t pid);

struct ScreenBox {
  int x = 0, y = 0, width = 0, height = 0;
};

class XSession {
 public:
  ~XSession();
  // Starts Xvfb on a free display number with one screen of width x height.
  bool start(int width, int height, const std::string& logFile);
  void stop();
  const std::string& display() const { return display_; }

  // A top-level window whose name is exactly name, and where it lies on the screen.
  bool findWindow(const std::string& name, ScreenBox* box) const;

  // Input through xdotool at screen coordinates.
  void click(int x, int y) const;
  void moveTo(int x, int y) const;
  void keyDown(const std::string& key) const;
  void keyUp(const std::string& key) const;
  void tap(const std::string& key) const;
  void type(const std::string& text) const;

  // The screen's pixels as 0xRRGGBB, top row first.
  bool grab(const ScreenBox& box, std::vector<uint32_t>* pixels) const;
  bool screenshot(const std::string& path, const ScreenBox& box) const;

 private:
  void xdotool(const std::vector<std::string>& args) const;
  pid_t server_ = -1;
  std::string display_;
  void* connection_ = nullptr;
  int width_ = 0, height_ = 0;
};
