#pragma once
// The high-score tables of the level on screen, one per vehicle slot, as the server last sent
// them (server kind 19: FastLZ rows, enciphered with the score key), the rule that asks for
// them again, the rank estimate while driving and the table text of the level screen.
// Tick thread only.

#include <cstdint>

#include "online/protocol/protocol.h"

struct ScoreRow {
    char name[16];         // NUL-padded
    int32_t time;          // steps; 0 not drawn; negative drawn without a replay link
    int32_t day;           // day stamp of the record
    char country[2];
    uint8_t hard;          // 1 when driven on hard
    uint8_t online;        // 1 when the player is online now
    uint32_t replayId;     // the key of a replay request
};
static_assert(sizeof(ScoreRow) == ScoreRowBytes);

struct scoretable {
    int32_t levelId;       // -1 while a request for another level is outstanding
    int32_t ownRow;        // the player's own row; -1 none
    int32_t referenceDay;  // the day stamp of now, for the day column
    int32_t rowCount;      // 0..500
    ScoreRow rows[MaxScoreRows];
    int32_t spare;         // the sixth header word, kept as received

    // The downloading state: rows "-----------", row 0 "Downloading..." with time -1.
    void reset();
};

extern scoretable scoreTables[MaxVehicleSlots];
// Counted up once per level-screen draw; 9999 forces a request.
extern int scoreRefreshCounter;
constexpr int ScoreRefreshDraws = 600;
constexpr int ScoreRefreshNow = 9999;

// Puts every table in the downloading state (at start-up), installs the kind-19 handler and
// the rank line of the run's status output.
void installScoreTables();

// Server kind 19 (whole frame, validated for its header).
void handleScoreTable(const unsigned char* frame, int s);

// The level screen's request rule for the table of (levelId, slot), called once per draw.
// When the level lacks the slot's vehicle data, vehicleDataRequest is asked instead (it
// returns true when it took the turn, so that no table is asked for).
extern bool (*vehicleDataRequest)(int32_t levelId, int slot);
void requestScoreTable(int32_t levelId, int slot);

// The 1-based rank time t would get in the table.
int estimateRank(const scoretable& table, int32_t t);
// Status line while a run of the current level and selected vehicle is driven:
// "est.rank.: r/n".
void printEstimatedRank();

// Appends one row to the menu page; true when it was drawn with a time (time >= 0).
bool drawScoreRow(const ScoreRow& row, int rank, bool replayLinks, int32_t referenceDay);
// Appends every row, with "<- You" behind the player's own and " Online" behind others online.
void drawScoreTable(const scoretable& table, bool replayLinks);
