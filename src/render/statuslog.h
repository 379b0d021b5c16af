#pragma once
// The yellow status log: an 80 KB text rebuilt every tick.

constexpr int STATUS_TEXT_SIZE = 81920;
extern char statusText[STATUS_TEXT_SIZE];
extern char* statusCursor; // always at the terminating zero
extern int statusEnabled;

void logReset();
// printf-style append. The exact formats "turnoff" and "turnon" disable and enable the log
// instead of printing. Returns the number of characters appended.
int logPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
