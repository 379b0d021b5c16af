#pragma once
// The connection to the high-score server and the network thread that keeps it: connect on the
// first port, else the second, say hello, move outMessage into the output queue, receive
// frames, handle login reply, nonce and run downloads at once and pass the rest to the tick
// through the mailbox. Reconnects on any failure and when no login reply comes within 8 s.

#include <atomic>
#include <cstdint>

constexpr int NetInputBytes = 131072;
constexpr int NetOutputBytes = 131072;
constexpr uint32_t LoginDeadlineSeconds = 8;

struct NetConnection {
    int socket;
    uint8_t connected;
    int count;
    unsigned char input[NetInputBytes];
    int outputCount;
    unsigned char output[NetOutputBytes];

    bool connect(const char* host, int port);
    void close();
    // 1 readable within the time, 0 not, -1 no socket or error.
    int poll(int microseconds);
    // 0 after appending received bytes, -1 when the peer closed or the connection broke.
    int receive();
    // 0 after appending, -1 (nothing appended) when the queue would pass its capacity.
    int queue(const void* bytes, int n);
    // -1 without a socket; 0 when nothing is queued or all went out; -1 (socket closed) on failure.
    int flush();
};

extern NetConnection highscoreConnection;

extern uint32_t connectTimestamp;   // taken once when the thread starts; in every hello
extern std::atomic<uint32_t> connectTime;
extern std::atomic<uint32_t> online;
extern std::atomic<uint32_t> loggedIn;

// Guards of the downloaded run between this thread and the run poll.
extern std::atomic<int> netBusy;
extern std::atomic<int> mainBusy;
// Handler of server kind 1 on the network thread (the run download); frame already validated.
extern void (*runDownloadHandler)(const unsigned char* frame, int s);

int netStartup();
void startHighscoreThread();
// Tests only: asks the thread to end and joins it.
void stopHighscoreThread();
// Tests only: stops the thread, closes the connection and forgets the session and the send
// path: the state before startHighscoreThread.
void resetConnection();
bool highscoreStopRequested();

void highscoreThreadProc();
void sessionLoop();
int receivePackets();
// Hands on the whole frames already in the input buffer, without reading the socket; stops at a
// partial frame, or at a mailbox frame while the mailbox stays full and a stop is requested.
int takeReceivedFrames();
