// haulbeck-keygen CLIENT_SETTINGS SERVER_KEYS: makes the shared values of one installation.
// The first file holds the public values for the game's online settings; the second holds them
// with the private exponents for the server and is created readable by its owner only.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "online/protocol/keygen.h"

static bool writeNew(const char* path, const char* text, int n, int mode) {
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        fprintf(stderr, "haulbeck-keygen: cannot create %s: %s\n", path, strerror(errno));
        return false;
    }
    bool ok = write(fd, text, (size_t)n) == n;
    ok = close(fd) == 0 && ok;
    if (!ok) fprintf(stderr, "haulbeck-keygen: cannot write %s\n", path);
    return ok;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: haulbeck-keygen CLIENT_SETTINGS SERVER_KEYS\n");
        return 2;
    }
    static NetKeys keys;
    if (!generateNetKeys(&keys)) {
        fprintf(stderr, "haulbeck-keygen: key generation failed\n");
        return 1;
    }
    static char text[4096];
    int n = formatNetKeys(keys, false, text, sizeof text);
    if (n == 0 || !writeNew(argv[1], text, n, 0644)) return 1;
    n = formatNetKeys(keys, true, text, sizeof text);
    if (n == 0 || !writeNew(argv[2], text, n, 0600)) return 1;
    return 0;
}
