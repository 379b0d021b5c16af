// Where the settings record lives: a small binary file in the user's config folder
// (~/.config/haulbeck, the home folder taken from the password database), the place the game
// keeps its one per-user value.
#pragma once

#include <cstddef>

constexpr const char* ConfigFileName = "config2";

// The config folder, without a trailing slash; false when no home folder can be found.
bool configDirectory(char* out, size_t capacity);

// Reads at most `capacity` bytes of the named value from dir; returns the bytes read, -1 when
// the value does not exist.
int configRead(const char* dir, const char* name, void* out, int capacity);
// Writes the value whole (temporary file, then rename), creating dir with mode 0700.
bool configWrite(const char* dir, const char* name, const void* bytes, int n);
