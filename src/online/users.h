#pragma once
// Who is online, the server's vehicles (names, per-level data, packages), the rating grant,
// favourites and the deletion of the player's own levels. Tick thread only.

#include <cstdint>

#include "online/protocol/protocol.h"

struct UserRow {
    uint8_t flags;  // bit 0 drawn yellow, bit 1 red
    uint8_t spare[3];
    char name[16];
    char country[2];
    uint8_t spare2[2];
};
static_assert(sizeof(UserRow) == UserRowBytes, "user row is a wire row");

constexpr int MaxUserRows = 2700;  // a frame's worth
extern UserRow userRows[MaxUserRows];
extern int userRowCount;
extern uint32_t usersReceived;
extern uint32_t usersAsked;

extern char vehicleNames[MaxVehicleSlots][VehicleNameBytes];
extern int vehicleCount;  // 1 until the server names its vehicles
extern int32_t ratingGrant;  // the level the player may rate now; -1 none

// Orders rows by country character 0, then 1 (signed bytes), then name.
void sortUserRows(UserRow* rows, int count);

void handleUsersOnline(const unsigned char* frame, int s);
void handleRatingGrant(const unsigned char* frame, int s);
void handleVehicleData(const unsigned char* frame, int s);
void handleVehicleNames(const unsigned char* frame, int s);

// Client kind 16 every 25 s while the users page is shown.
void requestUsersOnline();
// Client kind 21 once per level and vehicle: true when it was composed.
bool requestLevelVehicleData(int32_t levelId, int slot);
// Kinds 36 and 37 mark the page to be fetched again; 38 asks who favours the level.
bool addFavourite(int32_t levelId);
bool removeFavourite(int32_t levelId);
bool askWhoFavours(int32_t levelId);
// Kind 13 for a level of this machine: its name sealed with the share key.
bool deleteOwnLevel(int32_t levelId, int code);
// Kind 20 while the grant names the level; the grant is then spent.
bool rateLevel(int score);
