/*
 * Moves messages between the tick and the network thread through one outgoing and one incoming
 * slot, with atomics instead of a lock. A composer claims sendState, writes outMessage and
 * publishes it. In the other direction processServerMessage takes a frame from the mailbox and
 * handleServerFrame passes it on by kind, either to a handler here or through
 * serverMessageHandlers. Both slots are reused as soon as they are released, so a handler has to
 * copy what it wants to keep.
 */
#include "online/sendpath.h"

#include <cstdio>
#include <cstring>

#include "online/identity.h"
#include "online/onlinesettings.h"
#include "online/protocol/protocol.h"
#include "platform/net.h"
#include "platform/platform.h"

std::atomic<int> sendState{SendOffline};
FixedBuffer outMessage;
FixedBuffer mailbox;
std::atomic<int> mailboxBytes{0};
std::atomic<int> insideProcess{0};
uint32_t lastKeepAlive = 0;
char newsText[2048];
ServerMessageHandler serverMessageHandlers[256];

static void defaultShowServerMessage(const char*, int) {}

static void defaultKicked(const char* text) {
    // The process ends at once: the other threads still run and nothing is torn down.
    plat::showFatalMessage("Haulbeck: Kicked", text);
    plat::exitProcess(0);
}

void (*showServerMessageHook)(const char* text, int n) = defaultShowServerMessage;
void (*kickedHook)(const char* text) = defaultKicked;

// The compare and exchange lets just one composer move the state from idle to claimed. Acquire
// pairs with the release store that made the slot idle, so the previous owner is done with
// outMessage before the new one writes. A successful claim must end in sendPublish or sendAbandon,
// or the slot stays blocked.
bool sendClaim() {
    int expected = SendIdle;
    return sendState.compare_exchange_strong(expected, SendClaimed, std::memory_order_acquire);
}

// Release order makes the bytes of outMessage visible before the new state is.
void sendPublish(int state) { sendState.store(state, std::memory_order_release); }

void sendAbandon() {
    outMessage.length = 0;
    sendState.store(SendIdle, std::memory_order_release);
}

// Only a hint: another thread may change the state right after the load, so callers still have to
// test sendClaim.
bool sendIdle() { return sendState.load(std::memory_order_acquire) == SendIdle; }

bool trySendTextLine(const char* text) {
    if (!sendClaim()) return false;
    composeTextReport(outMessage, text);
    sendPublish(SendComposed);
    return true;
}

void sendTextLine(const char* text) { trySendTextLine(text); }

static void handleNews(const unsigned char* frame, int s) {
    const char* text = (const char*)framePayload(frame);
    int n = s - 1;
    // News of up to 2044 bytes is kept; longer news leaves the earlier newsText in place and is
    // only passed to the hook below.
    if (s + 2 < (int)sizeof newsText) {
        memcpy(newsText, text, (size_t)n);
        n = stripBadImageCodes((unsigned char*)newsText, n);
        newsText[n] = 0;
        // Break long lines at the first space past 64 characters since the last break.
        int counter = 0;
        // A newline already in the text does not restart the count.
        for (int i = 0; i < n; i++) {
            counter++;
            if (newsText[i] == ' ' && counter > 64) {
                newsText[i] = '\n';
                counter = 0;
            }
        }
    }
    static unsigned char shown[65536];
    memcpy(shown, text, (size_t)(s - 1));
    int shownBytes = stripBadImageCodes(shown, s - 1);
    shown[shownBytes] = 0;
    showServerMessageHook((const char*)shown, shownBytes);
}

static void handleKicked(const unsigned char* frame, int s) {
    static char text[65536];
    int n = s - 1;
    memcpy(text, framePayload(frame), (size_t)n);
    // The text in the frame need not end in a NUL, so one is added to the copy.
    text[n] = 0;
    kickedHook(text);
}

static void handleDump(const unsigned char* frame, int s) {
    // Network data goes to disk only when asked for.
    if (!onlineSettings.dumpReceived) return;
    char path[700];
    onlineDataPath(path, sizeof path, "recv.txt");
    FILE* f = fopen(path, "wb");
    if (!f) return;
    fwrite(framePayload(frame), 1, (size_t)(s - 1), f);
    fclose(f);
}

void handleServerFrame(const unsigned char* frame) {
    int s = frameSize(frame);
    if (s < 1) return;
    switch (frameKind(frame)) {
    case SK_News:
        handleNews(frame, s);
        break;
    case SK_Kicked:
        handleKicked(frame, s);
        break;
    case SK_DiagnosticDump:
        handleDump(frame, s);
        break;
    case SK_ScoreSeed:
        if (s >= 5) applyScoreSeed(readU32(framePayload(frame)));
        break;
    default:
        // Kinds without a handler are ignored. Entries for the kinds handled above are not
        // consulted.
        if (serverMessageHandlers[frameKind(frame)]) serverMessageHandlers[frameKind(frame)](frame, s);
        break;
    }
}

void resetSendPath() {
    sendState.store(SendOffline);
    outMessage.clear();
    mailbox.clear();
    mailboxBytes.store(0);
    insideProcess.store(0);
    lastKeepAlive = 0;
    memset(newsText, 0, sizeof newsText);
    showServerMessageHook = defaultShowServerMessage;
    kickedHook = defaultKicked;
}

void processServerMessage() {
    // Must come before the mailbox is looked at: while this is 1 the network thread has to leave
    // the mailbox alone, even after mailboxBytes drops to 0.
    insideProcess.store(1, std::memory_order_seq_cst);
    uint32_t t = netClock.secondsNow();
    // 0 means no time taken yet, so the first keep-alive waits a full period from the first tick.
    if (lastKeepAlive == 0) lastKeepAlive = t;
    // When the slot is busy lastKeepAlive stays as it is, and the next tick tries again.
    if (t - lastKeepAlive > KeepAliveSeconds && sendClaim()) {
        composeKeepAlive(outMessage);
        sendPublish(SendComposed);
        lastKeepAlive = t;
    }
    if (mailboxBytes.load(std::memory_order_acquire) > 0) {
        handleServerFrame(mailbox.data);
        mailbox.length = 0;
        // Stored last, since the release hands over a mailbox whose length is already 0.
        mailboxBytes.store(0, std::memory_order_release);
    }
    insideProcess.store(0, std::memory_order_release);
}
