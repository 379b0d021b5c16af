/*
 * Keeps a score table per vehicle slot in step with the server and turns it into page text and a
 * rank estimate. requestScoreTable runs on each draw and, when the send slot is free, asks for a
 * table; the answer travels through handleServerFrame to handleScoreTable, which deciphers and
 * unpacks it into scoreTables. levelId ties the two ends together: it is -1 between a request for
 * another level and its answer, and printEstimatedRank compares it with the current level.
 * installScoreTables has to run first, since it puts the handler in place.
 */
#include "online/scoretable.h"

#include <cstdio>
#include <cstring>

#include "foundation/fastlz.h"
#include "gameplay/runrecord.h"
#include "gameplay/runstart.h"
#include "gameplay/tick.h"
#include "online/identity.h"
#include "online/protocol/cipher.h"
#include "online/sendpath.h"
#include "render/links.h"
#include "render/overlay.h"
#include "render/statuslog.h"
#include "render/textcodes.h"

scoretable scoreTables[MaxVehicleSlots];
// Starts high so that the first draw of a level screen asks for its table.
int scoreRefreshCounter = ScoreRefreshNow;
bool (*vehicleDataRequest)(int32_t levelId, int slot) = nullptr;

// Leaves levelId, referenceDay and spare alone, so installScoreTables sets those itself. With
// rowCount at 1 drawScoreTable visits only row 0, whose negative time gets it drawn without a
// replay link or a marker.
void scoretable::reset() {
    memset(rows, 0, sizeof rows);
    for (int i = 0; i < MaxScoreRows; i++) snprintf(rows[i].name, sizeof rows[i].name, "-----------");
    snprintf(rows[0].name, sizeof rows[0].name, "Downloading...");
    rows[0].time = -1;
    ownRow = -1;
    rowCount = 1;
}

void installScoreTables() {
    for (int i = 0; i < MaxVehicleSlots; i++) {
        scoreTables[i].levelId = -1;
        scoreTables[i].referenceDay = 0;
        scoreTables[i].spare = 0;
        scoreTables[i].reset();
    }
    serverMessageHandlers[SK_ScoreTable] = handleScoreTable;
    runHooks.rankLine = printEstimatedRank;
}

void handleScoreTable(const unsigned char* frame, int s) {
    // s counts the kind byte as well as the payload, hence the 1.
    if (s < 1 + ScoreHeaderBytes) return;
    const unsigned char* header = framePayload(frame);
    uint32_t slot = readU32(header + 4);
    int32_t rowCount = readI32(header + 16);
    // The rows have 500 places; a count beyond them would be read past.
    if (slot >= (uint32_t)MaxVehicleSlots || rowCount < 0 || rowCount > MaxScoreRows) return;
    scoretable& table = scoreTables[slot];
    int bodyBytes = s - 1 - ScoreHeaderBytes;
    if (bodyBytes > 0) {
        static unsigned char body[MaxFrameBytes];
        // Deciphering works in place, so it is done on a copy and the frame stays as received.
        memcpy(body, header + ScoreHeaderBytes, (size_t)bodyBytes);
        unsigned char key[16];
        currentScoreKey(key);
        cipherScoreBody(body, bodyBytes, key, false);
        // Rows beyond the decoded length, or all of them when it fails, keep their contents.
        static unsigned char rows[MaxScoreBodyBytes];
        int n = fastlzDecompress(body, bodyBytes, rows, sizeof rows);
        // n can reach MaxScoreBodyBytes, so that constant must not exceed the size of table.rows.
        if (n > 0) memcpy(table.rows, rows, (size_t)n);
    }
    table.levelId = readI32(header);
    int32_t ownRow = readI32(header + 8);
    table.ownRow = (ownRow >= -1 && ownRow < MaxScoreRows) ? ownRow : -1;
    table.referenceDay = readI32(header + 12);
    table.rowCount = rowCount;
    table.spare = readI32(header + 20);
}

void requestScoreTable(int32_t levelId, int slot) {
    if (slot < 0 || slot >= MaxVehicleSlots) return;
    scoretable& table = scoreTables[slot];
    if (sendIdle()) {
        // Vehicle data goes first: when the hook returns true it has taken this turn, and the
        // table waits for a later draw.
        bool asked = slot != 0 && vehicleDataRequest && vehicleDataRequest(levelId, slot);
        if (!asked && (scoreRefreshCounter > ScoreRefreshDraws || (table.levelId != levelId && table.levelId != -1))) {
            if (sendClaim()) {
                // The increment at the end makes this 1 in the same call, so with 600 refresh
                // draws the next timed request falls on the 601st later draw, if the send slot is
                // idle then.
                scoreRefreshCounter = 0;
                // Besides disowning the old rows, -1 switches off the changed-level test above,
                // which would otherwise ask again on each draw until the answer came.
                if (table.levelId != levelId) table.levelId = -1;
                composeScoreTableRequest(outMessage, levelId, slot);
                sendPublish(SendComposed);
            }
        }
    }
    scoreRefreshCounter++;
}

// Binary search for the first row slower than t; the rows must be sorted by rising time. Ten
// halvings are enough for 500 rows. With times 100, 200, 300 and t = 250, hi ends at 2 and the
// rank is 3. If the player's own row is one of those two, it must not count as a rival ahead, so
// the rank is 2.
int estimateRank(const scoretable& table, int32_t t) {
    int rowCount = table.rowCount;
    if (rowCount < 0) rowCount = 0;
    if (rowCount > MaxScoreRows) rowCount = MaxScoreRows;
    int lo = 0, hi = rowCount;
    for (int i = 0; i < 10; i++) {
        int mid = (lo + hi) / 2;
        // mid reaches rowCount only when rowCount is 0; that row is a zeroed or stale place.
        if (mid < MaxScoreRows && table.rows[mid].time > t)
            hi = mid;
        else
            lo = mid;
    }
    if (table.ownRow >= 0 && table.ownRow < hi) return hi;
    return hi + 1;
}

void printEstimatedRank() {
    int slot = selectedVehicle;
    if (slot < 0 || slot >= MaxVehicleSlots) return;
    const scoretable& table = scoreTables[slot];
    if (table.levelId != currentLevelId || !tickWorld.gameState || tickWorld.gameState() != 0) return;
    // A player without a row would add one, so three rows and no own row give "/4".
    int n = table.rowCount + (table.ownRow == -1 ? 1 : 0);
    int step = tickWorld.stepCounter ? tickWorld.stepCounter() : 0;
    logPrintf("est.rank.: %d/%d\n", estimateRank(table, step + 70), n);
}

bool drawScoreRow(const ScoreRow& row, int rank, bool replayLinks, int32_t referenceDay) {
    if (row.time == 0) return false;
    char name[17];
    // The name may fill its 16 bytes without a NUL, so the copy has room for one more.
    for (int i = 0; i < 16; i++) name[i] = (unsigned char)row.name[i] > 0x80 ? '?' : row.name[i];
    name[16] = 0;
    char text[128];
    snprintf(text, sizeof text, "%3d. %s%c%c :%7.2f  %6.2f ", rank, name, (char)TC_OWN, (char)TC_TAB, row.time / 120.0,
             (referenceDay - row.day) / 120.0);
    pageText.putString(text);
    if (row.time >= 0 && replayLinks) {
        // The claim is tested last, because a claimed slot must be published or given back;
        // claiming before the link fires would block the other senders.
        if (textLink("[replay]", true) && sendClaim()) {
            composeReplayRequest(outMessage, row.replayId);
            sendPublish(SendComposed);
        }
    }
    pageText.putString(" ");
    if (row.country[0] && row.country[1]) {
        char country[3] = {row.country[0], row.country[1], 0};
        pageText.putString(country);
    }
    if (row.hard == 1) {
        char hard[16];
        snprintf(hard, sizeof hard, " %c(hard)%c", (char)TC_GREEN, (char)TC_OWN);
        pageText.putString(hard);
    }
    return row.time >= 0;
}

void drawScoreTable(const scoretable& table, bool replayLinks) {
    int rowCount = table.rowCount < 0 ? 0 : (table.rowCount > MaxScoreRows ? MaxScoreRows : table.rowCount);
    for (int i = 0; i < rowCount; i++) {
        const ScoreRow& row = table.rows[i];
        if (drawScoreRow(row, i + 1, replayLinks, table.referenceDay)) {
            if (i == table.ownRow) {
                pageText.putString("<- You");
            } else if (row.online) {
                char online[16];
                snprintf(online, sizeof online, "%c Online%c", (char)TC_GREY, (char)TC_OWN);
                pageText.putString(online);
            }
        }
        // The line end is added for undrawn rows too, so a row with time 0 still takes a line.
        char end[3] = {(char)TC_BLANK, '\n', 0};
        pageText.putString(end);
    }
}
