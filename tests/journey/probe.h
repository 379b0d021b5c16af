// Reads a running game's globals by symbol name, for the journey test: the page and side
// texts, the status log, the message slots, the tool panel and plain values. A test-only
// reader; the game itself offers nothing for it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct IconBox {
  float x0, y0, x1, y1;  // corners on the overlay plane (y0 the top)
  int32_t code;
};

struct PanelButton {
  std::string label;
  float x, y;  // top-left corner on the overlay plane
  int fade;
  bool enabled;
};

class GameProbe {
 public:
  // False when the program's symbols cannot be listed.
  bool attach(pid_t pid, const std::string& executable);
  bool alive() const;
  // Reads n bytes at the symbol plus offset; false when the symbol is unknown or the read fails.
  bool read(const char* symbol, size_t offset, void* out, size_t n) const;
  bool readAt(uint64_t address, void* out, size_t n) const;
  template <class T>
  T value(const char* symbol, size_t offset = 0) const {
    T v{};
    read(symbol, offset, &v, sizeof v);
    return v;
  }
  uint64_t address(const char* symbol) const;
  // A FixedBuffer-shaped global: i32 length, then the bytes.
  std::string fixedBuffer(const char* symbol) const;
  std::string cString(const char* symbol, size_t capacity) const;
  // The texts of the message slots shown now.
  std::vector<std::string> messages() const;
  // The tool panel's items.
  std::vector<PanelButton> panel() const;
  // The inline images of the text layer the renderer draws now.
  std::vector<IconBox> icons() const;

 private:
  // Walks a std::map in key order, calling back with each node's value address.
  template <class F>
  void walkMap(uint64_t mapAddress, F f) const;
  std::string remoteString(uint64_t address) const;
  pid_t pid_ = 0;
  uint64_t base_ = 0;
  std::map<std::string, uint64_t> symbols_;
};

// The visible text of a page buffer: colour codes and inline images left out.
std::string visibleText(const std::string& page);
// Where a text of a page buffer is drawn: its line and first cell (after the indent), the way
// the overlay lays text out; false when the page does not hold it.
bool findInPage(const std::string& page, const std::string& text, int indent, int* line, int* column);
