/*
 * Wraps POSIX TCP sockets as plain file descriptors, with -1 for failure, in two styles. A client
 * connects with netConnectTcp and then uses blocking calls, where netPollReadable can bound the
 * wait before netRecv; a server listens, accepts and moves data through calls that do not wait.
 * The netClock table hands time and sleep to callers, and no socket function here reads it. A
 * descriptor returned belongs to the caller until it goes to netClose.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

static uint32_t systemSecondsNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint32_t)ts.tv_sec;
}

// The cut to 32 bits wraps after about 49.7 days. An unsigned difference of two readings stays
// right across the wrap, a plain comparison does not.
static uint32_t systemMillisNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

static void systemSleepMs(int ms) {
    if (ms <= 0) return;
    timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (long)(ms % 1000) * 1000000L;
    // nanosleep writes the unslept time back into ts, so after a signal only the rest is slept.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

NetClock netClock = {systemSecondsNow, systemMillisNow, systemSleepMs};

void netUseSystemClock() {
    netClock.secondsNow = systemSecondsNow;
    netClock.millisNow = systemMillisNow;
    netClock.sleepMs = systemSleepMs;
}

static bool setNonBlocking(int fd, bool on) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

int netConnectTcp(const char* host, int port, int timeoutMs) {
    if (!host || port <= 0 || port > 65535) return -1;
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return -1;
    // AF_INET in the hints makes the result a sockaddr_in, and the copy outlives the freed list.
    sockaddr_in addr;
    memcpy(&addr, found->ai_addr, sizeof addr);
    freeaddrinfo(found);
    addr.sin_port = htons((uint16_t)port);

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return -1;
    // Connect without blocking so that an unreachable host costs timeoutMs, not minutes.
    setNonBlocking(fd, true);
    int rc = ::connect(fd, (sockaddr*)&addr, sizeof addr);
    if (rc != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    // EINPROGRESS means the handshake is still running. The socket turns writable when it succeeds
    // or fails, so SO_ERROR has to tell which; n == 0 is the time-out.
    if (rc != 0) {
        pollfd p = {fd, POLLOUT, 0};
        int n;
        do {
            n = ::poll(&p, 1, timeoutMs);
        } while (n < 0 && errno == EINTR);
        int err = 0;
        socklen_t len = sizeof err;
        if (n <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            ::close(fd);
            return -1;
        }
    }
    // Blocking again, because netSendAll takes EAGAIN for a broken connection.
    setNonBlocking(fd, false);
    // A peer that stops reading must not hold the sending thread forever.
    timeval tv = {30, 0};
    // A send stuck for 30 seconds fails with EAGAIN, which netSendAll turns into -1.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    // Turns off Nagle's algorithm, so small messages do not wait for earlier data to be
    // acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int netPollReadable(int fd, int timeoutMs) {
    if (fd < 0) return -1;
    pollfd p = {fd, POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    if (n == 0) return 0;
    if (p.revents & POLLNVAL) return -1;
    // Hang-up and errors count as readable: the following recv reports them.
    return 1;
}

int netRecv(int fd, void* buf, int n) {
    if (fd < 0 || n <= 0) return -1;
    ssize_t got;
    do {
        got = ::recv(fd, buf, (size_t)n, 0);
    } while (got < 0 && errno == EINTR);
    return got > 0 ? (int)got : -1;
}

int netSendAll(int fd, const void* buf, int n) {
    if (fd < 0) return -1;
    const char* p = (const char*)buf;
    int left = n;
    // send may take only part of the buffer: if 600 of 1000 bytes go out, the next round offers
    // the last 400. After -1 the peer may already have received a part.
    while (left > 0) {
        ssize_t sent = ::send(fd, p, (size_t)left, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return -1;
        p += sent;
        left -= (int)sent;
    }
    return n;
}

void netClose(int fd) {
    if (fd >= 0) ::close(fd);
}

int netListenTcp(const char* address, int port, int backlog, int* boundPort) {
    sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port);
    if (inet_pton(AF_INET, address ? address : "127.0.0.1", &addr.sin_addr) != 1) return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return -1;
    int one = 1;
    // Allows binding the port again while old connections linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, (sockaddr*)&addr, sizeof addr) != 0 || listen(fd, backlog) != 0 || !setNonBlocking(fd, true)) {
        ::close(fd);
        return -1;
    }
    if (boundPort) {
        socklen_t len = sizeof addr;
        getsockname(fd, (sockaddr*)&addr, &len);
        *boundPort = ntohs(addr.sin_port);
    }
    return fd;
}

int netAccept(int listenFd, uint32_t* peerIp) {
    sockaddr_in addr;
    socklen_t len = sizeof addr;
    int fd;
    do {
        // On Linux an accepted socket does not inherit O_NONBLOCK from the listener, so it is
        // asked for here.
        fd = ::accept4(listenFd, (sockaddr*)&addr, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    if (peerIp) *peerIp = ntohl(addr.sin_addr.s_addr);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int netRecvNonBlocking(int fd, void* buf, int n) {
    if (fd < 0 || n <= 0) return -1;
    ssize_t got;
    do {
        got = ::recv(fd, buf, (size_t)n, 0);
    } while (got < 0 && errno == EINTR);
    if (got > 0) return (int)got;
    // No data yet gives 0, while recv's own 0, the peer's close, falls through to -1.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return -1;
}

int netSendNonBlocking(int fd, const void* buf, int n) {
    if (fd < 0) return -1;
    if (n <= 0) return 0;
    ssize_t sent;
    do {
        sent = ::send(fd, buf, (size_t)n, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // May be less than n; the caller keeps the rest and offers it again.
    if (sent > 0) return (int)sent;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return -1;
}
