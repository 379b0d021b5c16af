// The network thread against scripted peers on loopback: port order, hello, login deadline,
// framing, mailbox back-pressure and the claim of the send slot.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "online/identity.h"
#include "online/netconnection.h"
#include "online/onlinesettings.h"
#include "online/protocol/protocol.h"
#include "online/sendpath.h"
#include "scripted_peer.h"

namespace {

std::atomic<uint32_t> fakeSeconds{1000};
uint32_t fakeSecondsNow() { return fakeSeconds.load(); }

bool fixedGuid(char text[128]) {
    memcpy(text, "test-machine", 12);
    return true;
}
int noAdapters(unsigned char (*)[8], int) { return 0; }

std::vector<std::string> newsSeen;
std::mutex newsLock;
void recordNews(const char* text, int n) {
    std::lock_guard<std::mutex> hold(newsLock);
    newsSeen.push_back(std::string(text, (size_t)n));
}
size_t newsCount() {
    std::lock_guard<std::mutex> hold(newsLock);
    return newsSeen.size();
}

// A port on which nothing listens: bound once, then closed.
int refusedPort() {
    int port = 0;
    int fd = netListenTcp("127.0.0.1", 0, 1, &port);
    netClose(fd);
    return port;
}

struct ClientFixture : ::testing::Test {
    void SetUp() override {
        resetConnection();
        {
            std::lock_guard<std::mutex> hold(newsLock);
            newsSeen.clear();
        }
        fakeSeconds = 1000;
        netClock.secondsNow = fakeSecondsNow;
        identitySource.machineGuidText = fixedGuid;
        identitySource.adapterAddresses = noAdapters;
        computeMachineId();
        onlineSettingsDefaults(&onlineSettings);
        showServerMessageHook = recordNews;
    }
    void TearDown() override {
        resetConnection();
        netUseSystemClock();
    }
    void start(int port1, int port2) {
        onlineSettings.port1 = port1;
        onlineSettings.port2 = port2;
        startHighscoreThread();
    }
    // Runs the tick's side until cond holds (bounded).
    template <typename F>
    bool pumpUntil(F cond, int timeoutMs) {
        return waitFor([&] {
            processServerMessage();
            return cond();
        }, timeoutMs);
    }
    static void expectHello(const std::vector<unsigned char>& f) {
        ASSERT_EQ(f.size(), 19u);
        EXPECT_EQ(readU16(f.data()), 17);
        EXPECT_EQ(f[2], CK_Hello);
        EXPECT_EQ(readU64(f.data() + 3), machineId);
        EXPECT_EQ(readU32(f.data() + 11), 25u);
        EXPECT_EQ(readU32(f.data() + 15), connectTimestamp);
    }
};

TEST_F(ClientFixture, SecondPortWhenFirstRefusedAndFirstAgainOnReconnect) {
    int first = refusedPort();
    ScriptedPeer second;
    ASSERT_TRUE(second.listen());
    start(first, second.port);
    ASSERT_TRUE(second.accept(3000));
    expectHello(second.readFrame(2000));
    EXPECT_TRUE(waitFor([] { return online.load() == 1; }, 1000));

    // The peer goes away; the next attempt starts with the first port again.
    ScriptedPeer again;
    ASSERT_TRUE(again.listen(first));
    second.closeConnection();
    ASSERT_TRUE(again.accept(3000));
    expectHello(again.readFrame(2000));
    EXPECT_FALSE(second.accept(200));

    // Both ports gone: offline, and composers stay away.
    again.closeConnection();
    again.closeListener();
    second.closeListener();
    EXPECT_TRUE(waitFor([] { return sendState.load() == SendOffline; }, 5000));
    EXPECT_FALSE(sendClaim());
    EXPECT_EQ(online.load(), 0u);
}

TEST_F(ClientFixture, LoginDeadlineReconnectsWithTheSameTimestamp) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.listen());
    start(peer.port, refusedPort());
    ASSERT_TRUE(peer.accept(3000));
    std::vector<unsigned char> hello1 = peer.readFrame(2000);
    expectHello(hello1);
    uint32_t t0 = connectTime.load();

    // At +8 the session is kept; past it the client gives up and says hello again.
    fakeSeconds = t0 + 8;
    EXPECT_FALSE(peer.closedByPeer(300));
    fakeSeconds = t0 + 9;
    EXPECT_TRUE(peer.closedByPeer(2000));
    ASSERT_TRUE(peer.accept(3000));
    std::vector<unsigned char> hello2 = peer.readFrame(2000);
    EXPECT_EQ(hello1, hello2);

    // A login reply at exactly +8 keeps the session for good.
    uint32_t t1 = connectTime.load();
    fakeSeconds = t1 + 8;
    std::vector<unsigned char> name(16, 0);
    memcpy(name.data(), "Driver", 6);
    ASSERT_TRUE(peer.send(makeFrame(SK_LoginReply, name)));
    EXPECT_TRUE(waitFor([] { return loggedIn.load() == 1; }, 2000));
    fakeSeconds = t1 + 60;
    EXPECT_FALSE(peer.closedByPeer(300));
    char login[17];
    getLoginName(login);
    EXPECT_STREQ(login, "Driver");
}

TEST_F(ClientFixture, FramingTable) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.listen());
    start(peer.port, refusedPort());
    ASSERT_TRUE(peer.accept(3000));
    expectHello(peer.readFrame(2000));

    // A login reply split byte by byte.
    std::vector<unsigned char> name(16, 0);
    memcpy(name.data(), "Split", 5);
    std::vector<unsigned char> login = makeFrame(SK_LoginReply, name);
    for (unsigned char b : login) {
        ASSERT_TRUE(peer.send({b}));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(waitFor([] { return loggedIn.load() == 1; }, 2000));

    std::vector<unsigned char> script;
    auto add = [&](const std::vector<unsigned char>& f) { script.insert(script.end(), f.begin(), f.end()); };
    add(makeFrame(SK_SessionNonce, wordBytes(0xABCD)));  // two frames in one write
    add(makeFrame(SK_News, {'o', 'n', 'e'}));
    add({0, 0});                                          // size 0: skipped
    add(makeFrame(99, {1, 2, 3}));                        // unknown kind
    add(makeFrame(SK_LoginReply, std::vector<unsigned char>(10, 'x')));  // wrong size
    add(makeFrame(SK_SessionNonce, {7}));                 // too short for its word
    std::vector<unsigned char> huge(65534, 'h');
    add(makeFrame(SK_News, huge));                        // s = 65,535: beyond the mailbox
    add(makeFrame(SK_News, {'t', 'w', 'o'}));
    ASSERT_TRUE(peer.send(script));

    ASSERT_TRUE(pumpUntil([] { return newsCount() >= 2; }, 3000));
    pumpUntil([] { return false; }, 100);
    {
        std::lock_guard<std::mutex> hold(newsLock);
        ASSERT_EQ(newsSeen.size(), 2u);
        EXPECT_EQ(newsSeen[0], "one");
        EXPECT_EQ(newsSeen[1], "two");
    }
    EXPECT_EQ(serverNonce.load(), 0xABCDu);
    char loginName[17];
    getLoginName(loginName);
    EXPECT_STREQ(loginName, "Split");

    // The peer closes in the middle of a frame: the rest is discarded and the client comes back.
    std::vector<unsigned char> half = makeFrame(SK_News, {'l', 'o', 's', 't'});
    half.resize(4);
    ASSERT_TRUE(peer.send(half));
    peer.closeConnection();
    ASSERT_TRUE(peer.accept(3000));
    expectHello(peer.readFrame(2000));
    pumpUntil([] { return false; }, 100);
    EXPECT_EQ(newsCount(), 2u);
}

TEST_F(ClientFixture, FullMailboxHoldsEverythingBehindIt) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.listen());
    start(peer.port, refusedPort());
    ASSERT_TRUE(peer.accept(3000));
    expectHello(peer.readFrame(2000));

    ASSERT_TRUE(peer.send(makeFrame(SK_News, {'a'})));
    ASSERT_TRUE(waitFor([] { return mailboxBytes.load() > 0; }, 2000));
    std::vector<unsigned char> two = makeFrame(SK_News, {'b'});
    std::vector<unsigned char> nonce = makeFrame(SK_SessionNonce, wordBytes(77));
    two.insert(two.end(), nonce.begin(), nonce.end());
    ASSERT_TRUE(peer.send(two));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(serverNonce.load(), 0u);

    processServerMessage();
    ASSERT_EQ(newsCount(), 1u);
    EXPECT_TRUE(waitFor([] { return serverNonce.load() == 77; }, 2000));
    ASSERT_TRUE(pumpUntil([] { return newsCount() == 2; }, 2000));
    EXPECT_EQ(newsSeen[0], "a");
    EXPECT_EQ(newsSeen[1], "b");
}

TEST_F(ClientFixture, ComposedMessagesGoOutWholeWhileReconnecting) {
    // The peer closes every connection right after reading the hello, while the tick side
    // composes text reports as fast as it can claim the slot.
    ScriptedPeer peer;
    ASSERT_TRUE(peer.listen());
    start(peer.port, refusedPort());
    std::atomic<bool> done{false};
    std::atomic<int> composed{0};
    // Composes until the rounds are over (a count of tries could run out before the first
    // connection on a busy machine); the guard also ends it when an assertion leaves early.
    std::thread tick([&] {
        while (!done.load()) {
            if (!sendClaim()) {
                std::this_thread::yield();
                continue;
            }
            composeTextReport(outMessage, "report");
            sendPublish(SendComposed);
            composed++;
        }
    });
    struct StopTick {
        std::atomic<bool>& done;
        std::thread& tick;
        ~StopTick() {
            done = true;
            if (tick.joinable()) tick.join();
        }
    } stopTick{done, tick};
    int hellos = 0, reports = 0;
    for (int round = 0; round < 8; round++) {
        ASSERT_TRUE(peer.accept(3000));
        for (int k = 0; k < 4; k++) {
            std::vector<unsigned char> f = peer.readFrame(300);
            if (f.empty()) break;
            if (f[2] == CK_Hello) {
                expectHello(f);
                hellos++;
            } else {
                ASSERT_EQ(f, makeFrame(CK_TextReport, {'r', 'e', 'p', 'o', 'r', 't', 0}));
                reports++;
            }
        }
        peer.closeConnection();
    }
    done = true;
    tick.join();
    EXPECT_EQ(hellos, 8);
    EXPECT_GT(reports, 0);
    EXPECT_GT(composed.load(), 0);
}

TEST(SendPath, FirstComposerWins) {
    sendState = SendIdle;
    ASSERT_TRUE(sendClaim());
    EXPECT_FALSE(sendIdle());
    EXPECT_FALSE(sendClaim());
    composeKeepAlive(outMessage);
    sendPublish(SendComposed);
    EXPECT_FALSE(sendClaim());
    EXPECT_EQ(sendState.load(), SendComposed);
    sendTextLine("ignored");
    EXPECT_EQ(outMessage.length, 3);
    EXPECT_EQ(outMessage.data[2], CK_KeepAlive);
}

TEST(SendPath, QueuePlayerInfoOnlyWhenIdle) {
    const char name[16] = {'P', 'l', 'a', 'y', 'e', 'r'};
    sendState = SendOffline;
    queuePlayerInfo(name, "gpu;driver;cores:4;");
    EXPECT_EQ(sendState.load(), SendOffline);
    sendState = SendIdle;
    queuePlayerInfo(name, "gpu;driver;cores:4;");
    EXPECT_EQ(sendState.load(), SendComposed);
    EXPECT_EQ(outMessage.data[2], CK_Login);
    EXPECT_EQ(outMessage.length - 3, 16 + 19);
}

}  // namespace
