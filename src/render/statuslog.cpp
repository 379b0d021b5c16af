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

int logPrintf(const char* format, ...)
{
    if (strcmp(format, "turnoff") == 0) {
        statusEnabled = 0;
        return 0;
    }
    if (strcmp(format, "turnon") == 0) {
        statusEnabled = 1;
        return 0;
    }
    if (!statusEnabled)
        return 0;
    size_t room = (size_t)(statusText + STATUS_TEXT_SIZE - statusCursor);
    if (room <= 1)
        return 0;
    va_list args;
    va_start(args, format);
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
