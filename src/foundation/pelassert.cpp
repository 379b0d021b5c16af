/*
 * Turns a failed check into a single report and the end of the process. The first caller claims
 * the report, builds the text, appends it to the log, shows it in a box or on stderr, and exits.
 */
#include "foundation/pelassert.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/threads.h"

bool assertWindowed = false;

namespace {

const char* const assertCaption = "Congratulations! Assertation failure.";

std::atomic<bool> assertTaken{false};

// "src/foundation/buffer.cpp" -> "buffer" (into out).
void fileStem(const char* file, char* out, size_t size) {
    const char* base = file;
    for (const char* p = file; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    size_t n = strlen(base);
    const char* dot = strrchr(base, '.');
    // A leading dot is part of the name, so ".cfg" stays whole; only the last extension is cut.
    if (dot && dot != base) n = (size_t)(dot - base);
    if (n >= size) n = size - 1;
    memcpy(out, base, n);
    out[n] = 0;
}

}  // namespace

void assertFailed(const char* expression, const char* file, int line, int a, int b) {
    if (assertTaken.exchange(true)) {
        // Another thread is already reporting and will end the process.
        for (;;) sleepMs(1000);
    }
    char stem[256];
    fileStem(file ? file : "", stem, sizeof stem);
    // Static without a lock, since only the caller that won the exchange gets here.
    static char text[8192];
    snprintf(text, sizeof text, "Congratulations! Assertation failure.\n\n%s: line %d: %s = %d,%d\n", stem, line,
             expression ? expression : "", a, b);
    // A log that cannot be opened is skipped, so the message and exit still follow.
    if (FILE* f = fopen("assert.dat", "a")) {
        fprintf(f, "%s\n", text);
        fclose(f);
    }
    if (assertWindowed)
        plat::showFatalMessage(assertCaption, text);
    else
        fputs(text, stderr);
    plat::exitProcess(ASSERT_EXIT_CODE);
}
