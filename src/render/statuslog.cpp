/*
 * Collects status text in one fixed buffer. Both append functions write at statusCursor, move it
 * past the new text and put a zero there, so the next append overwrites that zero. logReset starts
 * the text over but leaves statusEnabled alone, so "turnoff" lasts until "turnon".
 */
#include "render/statuslog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

char statusText[STATUS_TEXT_SIZE];
char* statusCursor = statusText;
int statusEnabled = 1;

void logReset()
{
    statusCursor = statusText;
    statusText[0] = 0;
}

namespace {

// True when text was one of the two commands (and has been obeyed).
bool logCommand(const char* text)
{
    if (strcmp(text, "turnoff") == 0) {
        statusEnabled = 0;
        return true;
    }
    if (strcmp(text, "turnon") == 0) {
        statusEnabled = 1;
        return true;
    }
    return false;
}

} // namespace

int logText(const char* text)
{
    // The command test must come first, or "turnon" could not get through while the log is
    // disabled.
    if (logCommand(text) || !statusEnabled)
        return 0;
    size_t room = (size_t)(statusText + STATUS_TEXT_SIZE - statusCursor);
    if (room <= 1)
        return 0;
    size_t n = strlen(text);
    if (n > room - 1)
        n = room - 1;
    memcpy(statusCursor, text, n);
    statusCursor += n;
    *statusCursor = 0;
    return (int)n;
}

int logPrintf(const char* format, ...)
{
    if (logCommand(format) || !statusEnabled)
        return 0;
    size_t room = (size_t)(statusText + STATUS_TEXT_SIZE - statusCursor);
    if (room <= 1)
        return 0;
    va_list args;
    va_start(args, format);
    // The result is the length the whole text needs, not what was written: with room = 10 and 25
    // wanted, 9 characters are kept.
    int wanted = vsnprintf(statusCursor, room, format, args);
    va_end(args);
    if (wanted < 0) {
        *statusCursor = 0;
        return 0;
    }
    // A cut expansion keeps what fits, still terminated inside the buffer.
    int n = (size_t)wanted < room ? wanted : (int)(room - 1);
    statusCursor += n;
    *statusCursor = 0;
    return n;
}
