// Bytes from a client as the server reads them: the server runs in-process on loopback, each
// input is one connection that says a proper hello and then sends the input as its stream.
// The input is done when the server has closed the connection after our end of stream.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/fixedbuffer.h"
#include "online/protocol/keys.h"
#include "online/protocol/protocol.h"
#include "server/server.h"

static Server* server;
static int port;

static const char* workDir;

static int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
// The harness's own folder goes when the run ends; a long run leaves megabytes of store in it.
static void removeWorkDir() { nftw(workDir, removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static char dir[] = "/tmp/hb_fuzz_server_XXXXXX";
    if (!mkdtemp(dir))
        abort();
    workDir = dir;
    atexit(removeWorkDir);
    ServerConfig config;
    serverConfigDefaults(&config);
    config.ports[0] = 0;
    config.portCount = 1;
    snprintf(config.databasePath, sizeof config.databasePath, "%s/scores.db", dir);
    // Limits out of the way, so that every input reaches the handlers.
    config.maxSessionsPerAddress = 64;
    config.framesPerSecond = 1000000;
    config.frameBurst = 1000000;
    config.textReportsPerMinute = 1000000;
    config.uploadsPerMinute = 1000000;
    config.maxProtocolErrors = 1000000;
    static NetKeys keys;
    memset(&keys, 0, sizeof keys);
    server = serverCreate(config, keys);
    char error[256] = "";
    if (!serverStart(server, error, sizeof error)) {
        fprintf(stderr, "server: %s\n", error);
        abort();
    }
    port = serverPort(server, 0);
    return 0;
}

static bool sendAll(int fd, const uint8_t* p, size_t n)
{
    while (n) {
        ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        p += k;
        n -= (size_t)k;
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 17)
        return 0;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        // The fuzzer's timer signal can interrupt the connect; it then completes on its own.
        int err = errno;
        if (err == EINTR) {
            pollfd w = {fd, POLLOUT, 0};
            while (poll(&w, 1, 1000) < 0 && errno == EINTR) {
            }
            socklen_t len = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        }
        if (err != EINTR && err != 0) {
            fprintf(stderr, "connect: %s\n", strerror(err));
            abort();
        }
    }
    static FixedBuffer hello;
    hello.clear();
    composeHello(hello, 0x0123456789abcdefull, 1000);
    finishFrame(hello);
    if (sendAll(fd, hello.data, (size_t)hello.length))
        sendAll(fd, data, size);
    shutdown(fd, SHUT_WR);
    // Wait (bounded) until the server has handled the stream and closed its end.
    uint8_t sink[4096];
    for (int waits = 0; waits < 100;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
            waits++;
            continue;
        }
        if (recv(fd, sink, sizeof sink, 0) <= 0)
            break;
    }
    // Reset rather than linger: a million short connections must not use up the local ports.
    linger off = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    close(fd);
    return 0;
}
