#pragma once
// The high-score server: one event-loop thread over non-blocking sockets owns every session and
// the store; a small worker pool does the CPU work (score keys from seeds). Everything the
// server sends is a frame of the shared protocol library.

#include <cstdint>

#include "online/protocol/keys.h"

enum : int { RunUnverifiable = -1, RunRefuted = 0, RunVerified = 1 };

// An upload as the verifier sees it: the header fields and the decompressed body (count
// inputs, count cameras, then the checksums of steps 1, 257, ... below count).
struct RunUploadView {
    int32_t levelId;
    int hard;
    uint32_t count;
    int32_t completionTick;
    int slot;
    const unsigned char* body;
    int bodyBytes;
};

struct ServerConfig {
    char listenAddress[64];
    int ports[2];
    int portCount;
    char databasePath[512];
    char keyFile[512];
    char news[2048];
    int maxSessions;               // sessions that have said hello
    int maxSessionsPerAddress;
    // Connections that have not said hello yet have a budget of their own, so silent peers
    // cannot take the sessions of players: at most this many, this many per address (the
    // oldest gives way to a new one), each closed when no hello came within helloSeconds.
    int maxPendingHellos;
    int maxPendingHellosPerAddress;
    uint32_t helloSeconds;
    uint32_t idleSeconds;          // no bytes from a session for this long: dropped
    uint32_t partialFrameSeconds;  // a frame begun and not finished for this long: dropped
    int framesPerSecond;           // token bucket per session
    int frameBurst;
    int textReportsPerMinute;
    int uploadsPerMinute;          // run uploads checked per session; the rest are refused
    int maxOutputBytes;            // a session whose unsent output passes this is dropped
    int maxProtocolErrors;         // malformed frames tolerated before a session is dropped
    int workers;                   // score-key threads; 0 picks the cores less one
    int seedPoolSize;              // seed and key pairs made ahead, so a hello never waits
    // Score keys from seeds: the physics fingerprint. Null gives a zero key (nothing a client
    // can read), which tests use to check the rest of the protocol.
    bool (*scoreKeyMaker)(uint32_t seed, uint32_t out[4]);
    // Replays an upload on its level with the game's physics: RunVerified when the mission
    // completes at the claimed tick, RunRefuted when it does not, RunUnverifiable when the level
    // cannot be run here. Null: uploads are taken on their structural checks alone.
    int (*runVerifier)(const unsigned char* level, int levelBytes, const RunUploadView& run);
    // Without runVerifier: the verifier program (haulbeck-verify) uploads are replayed with, in
    // a process of its own and off the loop thread; empty for none. Slower than verifySeconds
    // counts as refuted.
    char verifierPath[512];
    int verifySeconds;
    int verifiers;                 // verifier processes at once; 0 picks the cores less one
    char verifyFolder[512];        // their temporary files; empty: the database path + ".verify"
    // Shares of the verification queue (kept in the database): waiting jobs per player, per
    // address and in all.
    int queuePerPlayer;
    int queuePerAddress;
    int queueTotal;
    // The longest run replayed: a claim past this (or far past the level's demo) is refused
    // before it reaches a verifier.
    int maxRunSeconds;
};


void serverConfigDefaults(ServerConfig* config);
// Uploads are verified by the verifier program beside the running one (haulbeck-verify in its
// folder) unless the configuration names another or says "off" (then verifierPath is empty).
void serverFindVerifier(ServerConfig* config);
// Reads the configuration file, then the key file it names (which must not be readable by
// group or others). False with a reason in error. Keys: listen_address, port1, port2,
// database, key_file, news, max_sessions, max_sessions_per_address, idle_seconds,
// partial_frame_seconds, frames_per_second, frame_burst, max_output_bytes, workers,
// uploads_per_minute, verifier (path of haulbeck-verify), verify_seconds, verifiers,
// verify_folder, queue_per_player, queue_per_address, queue_total, max_run_seconds, seed_pool,
// max_pending_hellos, max_pending_hellos_per_address, hello_seconds.
bool serverConfigLoad(const char* path, ServerConfig* config, NetKeys* keys, char* error, int errorCap);

struct Server;

Server* serverCreate(const ServerConfig& config, const NetKeys& keys);
// Opens the store and the listening sockets and starts the loop and the workers.
bool serverStart(Server* server, char* error, int errorCap);
// The port actually bound for listening socket i (useful with port 0).
int serverPort(Server* server, int i);
// Ends the loop and the workers and joins them; closes every session and the store.
void serverStop(Server* server);
void serverDestroy(Server* server);

// Thread-safe requests to the loop.
void serverKick(Server* server, uint64_t machineId, const char* text);
void serverSetNews(Server* server, const char* text);

// Counters for tests and the log.
struct ServerStats {
    int sessions;
    int helloCount;
    int droppedSessions;
    int protocolErrors;
    int textReports;
    int runsStored;
    int runsRefused;
};
ServerStats serverStats(Server* server);

// Makes a level known under an id (its bytes as shared); uploads must name a known level.
bool serverSeedLevel(Server* server, int32_t levelId, const unsigned char* data, int n);

// Whether the player with this id has ever said hello (store lookup through the loop).
bool serverKnowsPlayer(Server* server, uint64_t machineId, char name[16]);

// The score-key maker the server runs with: the physics fingerprint when the simulation core
// provides one, else null.
typedef bool (*ScoreKeyMaker)(uint32_t seed, uint32_t out[4]);
ScoreKeyMaker serverScoreKeyMaker();
