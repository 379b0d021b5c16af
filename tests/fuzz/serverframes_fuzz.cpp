// Frames from the server as the client takes them. The first byte picks the way in:
//   even: the rest is one frame in the clear; the harness enciphers what the server enciphers
//         (the level-information block and the vehicle head with the session key, score-table
//         bodies and the vehicle body with the score key), so the bodies are parsed; then the
//         frame is validated and handled as the tick does (run downloads as the network thread
//         does). A word, text or login-reply frame the check takes composes back to its bytes.
//   odd:  the rest is the byte stream of a connection, written to a socket in pieces and taken
//         by the network thread's receive path (reassembly, login reply, nonce, mailbox).
// The session key and the score key are known: machine id, connect time, nonce and score seed
// are fixed.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ftw.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzzfile.h"
#include "foundation/fixedbuffer.h"
#include "online/identity.h"
#include "online/levellists.h"
#include "online/netconnection.h"
#include "online/onlinelevels.h"
#include "online/onlinesettings.h"
#include "online/protocol/cipher.h"
#include "online/protocol/keygen.h"
#include "online/protocol/protocol.h"
#include "online/runtransfer.h"
#include "online/scoretable.h"
#include "online/sendpath.h"
#include "online/serverimages.h"
#include "physics/scene.h"
#include "platform/net.h"
#include "vehicles/fullcarbuild.h"

static const uint64_t Player = 0x0102030405060708ull;
static const uint32_t ConnectTime = 99;
static const uint32_t Nonce = 0x4e4f4e43;
static const uint32_t ScoreSeed = 0x5eed;

static uint32_t fixedSeconds() { return 100000; }
static uint32_t fixedMillis() { return 100000000; }
static void noSleep(int) {}
static void ignoreKick(const char*) {}

static bool testKeyMaker(uint32_t seed, uint32_t out[4])
{
    for (int i = 0; i < 4; i++)
        out[i] = (seed ^ 0x9E3779B9u) * 2654435761u + (uint32_t)i;
    return true;
}

static const char* workDir;
static int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
// The harness's own folder goes when the run ends; a long run leaves megabytes of store in it.
static void removeWorkDir() { nftw(workDir, removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

// The session as a login leaves it: known keys, nothing in the mailbox, nothing to send.
static void freshSession()
{
    resetConnection();
    // No network thread runs here; a stop request keeps the receive path from waiting on the
    // mailbox, which only this thread empties.
    stopHighscoreThread();
    machineId = Player;
    connectTimestamp = ConnectTime;
    applyNonce(Nonce);
    applyScoreSeed(ScoreSeed);
    sendState.store(SendIdle);
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static char dir[128];
    if (!fuzzTempDir(dir, sizeof dir, "client"))
        abort();
    workDir = dir;
    atexit(removeWorkDir);
    onlineSettingsDefaults(&onlineSettings);
    NetKeys keys;
    if (!generateNetKeys(&keys))
        abort();
    onlineSettings.keys = keys;
    onlineSettings.keys.sharePrivate[0] = 0;
    onlineSettings.keys.vehiclePrivate[0] = 0;
    snprintf(onlineSettings.dataDir, sizeof onlineSettings.dataDir, "%s", dir);
    netClock.secondsNow = fixedSeconds;
    netClock.millisNow = fixedMillis;
    netClock.sleepMs = noSleep;
    scoreKeyMaker = testKeyMaker;
    installOnlineLevels();
    installScoreTables();
    installRunTransfer();
    installIconSource();
    if (!mainScene)
        mainScene = new Scene;
    mainScene->reset();
    resetDefaultTruck(*mainScene);
    return 0;
}

// Enciphers a frame in the clear as the server does before it sends it.
static void encipher(unsigned char* f)
{
    int s = frameSize(f);
    unsigned char* payload = f + 3;
    int payloadBytes = s - 1;
    unsigned char sessionKey[16], scoreKey[16];
    currentSessionKey(sessionKey);
    currentScoreKey(scoreKey);
    switch (frameKind(f)) {
    case SK_LevelInfo: {
        LevelInfoLayout layout;
        if (levelInfoLayout(payload, payloadBytes, &layout))
            cipherLevelInfoBlock(payload + 2, layout.m, sessionKey, true);
        break;
    }
    case SK_ScoreTable:
        if (payloadBytes > ScoreHeaderBytes)
            cipherScoreBody(payload + ScoreHeaderBytes, payloadBytes - ScoreHeaderBytes, scoreKey, true);
        break;
    case SK_VehicleData:
        cipherVehiclePayload(payload, s, sessionKey, scoreKey, true);
        break;
    default:
        break;
    }
}

// A word, text or login-reply frame the check takes is exactly what the server's composer
// makes of its fields.
static void checkRecomposes(const unsigned char* f, int total)
{
    static FixedBuffer out;
    out.clear();
    int kind = frameKind(f);
    int n = frameSize(f) - 1;
    const unsigned char* p = f + 3;
    bool made = false;
    if (kind == SK_RatingGrant || kind == SK_SessionNonce || kind == SK_ScoreSeed)
        made = n == 4 && serverWord(out, kind, readU32(p));
    else if (kind == SK_News || kind == SK_Kicked || kind == SK_DiagnosticDump)
        made = serverText(out, kind, (const char*)p, n);
    else if (kind == SK_LoginReply && n == 16)
        made = serverLoginReply(out, (const char*)p);
    if (made && (out.length != total || memcmp(out.data, f, (size_t)total) != 0))
        abort();
}

static void tickFrame(const uint8_t* data, size_t size)
{
    if (size < 3 || size > 65536)
        return;
    int s = data[0] | data[1] << 8;
    if ((size_t)s + 2 != size)
        return;
    // Exactly the frame's size, so that a read past it shows.
    unsigned char* f = (unsigned char*)malloc(size);
    memcpy(f, data, size);
    encipher(f);
    if (serverFrameValid(f)) {
        checkRecomposes(f, (int)size);
        if (frameKind(f) == SK_RunDownload)
            handleRunDownload(f, s);
        else if (frameKind(f) == SK_LoginReply)
            applyLoginReply(f + 3);
        else if (frameKind(f) == SK_SessionNonce)
            applyNonce(readU32(f + 3));
        else if (isMailboxKind(frameKind(f)))
            handleServerFrame(f);
    }
    free(f);
}

static void streamIn(uint8_t pieces, const uint8_t* data, size_t size)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        abort();
    highscoreConnection.socket = sv[0];
    highscoreConnection.connected = 1;
    size_t at = 0;
    for (int i = 0; at < size; i++) {
        size_t piece = 1 + (size_t)((i * 131 + pieces * 7) % 257);
        if (piece > size - at)
            piece = size - at;
        if (send(sv[1], data + at, piece, MSG_NOSIGNAL) != (ssize_t)piece)
            abort();
        at += piece;
        if (receivePackets() < 0)
            break;
        if (highscoreConnection.count < 0 || highscoreConnection.count > NetInputBytes)
            abort();
        // The tick's side takes what reached the mailbox.
        processServerMessage();
    }
    // Frames still queued behind a full mailbox when the input ends are taken too.
    for (;;) {
        processServerMessage();
        int before = highscoreConnection.count;
        takeReceivedFrames();
        if (highscoreConnection.count == before)
            break;
    }
    // Only a partial frame may be left.
    const NetConnection& c = highscoreConnection;
    if (c.count >= 3 && readU16(c.input) + 2 <= c.count)
        abort();
    close(sv[1]);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 17))
        return 0;
    freshSession();
    kickedHook = ignoreKick;
    if (data[0] & 1)
        streamIn(data[0], data + 1, size - 1);
    else
        tickFrame(data + 1, size - 1);
    outMessage.length = 0;
    return 0;
}
