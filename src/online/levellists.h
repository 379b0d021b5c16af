#pragma once
// The server's level lists, one page at a time: pages asked for when shown and again when
// older than 120 s, their entries' information asked for in batches of at most five, and
// page 0 of each list kept in "levellist25_%d.dat" so that the browser has something to show
// at once after a restart. Tick thread only.

#include <cstdint>

#include "foundation/pelvector.h"
#include "online/protocol/protocol.h"

constexpr int LevelListCount = 8;
enum : int {
    ListDefault = 0,
    ListBest = 1,
    ListNewest = 2,
    ListBestRated = 3,
    ListAlphabetic = 5,
    ListFavourites = 6,
    ListPlayer = 7,
};

// One row of a page as the server sends it.
struct levelentry {
    int32_t levelId;
    int32_t countA[MaxVehicleSlots];
    int32_t countB[MaxVehicleSlots];  // negative: disabled for that vehicle
    int32_t rating;                   // x 100; 0 not rated
    int32_t spare0;
    int32_t highScores[MaxVehicleSlots];
    char author[16];
    char name[16];
    uint32_t flags;  // bit 0: extended object set
    uint32_t spare1;
};
static_assert(sizeof(levelentry) == LevelEntryBytes, "level entry is a wire row");

struct listpage {
    uint32_t entryCount;
    uint32_t list;
    uint32_t page;
    uint32_t word3;
    uint32_t word4;
    uint32_t totalPages;
    uint32_t asked;     // seconds of the last request, 0 none
    uint32_t received;  // seconds of arrival, 1 from the cache file, 0 never
    pelvector<levelentry> entries;
};

struct levellist {
    uint32_t currentPage;
    uint32_t totalPages;
    pelvector<listpage*> pages;
    // The pages go with the list (at exit, after freeAllLevelLists has run or not).
    ~levellist();
};

extern levellist levelLists[LevelListCount];
// Whose levels list 7 shows.
extern uint64_t browserPlayerId;

constexpr uint32_t ListCacheVersion = 25;
constexpr uint32_t PageFreshSeconds = 120;
constexpr uint32_t PageRetrySeconds = 5;
constexpr uint32_t InfoRetrySeconds = 120;
constexpr int InfoBatchEntries = 5;

// Appends empty pages until the list holds page index.
listpage& levelListPage(int list, uint32_t index);
// Marks a page never received and never asked, so that it is fetched again.
void forgetListPage(int list, uint32_t index);
// Empties list 7 (page 0, no pages) for another player's levels.
void resetPlayerList(uint64_t playerId);

// A compressed kind 26 payload of s - 1 bytes (from the network or a cache file). False when
// it was dropped.
bool receiveListPage(const unsigned char* payload, int s, bool fromNetwork);
// Asks for the page or for its entries' information (each time the browser draws it).
void requestListPage(listpage& page, int list, uint32_t index);
// Every list gets one empty page, then page 0 from its cache file.
void loadListCacheFiles();
// Both caches: the level cache first, then the lists.
void loadCacheFiles();
void freeAllLevelLists();

// Server kind 26 (whole frame).
void handleListPage(const unsigned char* frame, int s);
