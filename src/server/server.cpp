/*
 * Runs the network side of the server on one loop thread that polls the listeners, a wake pipe and
 * the connected sessions. Received bytes gather in a session's input, processInput cuts them into
 * frames and passes them to sessionHandleFrame, and answers wait in an output buffer until
 * writeSession sends them. Worker threads meanwhile keep a pool of seed and key pairs filled, so
 * that a login seldom has to wait for one. The loop handles events under the server lock and calls
 * such as serverKick take the same lock, while the pool has its own. The order of calls is
 * serverCreate, serverStart, serverStop, serverDestroy.
 */
#include "server/server.h"

#include <openssl/rand.h>
#include <poll.h>
#include <unistd.h>
#include <fcntl.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "foundation/fastlz.h"
#include "online/protocol/protocol.h"
#include "platform/net.h"
#include "server/session.h"
#include "server/store.h"
#include "server/verifyqueue.h"

// The loop empties the kick list once a round; serverKick discards a request that arrives while 64
// are waiting.
static const int MaxPendingKicks = 64;
// Sizes workerThreads, so both the configuration check and serverStart hold the worker count to
// it.
static const int MaxWorkers = 64;

// The key is computed from the seed ahead of time by a worker, which spares the loop that work
// during a hello.
struct SeedPair {
    uint32_t seed;
    unsigned char key[16];
};

struct PendingKick {
    uint64_t machineId;
    char text[256];
};

// Threads started by serverStart keep a pointer to this, so it must outlive them: serverStop joins
// them before serverDestroy frees it.
struct Server {
    ServerConfig config;
    NetKeys keys;
    Store* store;
    // -1 marks a listener that is not open; loopMain skips those.
    int listenFds[2];
    int boundPorts[2];
    // The loop reads end 0. Workers write a byte to end 1 to cut its poll short, and the verify
    // queue is given the same end.
    int wakeFds[2];
    // A fixed array of slotCount slots that never moves, so a Session pointer stays valid as
    // memory, but its slot can be emptied by sessionDrop and later hold another connection.
    Session* sessions;
    std::thread* loop;
    std::thread* workerThreads[MaxWorkers];
    int slotCount;  // maxSessions + maxPendingHellos
    uint32_t acceptPausedUntil;  // ms; the loop does not accept before (its own field)
    int workerCount;
    // Atomic because the loop tests it without a lock. serverStop still sets it under poolLock,
    // for the sake of the sleeping workers.
    std::atomic<bool> stopping;
    // Held by the loop while it handles events, and by every outside call.
    std::mutex lock;
    ServerStats stats;
    PendingKick kicks[MaxPendingKicks];
    int kickCount;

    // Guards pool and poolCount. The loop takes it while already holding lock, so code that holds
    // poolLock must not go on to take lock.
    std::mutex poolLock;
    std::condition_variable poolWanted;
    SeedPair* pool;  // seedPoolSize pairs
    int poolCount;

    // Null when the configuration supplies runVerifier or names no verifier program.
    VerifyQueue* verify;
};

// ---- log: never keys, never whole machine ids

static void serverLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "haulbeck-server: ");
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

uint32_t shortPlayerTag(uint64_t machineId) {
    // A one-way mix, so the log can tell players apart without holding their ids.
    uint64_t x = machineId ^ 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    // Half of the 64 mixed bits are thrown away, so two players can share a tag: it helps in
    // reading the log but does not identify anyone.
    return (uint32_t)((x ^ (x >> 31)) >> 32);
}

// ---- configuration

void serverConfigDefaults(ServerConfig* c) {
    // Zeroing first leaves the key file, verifier path and news empty and the callbacks null;
    // whoever needs these sets them after this call.
    memset(c, 0, sizeof *c);
    snprintf(c->listenAddress, sizeof c->listenAddress, "127.0.0.1");
    c->ports[0] = 23000;
    c->ports[1] = 88;
    c->portCount = 2;
    snprintf(c->databasePath, sizeof c->databasePath, "haulbeck.db");
    c->maxSessions = 2048;
    c->maxSessionsPerAddress = 16;
    c->maxPendingHellos = 1024;
    c->maxPendingHellosPerAddress = 16;
    c->helloSeconds = 5;
    c->idleSeconds = 600;
    c->partialFrameSeconds = 60;
    // With 50 tokens a second and a burst of 200, a session that has spent everything is back at
    // its full burst after 4 seconds.
    c->framesPerSecond = 50;
    c->frameBurst = 200;
    c->textReportsPerMinute = 10;
    c->uploadsPerMinute = 12;
    c->verifySeconds = 60;
    c->maxOutputBytes = 1 << 20;
    c->maxProtocolErrors = 8;
    // Zero means one thread fewer than the number of cores, worked out in serverStart; verifiers
    // below follows the same rule.
    c->workers = 0;
    c->seedPoolSize = 1024;
    c->verifiers = 0;
    c->queuePerPlayer = 4;
    c->queuePerAddress = 32;
    c->queueTotal = 10000;
    c->maxRunSeconds = 900;
}

#include "online/protocol/settingsfile.h"
#include <sys/stat.h>

// Settles the verifier path in three cases: "off" becomes empty, which keeps serverStart from
// starting a queue; a path already given is kept unchecked; an empty one is looked for beside the
// running executable and stays empty if nothing executable is there.
void serverFindVerifier(ServerConfig* c) {
    if (!strcmp(c->verifierPath, "off")) {
        c->verifierPath[0] = 0;
        return;
    }
    if (c->verifierPath[0]) return;
    char self[512];
    // readlink writes no terminating zero, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = 0;
    char* slash = strrchr(self, '/');
    if (!slash) return;
    // Cuts after the last slash and keeps the slash: /opt/game/server becomes /opt/game/.
    slash[1] = 0;
    char path[sizeof c->verifierPath];
    // A path that does not fit is given up, since its shortened form would name a different file.
    if (snprintf(path, sizeof path, "%shaulbeck-verify", self) >= (int)sizeof path) return;
    if (access(path, X_OK) == 0) memcpy(c->verifierPath, path, sizeof path);
}

// A text setting replaces the default only when the file has it.
static void readText(const SettingsFile& file, const char* name, char* out, int cap) {
    const char* v = settingsGet(file, name, nullptr);
    if (v) snprintf(out, (size_t)cap, "%s", v);
}

// Starts from the defaults and replaces what the file sets, so anything the caller put in c before
// is lost, callbacks included. Some limits, such as maxProtocolErrors and textReportsPerMinute,
// are not read from the file and keep their defaults. On false, error holds the reason and c may
// be partly filled.
bool serverConfigLoad(const char* path, ServerConfig* c, NetKeys* keys, char* error, int cap) {
    serverConfigDefaults(c);
    // Static, like keyFile below, so two threads must not load configurations at the same time.
    static SettingsFile file;
    if (!settingsLoad(&file, path)) {
        snprintf(error, (size_t)cap, "cannot read configuration %s", path);
        return false;
    }
    readText(file, "listen_address", c->listenAddress, sizeof c->listenAddress);
    c->ports[0] = (int)settingsGetInt(file, "port1", c->ports[0]);
    c->ports[1] = (int)settingsGetInt(file, "port2", c->ports[1]);
    // Setting port2 to 0 turns the second listener off.
    c->portCount = c->ports[1] > 0 ? 2 : 1;
    readText(file, "database", c->databasePath, sizeof c->databasePath);
    readText(file, "key_file", c->keyFile, sizeof c->keyFile);
    readText(file, "news", c->news, sizeof c->news);
    c->maxSessions = (int)settingsGetInt(file, "max_sessions", c->maxSessions);
    c->maxSessionsPerAddress = (int)settingsGetInt(file, "max_sessions_per_address", c->maxSessionsPerAddress);
    c->idleSeconds = (uint32_t)settingsGetInt(file, "idle_seconds", c->idleSeconds);
    c->partialFrameSeconds = (uint32_t)settingsGetInt(file, "partial_frame_seconds", c->partialFrameSeconds);
    c->framesPerSecond = (int)settingsGetInt(file, "frames_per_second", c->framesPerSecond);
    c->frameBurst = (int)settingsGetInt(file, "frame_burst", c->frameBurst);
    c->maxOutputBytes = (int)settingsGetInt(file, "max_output_bytes", c->maxOutputBytes);
    c->uploadsPerMinute = (int)settingsGetInt(file, "uploads_per_minute", c->uploadsPerMinute);
    readText(file, "verifier", c->verifierPath, sizeof c->verifierPath);
    c->verifySeconds = (int)settingsGetInt(file, "verify_seconds", c->verifySeconds);
    c->verifiers = (int)settingsGetInt(file, "verifiers", c->verifiers);
    readText(file, "verify_folder", c->verifyFolder, sizeof c->verifyFolder);
    c->queuePerPlayer = (int)settingsGetInt(file, "queue_per_player", c->queuePerPlayer);
    c->queuePerAddress = (int)settingsGetInt(file, "queue_per_address", c->queuePerAddress);
    c->queueTotal = (int)settingsGetInt(file, "queue_total", c->queueTotal);
    c->maxRunSeconds = (int)settingsGetInt(file, "max_run_seconds", c->maxRunSeconds);
    c->workers = (int)settingsGetInt(file, "workers", c->workers);
    c->seedPoolSize = (int)settingsGetInt(file, "seed_pool", c->seedPoolSize);
    c->maxPendingHellos = (int)settingsGetInt(file, "max_pending_hellos", c->maxPendingHellos);
    c->maxPendingHellosPerAddress =
        (int)settingsGetInt(file, "max_pending_hellos_per_address", c->maxPendingHellosPerAddress);
    c->helloSeconds = (uint32_t)settingsGetInt(file, "hello_seconds", c->helloSeconds);
    // These numbers size arrays and threads later on. At the upper limits serverCreate makes 65536
    // + 65536 = 131072 session slots.
    if (c->maxSessions < 1 || c->maxSessions > 65536 || c->workers < 0 || c->workers > MaxWorkers ||
        c->seedPoolSize < 1 || c->seedPoolSize > 1 << 20 || c->maxPendingHellos < 1 || c->maxPendingHellos > 65536 ||
        c->maxPendingHellosPerAddress < 1) {
        snprintf(error, (size_t)cap, "bad session or worker count in %s", path);
        return false;
    }
    if (!c->keyFile[0]) {
        snprintf(error, (size_t)cap, "no key_file in %s", path);
        return false;
    }
    struct stat st;
    if (stat(c->keyFile, &st) != 0) {
        snprintf(error, (size_t)cap, "cannot read key file %s", c->keyFile);
        return false;
    }
    // Any permission bit for group or others is refused: 0640 fails because of the group read bit,
    // while 0600 and 0400 pass.
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        snprintf(error, (size_t)cap, "key file %s must be readable by its owner only (mode 0600)", c->keyFile);
        return false;
    }
    static SettingsFile keyFile;
    // Both private keys must be present, which is judged by their first byte being nonzero.
    if (!settingsLoad(&keyFile, c->keyFile) || !netKeysFromSettings(keyFile, keys) || !keys->sharePrivate[0] ||
        !keys->vehiclePrivate[0]) {
        snprintf(error, (size_t)cap, "key file %s lacks a key", c->keyFile);
        return false;
    }
    // Tested apart from the keys so that the error can say which kind of entry is absent.
    if (!settingsGet(keyFile, "check_seed", nullptr) || !settingsGet(keyFile, "check_multiplier", nullptr)) {
        snprintf(error, (size_t)cap, "key file %s lacks the check-word values", c->keyFile);
        return false;
    }
    return true;
}

// ---- seed pool

static void workerMain(Server* s) {
    // Each turn waits for room in the pool, makes one pair with no lock held, then takes the lock
    // again to store it. Several workers can thus compute at once while the loop goes on taking
    // seeds.
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(s->poolLock);
            // The condition is tested again after each wakeup, so a spurious one, or one whose
            // free place has been filled meanwhile, just leads back to waiting.
            s->poolWanted.wait(hold, [s] { return s->stopping || s->poolCount < s->config.seedPoolSize; });
            if (s->stopping) return;
        }
        SeedPair pair;
        if (RAND_bytes((unsigned char*)&pair.seed, 4) != 1) pair.seed = (uint32_t)random();
        uint32_t words[4] = {0, 0, 0, 0};
        if (!s->config.scoreKeyMaker || !s->config.scoreKeyMaker(pair.seed, words)) memset(words, 0, sizeof words);
        // The four words fill key bytes 0-3, 4-7, 8-11 and 12-15.
        for (int i = 0; i < 4; i++) writeU32(pair.key + 4 * i, words[i]);
        {
            std::lock_guard<std::mutex> hold(s->poolLock);
            // Room is checked again because others may have filled it during the computation. With
            // 1023 of 1024 places taken and three workers busy, the first stores its pair and the
            // other two discard theirs.
            if (s->poolCount < s->config.seedPoolSize) s->pool[s->poolCount++] = pair;
        }
        // Wakes the loop so that a session waiting for a seed is answered now and not after the
        // poll timeout. If the pipe is full the write fails, but the unread bytes in it will wake
        // the loop anyway.
        char one = 1;
        if (write(s->wakeFds[1], &one, 1) < 0) {
        }
    }
}

// Takes the newest pair and removes it, so a pair is handed to one session. Returns false at once
// on an empty pool, because the loop must not block here.
static bool takeSeed(Server* s, SeedPair* pair) {
    std::lock_guard<std::mutex> hold(s->poolLock);
    if (s->poolCount == 0) return false;
    *pair = s->pool[--s->poolCount];
    // One place became free, so waking one worker is enough.
    s->poolWanted.notify_one();
    return true;
}

// ---- sessions

bool sessionSend(Server* s, Session* session, const unsigned char* bytes, int n) {
    // Queues bytes and sends nothing itself; writeSession does that. A closing session takes no
    // more, which keeps the kick text its last message. False can also mean the session was just
    // dropped and its slot zeroed, so callers must look at active before using it again.
    if (!session->active || session->closing) return false;
    // outCount includes bytes already sent that writeSession has not yet removed from the front,
    // so the limit applies to the buffer's fill and not just to the unsent part.
    if (session->outCount + n > s->config.maxOutputBytes) {
        // A client that does not read its answers is not kept.
        serverLog("player %08x: output backlog over %d bytes, dropped", shortPlayerTag(session->machineId),
                  s->config.maxOutputBytes);
        sessionDrop(s, session);
        return false;
    }
    if (session->outCount + n > session->outCap) {
        // Capacity doubles from 4096 until the data fits: a first need of 5000 bytes gives 8192.
        // Doubling keeps the number of reallocations small.
        int cap = session->outCap ? session->outCap : 4096;
        while (cap < session->outCount + n) cap *= 2;
        unsigned char* grown = (unsigned char*)realloc(session->out, (size_t)cap);
        // When realloc fails the old block still belongs to session->out, and sessionDrop frees
        // it.
        if (!grown) {
            sessionDrop(s, session);
            return false;
        }
        session->out = grown;
        session->outCap = cap;
    }
    memcpy(session->out + session->outCount, bytes, (size_t)n);
    session->outCount += n;
    return true;
}

// A frame is a 16-bit length, a kind byte and the payload, where the length counts the kind byte
// too. A 4-byte payload has length 5 and takes 7 bytes. The upper bound keeps n + 1 within 16
// bits.
bool sessionSendFrame(Server* s, Session* session, int kind, const void* payload, int n) {
    if (n < 0 || n > 65533) return false;
    unsigned char head[3];
    writeU16(head, (uint16_t)(n + 1));
    head[2] = (unsigned char)kind;
    // If the header is queued but the payload is not, sessionSend has dropped the session, so a
    // header without its payload is not sent.
    return sessionSend(s, session, head, 3) && sessionSend(s, session, (const unsigned char*)payload, n);
}

// Ends a connection at once, discarding unsent output. A second call does nothing, so callers need
// not know whether an earlier step already dropped it.
void sessionDrop(Server* s, Session* session) {
    if (!session->active) return;
    netClose(session->fd);
    free(session->in);
    free(session->out);
    memset(session, 0, sizeof *session);
    // After zeroing, the descriptor would read 0, which is a valid one.
    session->fd = -1;
    s->stats.sessions--;
    s->stats.droppedSessions++;
}

void sessionKick(Server* s, Session* session, const char* text) {
    // The text has to be queued before closing is set, because sessionSend refuses a closing
    // session.
    sessionSendFrame(s, session, SK_Kicked, text, (int)strlen(text));
    // The kick goes out, then the connection ends.
    session->closing = true;
}

// Errors add up over the life of the session. With a limit of 8 the ninth one drops it, so the
// session may be gone on return.
void sessionProtocolError(Server* s, Session* session, const char* what) {
    s->stats.protocolErrors++;
    session->errors++;
    if (session->errors > s->config.maxProtocolErrors) {
        serverLog("player %08x: too many malformed frames (%s), dropped", shortPlayerTag(session->machineId), what);
        sessionDrop(s, session);
    }
}

static bool serverAdmitHello(Server* s, const Session* session);

// The answers to a hello after the nonce: seed, login reply, vehicle names, news.
static void sendHelloAnswers(Server* s, Session* session, const SeedPair& pair) {
    // The seed is sent to the client but the key is not: each side works the key out from the
    // seed.
    session->seed = pair.seed;
    memcpy(session->scoreKey, pair.key, 16);
    // From here on processInput lets the session's score table requests through.
    session->awaitingSeed = false;
    unsigned char word[4];
    writeU32(word, pair.seed);
    sessionSendFrame(s, session, SK_ScoreSeed, word, 4);
    char name[16];
    storePlayerName(s->store, session->machineId, name);
    sessionSendFrame(s, session, SK_LoginReply, name, 16);

    // These buffers are static, so two threads must not run this function at once.
    static char names[MaxVehicleSlots][20];
    int count = storeVehicleNames(s->store, names, MaxVehicleSlots);
    if (count < 1) {
        // The client gets at least one vehicle name, even from a store that has none.
        memset(names[0], 0, 20);
        snprintf(names[0], 20, "Haulbeck truck");
        count = 1;
    }
    static unsigned char plain[4 + MaxVehicleSlots * 20];
    // Compression can make short or irregular data longer, hence 128 bytes more than the input.
    static unsigned char packed[4 + MaxVehicleSlots * 20 + 128];
    // The plain form is a count followed by 20 bytes per name: 3 names make 4 + 60 = 64 bytes
    // before packing.
    writeU32(plain, (uint32_t)count);
    memcpy(plain + 4, names, (size_t)count * 20);
    int n = fastlzCompress(plain, 4 + count * 20, packed, (int)sizeof packed, 1);
    if (n > 0) sessionSendFrame(s, session, SK_VehicleNames, packed, n);
    int newsBytes = (int)strlen(s->config.news);
    // The client stores news up to 2,044 bytes.
    if (newsBytes > 2044) newsBytes = 2044;
    if (newsBytes > 0) sessionSendFrame(s, session, SK_News, s->config.news, newsBytes);
}

// p holds 16 bytes: the machine id at 0, the version at 8 and the timestamp at 12. The checks run
// from capacity to version to ban, and the first that fails ends the login. A session that passes
// gets its nonce immediately, but the remaining answers depend on a seed being available.
void sessionHello(Server* s, Session* session, const unsigned char* p) {
    // The first hello stands; a repeat counts as a protocol error and changes no identity.
    if (session->hello) {
        sessionProtocolError(s, session, "second hello");
        return;
    }
    uint64_t id = readU64(p);
    uint32_t version = readU32(p + 8);
    if (!serverAdmitHello(s, session)) {
        serverLog("player %08x: server full, connection closed", shortPlayerTag(id));
        sessionDrop(s, session);
        return;
    }
    session->machineId = id;
    session->timestamp = readU32(p + 12);
    // Moves the connection from the pending budget to the session caps. This happens before the
    // version and ban checks, so a session being kicked counts as a player's until it closes.
    session->hello = true;
    s->stats.helloCount++;
    // Tested before the store is touched, so a client of the wrong version leaves no player
    // record.
    if (version != (uint32_t)NETVERSION) {
        sessionKick(s, session, "Please update your game to play online.");
        return;
    }
    int64_t now = (int64_t)time(nullptr);
    // A failed write is logged and the login continues.
    if (!storeTouchPlayer(s->store, id, now)) serverLog("store: cannot record player %08x", shortPlayerTag(id));
    if (storePlayerBanned(s->store, id)) {
        sessionKick(s, session, "You have been banned from this server.");
        return;
    }
    uint32_t nonce = 0;
    // Zero is never handed out as a nonce; drawing it leads to another draw.
    while (nonce == 0)
        if (RAND_bytes((unsigned char*)&nonce, 4) != 1) nonce = (uint32_t)random();
    session->nonce = nonce;
    unsigned char word[4];
    writeU32(word, nonce);
    sessionSendFrame(s, session, SK_SessionNonce, word, 4);
    SeedPair pair;
    // With the pool empty the session is marked, and serveAwaitingSeeds finishes the login once a
    // worker has delivered.
    if (takeSeed(s, &pair))
        sendHelloAnswers(s, session, pair);
    else
        session->awaitingSeed = true;
}

// Goes by slot number and not by arrival, and stops when the pool runs dry. Sessions left over
// stay marked for a later round.
static void serveAwaitingSeeds(Server* s) {
    for (int i = 0; i < s->slotCount; i++) {
        Session* session = &s->sessions[i];
        if (!session->active || !session->awaitingSeed) continue;
        SeedPair pair;
        if (!takeSeed(s, &pair)) return;
        sendHelloAnswers(s, session, pair);
    }
}

// Connections without a hello have a budget of their own. Only one that has had a second for
// its hello gives way to a new one (a player's comes within milliseconds): the oldest of its
// own address past the per-address budget, the oldest of all past the total budget. While the
// total budget holds only younger ones, new connections wait in the listen backlog.
static const uint32_t PendingGraceSeconds = 1;
// During the pause loopMain leaves the listeners out of poll. Otherwise a connection waiting in
// the backlog would make poll return at once, again and again.
static const uint32_t AcceptPauseMs = 50;

// The oldest connection without a hello (from ip, or from anywhere when ip is 0) and how many
// there are.
static int oldestPending(Server* s, uint32_t ip, int* count) {
    int oldest = -1;
    *count = 0;
    for (int i = 0; i < s->slotCount; i++) {
        const Session& o = s->sessions[i];
        if (!o.active || o.hello || (ip && o.ip != ip)) continue;
        (*count)++;
        // The strict comparison gives a tie to the lowest slot. The result is -1 when nothing
        // matches.
        if (oldest < 0 || o.accepted < s->sessions[oldest].accepted) oldest = i;
    }
    return oldest;
}

// Drops the oldest of the connections without a hello when the budget is used up and it is old
// enough. False when the budget is full of younger ones.
static bool makePendingRoom(Server* s, uint32_t ip, int budget) {
    // With a budget of 16 and 16 pending, the oldest accepted at second 100: at second 100 the
    // answer is false, at second 101 that one is dropped and 15 remain.
    int count = 0;
    int oldest = oldestPending(s, ip, &count);
    if (count < budget) return true;
    if (oldest < 0 || netClock.secondsNow() - s->sessions[oldest].accepted < PendingGraceSeconds) return false;
    sessionDrop(s, &s->sessions[oldest]);
    return true;
}

// Accepts until nothing is waiting. The total budget is checked before accepting, so excess
// connections stay in the backlog; the address is known only after accepting, so a connection over
// that budget has to be closed.
static void acceptSessions(Server* s, int listenFd) {
    for (;;) {
        if (!makePendingRoom(s, 0, s->config.maxPendingHellos)) {
            s->acceptPausedUntil = netClock.millisNow() + AcceptPauseMs;
            return;
        }
        uint32_t ip = 0;
        int fd = netAccept(listenFd, &ip);
        if (fd < 0) return;
        // This name hides the free() function for the rest of the loop body.
        int free = -1;
        // Fewer than maxPendingHellos connections are pending here and at most maxSessions have
        // said hello, so one of the slotCount slots is free. A result of -1 therefore comes from
        // the address budget.
        if (makePendingRoom(s, ip, s->config.maxPendingHellosPerAddress))
            for (int i = 0; i < s->slotCount && free < 0; i++)
                if (!s->sessions[i].active) free = i;
        if (free < 0) {
            netClose(fd);
            continue;
        }
        Session* session = &s->sessions[free];
        memset(session, 0, sizeof *session);
        session->in = (unsigned char*)malloc(SessionInputBytes);
        // active is not set yet, so the slot remains available after a failed allocation.
        if (!session->in) {
            netClose(fd);
            continue;
        }
        session->fd = fd;
        session->ip = ip;
        session->active = true;
        session->accepted = netClock.secondsNow();
        session->lastReceive = session->accepted;
        // A new session starts with a full burst, so a login is not slowed by the rate limit.
        session->tokens = (double)s->config.frameBurst;
        session->lastRefillMs = netClock.millisNow();
        s->stats.sessions++;
    }
}

// Whether a player's session may start on this connection: the caps count sessions that have
// said hello.
static bool serverAdmitHello(Server* s, const Session* session) {
    // The session asking is left out of the count. With a cap of 16 per address, the sixteenth
    // session is admitted and the seventeenth is not.
    int total = 0, fromAddress = 0;
    for (int i = 0; i < s->slotCount; i++) {
        const Session& o = s->sessions[i];
        if (!o.active || !o.hello || &o == session) continue;
        total++;
        if (o.ip == session->ip) fromAddress++;
    }
    return total < s->config.maxSessions && fromAddress < s->config.maxSessionsPerAddress;
}

static void refillTokens(Server* s, Session* session) {
    uint32_t now = netClock.millisNow();
    // Unsigned subtraction gives the right interval even when the millisecond clock wraps past
    // zero.
    uint32_t elapsed = now - session->lastRefillMs;
    session->lastRefillMs = now;
    // At 50 frames a second, 20 ms earn one token and 5 ms earn 0.25; fractions are kept, so short
    // rounds lose nothing.
    session->tokens += (double)elapsed * s->config.framesPerSecond / 1000.0;
    if (session->tokens > s->config.frameBurst) session->tokens = s->config.frameBurst;
}

// Handles the complete frames at the front of the input while the session has tokens.
static void processInput(Server* s, Session* session) {
    // Counts the bytes consumed so far. They are removed in one move after the loop, not once per
    // frame.
    int at = 0;
    // A handler may drop or kick the session, so both flags are tested before the input is touched
    // again.
    while (session->active && !session->closing && session->inCount - at >= 2) {
        int size = readU16(session->in + at);
        // Takes no token, but counts towards the error limit, so a stream of empty frames ends the
        // session.
        if (size == 0) {
            at += 2;
            sessionProtocolError(s, session, "empty frame");
            continue;
        }
        if (session->inCount - at < size + 2) break;
        // The frame stays in the input; the loop tries again in a later round when tokens have
        // been refilled.
        if (session->tokens < 1.0) break;
        // Score rows are enciphered with the key of the seed: such a request waits for it.
        if (session->awaitingSeed && session->in[at + 2] == CK_ScoreTableRequest) break;
        session->tokens -= 1.0;
        const unsigned char* frame = session->in + at;
        // Advanced before the frame is handled. frame points into session->in, which a drop frees,
        // so it must not be used after the handler returns.
        at += size + 2;
        if (!clientFrameValid(frame)) {
            sessionProtocolError(s, session, "malformed frame");
            continue;
        }
        sessionHandleFrame(s, session, frame);
    }
    // After a drop the buffer is freed and the counts are zero, so there is nothing left to move.
    if (!session->active) return;
    if (at > 0) {
        memmove(session->in, session->in + at, (size_t)(session->inCount - at));
        session->inCount -= at;
    }
    if (session->inCount > 0) {
        // Zero means no unfinished input, so the lowest bit is set to keep the time nonzero:
        // second 100 is stored as 101 and checkTimeouts reads it as 100. The time is cleared only
        // when the input is empty, so bytes trickling in do not extend the limit.
        if (session->partialSince == 0) session->partialSince = netClock.secondsNow() | 1;
    } else {
        session->partialSince = 0;
    }
}

// Reads once per round at most; data that remains makes the next poll report the socket again. A
// negative result ends the session, zero leaves it as it is.
static void readSession(Server* s, Session* session) {
    int room = SessionInputBytes - session->inCount;
    if (room <= 0) return;
    int got = netRecvNonBlocking(session->fd, session->in + session->inCount, room);
    if (got < 0) {
        sessionDrop(s, session);
        return;
    }
    if (got == 0) return;
    session->inCount += got;
    // Only received bytes put off the idle timeout; sending to the client does not.
    session->lastReceive = netClock.secondsNow();
}

static void writeSession(Server* s, Session* session) {
    while (session->active && session->outSent < session->outCount) {
        int n = netSendNonBlocking(session->fd, session->out + session->outSent, session->outCount - session->outSent);
        if (n < 0) {
            sessionDrop(s, session);
            return;
        }
        // The socket takes no more for now; the rest waits until poll reports it writable.
        if (n == 0) break;
        session->outSent += n;
    }
    if (!session->active) return;
    if (session->outSent == session->outCount) {
        session->outSent = session->outCount = 0;
        // Completes a kick: the connection ends once the text has been handed to the socket.
        if (session->closing) sessionDrop(s, session);
    } else if (session->outSent > 65536) {
        // Sent bytes are moved out only after more than 65536 have built up, so a slow reader does
        // not cost a memmove at every write.
        memmove(session->out, session->out + session->outSent, (size_t)(session->outCount - session->outSent));
        session->outCount -= session->outSent;
        session->outSent = 0;
    }
}

// Differences are taken on unsigned seconds. A closing session is no longer polled for input, so
// the idle limit also ends one whose client does not read its last message.
static void checkTimeouts(Server* s) {
    uint32_t now = netClock.secondsNow();
    for (int i = 0; i < s->slotCount; i++) {
        Session* session = &s->sessions[i];
        if (!session->active) continue;
        if (now - session->lastReceive > s->config.idleSeconds) {
            sessionDrop(s, session);
        } else if (!session->hello && now - session->accepted >= s->config.helloSeconds) {
            // No hello in time: a slot of the pending budget held for nothing.
            sessionDrop(s, session);
        } else if (session->partialSince && now - (session->partialSince & ~1u) > s->config.partialFrameSeconds &&
                   session->inCount > 0) {
            // A frame begun and never finished holds a session slot for nothing.
            sessionDrop(s, session);
        }
    }
}

static void applyKicks(Server* s) {
    // Kicks every session that gave the machine id, and a request that matches none is forgotten.
    // Connections without a hello are passed over because their id is not known yet.
    for (int k = 0; k < s->kickCount; k++)
        for (int i = 0; i < s->slotCount; i++)
            if (s->sessions[i].active && s->sessions[i].hello && s->sessions[i].machineId == s->kicks[k].machineId)
                sessionKick(s, &s->sessions[i], s->kicks[k].text);
    s->kickCount = 0;
}

// Each round builds the poll list under the lock, waits without it, then handles events and
// housekeeping under it again. Outside calls get their turn during the wait.
static void loopMain(Server* s) {
    // One entry per slot, two for listeners and one for the wake pipe.
    int maxFds = s->slotCount + 3;
    pollfd* fds = (pollfd*)calloc((size_t)maxFds, sizeof(pollfd));
    // Tells what each poll entry stands for: a slot number from 0 up, -1 or -2 for a listener,
    // -100 for the wake pipe.
    int* owners = (int*)calloc((size_t)maxFds, sizeof(int));
    while (!s->stopping) {
        int n = 0;
        // The signed difference works across a clock wrap: with the pause ending at 4294967290 and
        // the clock at 5, it is 11, so accepting resumes.
        bool accepting = (int32_t)(netClock.millisNow() - s->acceptPausedUntil) >= 0;
        for (int i = 0; i < s->config.portCount; i++)
            if (s->listenFds[i] >= 0 && accepting) {
                fds[n] = {s->listenFds[i], POLLIN, 0};
                owners[n++] = -1 - i;
            }
        fds[n] = {s->wakeFds[0], POLLIN, 0};
        owners[n++] = -100;
        {
            std::lock_guard<std::mutex> hold(s->lock);
            for (int i = 0; i < s->slotCount; i++) {
                Session* session = &s->sessions[i];
                if (!session->active) continue;
                refillTokens(s, session);
                short events = 0;
                // A session out of tokens, or with a full input, is not read until it recovers.
                if (session->tokens >= 1.0 && session->inCount < SessionInputBytes && !session->closing) events |= POLLIN;
                if (session->outCount > session->outSent) events |= POLLOUT;
                // Even with no events asked for, poll reports a hangup or error, so a session that
                // is not being read still has its entry.
                fds[n] = {session->fd, events, 0};
                owners[n++] = i;
            }
        }
        // The 50 ms limit lets token refills, kicks and timeouts proceed when no socket is active.
        int ready = ::poll(fds, (nfds_t)n, 50);
        if (ready < 0) continue;
        std::lock_guard<std::mutex> hold(s->lock);
        for (int k = 0; k < n; k++) {
            if (owners[k] == -100) {
                if (fds[k].revents & POLLIN) {
                    char drain[64];
                    // The pipe does not block, so this empties it and stops; many wake bytes are
                    // answered by one round.
                    while (read(s->wakeFds[0], drain, sizeof drain) > 0) {
                    }
                }
            } else if (owners[k] < 0) {
                if (fds[k].revents & POLLIN) acceptSessions(s, fds[k].fd);
            } else {
                Session* session = &s->sessions[owners[k]];
                // An earlier entry in this round may have dropped the session, and acceptSessions
                // may have given its slot to a new connection. The poll result then belongs to the
                // old one.
                if (!session->active || session->fd != fds[k].fd) continue;
                // A hangup or error is also read, so that the failing receive drops the session.
                if (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) readSession(s, session);
                if (session->active) processInput(s, session);
                if (session->active && (fds[k].revents & POLLOUT)) writeSession(s, session);
            }
        }
        // Frames held back by the rate limit, answers queued by this round.
        for (int i = 0; i < s->slotCount; i++) {
            Session* session = &s->sessions[i];
            if (!session->active) continue;
            // Covers sessions with no event too: their tokens may have come back, or another
            // session's handler may have queued output for them.
            processInput(s, session);
            if (session->active && session->outCount > session->outSent) writeSession(s, session);
        }
        // Answers queued from here on are sent in the next round, when poll finds the sockets
        // writable.
        serveAwaitingSeeds(s);
        finishVerifiedRuns(s);
        dispatchVerifyJobs(s);
        applyKicks(s);
        checkTimeouts(s);
    }
    free(fds);
    free(owners);
}

// ---- public interface

Server* serverCreate(const ServerConfig& config, const NetKeys& keys) {
    installRunHandlers();
    installLevelHandlers();
    Server* s = new Server();
    s->config = config;
    s->keys = keys;
    s->store = nullptr;
    s->listenFds[0] = s->listenFds[1] = -1;
    s->wakeFds[0] = s->wakeFds[1] = -1;
    // With the defaults this is 2048 + 1024 = 3072 slots.
    s->slotCount = config.maxSessions + config.maxPendingHellos;
    s->sessions = (Session*)calloc((size_t)s->slotCount, sizeof(Session));
    for (int i = 0; i < s->slotCount; i++) s->sessions[i].fd = -1;
    // At least one element, because a configuration not made by serverConfigLoad may have a pool
    // size of zero.
    s->pool = (SeedPair*)calloc((size_t)(config.seedPoolSize > 0 ? config.seedPoolSize : 1), sizeof(SeedPair));
    s->loop = nullptr;
    s->workerCount = 0;
    s->stopping = false;
    memset(&s->stats, 0, sizeof s->stats);
    s->kickCount = 0;
    s->poolCount = 0;
    s->verify = nullptr;
    return s;
}

// On false, whatever was already opened or started stays recorded in s, where serverStop finds it.
bool serverStart(Server* s, char* error, int cap) {
    s->store = storeOpen(s->config.databasePath, error, cap);
    if (!s->store) return false;
    storeCheckpointInBackground(s->store, s->config.databasePath);
    // A login storm must not overflow the listen backlog: a dropped SYN costs its client a
    // second before it tries again.
    for (int i = 0; i < s->config.portCount; i++) {
        s->listenFds[i] = netListenTcp(s->config.listenAddress, s->config.ports[i], 4096, &s->boundPorts[i]);
        if (s->listenFds[i] < 0) {
            snprintf(error, (size_t)cap, "cannot listen on %s port %d", s->config.listenAddress, s->config.ports[i]);
            return false;
        }
    }
    // Must exist before the workers and the verify queue start, since both are given its write
    // end.
    if (pipe2(s->wakeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
        snprintf(error, (size_t)cap, "cannot make the wake pipe");
        return false;
    }
    s->stopping = false;
    s->acceptPausedUntil = netClock.millisNow();
    s->workerCount = s->config.workers;
    // Eight cores give seven workers. hardware_concurrency may return 0 when it cannot tell, which
    // gives one.
    if (s->workerCount <= 0) {
        unsigned cores = std::thread::hardware_concurrency();
        s->workerCount = cores > 1 ? (int)cores - 1 : 1;
    }
    // A machine with many cores could otherwise overrun workerThreads.
    if (s->workerCount > MaxWorkers) s->workerCount = MaxWorkers;
    for (int i = 0; i < s->workerCount; i++) s->workerThreads[i] = new std::thread(workerMain, s);
    if (!s->config.runVerifier && s->config.verifierPath[0]) {
        if (!verifyJobsOpen(s->store)) {
            snprintf(error, (size_t)cap, "cannot make the verification queue");
            return false;
        }
        char folder[600];
        // Without a folder setting it lies beside the database: haulbeck.db gives
        // haulbeck.db.verify.
        if (s->config.verifyFolder[0]) snprintf(folder, sizeof folder, "%s", s->config.verifyFolder);
        else snprintf(folder, sizeof folder, "%s.verify", s->config.databasePath);
        int verifiers = s->config.verifiers;
        if (verifiers <= 0) {
            unsigned cores = std::thread::hardware_concurrency();
            verifiers = cores > 1 ? (int)cores - 1 : 1;
        }
        s->verify = verifyQueueStart(s->config.verifierPath, s->config.verifySeconds, s->wakeFds[1], verifiers, folder);
        // Jobs are kept in the store, so uploads queued before a restart are still there.
        int waiting = verifyJobsWaiting(s->store);
        if (waiting > 0) serverLog("verification: %d queued uploads from before", waiting);
    }
    // Started last, because from its first round it uses the listeners, the pipe, the store and
    // the verify queue.
    s->loop = new std::thread(loopMain, s);
    return true;
}

int serverPort(Server* s, int i) { return (i >= 0 && i < s->config.portCount) ? s->boundPorts[i] : -1; }

void serverStop(Server* s) {
    {
        // Setting the flag under poolLock matters: a worker that had just tested its condition but
        // was not yet asleep would otherwise miss the notify and block the join below.
        std::lock_guard<std::mutex> hold(s->poolLock);
        s->stopping = true;
    }
    s->poolWanted.notify_all();
    if (s->loop) {
        // Can take up to the poll timeout, as nothing here writes to the wake pipe.
        s->loop->join();
        delete s->loop;
        s->loop = nullptr;
    }
    for (int i = 0; i < s->workerCount; i++) {
        s->workerThreads[i]->join();
        delete s->workerThreads[i];
    }
    s->workerCount = 0;
    // Comes before the pipe is closed, because the queue holds its write end, and after the loop
    // has ended, so no new jobs are dispatched.
    verifyQueueStop(s->verify);
    s->verify = nullptr;
    // No lock is needed against the loop or the workers, which have been joined by now.
    for (int i = 0; i < s->slotCount; i++) sessionDrop(s, &s->sessions[i]);
    for (int i = 0; i < 2; i++) {
        netClose(s->listenFds[i]);
        s->listenFds[i] = -1;
        netClose(s->wakeFds[i]);
        s->wakeFds[i] = -1;
    }
    storeClose(s->store);
    s->store = nullptr;
}

// Joins and closes nothing, so a started server must go through serverStop first. Null is
// accepted.
void serverDestroy(Server* s) {
    if (!s) return;
    free(s->sessions);
    free(s->pool);
    delete s;
}

// Leaves a request for the loop, which does the kicking at the end of its round, so this does not
// touch sessions. Text beyond 255 bytes is cut.
void serverKick(Server* s, uint64_t machineId, const char* text) {
    std::lock_guard<std::mutex> hold(s->lock);
    if (s->kickCount >= MaxPendingKicks) return;
    PendingKick& k = s->kicks[s->kickCount++];
    k.machineId = machineId;
    snprintf(k.text, sizeof k.text, "%s", text);
}

// Reaches players who log in afterwards; sessions already answered are not sent the new text.
void serverSetNews(Server* s, const char* text) {
    std::lock_guard<std::mutex> hold(s->lock);
    snprintf(s->config.news, sizeof s->config.news, "%s", text);
}

ServerStats serverStats(Server* s) {
    std::lock_guard<std::mutex> hold(s->lock);
    return s->stats;
}

// The public id is fetched just to learn whether the player exists. name is written only when the
// result is true, and a server without an open store knows nobody.
bool serverKnowsPlayer(Server* s, uint64_t machineId, char name[16]) {
    std::lock_guard<std::mutex> hold(s->lock);
    uint64_t publicId;
    if (!s->store || !storePublicId(s->store, machineId, &publicId)) return false;
    storePlayerName(s->store, machineId, name);
    return true;
}

// These accessors take no lock. Frame handlers run while the loop holds it, and a std::mutex
// cannot be taken twice by one thread.
Store* serverStore(Server* s) { return s->store; }
const NetKeys& serverKeysOf(Server* s) { return s->keys; }
VerifyQueue* serverVerifyQueue(Server* s) { return s->verify; }
Session* serverSession(Server* s, int index) {
    return index >= 0 && index < s->slotCount ? &s->sessions[index] : nullptr;
}
int serverSlotCount(Server* s) { return s->slotCount; }
// The pointer must come from this server's own slot array, or the subtraction means nothing.
int serverSessionIndex(Server* s, const Session* session) { return (int)(session - s->sessions); }

// Takes no lock, unlike serverKnowsPlayer, so the caller must hold it or be running inside the
// loop's round. A kicked player counts as online until the connection closes.
bool serverPlayerOnline(Server* s, uint64_t machineId) {
    for (int i = 0; i < s->slotCount; i++)
        if (s->sessions[i].active && s->sessions[i].hello && s->sessions[i].machineId == machineId) return true;
    return false;
}

// Refuses empty data and a server whose store is not open; otherwise the result is that of the
// store.
bool serverSeedLevel(Server* s, int32_t levelId, const unsigned char* data, int n) {
    std::lock_guard<std::mutex> hold(s->lock);
    return s->store && n > 0 && storePutLevel(s->store, levelId, data, n);
}
const ServerConfig& serverConfigOf(Server* s) { return s->config; }
// Hands out the live counters for changing in place, where serverStats returns a copy taken under
// the lock.
ServerStats& serverStatsRef(Server* s) { return s->stats; }
