/*
 * Routes each client frame to its handler and cleans client text before it reaches the store. A
 * hello goes straight to sessionHello; until the session's hello flag is set, other kinds count as
 * protocol errors. Login and text reports are handled here, and remaining kinds go through a table
 * that other parts of the server fill.
 */
#include "server/session.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "online/protocol/cipher.h"
#include "online/protocol/protocol.h"
#include "platform/net.h"
#include "server/server.h"
#include "server/store.h"

ClientFrameHandler clientFrameHandlers[256];

void sessionKey(const Session* session, unsigned char key[16]) {
    makeSessionKey(session->machineId, session->timestamp, session->nonce, key);
}

// Dropped characters leave no gap: "a`b" becomes "ab" and returns 2. Sixteen kept characters leave
// no terminating zero, so readers must stop at 16.
int sanitizeName(const unsigned char* in, int n, char out[16]) {
    memset(out, 0, 16);
    int kept = 0;
    for (int i = 0; i < n && i < 16 && in[i] != 0; i++) {
        unsigned char c = in[i];
        if (c >= 32 && c <= 126 && c != '`') out[kept++] = (char)c;
    }
    return kept;
}

// The backslash is escaped too, so escapes stay unambiguous. A byte grows to at most four
// characters (10 becomes \x0a), hence callers' buffers of four times the input plus one. An escape
// that does not fit whole ends the text.
void escapeReport(const unsigned char* in, int n, char* out, int cap) {
    int o = 0;
    for (int i = 0; i < n && i < 512 && in[i] != 0; i++) {
        unsigned char c = in[i];
        if (c >= 32 && c <= 126 && c != '\\') {
            if (o + 1 >= cap) break;
            out[o++] = (char)c;
        } else {
            if (o + 4 >= cap) break;
            snprintf(out + o, 5, "\\x%02x", c);
            o += 4;
        }
    }
    out[o] = 0;
}

static void handleLogin(Server* s, Session* session, const unsigned char* p, int n) {
    char name[16];
    sanitizeName(p, 16, name);
    char system[MaxLoginSystemText * 4 + 1];
    escapeReport(p + 16, n - 16, system, sizeof system);
    storeSetPlayerInfo(serverStore(s), session->machineId, name, system);
}

static void handleTextReport(Server* s, Session* session, const unsigned char* p, int n) {
    uint32_t now = netClock.secondsNow();
    // Unsigned subtraction keeps the elapsed time right when the seconds counter wraps.
    if (now - session->reportWindowStart >= 60) {
        session->reportWindowStart = now;
        session->reportsInWindow = 0;
    }
    // Reports over the limit are dropped without an answer until a new window starts.
    if (++session->reportsInWindow > serverConfigOf(s).textReportsPerMinute) return;
    char text[512 * 4 + 1];
    escapeReport(p, n, text, sizeof text);
    if (storeAddTextReport(serverStore(s), session->machineId, text, (int64_t)time(nullptr)))
        serverStatsRef(s).textReports++;
}

void sessionHandleFrame(Server* s, Session* session, const unsigned char* frame) {
    int kind = frameKind(frame);
    const unsigned char* p = framePayload(frame);
    int n = framePayloadBytes(frame);
    if (kind == CK_Hello) {
        sessionHello(s, session, p);
        return;
    }
    if (!session->hello) {
        // Every request is bound to the identity of the hello; there is none yet.
        sessionProtocolError(s, session, "request before hello");
        return;
    }
    switch (kind) {
    case CK_Login:
        handleLogin(s, session, p, n);
        break;
    case CK_KeepAlive:
        break;
    case CK_TextReport:
        handleTextReport(s, session, p, n);
        break;
    default:
        // A kind with no installed handler is ignored, not counted as an error.
        if (clientFrameHandlers[kind]) clientFrameHandlers[kind](s, session, frame);
        break;
    }
}
