#include "online/netconnection.h"

#include <cstdio>
#include <cstring>
#include <signal.h>
#include <thread>

#include "online/identity.h"
#include "online/onlinesettings.h"
#include "online/protocol/protocol.h"
#include "online/sendpath.h"
#include "platform/net.h"

NetConnection highscoreConnection = {-1, 0, 0, {}, 0, {}};
uint32_t connectTimestamp = 0;
std::atomic<uint32_t> connectTime{0};
std::atomic<uint32_t> online{0};
std::atomic<uint32_t> loggedIn{0};
std::atomic<int> netBusy{0};
std::atomic<int> mainBusy{0};
void (*runDownloadHandler)(const unsigned char* frame, int s) = nullptr;

static std::atomic<bool> stopRequested{false};
static std::thread* highscoreThread = nullptr;

// Connecting to a black-holed host must not hold the thread for minutes.
static const int ConnectTimeoutMs = 5000;

bool NetConnection::connect(const char* host, int port) {
    close();
    socket = netConnectTcp(host, port, ConnectTimeoutMs);
    connected = 1;
    count = 0;
    return socket >= 0;
}

void NetConnection::close() {
    if (socket >= 0) netClose(socket);
    socket = -1;
}

int NetConnection::poll(int microseconds) {
    if (socket < 0) return -1;
    int r = netPollReadable(socket, microseconds / 1000);
    if (r < 0) printf("Select error\n");
    return r;
}

int NetConnection::receive() {
    int room = NetInputBytes - count;
    // A zero-length receive would look like a close; with a full buffer there is nothing to do.
    if (room <= 0) return 0;
    int got = netRecv(socket, input + count, room);
    if (got < 0) return -1;
    count += got;
    return 0;
}

int NetConnection::queue(const void* bytes, int n) {
    if (n < 0 || outputCount + n > NetOutputBytes) return -1;
    memcpy(output + outputCount, bytes, (size_t)n);
    outputCount += n;
    return 0;
}

int NetConnection::flush() {
    if (socket < 0) return -1;
    if (!connected || outputCount == 0) return 0;
    if (netSendAll(socket, output, outputCount) < 0) {
        close();
        return -1;
    }
    outputCount = 0;
    return 0;
}

int netStartup() {
    // Sends use MSG_NOSIGNAL; ignoring SIGPIPE as well covers any other write to a socket.
    signal(SIGPIPE, SIG_IGN);
    return 1;
}

bool highscoreStopRequested() { return stopRequested.load(std::memory_order_acquire); }

static void sleepUnlessStopping(int ms) {
    if (!highscoreStopRequested()) netClock.sleepMs(ms);
}

// Marks the send path offline. A message composed but not taken is lost; a composer still
// writing is waited for.
static void goOffline() {
    for (;;) {
        int v = sendState.load(std::memory_order_acquire);
        if (v == SendOffline) return;
        if (v == SendClaimed) {
            std::this_thread::yield();
            continue;
        }
        if (sendState.compare_exchange_weak(v, SendOffline, std::memory_order_acq_rel)) return;
    }
}

// The hello replaces whatever outMessage holds; it claims the slot like a composer.
static void composeHelloMessage() {
    for (;;) {
        int v = sendState.load(std::memory_order_acquire);
        if (v == SendClaimed) {
            std::this_thread::yield();
            continue;
        }
        if (sendState.compare_exchange_weak(v, SendClaimed, std::memory_order_acq_rel)) break;
    }
    composeHello(outMessage, machineId, connectTimestamp);
    sendPublish(SendComposed);
}

void highscoreThreadProc() {
    NetConnection& c = highscoreConnection;
    while (!highscoreStopRequested()) {
        loggedIn.store(0, std::memory_order_release);
        if (!c.connect(onlineSettings.host, onlineSettings.port1) && !c.connect(onlineSettings.host, onlineSettings.port2)) {
            goOffline();
            sleepUnlessStopping(1000);
            continue;
        }
        connectTime.store(netClock.secondsNow(), std::memory_order_release);
        // Bytes a failed send left behind must not go out ahead of the new hello.
        c.outputCount = 0;
        composeHelloMessage();
        online.store(1, std::memory_order_release);
        sessionLoop();
        online.store(0, std::memory_order_release);
    }
    c.close();
}

void sessionLoop() {
    NetConnection& c = highscoreConnection;
    for (;;) {
        if (highscoreStopRequested()) {
            c.close();
            return;
        }
        int state = sendState.load(std::memory_order_acquire);
        if (state == SendComposed || state == SendFramed || state == SendOffline) {
            if (state == SendComposed) writeU16(outMessage.data, (uint16_t)(outMessage.length - 2));
            if (state != SendOffline) c.queue(outMessage.data, outMessage.length);
            sendState.store(SendIdle, std::memory_order_release);
            continue;
        }
        // Idle, or a composer is still writing: keep the connection going meanwhile.
        if (loggedIn.load(std::memory_order_acquire) == 0 &&
            netClock.secondsNow() > connectTime.load(std::memory_order_acquire) + LoginDeadlineSeconds) {
            c.close();
            return;
        }
        int r = c.flush();
        sleepUnlessStopping(10);
        if (r >= 0) {
            r = c.poll(10000);
            if (r == 1) r = receivePackets();
        }
        if (r < 0) {
            c.close();
            return;
        }
    }
}

// Removes the frame of `bytes` bytes at the front of the input.
static void consumeInput(NetConnection& c, int bytes) {
    int rest = c.count - bytes;
    memmove(c.input, c.input + bytes, (size_t)rest);
    memset(c.input + rest, 0, (size_t)bytes);
    c.count = rest;
}

// Waits until the mailbox can take a frame. False when the thread is asked to stop.
static bool waitForMailbox() {
    for (;;) {
        if (mailboxBytes.load(std::memory_order_acquire) == 0 && insideProcess.load(std::memory_order_seq_cst) == 0)
            return true;
        if (highscoreStopRequested()) return false;
        netClock.sleepMs(10);
    }
}

int receivePackets() {
    if (highscoreConnection.receive() < 0) return -1;
    return takeReceivedFrames();
}

int takeReceivedFrames() {
    NetConnection& c = highscoreConnection;
    while (c.count >= 3) {
        int s = readU16(c.input);
        if (s == 0) {
            // An empty frame has no kind; the byte behind its size belongs to the next frame.
            consumeInput(c, 2);
            continue;
        }
        if (c.count < s + 2) return 0;
        const unsigned char* f = c.input;
        int kind = f[2];
        bool valid = serverFrameValid(f);
        netBusy.store(1, std::memory_order_seq_cst);
        while (mainBusy.load(std::memory_order_seq_cst) && !highscoreStopRequested()) netClock.sleepMs(10);
        if (valid) {
            if (kind == SK_RunDownload) {
                if (runDownloadHandler) runDownloadHandler(f, s);
            } else if (kind == SK_LoginReply) {
                applyLoginReply(f + 3);
            } else if (kind == SK_SessionNonce) {
                applyNonce(readU32(f + 3));
            } else if (isMailboxKind(kind)) {
                netBusy.store(0, std::memory_order_release);
                if (!waitForMailbox()) return 0;
                memcpy(mailbox.data, f, (size_t)(s + 2));
                mailbox.length = s + 2;
                mailboxBytes.store(s + 2, std::memory_order_release);
            }
        }
        netBusy.store(0, std::memory_order_release);
        consumeInput(c, s + 2);
    }
    return 0;
}

void startHighscoreThread() {
    connectTimestamp = netClock.millisNow();
    stopRequested.store(false, std::memory_order_release);
    highscoreThread = new std::thread(highscoreThreadProc);
}

void resetConnection() {
    stopHighscoreThread();
    highscoreConnection.close();
    highscoreConnection.connected = 0;
    highscoreConnection.count = 0;
    highscoreConnection.outputCount = 0;
    connectTimestamp = 0;
    connectTime.store(0);
    online.store(0);
    loggedIn.store(0);
    netBusy.store(0);
    mainBusy.store(0);
    stopRequested.store(false);
    resetSession();
    resetSendPath();
}

void stopHighscoreThread() {
    stopRequested.store(true, std::memory_order_release);
    if (highscoreThread) {
        highscoreThread->join();
        delete highscoreThread;
        highscoreThread = nullptr;
    }
}
