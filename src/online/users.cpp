// Users online, vehicle names and data, ratings, favourites and level deletion.
#include "online/users.h"

#include <algorithm>
#include <cstring>

#include "foundation/fastlz.h"
#include "online/identity.h"
#include "online/levelinfo.h"
#include "online/levellists.h"
#include "online/onlinesettings.h"
#include "online/protocol/cipher.h"
#include "online/protocol/seal.h"
#include "online/sendpath.h"
#include "online/vehicleslots.h"
#include "platform/net.h"

UserRow userRows[MaxUserRows];
int userRowCount;
uint32_t usersReceived;
uint32_t usersAsked;
char vehicleNames[MaxVehicleSlots][VehicleNameBytes];
int vehicleCount = 1;
int32_t ratingGrant = -1;

static const uint32_t UsersRefreshSeconds = 25;

// The casts fix the order whether or not the platform's char is signed: byte 0xC8 is -56 and sorts
// before 'A'. The name may lack a NUL, so the comparison stops at 16.
static bool userBefore(const UserRow& a, const UserRow& b) {
    if ((signed char)a.country[0] != (signed char)b.country[0]) return (signed char)a.country[0] < (signed char)b.country[0];
    if ((signed char)a.country[1] != (signed char)b.country[1]) return (signed char)a.country[1] < (signed char)b.country[1];
    return strncmp(a.name, b.name, 16) < 0;
}

// The stable sort keeps rows with equal country and name in the order they were received.
void sortUserRows(UserRow* rows, int count) { std::stable_sort(rows, rows + count, userBefore); }

void handleUsersOnline(const unsigned char* frame, int s) {
    const unsigned char* p = framePayload(frame);
    uint32_t count = readU32(p);
    // The product is taken in 64 bits; in 32 bits, 178956971 rows of 24 bytes would wrap to 8.
    if ((uint64_t)count * UserRowBytes > (uint64_t)(s - 5)) return;
    // Cut only after the size test, which has to see the count as sent. Rows past the limit are
    // dropped.
    if (count > (uint32_t)MaxUserRows) count = MaxUserRows;
    memcpy(userRows, p + 4, (size_t)count * UserRowBytes);
    userRowCount = (int)count;
    usersReceived = netClock.secondsNow();
    sortUserRows(userRows, userRowCount);
}

void handleRatingGrant(const unsigned char* frame, int s) {
    if (s < 5) return;
    ratingGrant = readI32(framePayload(frame));
}

// Deciphers a copy of the payload and unpacks it only to check it and read its id and slot. What
// is stored is the deciphered but still compressed form. A negative id marks a package for a
// vehicle slot; other ids name the level the data belongs to.
void handleVehicleData(const unsigned char* frame, int s) {
    static unsigned char payload[MaxFrameBytes];
    static unsigned char body[MaxVehicleDataBytes];
    int n = s - 1;
    memcpy(payload, framePayload(frame), (size_t)n);
    unsigned char sessionKey[16], scoreKey[16];
    currentSessionKey(sessionKey);
    currentScoreKey(scoreKey);
    if (!cipherVehiclePayload(payload, s, sessionKey, scoreKey, false)) return;
    int bodyBytes = fastlzDecompress(payload, n, body, sizeof body);
    if (bodyBytes < 0 || !vehiclePackageValid(body, bodyBytes)) return;
    int32_t id = readI32(body + 24);
    int slot = (int)readU32(body + 28);
    if (id < 0) {
        // Passes the compressed bytes on, because receiveVehiclePackage unpacks and checks them
        // itself.
        receiveVehiclePackage(payload, n, slot);
        return;
    }
    levelinfo& info = levelMapGet(id);
    info.vehicleData[slot].resize((size_t)n);
    memcpy(info.vehicleData[slot].data(), payload, (size_t)n);
}

void handleVehicleNames(const unsigned char* frame, int s) {
    static unsigned char body[MaxVehicleNamesBytes];
    int n = fastlzDecompress(framePayload(frame), s - 1, body, sizeof body);
    if (n < 0 || !vehicleNamesValid(body, n)) return;
    int count = (int)readU32(body);
    // Clearing comes after the checks, so a bad message leaves the old names, and a shorter list
    // leaves no old names behind its end.
    memset(vehicleNames, 0, sizeof vehicleNames);
    for (int i = 0; i < count; i++) {
        memcpy(vehicleNames[i], body + 4 + i * VehicleNameBytes, VehicleNameBytes);
        vehicleNames[i][VehicleNameBytes - 1] = 0;  // drawn as a C string
    }
    vehicleCount = count;
}

void requestUsersOnline() {
    uint32_t now = netClock.secondsNow();
    // Waits on both the last answer and the last question, so an unanswered request is not
    // repeated on each call. With an answer at second 100, the next request can go out at 126.
    if (usersReceived + UsersRefreshSeconds >= now || usersAsked + UsersRefreshSeconds >= now) return;
    if (!sendClaim()) return;
    // Set only once the slot is claimed, so a busy slot does not cost a waiting period.
    usersAsked = now;
    if (composeUsersOnlineRequest(outMessage)) sendPublish(SendComposed);
    else sendAbandon();
}

// True means the send slot now holds this request, which is what requestScoreTable expects of its
// vehicleDataRequest hook. False covers data already here, data already asked for and a busy slot,
// and leaves the turn to the caller.
bool requestLevelVehicleData(int32_t levelId, int slot) {
    if (slot <= 0 || slot >= MaxVehicleSlots || levelId < 0) return false;
    levelinfo& info = levelMapGet(levelId);
    if (!info.vehicleData[slot].empty() || info.vehicleAsked[slot]) return false;
    if (!sendClaim()) return false;
    info.vehicleAsked[slot] = 1;
    if (!composeLevelVehicleData(outMessage, slot, levelId)) {
        sendAbandon();
        return false;
    }
    sendPublish(SendComposed);
    return true;
}

// Shared by the three favourite requests; false means nothing was queued.
static bool sendFavourite(int kind, int32_t levelId) {
    if (!sendClaim()) return false;
    if (!composeFavourite(outMessage, kind, levelId)) {
        sendAbandon();
        return false;
    }
    sendPublish(SendComposed);
    return true;
}

bool addFavourite(int32_t levelId) {
    if (!sendFavourite(CK_AddFavourite, levelId)) return false;
    // Only after the request is queued, and only for the page now shown; a failed send leaves the
    // page as it is.
    forgetListPage(ListFavourites, levelLists[ListFavourites].currentPage);
    return true;
}

bool removeFavourite(int32_t levelId) {
    if (!sendFavourite(CK_RemoveFavourite, levelId)) return false;
    forgetListPage(ListFavourites, levelLists[ListFavourites].currentPage);
    return true;
}

bool askWhoFavours(int32_t levelId) { return sendFavourite(CK_WhoFavours, levelId); }

bool deleteOwnLevel(int32_t levelId, int code) {
    (void)code;  // the request always carries 2
    unsigned char name[16];
    // Sealing changes the 16 bytes in place, so it works on a copy and the level keeps its
    // readable name.
    memcpy(name, levelMapGet(levelId).start.name, 16);
    // Sealed before the claim, so a failure here has no slot to give back.
    if (!sealShareBlock(onlineSettings.keys, name)) return false;
    if (!sendClaim()) return false;
    if (!composeDeleteLevel(outMessage, levelId, name)) {
        sendAbandon();
        return false;
    }
    sendPublish(SendComposed);
    return true;
}

bool rateLevel(int score) {
    if (ratingGrant < 0 || score < 1 || score > 10) return false;
    if (!sendClaim()) return false;
    if (!composeRating(outMessage, (uint32_t)ratingGrant, score)) {
        sendAbandon();
        return false;
    }
    sendPublish(SendComposed);
    // Spent only after publishing: a busy slot or a failed composition leaves the grant for
    // another try. A second rating is refused until handleRatingGrant brings a new grant.
    ratingGrant = -1;
    return true;
}
