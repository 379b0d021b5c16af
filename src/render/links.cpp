#include "render/links.h"

#include "foundation/detmath.h"
#include "platform/media/input.h"
#include "render/overlay.h"
#include "render/textcodes.h"
#include "render/uiinput.h"
#include "render/view.h"

#include <cstring>

namespace {

// Where the next byte of a buffer will be drawn, following the layout of drawString.
struct LinkScan {
    int scanned;         // bytes already examined
    uint32_t generation; // of the buffer when the scan started
    int line;            // lines above the current one
    int column;          // cell of the next byte, counted from the overlay's left edge
    int imageBytes;      // bytes of an inline image code still to skip
};

LinkScan pageScan;
LinkScan sideScan;

// Advances a column over one byte the way drawString lays it out. Returns false for a line
// feed (the caller starts a new line).
bool advanceColumn(unsigned char c, int lineStart, int* column, int* imageBytes)
{
    if (*imageBytes > 0) {
        (*imageBytes)--;
        return true;
    }
    switch (c) {
    case TC_NEWLINE:
        return false;
    case TC_IMAGE:
        *imageBytes = 4;
        return true;
    case TC_TAB: {
        int col = *column - lineStart;
        *column += 21 - (col % 22);
        return true;
    }
    case TC_GREEN:
    case TC_LIGHTBLUE:
    case TC_GREY:
    case TC_OWN:
    case TC_PINK:
    case TC_RED:
    case TC_YELLOW:
    case TC_ORANGE:
        return true;
    default:
        (*column)++;
        return true;
    }
}

void scanTo(LinkScan& scan, const unsigned char* data, int length, uint32_t generation,
            int lineStart)
{
    if (scan.scanned > length || scan.generation != generation) {
        scan.scanned = 0;
        scan.generation = generation;
        scan.line = 0;
        scan.column = lineStart;
        scan.imageBytes = 0;
    }
    for (int i = scan.scanned; i < length; i++) {
        if (!advanceColumn(data[i], lineStart, &scan.column, &scan.imageBytes)) {
            scan.line++;
            scan.column = lineStart;
        }
    }
    scan.scanned = length;
}

// The cells the link text covers on its first line, starting at column.
int linkCells(const char* text, int lineStart, int column)
{
    int col = column;
    int imageBytes = 0;
    for (const unsigned char* p = (const unsigned char*)text; *p; p++)
        if (!advanceColumn(*p, lineStart, &col, &imageBytes))
            break;
    return col - column;
}

// Builds the appended bytes: open, text, close. False when they do not fit the line.
bool buildLine(char* line, unsigned char open, const char* text, unsigned char close)
{
    size_t n = strlen(text);
    if (n + 3 > (size_t)LINK_LINE_SIZE)
        return false;
    line[0] = (char)open;
    memcpy(line + 1, text, n);
    line[n + 1] = (char)close;
    line[n + 2] = 0;
    return true;
}

template <class Buf>
bool link(Buf& buf, LinkScan& scan, const char* text, bool enabled, bool scrolls)
{
    if (currentUiMode() != 2)
        return false;
    char line[LINK_LINE_SIZE];
    if (!enabled) {
        if (buildLine(line, TC_GREY, text, TC_OWN))
            buf.putString(line);
        return false;
    }
    // The page is drawn indented; the side panel starts at the screen edge.
    int lineStart = scrolls ? pageIndent : 0;
    scanTo(scan, buf.data, buf.length, buf.generation, lineStart);

    float cx, cy;
    uiCursorPoint(&cx, &cy);
    double scroll = scrolls ? pageScroll[menuPage] : 0.0;
    int cursorColumn = roundToInt(((double)cx - overlayLeft) / charAdvance - 0.5);
    int cursorLine = roundToInt(((double)cy - overlayTop - scroll) * (-1.0 / lineHeight) - 0.5);

    int cells = linkCells(text, lineStart, scan.column);
    bool hovered = cursorLine == scan.line && scan.column <= cursorColumn &&
                   cursorColumn < scan.column + cells;
    bool built = hovered ? buildLine(line, TC_ORANGE, text, TC_ORANGE)
                         : buildLine(line, TC_YELLOW, text, TC_YELLOW);
    if (!built || !buf.putString(line))
        return false;
    if (hovered && clickLatchLeft) {
        clickLatchLeft = 0;
        return true;
    }
    return false;
}

} // namespace

bool textLink(const char* text, bool enabled)
{
    return link(pageText, pageScan, text, enabled, true);
}

bool sideTextLink(const char* text, bool enabled)
{
    return link(sideText, sideScan, text, enabled, false);
}
