// The one fatal error path: a broken invariant is logged to "assert.dat", shown in a message
// box when the game runs in a window, and the process ends with a non-zero exit code.
#pragma once

// Set by the shell from the settings record; only then is the message box shown.
extern bool assertWindowed;

// Exit code of a failed assertion.
constexpr int ASSERT_EXIT_CODE = 3;

// `file` may be a path; the report names it without directory and extension. Only the first
// of several simultaneous failures is reported; later callers wait for the process to end.
[[noreturn]] void assertFailed(const char* expression, const char* file, int line, int a, int b);

// Fatal unless expr holds; reports the expression text, this file and line, and a and b.
#define PELASSERT(expr, a, b)                                                      \
    do {                                                                           \
        if (!(expr)) assertFailed(#expr, __FILE__, __LINE__, (int)(a), (int)(b)); \
    } while (0)
