// Score tables: kind 19 deciphering and its checks, the rank estimate, the request rule and the
// row text of the level screen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/fastlz.h"
#include "online/identity.h"
#include "online/protocol/cipher.h"
#include "online/protocol/protocol.h"
#include "online/scoretable.h"
#include "online/sendpath.h"
#include "gameplay/runrecord.h"
#include "gameplay/runstart.h"
#include "gameplay/tick.h"
#include "render/overlay.h"
#include "render/statuslog.h"

namespace {

bool testKeyMaker(uint32_t seed, uint32_t out[4]) {
    for (int i = 0; i < 4; i++) out[i] = seed * 40503u + (uint32_t)i * 977u;
    return true;
}

ScoreRow row(const char* name, int32_t time, uint32_t replayId = 0) {
    ScoreRow r;
    memset(&r, 0, sizeof r);
    snprintf(r.name, sizeof r.name, "%s", name);
    r.time = time;
    r.replayId = replayId;
    return r;
}

// A kind-19 frame as the server sends it: header words, FastLZ rows, enciphered after byte 0.
std::vector<unsigned char> tableFrame(int32_t level, uint32_t slot, int32_t ownRow, int32_t rowCount,
                                      const std::vector<ScoreRow>& rows, bool encipher = true) {
    std::vector<unsigned char> payload(ScoreHeaderBytes, 0);
    writeU32(payload.data(), (uint32_t)level);
    writeU32(payload.data() + 4, slot);
    writeU32(payload.data() + 8, (uint32_t)ownRow);
    writeU32(payload.data() + 12, 5000);
    writeU32(payload.data() + 16, (uint32_t)rowCount);
    writeU32(payload.data() + 20, 0xABCD);
    if (!rows.empty()) {
        int n = (int)rows.size() * ScoreRowBytes;
        std::vector<unsigned char> body((size_t)fastlzCompressBound(n));
        int m = fastlzCompress(rows.data(), n, body.data(), (int)body.size(), 1);
        body.resize((size_t)m);
        unsigned char key[16];
        currentScoreKey(key);
        if (encipher) cipherScoreBody(body.data(), m, key, true);
        payload.insert(payload.end(), body.begin(), body.end());
    }
    std::vector<unsigned char> f(3);
    writeU16(f.data(), (uint16_t)(payload.size() + 1));
    f[2] = SK_ScoreTable;
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

struct ScoreFixture : ::testing::Test {
    void SetUp() override {
        scoreKeyMaker = testKeyMaker;
        applyScoreSeed(77);
        installScoreTables();
        sendState.store(SendIdle);
        pageText.clear();
    }
    void TearDown() override { sendState.store(SendOffline); }
    static void handle(const std::vector<unsigned char>& f) { handleScoreTable(f.data(), readU16(f.data())); }
};

TEST_F(ScoreFixture, TableDeciphersIntoTheSlotAndKeepsRowsBeyondItsBody) {
    EXPECT_STREQ(scoreTables[4].rows[0].name, "Downloading...");
    EXPECT_EQ(scoreTables[4].rows[0].time, -1);
    EXPECT_STREQ(scoreTables[4].rows[7].name, "-----------");

    std::vector<ScoreRow> rows = {row("ann", 900, 11), row("bob", 950, 12), row("cy", 1200, 13)};
    std::vector<unsigned char> f = tableFrame(31, 4, 1, 3, rows);
    EXPECT_TRUE(serverFrameValid(f.data()));
    handle(f);
    const scoretable& t = scoreTables[4];
    EXPECT_EQ(t.levelId, 31);
    EXPECT_EQ(t.ownRow, 1);
    EXPECT_EQ(t.referenceDay, 5000);
    EXPECT_EQ(t.rowCount, 3);
    EXPECT_EQ(t.spare, 0xABCD);
    EXPECT_EQ(memcmp(t.rows, rows.data(), 3 * sizeof(ScoreRow)), 0);
    EXPECT_STREQ(t.rows[3].name, "-----------");  // beyond the body: kept

    // A shorter table overwrites only its own rows.
    handle(tableFrame(31, 4, -1, 1, {row("dee", 800, 14)}));
    EXPECT_STREQ(t.rows[0].name, "dee");
    EXPECT_STREQ(t.rows[1].name, "bob");
    EXPECT_EQ(t.rowCount, 1);

    // A body that does not decode keeps the rows and still takes the header.
    std::vector<unsigned char> bad = tableFrame(32, 4, 0, 2, rows);
    bad[3 + ScoreHeaderBytes] = 0xE0;  // an unknown block level
    handle(bad);
    EXPECT_STREQ(t.rows[0].name, "dee");
    EXPECT_EQ(t.levelId, 32);
    EXPECT_EQ(t.rowCount, 2);

    // Unreadable without the score key: the rows are noise, never a crash.
    handle(tableFrame(33, 5, 0, 3, rows, false));
    EXPECT_EQ(scoreTables[5].levelId, 33);
}

TEST_F(ScoreFixture, OutOfRangeCountsSlotsAndOwnRowsAreDropped) {
    std::vector<ScoreRow> rows = {row("ann", 900)};
    for (int32_t count : {10000, -1, 501}) {
        handle(tableFrame(40, 2, 0, count, rows));
        EXPECT_EQ(scoreTables[2].levelId, -1) << count;
        EXPECT_EQ(scoreTables[2].rowCount, 1) << count;
        EXPECT_FALSE(serverFrameValid(tableFrame(40, 2, 0, count, rows).data()));
    }
    handle(tableFrame(40, 32, 0, 1, rows));
    for (const scoretable& t : scoreTables) EXPECT_EQ(t.levelId, -1);
    handle(tableFrame(40, 2, 700, 1, rows));
    EXPECT_EQ(scoreTables[2].levelId, 40);
    EXPECT_EQ(scoreTables[2].ownRow, -1);
}

TEST_F(ScoreFixture, RankEstimate) {
    static scoretable t;
    memset(&t, 0, sizeof t);
    t.ownRow = -1;
    EXPECT_EQ(estimateRank(t, 1000), 1);  // empty
    t.rowCount = MaxScoreRows;
    for (int i = 0; i < MaxScoreRows; i++) t.rows[i].time = 1000 + 10 * i;
    EXPECT_EQ(estimateRank(t, 5), 1);
    EXPECT_EQ(estimateRank(t, 100000), 501);
    EXPECT_EQ(estimateRank(t, 1000 + 10 * 40), 42);  // a tie ranks after the tied row
    EXPECT_EQ(estimateRank(t, 1000 + 10 * 40 - 1), 41);
    t.rowCount = 20;
    EXPECT_EQ(estimateRank(t, 1000 + 10 * 9 - 1), 10);
    t.ownRow = 3;  // the player's own row lies before: the old entry goes
    EXPECT_EQ(estimateRank(t, 1000 + 10 * 9 - 1), 9);
    t.ownRow = 15;
    EXPECT_EQ(estimateRank(t, 1000 + 10 * 9 - 1), 10);
}

TEST_F(ScoreFixture, RequestRule) {
    // The first draw asks and marks the table.
    scoreTables[0].levelId = 55;
    scoreRefreshCounter = ScoreRefreshNow;
    requestScoreTable(66, 0);
    ASSERT_EQ(sendState.load(), SendComposed);
    EXPECT_EQ(outMessage.data[2], CK_ScoreTableRequest);
    EXPECT_EQ(readU32(outMessage.data + 3), 66u);
    EXPECT_EQ(readU32(outMessage.data + 7), 0u);
    EXPECT_EQ(scoreTables[0].levelId, -1);
    sendState.store(SendIdle);

    // Marked -1: not asked again until the counter passes 600.
    int asked = 0, draws = 0;
    while (asked == 0 && draws < 1000) {
        requestScoreTable(66, 0);
        draws++;
        if (sendState.load() == SendComposed) {
            asked++;
            sendState.store(SendIdle);
        }
    }
    EXPECT_EQ(draws, 601);

    // A busy send path asks nothing but the counter grows.
    sendState.store(SendComposed);
    outMessage.data[2] = 0;
    int before = scoreRefreshCounter;
    for (int i = 0; i < 700; i++) requestScoreTable(66, 0);
    EXPECT_EQ(scoreRefreshCounter, before + 700);
    EXPECT_EQ(outMessage.data[2], 0);
    sendState.store(SendIdle);

    // A table of the right level is not asked again before its time.
    scoreRefreshCounter = 0;
    scoreTables[0].levelId = 66;
    requestScoreTable(66, 0);
    EXPECT_EQ(sendState.load(), SendIdle);

    // The vehicle's data is asked for first when the level lacks it.
    static int vehicleAsks = 0;
    vehicleDataRequest = [](int32_t, int) { return ++vehicleAsks > 0; };
    scoreRefreshCounter = ScoreRefreshNow;
    requestScoreTable(66, 3);
    EXPECT_EQ(vehicleAsks, 1);
    EXPECT_EQ(sendState.load(), SendIdle);
    vehicleDataRequest = nullptr;
}

TEST_F(ScoreFixture, RowTextAndReplayLinks) {
    ScoreRow r = row("", 1200, 9);
    unsigned char name[] = {'A', 0x80, 0x81, 0xFC, 'z', 0};
    memcpy(r.name, name, sizeof name);
    r.day = 4760;
    r.hard = 1;
    r.country[0] = 'N';
    r.country[1] = 'O';
    EXPECT_TRUE(drawScoreRow(r, 2, true, 5000));
    std::string text((const char*)pageText.terminate());
    EXPECT_NE(text.find("  2. A\x80??z"), std::string::npos) << text;
    EXPECT_NE(text.find(" :  10.00    2.00 "), std::string::npos) << text;
    EXPECT_NE(text.find("[replay]"), std::string::npos);
    EXPECT_NE(text.find("NO"), std::string::npos);
    EXPECT_NE(text.find("(hard)"), std::string::npos);

    pageText.clear();
    EXPECT_FALSE(drawScoreRow(row("Downloading...", -1), 1, true, 0));
    text = pageText.terminate();
    EXPECT_EQ(text.find("[replay]"), std::string::npos);
    EXPECT_NE(text.find("Downloading..."), std::string::npos);

    pageText.clear();
    EXPECT_FALSE(drawScoreRow(row("nobody", 0), 1, true, 0));
    EXPECT_EQ(pageText.length, 0);

    // The table marks the player's row and the others online; the downloading row gets none.
    static scoretable t;
    t.reset();
    t.ownRow = 0;
    pageText.clear();
    drawScoreTable(t, true);
    EXPECT_EQ(std::string(pageText.terminate()).find("<- You"), std::string::npos);
    t.rows[0] = row("me", 700);
    t.rows[1] = row("you", 800);
    t.rows[1].online = 1;
    t.rowCount = 2;
    pageText.clear();
    drawScoreTable(t, false);
    text = pageText.terminate();
    EXPECT_NE(text.find("<- You"), std::string::npos);
    EXPECT_NE(text.find(" Online"), std::string::npos);
    EXPECT_EQ(text.find("[replay]"), std::string::npos);
}

TEST_F(ScoreFixture, EstimatedRankIsPrintedWhileTheRunsLevelIsShown) {
    static int state = 0, steps = 0;
    tickWorld.gameState = [] { return state; };
    tickWorld.stepCounter = [] { return steps; };
    currentLevelId = 90;
    selectedVehicle = 1;
    handle(tableFrame(90, 1, -1, 3, {row("a", 1000), row("b", 2000), row("c", 3000)}));
    statusEnabled = 1;
    logReset();
    steps = 1500 - 70;  // the estimate looks 70 steps ahead
    printEstimatedRank();
    EXPECT_STREQ(statusText, "est.rank.: 2/4\n");
    logReset();
    state = 1;  // the mission is over
    printEstimatedRank();
    EXPECT_STREQ(statusText, "");
    state = 0;
    currentLevelId = 91;  // another level's table
    printEstimatedRank();
    EXPECT_STREQ(statusText, "");
    tickWorld.gameState = nullptr;
    tickWorld.stepCounter = nullptr;
}

}  // namespace
