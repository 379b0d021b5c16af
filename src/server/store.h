#pragma once
// The server's storage, behind a narrow interface so that the reactor never sees SQL. The one
// backend is SQLite (WAL, prepared statements only, schema migrations by user_version). All
// calls come from the event-loop thread.

#include <cstdint>

struct Store;

// Opens or creates the database (":memory:" for a private one) and brings its schema up to
// date. Null on failure, with a reason in error.
Store* storeOpen(const char* path, char* error, int errorCap);
void storeClose(Store* store);
// Moves the WAL checkpoints (and their fsync) off the caller's thread: a thread of the store's
// with a connection of its own checkpoints every half second and whenever a commit leaves the
// WAL past 1,000 pages. Stopped by storeClose. False when the thread cannot start.
bool storeCheckpointInBackground(Store* store, const char* path);
int storeSchemaVersion(Store* store);

// Players are known by machine id; each gets a random public id (never 0) on first sight,
// which is what other players are shown in its place.
bool storeTouchPlayer(Store* store, uint64_t machineId, int64_t now);
// The stored name (16 bytes, zero-padded); false, name zeroed, when none is known.
bool storePlayerName(Store* store, uint64_t machineId, char name[16]);
bool storeSetPlayerInfo(Store* store, uint64_t machineId, const char name[16], const char* systemText);
bool storePublicId(Store* store, uint64_t machineId, uint64_t* publicId);
bool storeIdFromPublic(Store* store, uint64_t publicId, uint64_t* machineId);
bool storePlayerBanned(Store* store, uint64_t machineId);
bool storeSetBanned(Store* store, uint64_t machineId, bool banned);

// Text reports, kept as a bounded log (the oldest go first).
bool storeAddTextReport(Store* store, uint64_t machineId, const char* text, int64_t now);
int storeTextReportCount(Store* store);

// Vehicle names by slot, slot 0 being the built-in truck. Returns the number of slots filled
// (consecutive from 0, at most max).
int storeVehicleNames(Store* store, char (*names)[20], int max);
bool storeSetVehicleName(Store* store, int slot, const char* name);

// The owner id a requester is shown: the real id on the requester's own levels, the owner's
// public id on everyone else's (machine ids are the only credential and are never disclosed).
// 0 when the owner is unknown.
uint64_t storeShownOwnerId(Store* store, uint64_t ownerId, uint64_t requesterId);
// The reverse, for requests that name a player (one player's levels): the requester's own id,
// or a public id mapped back. False when it names no known player.
bool storeResolvePlayerId(Store* store, uint64_t givenId, uint64_t requesterId, uint64_t* machineId);

// Levels the server knows, by id: the level bytes as shared. Uploads name one of them.
bool storePutLevel(Store* store, int32_t levelId, const unsigned char* data, int n);
// Copies the level's bytes (at most cap); their length, or -1 when the level is unknown.
int storeLevelBytes(Store* store, int32_t levelId, unsigned char* out, int cap);

// Runs. Each player keeps one run per level and vehicle slot, the fastest; a run kept is the
// message exactly as uploaded, served back as a replay under its run id.
struct StoredRun {
    int32_t levelId;
    int slot;
    int hard;
    int32_t ticks;
};
enum : int { RunStored = 1, RunNotBetter = 0, RunStoreFailed = -1 };
// In one transaction: keeps the run when it beats the player's best of its table (replacing
// that one), else leaves everything as it was. runId gets the id of the kept run.
int storeAddRun(Store* store, uint64_t machineId, const StoredRun& run, const unsigned char* message, int n,
                int64_t now, uint32_t* runId);
// Copies the stored message of a run (at most cap); its length, or -1 when there is none.
int storeRunMessage(Store* store, uint32_t runId, unsigned char* out, int cap);
int storeRunCount(Store* store);

// One row of a score table: the players' best runs of (level, slot), fastest first, ties to
// the older run.
struct ScoreEntry {
    uint64_t machineId;
    char name[16];
    int32_t ticks;
    int64_t uploaded;
    int hard;
    uint32_t runId;
};
int storeScoreTable(Store* store, int32_t levelId, int slot, ScoreEntry* out, int max);

// Ratings 1 to 10, one per player and level (a new one replaces the old).
bool storeSetRating(Store* store, uint64_t machineId, int32_t levelId, int score, int64_t now);
// The player's rating of the level; 0 when none.
int storeRating(Store* store, uint64_t machineId, int32_t levelId);

// The database itself, for tables kept beside these (created by their own code).
struct sqlite3;
sqlite3* storeDatabase(Store* store);
// A statement of that code, prepared the first time its text is asked for and kept with the
// store, reset and unbound; null when it cannot be prepared. Reset it when done with it, and
// use one text once at a time.
struct sqlite3_stmt;
sqlite3_stmt* storeStatement(Store* store, const char* sql);
