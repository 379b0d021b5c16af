#pragma once
// One client connection of the server, and the handling of its frames. Local to the server.

#include <cstdint>

struct Server;
struct Store;
struct ServerConfig;
struct ServerStats;
struct NetKeys;

// The largest frame plus room to read the start of the next one.
constexpr int SessionInputBytes = 65536 + 2;

struct Session {
    bool active;
    bool closing;       // send what is queued, then close
    bool hello;
    bool awaitingSeed;  // hello answered with the nonce; seed and the rest follow
    int fd;
    uint32_t ip;
    unsigned char* in;
    int inCount;
    unsigned char* out;
    int outCount;
    int outSent;
    int outCap;
    uint32_t accepted;      // seconds
    uint32_t lastReceive;   // seconds
    uint32_t partialSince;  // seconds (odd, so never 0) since a frame was begun; 0 none
    double tokens;
    uint32_t lastRefillMs;
    int errors;
    uint64_t machineId;
    uint32_t timestamp;
    uint32_t nonce;
    uint32_t seed;
    unsigned char scoreKey[16];
    uint32_t reportWindowStart;
    int reportsInWindow;
    uint32_t uploadWindowStart;
    int uploadsInWindow;
    // The level this session may rate now (granted after an accepted upload of it).
    bool grantValid;
    int32_t ratingGrant;
};

// Handlers of client kinds that later parts of the server add; each gets a validated frame
// of a session that has said hello.
typedef void (*ClientFrameHandler)(Server* server, Session* session, const unsigned char* frame);
extern ClientFrameHandler clientFrameHandlers[256];

void sessionHandleFrame(Server* s, Session* session, const unsigned char* frame);
void sessionHello(Server* s, Session* session, const unsigned char* payload);
bool sessionSend(Server* s, Session* session, const unsigned char* bytes, int n);
bool sessionSendFrame(Server* s, Session* session, int kind, const void* payload, int n);
void sessionKick(Server* s, Session* session, const char* text);
void sessionDrop(Server* s, Session* session);
void sessionProtocolError(Server* s, Session* session, const char* what);

// The session key of this connection, as the client builds it.
void sessionKey(const Session* session, unsigned char key[16]);

// Names as the server stores and sends them: printable ASCII without the back-quote, the
// rest zero. Returns the number of characters kept.
int sanitizeName(const unsigned char* in, int n, char out[16]);
// A text report for the log: at most 512 bytes, control and non-ASCII bytes escaped.
void escapeReport(const unsigned char* in, int n, char* out, int cap);

uint32_t shortPlayerTag(uint64_t machineId);
Store* serverStore(Server* s);
const NetKeys& serverKeysOf(Server* s);
// Whether a session of the player is open (called from the loop, lock held).
bool serverPlayerOnline(Server* s, uint64_t machineId);
struct VerifyQueue;
VerifyQueue* serverVerifyQueue(Server* s);
Session* serverSession(Server* s, int index);
// Session slots: those of players and those of connections waiting for their hello.
int serverSlotCount(Server* s);
int serverSessionIndex(Server* s, const Session* session);
// Loop: keeps the runs the verifier has passed and grants their ratings.
void finishVerifiedRuns(Server* s);
// Loop: hands queued jobs to idle verifiers.
void dispatchVerifyJobs(Server* s);
// Whether a run claiming to complete at tick with count samples costs more replay than any
// drive of a level needs: past the longest run configured, or far past the level's demo
// (demoTicks, 0 for none).
bool runTooCostly(Server* s, int32_t demoTicks, int32_t tick, uint32_t count);
// Loop: queues a job (copied) for the verifier; JobQueued, JobOverShare or JobStoreFailed.
struct VerifyJob;
int queueVerifyJob(Server* s, const VerifyJob& job);
// The package of a vehicle slot as a client opens it for a level whose start record (68 bytes,
// in the clear) is given: pose filled in, the spawn sealed and opened again as the client's
// unsealing gives it. What the verifier drives; its length, or -1 without a usable package.
int openedVehiclePackage(Server* s, int slot, int32_t levelId, const unsigned char* levelStart, unsigned char* out,
                         int cap);
// Adds the handlers of runs, score tables, replays and ratings to clientFrameHandlers.
void installRunHandlers();
// Adds the handlers of level lists, level information, favourites, users and images.
void installLevelHandlers();
const ServerConfig& serverConfigOf(Server* s);
ServerStats& serverStatsRef(Server* s);
