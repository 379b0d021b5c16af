#pragma once
// The server's shared levels as the level lists and information answers show them, the
// players' favourites and the server images. Tables of their own in the store's database,
// created on first use. Loop thread only (or before the server starts).

#include <cstdint>

struct Store;

constexpr int ListPageEntries = 20;

// A shared level: the information payload as the client gets it deciphered (u16 m, the
// block, u16 n, the demo run), its owner and whether it is one of the default levels.
bool storeShareLevel(Store* store, int32_t levelId, uint64_t ownerId, const unsigned char* info, int n,
                     bool defaultLevel, int64_t now);
// Copies the information payload (at most cap bytes); its length, or -1 for no such level.
int storeSharedLevelInfo(Store* store, int32_t levelId, unsigned char* out, int cap, uint64_t* ownerId);
// Deletes a level of ownerId whose name is name (16 bytes); false when there is none.
// When the owner last shared a level (not counting default levels); 0 never, -1 on failure.
int64_t storeLastShareTime(Store* store, uint64_t ownerId);
// The id a new share gets: above every id in use and at least FirstSharedLevelId; -1 on failure.
constexpr int32_t FirstSharedLevelId = 1000;
int32_t storeNextLevelId(Store* store);
bool storeDeleteSharedLevel(Store* store, int32_t levelId, uint64_t ownerId, const unsigned char name[16]);

// One page of a list (0 default, 1 most high scores, 2 newest, 3 best rated, 5 by name,
// 6 the requester's favourites, 7 the levels of playerId): level ids in order, and the number
// of levels in the whole list.
int storeListLevels(Store* store, int list, uint64_t playerId, int page, int32_t* ids, int max, int* total);

struct SharedLevelStats {
    char name[16];
    char author[16];
    uint32_t flags;  // bit 0: the extended set
    int32_t rating100;
    int32_t scores[32];
};
// The completion tick of the level's demo run; 0 when the level has none (or is unknown).
int32_t storeDemoTicks(Store* store, int32_t levelId);

// Checks shares and default levels go through: every op of the log parses, to the last byte;
// the demo is a whole run of the built-in truck on the unnamed level (id -1) completing at a
// tick of at least minTicks (null, or what is wrong).
bool levelOpsParse(const unsigned char* ops, int n);
struct CheckWordParams;
const char* demoRunProblem(const CheckWordParams& check, const unsigned char* run, int n, int32_t minTicks);

bool storeSharedLevelStats(Store* store, int32_t levelId, SharedLevelStats* stats);

bool storeSetFavourite(Store* store, uint64_t machineId, int32_t levelId, bool on);
// Names of the players who keep the level as a favourite, comma-separated into text.
int storeFavouredBy(Store* store, int32_t levelId, char* text, int cap);

bool storePutImage(Store* store, int index, const unsigned char* data, int n);
int storeImage(Store* store, int index, unsigned char* out, int cap);

// Vehicle packages by slot (1..31): the decompressed layout with the description and mesh
// stream; the spawn pose, kind and slot words are filled in per answer.
bool storePutVehiclePackage(Store* store, int slot, const unsigned char* body, int n);
int storeVehiclePackage(Store* store, int slot, unsigned char* out, int cap);

// For the operator: removal (false when there was none; a vehicle's name goes with its
// package) and listings, in index order, of
// indices or slots and their sizes in bytes.
bool storeRemoveImage(Store* store, int index);
bool storeRemoveVehiclePackage(Store* store, int slot);
int storeListImages(Store* store, int* indices, int* sizes, int max);
int storeListVehiclePackages(Store* store, int* slots, int* sizes, int max);
