// A file made of the fuzzer's bytes, for loaders that take a path: one anonymous in-memory
// file per process, rewritten for every input, reached as /proc/self/fd/N.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

struct FuzzFile {
    int fd = -1;
    char path[64] = "";
    char name[16] = "";  // N alone, for loaders that take a folder and a name

    // The path of a file holding exactly the bytes.
    const char* hold(const uint8_t* data, size_t size)
    {
        if (fd < 0) {
            fd = memfd_create("fuzz", 0);
            if (fd < 0)
                abort();
            snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
            snprintf(name, sizeof name, "%d", fd);
        }
        if (ftruncate(fd, 0) != 0 || (size && pwrite(fd, data, size, 0) != (ssize_t)size))
            abort();
        return path;
    }
};
