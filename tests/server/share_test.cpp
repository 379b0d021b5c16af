// A level shared from the editor with its recorded demo run: the server replays the demo,
// keeps the level, and another player finds it in the newest list, downloads it byte for byte
// and loads it; forged, oversized and garbled shares are refused; a restart keeps the level.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../online/scripted_peer.h"
#include "editor/editor.h"
#include "foundation/compress.h"
#include "gameplay/clock.h"
#include "gameplay/runrecord.h"
#include "gameplay/runstart.h"
#include "gameplay/tick.h"
#include "levels/levelfile.h"
#include "levels/levels.h"
#include "levels/simhooks.h"
#include "online/identity.h"
#include "online/levelinfo.h"
#include "online/levellists.h"
#include "online/netconnection.h"
#include "online/onlinelevels.h"
#include "online/onlinesettings.h"
#include "online/protocol/cipher.h"
#include "online/protocol/keygen.h"
#include "online/protocol/protocol.h"
#include "online/runtransfer.h"
#include "online/sendpath.h"
#include "physics/scene.h"
#include "platform/locks.h"
#include "platform/media/input.h"
#include "testfiles.h"
#include "server/server.h"
#include "server/store.h"

namespace {

using Bytes = std::vector<unsigned char>;
const uint64_t Author = 0x0A0B0C0D01020304ull;
const uint64_t Player = 0x5566778899AABBCCull;

bool testKeyMaker(uint32_t seed, uint32_t out[4]) {
    for (int i = 0; i < 4; i++) out[i] = seed * 2654435761u + (uint32_t)i * 40503u;
    return true;
}

std::string levelPath() { return std::string(HB_SOURCE_DIR) + "/levels/road.trk"; }

Bytes helloFrame(uint64_t id) {
    Bytes hello;
    for (int i = 0; i < 8; i++) hello.push_back((unsigned char)(id >> (8 * i)));
    Bytes v = wordBytes(NETVERSION), t = wordBytes(77);
    hello.insert(hello.end(), v.begin(), v.end());
    hello.insert(hello.end(), t.begin(), t.end());
    return makeFrame(CK_Hello, hello);
}

struct ShareLoopback : ::testing::Test {
    char dir[64] = "/tmp/hb_share_XXXXXX";
    ServerConfig config;
    NetKeys keys;
    Server* server = nullptr;
    ScriptedPeer author, player;
    static runrecord demo;
    Bytes publishedOps;
    LevelStart publishedStart;

    void startServer() {
        server = serverCreate(config, keys);
        char error[256];
        ASSERT_TRUE(serverStart(server, error, sizeof error)) << error;
    }
    void stopServer() {
        author.closeConnection();
        player.closeConnection();
        if (server) {
            serverStop(server);
            serverDestroy(server);
        }
        server = nullptr;
    }
    // Says hello; with the game's globals, also takes the nonce as the network thread would.
    void connect(ScriptedPeer& peer, uint64_t id, bool asGame) {
        ASSERT_TRUE(peer.connectTo(serverPort(server, 0)));
        ASSERT_TRUE(peer.send(helloFrame(id)));
        for (int i = 0; i < 8; i++) {
            Bytes f = peer.readFrame(SlowMs);
            ASSERT_FALSE(f.empty());
            if (asGame && f[2] == SK_SessionNonce) applyNonce(readU32(f.data() + 3));
            if (f[2] == SK_VehicleNames) break;
        }
    }

    void SetUp() override {
        ASSERT_NE(mkdtemp(dir), nullptr);
        // The demo: a drive over the sample road level, recorded by the headless runner.
        std::string input = std::string(HB_SOURCE_DIR) + "/levels/road.input.txt";
        std::string rep = std::string(dir) + "/demo.rep";
        std::string cmd = std::string(HB_BINARY_DIR) + "/tools/hb-headless --level " + levelPath() +
                          " --ticks 1300 --input " + input + " --record " + rep + " > " + dir + "/out.txt 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        std::string output = readText(std::string(dir) + "/out.txt");
        size_t at = output.find("verdict: complete");
        ASSERT_NE(at, std::string::npos) << output;
        int done = atoi(output.c_str() + output.find("completion ", at) + 11);
        ASSERT_GE(done, MinShareTicks);
        ASSERT_TRUE(loadRunFile(rep, demo));
        demo.levelId = -1;
        demo.vehicle = 0;
        demo.completionTick = done;
        demo.overviewFrame.setIdentity();
        demo.overviewFrame.position = vec3(0, 80, 0);

        // The level as the editor publishes it.
        createLocks();
        multiCore = false;
        useVirtualClock();
        messageQueueInit();
        installRunHooks();
        installSimulationHooks();
        ASSERT_TRUE(loadLevelFile(levelPath().c_str()));
        ASSERT_TRUE(serializeLevel());
        publishedOps.assign(levelOps.data.data(), levelOps.data.data() + levelOps.size());
        publishedStart = levelStart;

        serverConfigDefaults(&config);
        config.ports[0] = 0;
        config.portCount = 1;
        config.framesPerSecond = 1000;
        config.frameBurst = 1000;
        config.uploadsPerMinute = 100;
        config.scoreKeyMaker = testKeyMaker;
        // Small pools, as many tests run beside each other, and time for a demo's replay on a
        // loaded machine (a refusal as too slow would lose the share).
        config.workers = 2;
        config.verifiers = 2;
        config.verifySeconds = 600;
        snprintf(config.databasePath, sizeof config.databasePath, "%s/scores.db", dir);
        snprintf(config.verifierPath, sizeof config.verifierPath, "%s/src/server/haulbeck-verify", HB_BINARY_DIR);
        ASSERT_TRUE(generateNetKeys(&keys));
        startServer();

        onlineSettingsDefaults(&onlineSettings);
        snprintf(onlineSettings.dataDir, sizeof onlineSettings.dataDir, "%s", dir);
        onlineSettings.keys = keys;
        onlineSettings.keys.sharePrivate[0] = 0;
        onlineSettings.keys.vehiclePrivate[0] = 0;
        scoreKeyMaker = testKeyMaker;
        connectTimestamp = 77;  // as in the hello
        levelMapClear();
        freeAllLevelLists();
        installOnlineLevels();
        sendState.store(SendIdle);
    }
    void TearDown() override {
        stopServer();
        sendState.store(SendOffline);
        std::string cmd = std::string("rm -rf ") + dir;
        EXPECT_EQ(system(cmd.c_str()), 0);
    }

    // The share message the editor composes for the author.
    Bytes composeShare(const char* name) {
        machineId = Author;
        currentRun = demo;
        levelOps.assign(publishedOps.data(), (int)publishedOps.size());
        levelStart = publishedStart;
        sendState.store(SendIdle);
        EXPECT_TRUE(shareLevel(name));
        EXPECT_EQ(sendState.load(), SendComposed);
        writeU16(outMessage.data, (uint16_t)(outMessage.length - 2));
        Bytes frame(outMessage.data, outMessage.data + outMessage.length);
        outMessage.length = 0;
        sendState.store(SendIdle);
        return frame;
    }
    // Sends what the game composed for the player, as the network thread does.
    void flush() {
        int state = sendState.load();
        ASSERT_TRUE(state == SendComposed || state == SendFramed);
        if (state == SendComposed) writeU16(outMessage.data, (uint16_t)(outMessage.length - 2));
        ASSERT_TRUE(player.send(Bytes(outMessage.data, outMessage.data + outMessage.length)));
        outMessage.length = 0;
        sendState.store(SendIdle);
    }
    bool receive(int kind) {
        for (int i = 0; i < 10; i++) {
            Bytes f = player.readFrame(SlowMs);
            if (f.empty() || !serverFrameValid(f.data())) return false;
            handleServerFrame(f.data());
            if (f[2] == kind) return true;
        }
        return false;
    }
    // The newest list as the player's game sees it; its first entry's id, or -1 for none.
    int32_t newestLevel() {
        machineId = Player;
        freeAllLevelLists();
        listpage& page = levelListPage(ListNewest, 0);
        requestListPage(page, ListNewest, 0);
        flush();
        EXPECT_TRUE(receive(SK_LevelListPage));
        return page.entries.size() > 0 ? page.entries[0].levelId : -1;
    }
    // Waits (bounded) until the newest list shows a level.
    int32_t awaitShared() {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(SlowMs);
        for (;;) {
            int32_t id = newestLevel();
            if (id >= 0 || std::chrono::steady_clock::now() > until) return id;
            usleep(100 * 1000);
        }
    }
};
runrecord ShareLoopback::demo;

TEST_F(ShareLoopback, SharedLevelIsListedDownloadedLoadedAndKeptOverARestart) {
    connect(author, Author, false);
    connect(player, Player, true);
    Bytes share = composeShare("Parking demo");
    ASSERT_TRUE(author.send(share));
    int32_t id = awaitShared();
    ASSERT_GE(id, 0);

    // The information arrives, the package holds the published ops byte for byte.
    int32_t ids[1] = {id};
    auto download = [&]() {
        ASSERT_TRUE(sendClaim());
        ASSERT_TRUE(composeLevelInfoBatch(outMessage, ids, 1));
        sendPublish(SendFramed);
        flush();
        ASSERT_TRUE(receive(SK_LevelInfo));
    };
    download();
    levelinfo& info = levelMapFind(id);
    EXPECT_STREQ(info.start.name, "Parking demo");
    EXPECT_NE(info.owner, Author);  // another's level is shown under a public id
    EXPECT_NE(info.owner, 0u);
    EXPECT_FALSE(info.demoRun.empty());
    const pelvector<uint8_t>* ops = packageOps(id);
    ASSERT_NE(ops, nullptr);
    ASSERT_EQ(readU32(ops->data()), (uint32_t)publishedOps.size());
    EXPECT_EQ(0, memcmp(ops->data() + 4, publishedOps.data(), publishedOps.size()));
    EXPECT_EQ(0, memcmp(&info.start, &publishedStart, 28));  // the start record in the clear

    // The player's game loads it and places the truck where the author's did.
    ASSERT_TRUE(loadLevelOps(ops->data() + 4, (int)readU32(ops->data()), 0));
    ASSERT_TRUE(setVehicleStart(info.start));
    ASSERT_TRUE(serializeLevel());
    EXPECT_EQ(levelOps.size(), (int)publishedOps.size());
    EXPECT_EQ(levelStart.position.x, publishedStart.position.x);
    EXPECT_EQ(levelStart.position.z, publishedStart.position.z);

    // A second share within 12 hours is refused.
    author.send(composeShare("Second try"));
    usleep(300 * 1000);

    // After a restart the level and its package are still there, and the only one.
    stopServer();
    startServer();
    connect(player, Player, true);
    EXPECT_EQ(newestLevel(), id);
    EXPECT_EQ(levelLists[ListNewest].pages[0]->entries.size(), 1);
    levelMapClear();
    download();
    ops = packageOps(id);
    ASSERT_NE(ops, nullptr);
    EXPECT_EQ(readU32(ops->data()), (uint32_t)publishedOps.size());
}

// A demo longer than the longest run a level may take is refused before it reaches a verifier.
TEST_F(ShareLoopback, ADemoPastTheLongestRunNeverReachesAVerifier) {
    stopServer();
    config.maxRunSeconds = 1;  // shorter than the demo's drive
    startServer();
    connect(author, Author, false);
    ASSERT_TRUE(author.send(composeShare("Too long")));
    // An answer on the same connection: the share has been handled by then.
    Bytes request(8, 0);
    ASSERT_TRUE(author.send(makeFrame(CK_ScoreTableRequest, request)));
    Bytes f;
    for (int i = 0; i < 8 && (f.empty() || f[2] != SK_ScoreTable); i++) f = author.readFrame(SlowMs);
    ASSERT_FALSE(f.empty());
    char error[256];
    Store* store = storeOpen(config.databasePath, error, sizeof error);
    ASSERT_NE(store, nullptr) << error;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(storeDatabase(store), "SELECT COUNT(*) FROM verify_jobs", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 0);
    sqlite3_finalize(st);
    storeClose(store);
}

// Changes the composed share and says whether the frame is still well formed (the server must
// refuse it in either case).
struct Forgery {
    const char* what;
    void (*change)(Bytes& frame);
};

int blockM(const Bytes& f) { return readU16(f.data() + 3); }
unsigned char* blockOf(Bytes& f) { return f.data() + 5; }
unsigned char* runOf(Bytes& f) { return f.data() + 5 + blockM(f) + 2; }
void restamp(Bytes& f) { stampLevelInfoCheckWord(onlineSettings.keys.check, blockOf(f), blockM(f)); }

TEST_F(ShareLoopback, ForgedOversizedAndGarbledSharesAreRefused) {
    connect(author, Author, false);
    connect(player, Player, true);
    Bytes good = composeShare("Parking demo");
    const Forgery forgeries[] = {
        {"another player's id", [](Bytes& f) {
             writeU32(blockOf(f) + 9 + 52, (uint32_t)Player);
             writeU32(blockOf(f) + 9 + 56, (uint32_t)(Player >> 32));
             writeU32(blockOf(f) + 77, (uint32_t)Player);
             restamp(f);
         }},
        {"bad check word", [](Bytes& f) { blockOf(f)[1] ^= 1; }},
        {"package byte flipped", [](Bytes& f) {
             blockOf(f)[100] ^= 0x40;
             restamp(f);
         }},
        {"start record not sealed with the share key", [](Bytes& f) {
             blockOf(f)[9 + 3] ^= 0x10;
             restamp(f);
         }},
        {"demo with another vehicle", [](Bytes& f) {
             writeU32(runOf(f) + RunOffVehicle, 1);
             stampRunCheckWord(onlineSettings.keys.check, runOf(f), (int)(f.data() + f.size() - runOf(f)));
         }},
        {"demo that never completes where it says", [](Bytes& f) {
             writeU32(runOf(f) + RunOffCompletionTick, readU32(runOf(f) + RunOffCompletionTick) - 30);
             stampRunCheckWord(onlineSettings.keys.check, runOf(f), (int)(f.data() + f.size() - runOf(f)));
         }},
        {"run cut short", [](Bytes& f) {
             f.erase(f.end() - 9, f.end());
             writeU16(f.data(), (uint16_t)(f.size() - 2));
         }},
        {"m beyond the frame", [](Bytes& f) { writeU16(f.data() + 3, 60000); }},
        {"garbage", [](Bytes& f) {
             for (size_t i = 3; i < f.size(); i++) f[i] = (unsigned char)(i * 131 + 7);
         }},
    };
    for (const Forgery& forgery : forgeries) {
        Bytes f = good;
        forgery.change(f);
        ASSERT_TRUE(author.send(f)) << forgery.what;
    }
    // A package whose level is over the editor's limit: the ops padded with empty ops.
    {
        Bytes big = publishedOps;
        while (big.size() <= 65536 + 16) {
            Bytes nothing = wordBytes(17);  // an op without payload
            big.insert(big.end(), nothing.begin(), nothing.end());
        }
        machineId = Author;
        currentRun = demo;
        levelOps.assign(big.data(), (int)big.size());
        levelStart = publishedStart;
        sendState.store(SendIdle);
        if (shareLevel("Too big")) {
            writeU16(outMessage.data, (uint16_t)(outMessage.length - 2));
            ASSERT_TRUE(author.send(Bytes(outMessage.data, outMessage.data + outMessage.length)));
        }
        outMessage.length = 0;
        sendState.store(SendIdle);
    }
    // The verifier has had time to refuse the demos; nothing is listed and the server serves on.
    usleep(1500 * 1000);
    EXPECT_EQ(newestLevel(), -1);
    // The genuine share still goes through afterwards.
    ScriptedPeer again;
    connect(again, Author, false);
    ASSERT_TRUE(again.send(good));
    EXPECT_GE(awaitShared(), 0);
    again.closeConnection();
}

}  // namespace
