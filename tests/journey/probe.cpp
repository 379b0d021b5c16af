/*
 * Looks into another process from outside: nm supplies symbol offsets, /proc supplies the load
 * address, and process_vm_readv copies the bytes. A successful attach has to come first, because
 * address adds a symbol's offset to the base found there. The readers built on readAt use the
 * game's own struct layouts, so this code and the running program must agree on them. The two
 * functions at the end work on page text that has already been copied and interpret its control
 * codes.
 */
#include "probe.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/uio.h>

#include <cstddef>
#include <utility>

#include "render/gui.h"
#include "render/overlay.h"
#include "render/textcodes.h"

bool GameProbe::attach(pid_t pid, const std::string& executable) {
  pid_ = pid;
  symbols_.clear();
  std::string command = "nm --defined-only '" + executable + "'";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return false;
  char line[4096];
  while (fgets(line, sizeof line, p)) {
    unsigned long long a;
    char kind;
    char name[3000];
    // Lines that lack an address, a kind or a name are skipped. The width 2999 leaves room for the
    // terminator in name, and when a name is listed twice the later address wins.
    if (sscanf(line, "%llx %c %2999s", &a, &kind, name) == 3) symbols_[name] = a;
  }
  pclose(p);
  // The program is position independent: symbols count from its first mapping.
  char maps[64];
  snprintf(maps, sizeof maps, "/proc/%d/maps", (int)pid);
  FILE* m = fopen(maps, "r");
  if (!m) return false;
  base_ = 0;
  while (fgets(line, sizeof line, m)) {
    unsigned long long lo, hi, off;
    char perms[8], path[2048] = "";
    // Device and inode are skipped, and four converted fields are enough because anonymous
    // mappings have no path; path then stays empty and fails the strstr test. With a mapping that
    // starts at 0x5000 with file offset 0, a symbol at 0x40 is later read at 0x5040.
    if (sscanf(line, "%llx-%llx %7s %llx %*s %*s %2047s", &lo, &hi, perms, &off, path) >= 4 && off == 0 &&
        strstr(path, "haulbeck")) {
      base_ = lo;
      break;
    }
  }
  fclose(m);
  return base_ != 0 && !symbols_.empty();
}

// Signal 0 delivers nothing and only tests that the process exists, so a child that has ended but
// is not yet reaped still counts as alive.
bool GameProbe::alive() const { return pid_ > 0 && kill(pid_, 0) == 0; }

uint64_t GameProbe::address(const char* symbol) const {
  auto it = symbols_.find(symbol);
  return it == symbols_.end() ? 0 : base_ + it->second;
}

bool GameProbe::readAt(uint64_t address, void* out, size_t n) const {
  if (!address) return false;
  iovec local = {out, n}, remote = {(void*)address, n};
  // A short read fails the comparison just as the error value -1 does.
  return process_vm_readv(pid_, &local, 1, &remote, 1, 0) == (ssize_t)n;
}

bool GameProbe::read(const char* symbol, size_t offset, void* out, size_t n) const {
  uint64_t a = address(symbol);
  // The symbol is checked before the offset is added; otherwise an unknown name with offset 4
  // would pass as address 4.
  return a && readAt(a + offset, out, n);
}

std::string GameProbe::fixedBuffer(const char* symbol) const {
  int32_t length = 0;
  // The length comes from another process, so it is bounded before it sizes the string.
  if (!read(symbol, 0, &length, 4) || length < 0 || length > 65536) return "";
  std::string s((size_t)length, '\0');
  if (length && !read(symbol, 4, s.data(), (size_t)length)) return "";
  return s;
}

std::string GameProbe::cString(const char* symbol, size_t capacity) const {
  std::string s(capacity, '\0');
  if (!read(symbol, 0, s.data(), capacity)) return "";
  // A buffer filled to capacity without a terminator is kept whole.
  s.resize(strnlen(s.data(), capacity));
  return s;
}

// libstdc++'s tree: the map holds its comparator, then the header node (colour, parent =
// root, left = first, right = last) and the count; every node is the same base followed by
// its value.
namespace {
// The 4-byte colour is padded to 8 so that the links are aligned: 8 + 3 * 8 = 32, which is where a
// node's value begins.
struct NodeBase {
  int colour;
  uint64_t parent, left, right;
};
constexpr size_t HeaderOffset = 8, NodeValueOffset = sizeof(NodeBase);
static_assert(sizeof(NodeBase) == 32);
}  // namespace

template <class F>
void GameProbe::walkMap(uint64_t mapAddress, F f) const {
  NodeBase header;
  if (!readAt(mapAddress + HeaderOffset, &header, sizeof header)) return;
  uint64_t end = mapAddress + HeaderOffset;
  if (header.parent == 0) return;
  uint64_t node = header.left;
  // The game keeps running while its nodes are copied one by one, so the number of values visited
  // is capped.
  for (int guard = 0; node && node != end && guard < 100000; guard++) {
    // The callback gets an address in the other process and has to fetch the value through readAt
    // itself.
    f(node + NodeValueOffset);
    NodeBase n;
    if (!readAt(node, &n, sizeof n)) return;
    // With a right subtree, the next key is that subtree's leftmost node.
    if (n.right) {
      node = n.right;
      for (;;) {
        NodeBase c;
        if (!readAt(node, &c, sizeof c) || !c.left) break;
        node = c.left;
      }
    } else {
      uint64_t child = node;
      node = n.parent;
      for (;;) {
        NodeBase p;
        if (!readAt(node, &p, sizeof p) || p.right != child) break;
        child = node;
        node = p.parent;
      }
    }
  }
}

// Relies on a libstdc++ string starting with its data pointer and size. Short strings need no
// special case, since their pointer leads to the buffer inside the remote object.
std::string GameProbe::remoteString(uint64_t address) const {
  struct {
    uint64_t data, size;
  } s;
  if (!readAt(address, &s, sizeof s) || s.size > 4096) return "";
  std::string out((size_t)s.size, '\0');
  if (s.size && !readAt(s.data, out.data(), (size_t)s.size)) return "";
  return out;
}

std::vector<std::string> GameProbe::messages() const {
  std::vector<std::string> out;
  uint64_t slots = address("_ZZN12_GLOBAL__N_112messageSlotsEvE5slots");
  walkMap(slots, [&](uint64_t value) {
    // Stays 0 when the read fails, so an unreadable slot is left out like one that is not shown.
    int row = 0;
    readAt(value + sizeof(std::string), &row, sizeof row);
    if (row != 0) out.push_back(remoteString(value));
  });
  return out;
}

std::vector<PanelButton> GameProbe::panel() const {
  std::vector<PanelButton> out;
  using Entry = std::pair<const int64_t, GuiItem>;
  // The item map is the panel's first member.
  walkMap(address("gui"), [&](uint64_t value) {
    GuiItem item;
    if (!readAt(value + offsetof(Entry, second), &item, sizeof item)) return;
    // The label becomes a std::string by searching for its terminator, so one is forced at the end
    // of the copied array.
    item.label[GUI_LABEL_SIZE - 1] = 0;
    out.push_back({item.label, item.position.x, item.position.y, item.fade, item.enabled != 0});
  });
  return out;
}

std::vector<IconBox> GameProbe::icons() const {
  std::vector<IconBox> out;
  // The published layer: its vertex array, then its icon array (first, last, ...).
  struct {
    uint64_t first, last;
  } array;
  if (!read("rt", sizeof(pelvector<TextVertex>), &array, sizeof array)) return out;
  size_t n = (array.last - array.first) / sizeof(TextIcon);
  // Reversed pointers would wrap to a huge count; they and implausible sizes are refused before
  // anything is allocated.
  if (array.last < array.first || n > 10000) return out;
  std::vector<TextIcon> icons(n);
  if (n && !readAt(array.first, icons.data(), n * sizeof(TextIcon))) return out;
  for (const TextIcon& i : icons) out.push_back({i.x0, i.y0, i.x1, i.y1, i.code});
  return out;
}

std::string visibleText(const std::string& page) {
  std::string s;
  for (size_t i = 0; i < page.size(); i++) {
    unsigned char c = (unsigned char)page[i];
    if (c == TC_IMAGE) {
      // Four payload bytes follow the image code and may have any value, so they are jumped over
      // before the test below can judge them.
      i += 4;
      continue;
    }
    if (c >= 0x80) continue;
    s += (char)c;
  }
  return s;
}

// Searches the raw bytes, so a colour code inside the wanted text prevents a match. The first
// occurrence counts, lines start at 0, and the outputs are written only on success.
bool findInPage(const std::string& page, const std::string& text, int indent, int* line, int* column) {
  size_t at = page.find(text);
  if (at == std::string::npos) return false;
  int l = 0, col = indent, image = 0;
  for (size_t i = 0; i < at; i++) {
    unsigned char c = (unsigned char)page[i];
    if (image > 0) {
      image--;
      continue;
    }
    if (c == TC_NEWLINE) {
      l++;
      col = indent;
    } else if (c == TC_IMAGE) {
      image = 4;
    } else if (c == TC_TAB) {
      // Counted from the indent, a tab lands on cell 21, 43, 65 and so on: from cell 5 it adds 16,
      // from cell 22 it adds 21, and from cell 21 it adds nothing.
      col += 21 - ((col - indent) % 22);
    } else if (c != TC_GREEN && c != TC_LIGHTBLUE && c != TC_GREY && c != TC_OWN && c != TC_PINK && c != TC_RED &&
               c != TC_YELLOW && c != TC_ORANGE) {
      col++;
    }
  }
  *line = l;
  *column = col;
  return true;
}
