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
