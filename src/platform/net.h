#pragma once
// POSIX TCP sockets and the clock the network code runs on. The client connection uses the
// blocking calls; the server uses the listening and non-blocking ones. All sends pass
// MSG_NOSIGNAL, so a peer that went away never raises SIGPIPE.

#include <cstdint>

// The clock of the network code. Tests replace the three functions to drive time-outs without
// waiting; the defaults read CLOCK_MONOTONIC and sleep the calling thread.
struct NetClock {
    uint32_t (*secondsNow)();
    uint32_t (*millisNow)();
    void (*sleepMs)(int ms);
};
extern NetClock netClock;
void netUseSystemClock();

// Connects to the first IPv4 address of host. Waits at most timeoutMs for the connection.
// Returns the socket (blocking, with a send time-out) or -1.
int netConnectTcp(const char* host, int port, int timeoutMs);
// 1 readable (or hung up), 0 time-out, -1 bad socket or error. EINTR is retried.
int netPollReadable(int fd, int timeoutMs);
// Bytes received (> 0), or -1 when the peer closed or the connection broke. n must be > 0.
int netRecv(int fd, void* buf, int n);
// Sends all n bytes on a blocking socket; n or -1.
int netSendAll(int fd, const void* buf, int n);
void netClose(int fd);

// Listening socket on an IPv4 address text ("127.0.0.1", "0.0.0.0"); port 0 picks a free
// port, reported through boundPort. Non-blocking. Returns the socket or -1.
int netListenTcp(const char* address, int port, int backlog, int* boundPort);
// Accepts one pending connection as a non-blocking socket; -1 when none. peerIp receives the
// IPv4 address in host order.
int netAccept(int listenFd, uint32_t* peerIp);
// Non-blocking transfer: bytes moved (> 0), 0 when the call would block, -1 on close or error.
int netRecvNonBlocking(int fd, void* buf, int n);
int netSendNonBlocking(int fd, const void* buf, int n);
