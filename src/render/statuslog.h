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
// The same for a ready text, which is appended as it is (never read as a format); "turnoff"
// and "turnon" are commands here too.
int logText(const char* text);
