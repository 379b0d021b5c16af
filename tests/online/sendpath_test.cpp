// The tick side of the send path: news, keep-alive, kick, dump; and the machine identity.
#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "online/identity.h"
#include "online/onlinesettings.h"
#include "online/protocol/protocol.h"
#include "online/sendpath.h"
#include "platform/net.h"
#include "scripted_peer.h"

namespace {

std::string lastShown;
int shownCount = 0;
// Copies exactly n bytes, so the later check on the size of lastShown measures the length handed
// to the hook and not the place of a terminator.
void recordShown(const char* text, int n) {
    lastShown.assign(text, (size_t)n);
    shownCount++;
}

// Every case starts from the send path and session of a fresh start.
struct SendPathCase : ::testing::Test {
    void SetUp() override {
        resetSendPath();
        resetSession();
        lastShown.clear();
        shownCount = 0;
    }
    // The clock goes back here as well, so a case that leaves early on a failed assertion cannot
    // hand fakeNow to the next one.
    void TearDown() override {
        netUseSystemClock();
        resetSendPath();
    }
};
using News = SendPathCase;
using KeepAlive = SendPathCase;
using Kick = SendPathCase;
using Identity = SendPathCase;

// Plays the receiving side for one frame and then runs one tick on the same thread. mailboxBytes
// is set last, after the bytes and the length it announces. Nothing checks the size, so the caller
// must keep the frame within mailbox.data.
void deliver(const std::vector<unsigned char>& f) {
    memcpy(mailbox.data, f.data(), f.size());
    mailbox.length = (int)f.size();
    mailboxBytes = (int)f.size();
    processServerMessage();
}

// s counts the kind byte and the text, and two length bytes come before it. With 2044 characters s
// + 2 is 2047 and the text is stored; with 2045 it is 2048, and the text goes to the hook but not
// into newsText.
TEST_F(News, StoredOnlyBelowTheBufferAndAlwaysShown) {
    showServerMessageHook = recordShown;
    std::vector<unsigned char> text(2044, 'a');  // s = 2045
    deliver(makeFrame(SK_News, text));
    EXPECT_EQ(strlen(newsText), 2044u);
    // The tick has to hand the mailbox back, or the next frame could not be taken.
    EXPECT_EQ(mailboxBytes.load(), 0);
    std::vector<unsigned char> longer(2045, 'b');  // s = 2046: s + 2 = 2048
    deliver(makeFrame(SK_News, longer));
    // The longer text is not cut to fit: the buffer still holds the first one.
    EXPECT_EQ(newsText[0], 'a');
    EXPECT_EQ(shownCount, 2);
    EXPECT_EQ(lastShown.size(), 2045u);
}

// A space becomes a line feed once it is the 65th or a later character since the last break, so
// the text keeps its length. In the fourth input the space is the 72nd character (40 + 1 + 30
// before it) and breaks, although its own line is just 30 long. In the fifth the count restarts
// after the break, which makes the second space the 64th, and it stays.
TEST_F(News, LineBreakRule) {
    struct Case {
        std::string in;
        std::string out;
    };
    std::string sixtyFour(64, 'x'), sixtyThree(63, 'x');
    const Case cases[] = {
        {std::string(300, 'x'), std::string(300, 'x')},        // no spaces: never broken
        {sixtyThree + " y", sixtyThree + " y"},                 // space is the 64th character
        {sixtyFour + " y", sixtyFour + "\ny"},                  // the 65th: broken
        // Existing line feeds do not restart the count; breaks do.
        {std::string(40, 'x') + "\n" + std::string(30, 'x') + " z", std::string(40, 'x') + "\n" + std::string(30, 'x') + "\nz"},
        {sixtyFour + " " + sixtyThree + " " + "q", sixtyFour + "\n" + sixtyThree + " q"},
    };
    for (const Case& c : cases) {
        deliver(makeFrame(SK_News, std::vector<unsigned char>(c.in.begin(), c.in.end())));
        // Reading newsText as a C string also checks its end: the second input is shorter than the
        // 300 characters before it, so leftovers would show.
        EXPECT_EQ(std::string(newsText), c.out) << c.in;
    }
}

std::atomic<uint32_t> fakeSeconds{500};
// Read through netClock.secondsNow, so a case moves time by storing a number instead of waiting.
uint32_t fakeNow() { return fakeSeconds.load(); }

TEST_F(KeepAlive, EveryThreeHundredSecondsWhenIdle) {
    fakeSeconds = 500;
    netClock.secondsNow = fakeNow;
    sendState = SendOffline;
    processServerMessage();
    // The first tick after the reset starts the interval at the current time, even while offline.
    EXPECT_EQ(lastKeepAlive, 500u);
    fakeSeconds = 900;
    processServerMessage();
    EXPECT_EQ(sendState.load(), SendOffline);
    // 400 seconds have passed, but nothing was composed, so the time must stay at 500. Moving it
    // would put the overdue message off by another interval.
    EXPECT_EQ(lastKeepAlive, 500u);

    // Busy at the due time: composed at the first idle tick after it.
    sendState = SendComposed;
    processServerMessage();
    EXPECT_EQ(lastKeepAlive, 500u);
    sendState = SendIdle;
    fakeSeconds = 901;
    processServerMessage();
    EXPECT_EQ(sendState.load(), SendComposed);
    // Two length bytes and the kind: a keep-alive has no payload.
    EXPECT_EQ(outMessage.length, 3);
    EXPECT_EQ(outMessage.data[2], CK_KeepAlive);
    // The next interval counts from the moment of composing, 901, and not from the earlier time at
    // which the message fell due.
    EXPECT_EQ(lastKeepAlive, 901u);

    sendState = SendIdle;
    fakeSeconds = 1201;  // exactly 300 later: not yet
    processServerMessage();
    EXPECT_EQ(sendState.load(), SendIdle);
    // 1202 - 901 = 301, the first whole second past the interval.
    fakeSeconds = 1202;
    processServerMessage();
    EXPECT_EQ(sendState.load(), SendComposed);
    netUseSystemClock();
}

std::string kickedText;
// With this hook installed a kick returns to the caller, so the case can go on and look at the
// text.
void recordKick(const char* text) { kickedText = text; }

// Owns a fresh directory and removes it with its contents at the end of the scope. Do not copy it,
// because each copy would remove the same directory. If mkdtemp fails, path is empty and the
// removal command has no operand.
struct TempDir {
    char path[64];
    TempDir() {
        snprintf(path, sizeof path, "/tmp/hbnetXXXXXX");
        if (!mkdtemp(path)) path[0] = 0;
    }
    ~TempDir() {
        std::string cmd = std::string("rm -rf ") + path;
        // A failed removal is ignored and does not fail the case.
        if (system(cmd.c_str())) {
        }
    }
    std::string file(const char* name) const { return std::string(path) + "/" + name; }
};

TEST_F(Kick, TextIsTerminatedAndNothingIsWritten) {
    TempDir dir;
    onlineSettingsDefaults(&onlineSettings);
    snprintf(onlineSettings.dataDir, sizeof onlineSettings.dataDir, "%s", dir.path);
    kickedHook = recordKick;
    // Stale bytes behind the frame must not reach the text.
    memset(mailbox.data, 'Z', 64);
    // The frame takes 6 bytes and the seventh is still 'Z', so "bye" comes out right just when the
    // handler ends the text by the frame's length.
    deliver(makeFrame(SK_Kicked, {'b', 'y', 'e'}));
    EXPECT_EQ(kickedText, "bye");

    deliver(makeFrame(SK_DiagnosticDump, {'d', 'u', 'm', 'p'}));
    struct stat st;
    // Dumping is off in the defaults, so the same frame must leave no file until dumpReceived is
    // set.
    EXPECT_NE(stat(dir.file("recv.txt").c_str(), &st), 0);
    onlineSettings.dumpReceived = true;
    deliver(makeFrame(SK_DiagnosticDump, {'d', 'u', 'm', 'p'}));
    ASSERT_EQ(stat(dir.file("recv.txt").c_str(), &st), 0);
    // Four bytes are the payload alone, without length or kind.
    EXPECT_EQ(st.st_size, 4);
}

TEST_F(Kick, EndsTheProcessWithExitCodeZero) {
    // In this style the child starts the test binary afresh and runs this one case, so a
    // kickedHook installed by another case is not in place there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(deliver(makeFrame(SK_Kicked, {'g', 'o'})), ::testing::ExitedWithCode(0), "");
}

// ---- identity

uint64_t opensslId(const unsigned char* bytes, size_t n) {
    unsigned char d[32];
    SHA256(bytes, n, d);
    // The id is the first eight of the 32 digest bytes.
    return readU64(d);
}

TEST_F(Identity, Table) {
    char text[128];
    memset(text, 0, sizeof text);
    const char* guid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    ASSERT_EQ(strlen(guid), 36u);
    memcpy(text, guid, 36);
    unsigned char padded[128] = {0};
    memcpy(padded, guid, 36);
    // All 128 bytes are hashed, padding included, so stale bytes behind the GUID would change the
    // id.
    EXPECT_EQ(machineIdFrom(text, nullptr, 0), opensslId(padded, 128));

    TempDir dir;
    std::string file = dir.file("machine-id");
    FILE* f = fopen(file.c_str(), "wb");
    ASSERT_TRUE(f);
    // The carriage return and the second line must both be dropped, since all 128 bytes are
    // compared below.
    fprintf(f, "%s\r\nsecond line\n", guid);
    fclose(f);
    char fromFile[128];
    memset(fromFile, 0, sizeof fromFile);
    ASSERT_TRUE(readMachineIdFile(file.c_str(), fromFile));
    EXPECT_EQ(memcmp(fromFile, padded, 128), 0);
    EXPECT_FALSE(readMachineIdFile(dir.file("missing").c_str(), fromFile));

    memset(text, 0, sizeof text);
    unsigned char adapters[3][8] = {{0}, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0}, {9, 9, 9, 9, 9, 9, 0, 0}};
    // With an empty text the first adapter that is not all zero decides: entry 0 is skipped, entry
    // 1 is hashed over its 8 bytes, and entry 2 has no say.
    EXPECT_EQ(machineIdFrom(text, adapters, 3), opensslId(adapters[1], 8));
    unsigned char zero[8] = {0};
    EXPECT_EQ(machineIdFrom(text, nullptr, 0), opensslId(zero, 8));
    // A list of nothing but zero entries gives the same id as no list.
    EXPECT_EQ(machineIdFrom(text, adapters, 1), opensslId(zero, 8));
}

// Gives words that can be worked out by hand: 0x01000005 masked to 24 bits is 5, so the key is 15,
// 16, 17, 18.
bool seedTimesThree(uint32_t seed, uint32_t out[4]) {
    for (int i = 0; i < 4; i++) out[i] = (seed & 0xFFFFFF) * 3 + (uint32_t)i;
    return true;
}

TEST_F(Identity, ScoreKeyFromSeedMessage) {
    unsigned char key[16];
    scoreKeyMaker = nullptr;
    deliver(makeFrame(SK_ScoreSeed, wordBytes(0x01000005)));
    // key is uninitialised at this point, so the zeros checked below must be written by
    // currentScoreKey itself.
    currentScoreKey(key);
    EXPECT_FALSE(scoreKeyAvailable());
    for (unsigned char b : key) EXPECT_EQ(b, 0);

    scoreKeyMaker = seedTimesThree;
    deliver(makeFrame(SK_ScoreSeed, wordBytes(0x01000005)));
    EXPECT_TRUE(scoreKeyAvailable());
    currentScoreKey(key);
    EXPECT_EQ(readU32(key), 15u);
    EXPECT_EQ(readU32(key + 12), 18u);
}

}  // namespace

namespace {

TEST(OnlineSettingsFile, DefaultsAndOverrides) {
    TempDir dir;
    // A missing file returns false but still fills in the defaults, which also clears a
    // dumpReceived left set by an earlier case.
    EXPECT_FALSE(loadOnlineSettings(dir.file("none.cfg").c_str()));
    EXPECT_STREQ(onlineSettings.host, "127.0.0.1");
    EXPECT_EQ(onlineSettings.port1, 23000);
    EXPECT_EQ(onlineSettings.port2, 88);
    EXPECT_FALSE(netKeysUsable(onlineSettings.keys));
    EXPECT_FALSE(onlineSettings.dumpReceived);

    std::string path = dir.file("online.cfg");
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    // port2 and the check multiplier are left out of the file on purpose of the checks below: both
    // must keep their defaults.
    fprintf(f, "host = localhost\nport1 = 24000\nshare_modulus = 123\nshare_exponent = 257\n"
               "vehicle_modulus = 99\nvehicle_exponent = 17\nshare_private = 5\ncheck_seed = 7\n");
    fclose(f);
    ASSERT_TRUE(loadOnlineSettings(path.c_str()));
    EXPECT_STREQ(onlineSettings.host, "localhost");
    EXPECT_EQ(onlineSettings.port1, 24000);
    EXPECT_EQ(onlineSettings.port2, 88);
    EXPECT_TRUE(netKeysUsable(onlineSettings.keys));
    EXPECT_EQ(onlineSettings.keys.check.seed, 7u);
    EXPECT_EQ(onlineSettings.keys.check.multiplier, 0x01000193u);
    // The game never keeps a private exponent, even when a file carries one.
    EXPECT_EQ(onlineSettings.keys.sharePrivate[0], 0);
}

}  // namespace
