// The high-score server in-process on loopback: hello answers, the game's client end to end,
// names kept per machine, kicks, and peers that misbehave.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "../online/scripted_peer.h"
#include "foundation/fastlz.h"
#include "online/identity.h"
#include "online/netconnection.h"
#include "online/onlinesettings.h"
#include "online/protocol/keygen.h"
#include "online/protocol/protocol.h"
#include "online/sendpath.h"
#include "server/server.h"
#include "testfiles.h"
#include "server/session.h"
#include "server/store.h"

namespace {

// Runs the high-score server inside the test process on loopback and drives it with scripted
// peers, or with the game's own client code. A test first adjusts the fixture's config, then calls
// start(), and TearDown stops the server. Tests of time limits put this counter in place of the
// network clock and move it by hand, so minutes pass at once; it is atomic because server threads
// may read it meanwhile. Progress is otherwise seen in the frames a peer receives and in the
// server's statistics. The last tests call the store, the configuration loader and the sanitising
// functions without a server.
std::atomic<uint32_t> serverSeconds{10000};
uint32_t serverNow() { return serverSeconds.load(); }

// A cheap, repeatable key, so a test can work out the expected words itself. Only the low 24 bits
// of the seed count: seeds 1 and 0x01000001 both give 2654435761, 2654435762, 2654435763 and
// 2654435764.
bool testKeyMaker(uint32_t seed, uint32_t out[4]) {
    for (int i = 0; i < 4; i++) out[i] = (seed & 0xFFFFFF) * 2654435761u + (uint32_t)i;
    return true;
}

std::atomic<uint32_t> clientSeed{0};
// Notes the seed the client was given before making the key, so the end-to-end test can compute
// the same key and compare.
bool clientKeyMaker(uint32_t seed, uint32_t out[4]) {
    clientSeed = seed;
    return testKeyMaker(seed, out);
}

struct ServerFixture : ::testing::Test {
    ServerConfig config;
    NetKeys keys;
    // Stays null until start(), which lets TearDown run after a test that never started a server
    // in this process.
    Server* server = nullptr;
    TempDir dir;

    void SetUp() override {
        serverConfigDefaults(&config);
        // Port 0 lets the system choose a free one, so tests running beside each other don't
        // collide. port() returns the choice.
        config.ports[0] = 0;
        config.portCount = 1;
        snprintf(config.databasePath, sizeof config.databasePath, "%s", dir.file("scores.db").c_str());
        snprintf(config.news, sizeof config.news, "Welcome to the test server");
        config.scoreKeyMaker = testKeyMaker;
        memset(&keys, 0, sizeof keys);
    }
    // Not part of SetUp, so that a test can change config or fill the database before the server
    // sees either.
    void start() {
        server = serverCreate(config, keys);
        char error[256] = "";
        ASSERT_TRUE(serverStart(server, error, sizeof error)) << error;
    }
    void TearDown() override {
        if (server) {
            serverStop(server);
            serverDestroy(server);
        }
        // The clock is global to the process. It goes back to the system's after the server has
        // stopped, so the next test doesn't inherit a frozen one.
        netUseSystemClock();
    }
    int port() { return serverPort(server, 0); }

    // The payload is 16 bytes: id, version and timestamp, low byte first. Id 77 goes out as 77 and
    // seven zeros. Version 25 is answered, while OldVersionIsKicked shows that 24 is not.
    static std::vector<unsigned char> hello(uint64_t id, uint32_t version = 25, uint32_t timestamp = 1234) {
        std::vector<unsigned char> p;
        for (int i = 0; i < 8; i++) p.push_back((unsigned char)(id >> (8 * i)));
        auto v = wordBytes(version), t = wordBytes(timestamp);
        p.insert(p.end(), v.begin(), v.end());
        p.insert(p.end(), t.begin(), t.end());
        return makeFrame(CK_Hello, p);
    }
    // Reads the answers to a hello: nonce, seed, login reply, vehicle names, news.
    static void expectHelloAnswers(ScriptedPeer& peer, const char* name, bool news = true) {
        // The frames are read strictly in order, so an answer that is missing or out of place
        // fails at its size or kind check. A value frame has 7 bytes: size 2, kind 1, value 4.
        std::vector<unsigned char> f = peer.readFrame(3000);
        ASSERT_EQ(f.size(), 7u);
        EXPECT_EQ(f[2], SK_SessionNonce);
        EXPECT_NE(readU32(f.data() + 3), 0u);
        f = peer.readFrame(3000);
        ASSERT_EQ(f.size(), 7u);
        EXPECT_EQ(f[2], SK_ScoreSeed);
        f = peer.readFrame(3000);
        ASSERT_EQ(f.size(), 19u);
        EXPECT_EQ(f[2], SK_LoginReply);
        // One byte more than the name field, so a name that fills all 16 bytes still ends in a
        // zero for the string comparison.
        char got[17] = {0};
        memcpy(got, f.data() + 3, 16);
        EXPECT_STREQ(got, name);
        f = peer.readFrame(3000);
        ASSERT_GT(f.size(), 3u);
        EXPECT_EQ(f[2], SK_VehicleNames);
        unsigned char names[MaxVehicleNamesBytes];
        int n = fastlzDecompress(f.data() + 3, (int)f.size() - 3, names, sizeof names);
        // A count of 4 bytes, then 20 bytes for each name. A fresh database offers exactly one
        // vehicle.
        ASSERT_EQ(n, 4 + 20);
        EXPECT_EQ(readU32(names), 1u);
        EXPECT_STREQ((const char*)names + 4, "Haulbeck truck");
        if (news) {
            f = peer.readFrame(3000);
            ASSERT_GT(f.size(), 3u);
            EXPECT_EQ(f[2], SK_News);
            EXPECT_EQ(std::string((const char*)f.data() + 3, f.size() - 3), "Welcome to the test server");
        }
    }
};

TEST_F(ServerFixture, AnswersHelloOnceAndRemembersNames) {
    start();
    ScriptedPeer peer;
    ASSERT_TRUE(peer.connectTo(port()));
    ASSERT_TRUE(peer.send(hello(0x0102030405060708ull)));
    expectHelloAnswers(peer, "");

    // The name of a login is stored sanitised: back-quotes and high bytes go.
    std::vector<unsigned char> login(16, 0);
    // Copies eight bytes, of which the back-quote and 0x80 are to be dropped, leaving the six of
    // "Alice!". The rest of the field stays zero, and the system text follows it directly.
    memcpy(login.data(), "Al`ice\x80!", 8);
    std::string system = "gpu;driver;cores:8;";
    login.insert(login.end(), system.begin(), system.end());
    ASSERT_TRUE(peer.send(makeFrame(CK_Login, login)));
    // A second hello on the same connection brings no second nonce.
    ASSERT_TRUE(peer.send(hello(0x0102030405060708ull)));
    EXPECT_TRUE(peer.readFrame(300).empty());
    peer.closeConnection();

    // The stored name shows only in the login reply to a hello, and a connection gets that once,
    // so a new connection with the same id has to ask.
    ScriptedPeer again;
    ASSERT_TRUE(again.connectTo(port()));
    ASSERT_TRUE(again.send(hello(0x0102030405060708ull)));
    expectHelloAnswers(again, "Alice!");
    char name[16];
    ASSERT_TRUE(serverKnowsPlayer(server, 0x0102030405060708ull, name));
    EXPECT_FALSE(serverKnowsPlayer(server, 0x99ull, name));
}

TEST_F(ServerFixture, OldVersionIsKicked) {
    start();
    ScriptedPeer peer;
    ASSERT_TRUE(peer.connectTo(port()));
    ASSERT_TRUE(peer.send(hello(5, 24)));
    // The kick has to be the first frame: no nonce, seed or login reply goes to an old client
    // before the connection is closed.
    std::vector<unsigned char> f = peer.readFrame(3000);
    ASSERT_GT(f.size(), 3u);
    EXPECT_EQ(f[2], SK_Kicked);
    EXPECT_TRUE(peer.closedByPeer(2000));
}

TEST_F(ServerFixture, GameClientLogsInEndToEnd) {
    start();
    // Static, because the hooks are lambdas without captures and could not reach a local variable.
    static std::atomic<int> vehicleNameFrames{0};
    serverMessageHandlers[SK_VehicleNames] = [](const unsigned char*, int) { vehicleNameFrames++; };
    static std::string news;
    showServerMessageHook = [](const char* text, int n) { news.assign(text, (size_t)n); };
    scoreKeyMaker = clientKeyMaker;
    // A fixed text in place of the real machine's, set before computeMachineId() runs, so the
    // identity doesn't depend on where the test is run.
    identitySource.machineGuidText = [](char text[128]) {
        memcpy(text, "end-to-end", 10);
        return true;
    };
    computeMachineId();
    onlineSettingsDefaults(&onlineSettings);
    // The fixture's server listens on one port only, so both of the client's settings name it.
    onlineSettings.port1 = port();
    onlineSettings.port2 = port();
    startHighscoreThread();
    ASSERT_TRUE(waitFor([] { return loggedIn.load() == 1 && online.load() == 1; }, 5000));
    EXPECT_NE(serverNonce.load(), 0u);
    // The condition does work as well as checking: each poll calls processServerMessage(), which
    // handles what the network thread has received. Without those calls the vehicle names and the
    // news would never reach the hooks above.
    ASSERT_TRUE(waitFor([] {
        processServerMessage();
        return vehicleNameFrames.load() == 1 && !news.empty() && scoreKeyAvailable();
    }, 5000));
    EXPECT_EQ(news, "Welcome to the test server");
    uint32_t expected[4];
    testKeyMaker(clientSeed.load(), expected);
    unsigned char key[16];
    currentScoreKey(key);
    for (int i = 0; i < 4; i++) EXPECT_EQ(readU32(key + 4 * i), expected[i]);

    // The login goes out once and the server keeps the name for the next hello.
    const char name[16] = {'E', 'n', 'd', 'T', 'o', 'E', 'n', 'd'};
    // The hello's traffic has to be out of the send path before the player info is queued.
    ASSERT_TRUE(waitFor([] { return sendIdle(); }, 2000));
    queuePlayerInfo(name, "sys");
    char stored[16];
    ASSERT_TRUE(waitFor([&] { return serverKnowsPlayer(server, machineId, stored) && stored[0] == 'E'; }, 3000));
    // The client's thread ends here, before TearDown takes away the server it is connected to.
    stopHighscoreThread();
}

TEST_F(ServerFixture, KickEndsTheGameWithExitCodeZero) {
    // In this style the child runs the test binary afresh up to the statement below, instead of
    // going on from a fork of a process that may have threads. Server and client start in that
    // child alone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            start();
            identitySource.machineGuidText = [](char text[128]) {
                memcpy(text, "kicked-one", 10);
                return true;
            };
            computeMachineId();
            onlineSettingsDefaults(&onlineSettings);
            onlineSettings.port1 = port();
            onlineSettings.port2 = port();
            startHighscoreThread();
            waitFor([] { return loggedIn.load() == 1; }, 5000);
            serverKick(server, machineId, "Bye");
            waitFor([] {
                processServerMessage();
                // Never satisfied, so polling goes on until the kick ends the process with code 0.
                // If five seconds pass without that, the exit code 3 below fails the test.
                return false;
            }, 5000);
            exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ServerFixture, BannedPlayerIsKicked) {
    char error[128];
    // The ban is written straight to the database and the store closed before start(), so the
    // server finds it there at its first look. The player is recorded first, so that there is an
    // entry to ban.
    Store* store = storeOpen(config.databasePath, error, sizeof error);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(storeTouchPlayer(store, 77, 1));
    ASSERT_TRUE(storeSetBanned(store, 77, true));
    storeClose(store);
    start();
    ScriptedPeer peer;
    ASSERT_TRUE(peer.connectTo(port()));
    ASSERT_TRUE(peer.send(hello(77)));
    std::vector<unsigned char> f = peer.readFrame(3000);
    ASSERT_GT(f.size(), 3u);
    EXPECT_EQ(f[2], SK_Kicked);
}

// ---- abuse

TEST_F(ServerFixture, SurvivesMisbehavingPeersAndKeepsServing) {
    // The six peers of this test share one address. The higher cap makes sure that a refusal comes
    // from what a peer sends and not from their number.
    config.maxSessionsPerAddress = 16;
    start();
    ScriptedPeer garbage, zeros, trickle, flood, silent;
    ASSERT_TRUE(garbage.connectTo(port()));
    ASSERT_TRUE(zeros.connectTo(port()));
    ASSERT_TRUE(trickle.connectTo(port()));
    ASSERT_TRUE(flood.connectTo(port()));
    ASSERT_TRUE(silent.connectTo(port()));

    std::vector<unsigned char> noise(65536);
    // A fixed starting value gives the same noise on every run, so a failure can be repeated.
    uint32_t x = 12345;
    for (auto& b : noise) {
        x = x * 1103515245u + 12345u;
        b = (unsigned char)(x >> 16);
    }
    // Sizes of 65,535 and unknown kinds among them.
    noise[0] = 0xFF;
    noise[1] = 0xFF;
    ASSERT_TRUE(garbage.send(noise));
    // Read two at a time these are size fields of 0, which leave no room even for the kind byte.
    // The server has to close the connection.
    std::vector<unsigned char> zeroFrames(200, 0);
    ASSERT_TRUE(zeros.send(zeroFrames));
    EXPECT_TRUE(zeros.closedByPeer(3000));

    std::vector<unsigned char> many;
    // Each keep-alive is 3 bytes, size and kind, so with the 19-byte hello put in front the flood
    // is 30,019 bytes in one send.
    for (int i = 0; i < 10000; i++) {
        std::vector<unsigned char> k = makeFrame(CK_KeepAlive, {});
        many.insert(many.end(), k.begin(), k.end());
    }
    std::vector<unsigned char> h = hello(4242);
    many.insert(many.begin(), h.begin(), h.end());
    ASSERT_TRUE(flood.send(many));

    // A hello sent one byte at a time is still answered.
    std::vector<unsigned char> slow = hello(31337);
    for (unsigned char b : slow) {
        ASSERT_TRUE(trickle.send({b}));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    expectHelloAnswers(trickle, "");

    // The real check: a newcomer gets the full set of answers while the others have done their
    // worst.
    ScriptedPeer good;
    ASSERT_TRUE(good.connectTo(port()));
    ASSERT_TRUE(good.send(hello(999)));
    expectHelloAnswers(good, "");
    ServerStats stats = serverStats(server);
    EXPECT_GT(stats.protocolErrors, 8);
    EXPECT_GE(stats.droppedSessions, 1);
}

TEST_F(ServerFixture, FloodsAreThrottledAndReportsCapped) {
    // Ten frames may go at once and 20 more per second. The per-minute report cap is raised far
    // above the 100 sent, so the frame rate is the only limit at work.
    config.framesPerSecond = 20;
    config.frameBurst = 10;
    config.textReportsPerMinute = 1000;
    start();
    ScriptedPeer peer;
    ASSERT_TRUE(peer.connectTo(port()));
    std::vector<unsigned char> script = hello(64);
    for (int i = 0; i < 100; i++) {
        std::vector<unsigned char> r = makeFrame(CK_TextReport, {'r', 0});
        script.insert(script.end(), r.begin(), r.end());
    }
    auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(peer.send(script));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The count is taken before the time, so the elapsed seconds can only be too long and the
    // bound too generous. After 0.3 seconds it is 10 + 6 + 2 = 18.
    int handled = serverStats(server).textReports;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_GT(handled, 0);
    EXPECT_LE(handled, 10 + (int)(20 * seconds) + 2);
    // Throttled, not dropped: the rest is handled as the bucket refills.
    EXPECT_TRUE(waitFor([&] { return serverStats(server).textReports == 100; }, 10000));
}

TEST_F(ServerFixture, TextReportsPerMinuteAreCapped) {
    start();
    ScriptedPeer peer;
    ASSERT_TRUE(peer.connectTo(port()));
    std::vector<unsigned char> script = hello(65);
    for (int i = 0; i < 30; i++) {
        std::vector<unsigned char> r = makeFrame(CK_TextReport, {'r', 0});
        script.insert(script.end(), r.begin(), r.end());
    }
    ASSERT_TRUE(peer.send(script));
    expectHelloAnswers(peer, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Unlike the test above, this one keeps the default limits. Of 30 reports, 10 are counted, and
    // the 200 ms give a wrongly accepted eleventh time to show.
    EXPECT_EQ(serverStats(server).textReports, 10);
}

// The caps count players, from their hello on: a third player from one address is turned away
// at its hello, not when it connects.
TEST_F(ServerFixture, PlayersPerAddressAreCountedAtTheirHello) {
    config.maxSessionsPerAddress = 2;
    start();
    ScriptedPeer a, b, c;
    ASSERT_TRUE(a.connectTo(port()));
    ASSERT_TRUE(b.connectTo(port()));
    ASSERT_TRUE(c.connectTo(port()));
    // All three are connected before the first hello, which shows that the cap of two doesn't act
    // on bare connections.
    ASSERT_TRUE(waitFor([&] { return serverStats(server).sessions == 3; }, 2000));
    ASSERT_TRUE(a.send(hello(1)));
    expectHelloAnswers(a, "");
    ASSERT_TRUE(b.send(hello(2)));
    expectHelloAnswers(b, "");
    ASSERT_TRUE(c.send(hello(3)));
    EXPECT_TRUE(c.closedByPeer(2000));
    EXPECT_FALSE(a.closedByPeer(100));
}

// Connections that never say hello live in a budget of their own. Past the per-address budget
// a new one is closed; past the total budget new ones wait in the backlog until a held one has
// had a second for its hello, then the oldest gives way; each is closed at the hello deadline.
// A player still gets in while they are held.
TEST_F(ServerFixture, SilentConnectionsCannotLockPlayersOut) {
    // Set before start(), so that the age of every connection is measured on the test's clock and
    // stands still until the test moves it.
    netClock.secondsNow = serverNow;
    serverSeconds = 20000;
    config.maxPendingHellos = 6;
    config.maxPendingHellosPerAddress = 3;
    config.helloSeconds = 3;
    start();
    // Lends a raw descriptor to a peer just to ask whether the other end has closed it. The
    // descriptor is taken back before the view goes out of scope, because the lists below still
    // own it.
    auto closedSoon = [](int fd) {
        ScriptedPeer view;
        view.fd = fd;
        bool closed = view.closedByPeer(300);
        view.fd = -1;
        return closed;
    };
    std::vector<int> first, second;
    for (int k = 0; k < 5; k++) first.push_back(connectFrom(2, port()));
    for (int k = 0; k < 3; k++) first.push_back(connectFrom(3, port()));
    ASSERT_TRUE(waitFor([&] { return serverStats(server).sessions == 6; }, 2000));
    int closed = 0;
    for (int fd : first) closed += closedSoon(fd) ? 1 : 0;
    EXPECT_EQ(closed, 2);  // the fourth and fifth from 127.0.0.2
    for (int k = 0; k < 3; k++) second.push_back(connectFrom(4, port()));
    for (int fd : second) EXPECT_FALSE(closedSoon(fd));
    EXPECT_EQ(serverStats(server).sessions, 6);  // the three from 127.0.0.4 wait

    // A second on, the oldest give way to them and to the player.
    serverSeconds = 20001;
    ScriptedPeer player;
    ASSERT_TRUE(player.connectTo(port()));
    ASSERT_TRUE(player.send(hello(9)));
    expectHelloAnswers(player, "");
    EXPECT_LE(serverStats(server).sessions, 6);
    // Three seconds after 20001, the last time at which a connection was taken, so helloSeconds
    // has run out for every silent one. Only the player, whose hello was answered, remains.
    serverSeconds = 20004;
    ASSERT_TRUE(waitFor([&] { return serverStats(server).sessions == 1; }, 3000));
    EXPECT_FALSE(player.closedByPeer(100));
    for (int fd : first) close(fd);
    for (int fd : second) close(fd);
}

// The 300 ms hold the seed back long enough for a request to arrive before it.
bool slowKeyMaker(uint32_t seed, uint32_t out[4]) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return testKeyMaker(seed, out);
}

// A score-table request that comes while the session's seed is still being made waits for it
// and is answered after it, instead of being dropped until the client asks again.
TEST_F(ServerFixture, ScoreTableAskedBeforeTheSeedIsAnsweredAfterIt) {
    config.scoreKeyMaker = slowKeyMaker;
    // One worker and one seed made ahead: the first session uses up the stock, and the second has
    // to wait for a slow one.
    config.workers = 1;
    config.seedPoolSize = 1;
    start();
    ScriptedPeer first, second;
    ASSERT_TRUE(waitFor([&] { return first.connectTo(port()) && first.send(hello(1)); }, 2000));
    expectHelloAnswers(first, "");  // takes the one pair made ahead
    ASSERT_TRUE(second.connectTo(port()));
    // Hello and table request leave in one send, so the request is already there while the seed is
    // being made.
    std::vector<unsigned char> request = hello(2), table = makeFrame(CK_ScoreTableRequest, std::vector<unsigned char>(8, 0));
    request.insert(request.end(), table.begin(), table.end());
    ASSERT_TRUE(second.send(request));
    std::vector<int> kinds;
    // Six frames are enough: nonce, seed, login reply, vehicle names, news and table.
    for (int i = 0; i < 6; i++) {
        std::vector<unsigned char> f = second.readFrame(3000);
        if (f.empty()) break;
        kinds.push_back(f[2]);
        if (f[2] == SK_ScoreTable) break;
    }
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.back(), SK_ScoreTable);
    // Were the seed missing, find would return the end and the distance would equal the size, so
    // the check below fails for a missing seed as well as for a late one.
    auto seedAt = std::find(kinds.begin(), kinds.end(), (int)SK_ScoreSeed);
    EXPECT_LT(seedAt - kinds.begin(), (long)kinds.size() - 1);
}

TEST_F(ServerFixture, ClientThatDoesNotReadIsDroppedAtTheOutputCap) {
    config.maxOutputBytes = 512;
    // A news text of 2,000 bytes alone goes past the 512 bytes of output allowed, so the answers
    // to one hello are enough to have the session dropped.
    memset(config.news, 'n', 2000);
    config.news[2000] = 0;
    start();
    ScriptedPeer peer;
    ASSERT_TRUE(peer.connectTo(port()));
    ASSERT_TRUE(peer.send(hello(8)));
    ASSERT_TRUE(waitFor([&] { return serverStats(server).droppedSessions == 1; }, 3000));
}

TEST_F(ServerFixture, IdleAndHalfSentFramesTimeOut) {
    netClock.secondsNow = serverNow;
    serverSeconds = 10000;
    start();
    ScriptedPeer idle, half;
    ASSERT_TRUE(idle.connectTo(port()));
    ASSERT_TRUE(half.connectTo(port()));
    ASSERT_TRUE(idle.send(hello(1)));
    expectHelloAnswers(idle, "");
    // The size announces 17 bytes but only three follow, so the frame stays incomplete.
    ASSERT_TRUE(half.send({0x11, 0x00, CK_Hello, 1, 2}));
    ASSERT_TRUE(waitFor([&] { return serverStats(server).sessions == 2; }, 2000));
    // Real time for the server to read the fragment while the clock still says 10000. If the clock
    // moved first, the wait would be counted from the later time.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    serverSeconds = 10000 + 61;
    EXPECT_TRUE(half.closedByPeer(2000));
    EXPECT_FALSE(idle.closedByPeer(200));
    // The keep-alive starts the idle time again at 10061. The session then outlives 599 seconds of
    // silence but not 601, although the hello is by then much older.
    ASSERT_TRUE(idle.send(makeFrame(CK_KeepAlive, {})));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    serverSeconds = 10061 + 599;
    EXPECT_FALSE(idle.closedByPeer(200));
    serverSeconds = 10061 + 601;
    EXPECT_TRUE(idle.closedByPeer(2000));
}

// ---- store and configuration

TEST(ServerStore, SchemaAndIdentities) {
    TempDir dir;
    std::string path = dir.file("s.db");
    char error[256];
    Store* store = storeOpen(path.c_str(), error, sizeof error);
    ASSERT_TRUE(store) << error;
    int version = storeSchemaVersion(store);
    EXPECT_GT(version, 0);
    // The last two have the top bit set and would be negative as signed 64-bit numbers, the only
    // integers SQLite stores. They have to come back unchanged.
    uint64_t ids[3] = {1, 0xFFFFFFFFFFFFFFFFull, 0x8000000000000000ull};
    uint64_t publics[3];
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(storeTouchPlayer(store, ids[i], 100));
        // A second touch of a known player has to succeed too, and must not get in the way of its
        // public id.
        ASSERT_TRUE(storeTouchPlayer(store, ids[i], 200));
        ASSERT_TRUE(storePublicId(store, ids[i], &publics[i]));
        EXPECT_NE((uint32_t)publics[i], 0u);
        EXPECT_NE((uint32_t)(publics[i] >> 32), 0u);
        EXPECT_NE(publics[i], ids[i]);
        uint64_t back = 0;
        ASSERT_TRUE(storeIdFromPublic(store, publics[i], &back));
        EXPECT_EQ(back, ids[i]);
    }
    char name[16];
    // A player who has been touched but never sent a name is reported as having none.
    EXPECT_FALSE(storePlayerName(store, ids[1], name));
    char alice[16] = {'a', 'l', 'i', 'c', 'e'};
    // The quote and the semicolons have to be stored as plain text. The name read after reopening
    // shows that the table survived.
    ASSERT_TRUE(storeSetPlayerInfo(store, ids[1], alice, "it's; DROP TABLE players;--"));
    storeClose(store);

    // Reopening runs no migration twice and keeps everything.
    store = storeOpen(path.c_str(), error, sizeof error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(storeSchemaVersion(store), version);
    ASSERT_TRUE(storePlayerName(store, ids[1], name));
    EXPECT_EQ(memcmp(name, alice, 16), 0);
    uint64_t again;
    ASSERT_TRUE(storePublicId(store, ids[2], &again));
    EXPECT_EQ(again, publics[2]);
    for (int i = 0; i < 30; i++) ASSERT_TRUE(storeAddTextReport(store, ids[0], "report", i));
    EXPECT_EQ(storeTextReportCount(store), 30);
    char names[32][20];
    ASSERT_TRUE(storeSetVehicleName(store, 1, "Flatbed"));
    ASSERT_TRUE(storeSetVehicleName(store, 3, "Gap"));
    // Names are placed by vehicle id and counted up to the first gap: 0 and 1 are there, 2 is
    // missing, so the count is 2 and "Gap" at 3 is left out.
    EXPECT_EQ(storeVehicleNames(store, names, 32), 2);
    EXPECT_STREQ(names[1], "Flatbed");
    EXPECT_FALSE(storeSetVehicleName(store, 32, "x"));

    // Other players see a public id in place of a machine id; a public id maps back.
    EXPECT_EQ(storeShownOwnerId(store, ids[1], ids[1]), ids[1]);
    EXPECT_EQ(storeShownOwnerId(store, ids[1], ids[0]), publics[1]);
    // An id the store doesn't know is shown as 0 and not passed on as it is.
    EXPECT_EQ(storeShownOwnerId(store, 0x1234, ids[0]), 0u);
    uint64_t resolved = 0;
    ASSERT_TRUE(storeResolvePlayerId(store, publics[2], ids[0], &resolved));
    EXPECT_EQ(resolved, ids[2]);
    ASSERT_TRUE(storeResolvePlayerId(store, ids[0], ids[0], &resolved));
    EXPECT_EQ(resolved, ids[0]);
    // Someone else's machine id is not accepted in place of their public id.
    EXPECT_FALSE(storeResolvePlayerId(store, ids[2], ids[0], &resolved));
    storeClose(store);
}

TEST(ServerConfigFile, KeyFileMustBePrivate) {
    TempDir dir;
    NetKeys keys;
    ASSERT_TRUE(generateNetKeys(&keys));
    char text[4096];
    int n = formatNetKeys(keys, true, text, sizeof text);
    std::string keyPath = dir.file("keys.cfg");
    FILE* f = fopen(keyPath.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(text, 1, (size_t)n, f);
    fclose(f);
    std::string configPath = dir.file("server.cfg");
    f = fopen(configPath.c_str(), "wb");
    ASSERT_TRUE(f);
    fprintf(f, "port1 = 0\nport2 = 0\ndatabase = %s\nkey_file = %s\nnews = Hi\n", dir.file("db").c_str(), keyPath.c_str());
    fclose(f);

    ServerConfig config;
    NetKeys loaded;
    char error[512];
    // The mode is set outright, because the one fopen gives depends on the umask. The same file is
    // refused at 0644 and accepted at 0600, so the mode alone decides, and the message has to name
    // the right one.
    chmod(keyPath.c_str(), 0644);
    EXPECT_FALSE(serverConfigLoad(configPath.c_str(), &config, &loaded, error, sizeof error));
    EXPECT_NE(strstr(error, "0600"), nullptr);
    chmod(keyPath.c_str(), 0600);
    ASSERT_TRUE(serverConfigLoad(configPath.c_str(), &config, &loaded, error, sizeof error)) << error;
    EXPECT_STREQ(loaded.sharePrivate, keys.sharePrivate);
    EXPECT_EQ(loaded.check.seed, keys.check.seed);
    EXPECT_STREQ(config.news, "Hi");
    EXPECT_STREQ(config.listenAddress, "127.0.0.1");  // the default, loopback
    EXPECT_EQ(config.portCount, 1);
}

TEST(ServerSession, NameAndReportSanitising) {
    char out[16];
    const unsigned char name[16] = {'a', '`', 'b', 0x80, 0x1F, 'c', 0, 'd'};
    // The back-quote, 0x80 and 0x1F are dropped, and the zero ends the name before 'd', which
    // leaves the three letters "abc".
    EXPECT_EQ(sanitizeName(name, 16, out), 3);
    EXPECT_STREQ(std::string(out, 16).c_str(), "abc");
    char report[64];
    const unsigned char text[] = {'o', 'k', '\n', 0x1B, '\\'};
    // The backslash is escaped too, so an escape in the output can't be confused with one typed by
    // the sender. Two plain letters and three escapes of four characters make 14.
    escapeReport(text, 5, report, sizeof report);
    EXPECT_STREQ(report, "ok\\x0a\\x1b\\x5c");
}

}  // namespace
