/*
 * Plays the far end of a connection for code under test. A test calls listen, passes on the port
 * and then calls accept, or it calls connectTo; either way fd becomes the connection that sending
 * and reading use. A frame is a two-byte length, low byte first, then a kind byte and the payload:
 * makeFrame builds one and readFrame cuts one from the stream. Bytes received beyond a frame stay
 * in pending for the next read, and a new connection clears them.
 */
#pragma once
// A raw TCP peer on 127.0.0.1 for network tests: it listens or connects, reads whole frames and
// writes whatever bytes a test scripts. Every wait is bounded.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/net.h"

struct ScriptedPeer {
    int listenFd = -1;
    int port = 0;
    int fd = -1;
    std::vector<unsigned char> pending;

    bool listen(int wantedPort = 0) {
        listenFd = netListenTcp("127.0.0.1", wantedPort, 8, &port);
        return listenFd >= 0;
    }
    bool connectTo(int toPort) {
        fd = netConnectTcp("127.0.0.1", toPort, 2000);
        pending.clear();
        return fd >= 0;
    }
    bool accept(int timeoutMs) {
        pollfd p = {listenFd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        uint32_t ip;
        // The old connection is closed only once a new one is waiting, so a time-out leaves it
        // usable.
        closeConnection();
        fd = netAccept(listenFd, &ip);
        if (fd < 0) return false;
        // The tests read with poll and write whole scripts: blocking mode keeps that simple.
        int flags = fcntl(fd, F_GETFL, 0);
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        pending.clear();
        return true;
    }
    void closeConnection() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    void closeListener() {
        if (listenFd >= 0) ::close(listenFd);
        listenFd = -1;
    }
    ~ScriptedPeer() {
        closeConnection();
        closeListener();
    }
    bool send(const std::vector<unsigned char>& bytes) { return netSendAll(fd, bytes.data(), (int)bytes.size()) >= 0; }
    // Reads until one whole frame is there; empty on time-out or close.
    std::vector<unsigned char> readFrame(int timeoutMs) {
        // One deadline covers all the reads, so a peer that trickles bytes cannot stretch the
        // wait.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (pending.size() >= 2) {
                // The length leaves out its own two bytes: 06 00 announces 6 more, a frame of 8 in
                // all.
                size_t s = (size_t)(pending[0] | (pending[1] << 8));
                if (pending.size() >= s + 2) {
                    std::vector<unsigned char> f(pending.begin(), pending.begin() + (long)(s + 2));
                    pending.erase(pending.begin(), pending.begin() + (long)(s + 2));
                    return f;
                }
            }
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
            // Checked after pending, so a whole frame that has already arrived is returned even
            // with no time left.
            if (left <= 0 || fd < 0) return {};
            pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) return {};
            unsigned char buf[65536];
            ssize_t got = ::recv(fd, buf, sizeof buf, 0);
            if (got <= 0) return {};
            pending.insert(pending.end(), buf, buf + got);
        }
    }
    // True when the other side closed the connection within the time.
    bool closedByPeer(int timeoutMs) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                unsigned char buf[4096];
                ssize_t got = ::recv(fd, buf, sizeof buf, 0);
                // An error such as a reset counts as closed too. Data read here is thrown away and
                // never reaches pending.
                if (got <= 0) return true;
            }
        }
        return false;
    }
};

// The length counts the kind byte, so 4 payload bytes give 05 00. It has 16 bits, which limits the
// payload to 65,534 bytes.
inline std::vector<unsigned char> makeFrame(int kind, const std::vector<unsigned char>& payload) {
    std::vector<unsigned char> f(3);
    f[0] = (unsigned char)((payload.size() + 1) & 0xFF);
    f[1] = (unsigned char)((payload.size() + 1) >> 8);
    f[2] = (unsigned char)kind;
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

inline std::vector<unsigned char> wordBytes(uint32_t w) {
    return {(unsigned char)w, (unsigned char)(w >> 8), (unsigned char)(w >> 16), (unsigned char)(w >> 24)};
}

// Polls cond every few milliseconds for at most timeoutMs.
template <typename F>
bool waitFor(F cond, int timeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A last look after the deadline catches a condition that came true during the final sleep.
    return cond();
}
