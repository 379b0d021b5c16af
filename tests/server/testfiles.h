#pragma once
// Files for the server tests: a temporary folder removed with the test, whole text files, and
// the replay file of the headless runner (level, vehicle, version, then inputs, cameras,
// checksums); and connections from other loopback addresses.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "gameplay/runrecord.h"
#include "online/protocol/protocol.h"

// How long a test waits for what a loaded machine (a sanitizer build beside other tests) may
// take: a working server answers in far less, so only a broken one makes a test wait this long.
const int SlowMs = 120000;

struct TempDir {
    char path[64];
    TempDir() {
        snprintf(path, sizeof path, "/tmp/hbserverXXXXXX");
        if (!mkdtemp(path)) path[0] = 0;
    }
    ~TempDir() {
        std::string cmd = std::string("rm -rf ") + path;
        if (system(cmd.c_str())) {
        }
    }
    std::string file(const std::string& name) const { return std::string(path) + "/" + name; }
};

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool readRunWord(FILE* f, uint32_t* v) {
    unsigned char b[4];
    if (fread(b, 1, 4, f) != 4) return false;
    *v = readU32(b);
    return true;
}

inline bool loadRunFile(const std::string& path, runrecord& run) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    uint32_t level = 0, vehicle = 0, version = 0, n = 0;
    bool ok = readRunWord(f, &level) && readRunWord(f, &vehicle) && readRunWord(f, &version);
    run.reset((int)level, (int)vehicle);
    run.version = (int)version;
    ok = ok && readRunWord(f, &n) && n < 100000;
    for (uint32_t i = 0; ok && i < n; i++) ok = fread(run.inputs.push_back().b, 1, 8, f) == 8;
    ok = ok && readRunWord(f, &n) && n < 100000;
    for (uint32_t i = 0; ok && i < n; i++) ok = fread(run.cameras.push_back().b, 1, 15, f) == 15;
    ok = ok && readRunWord(f, &n) && n < 100000;
    for (uint32_t i = 0; ok && i < n; i++) ok = readRunWord(f, &run.checksums.push_back());
    fclose(f);
    return ok;
}

// The port a haulbeck-server started on port 0 listens on, from its log ("listening on
// ADDRESS:PORT", the last such line); 0 while there is none.
inline int loggedPort(const std::string& log) {
    size_t at = log.rfind("listening on ");
    if (at == std::string::npos) return 0;
    size_t colon = log.find(':', at + 13);
    size_t end = log.find('\n', at);
    if (colon == std::string::npos || end == std::string::npos || colon > end) return 0;
    return atoi(log.c_str() + colon + 1);
}

// A connection from 127.0.0.host, blocking, for tests that need several peer addresses.
inline int connectFrom(int host, int toPort) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from = {};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000000u | (uint32_t)host);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)toPort);
    to.sin_addr.s_addr = htonl(0x7F000001u);
    if (fd < 0 || bind(fd, (sockaddr*)&from, sizeof from) != 0 || connect(fd, (sockaddr*)&to, sizeof to) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}
