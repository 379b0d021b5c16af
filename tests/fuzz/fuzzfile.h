// A file made of the fuzzer's bytes, for loaders that take a path: one anonymous in-memory
// file per process, rewritten for every input, reached as /proc/self/fd/N.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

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

// A fresh folder for a harness's files, in memory where the system has /dev/shm (a disk's
// journal would bound the rate), else in /tmp. The path goes into out; false when none.
inline bool fuzzTempDir(char* out, size_t n, const char* name)
{
    for (const char* root : {"/dev/shm", "/tmp"}) {
        snprintf(out, n, "%s/hb_fuzz_%s_XXXXXX", root, name);
        if (mkdtemp(out))
            return true;
    }
    return false;
}

// The folder and what is in it go when the process ends.
#include <ftw.h>
inline const char*& fuzzDirToRemove()
{
    static const char* dir = nullptr;
    return dir;
}
inline int fuzzRemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
inline void fuzzRemoveDir() { nftw(fuzzDirToRemove(), fuzzRemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }
inline void removeAtExit(const char* dir)
{
    fuzzDirToRemove() = dir;
    atexit(fuzzRemoveDir);
}

// Writes the bytes to a file of the harness's folder; a harness that cannot write stops.
inline void writeFile(const char* path, const uint8_t* data, size_t n)
{
    FILE* f = fopen(path, "wb");
    if (!f || (n && fwrite(data, 1, n, f) != n))
        abort();
    fclose(f);
}
