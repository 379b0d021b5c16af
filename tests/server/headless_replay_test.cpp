// Two drives of a sample level recorded by the headless runner go up to the server from two
// clients, pass the verifier, come back in a sorted table and as downloads byte for byte, and
// replay in the headless runner on the local copy of the level to the same checksums and
// verdict; a checksum corrupted on the way is caught by the replay.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../online/scripted_peer.h"
#include "foundation/fastlz.h"
#include "online/onlinesettings.h"
#include "online/protocol/cipher.h"
#include "online/protocol/protocol.h"
#include "online/runtransfer.h"
#include "online/scoretable.h"
#include "testfiles.h"
#include "server/server.h"

namespace {

const int32_t Level = 515;
const CheckWordParams Check = {17, 31};

bool testKeyMaker(uint32_t seed, uint32_t out[4]) {
    for (int i = 0; i < 4; i++) out[i] = seed * 2654435761u + (uint32_t)i * 40503u;
    return true;
}

std::string levelPath() { return std::string(HB_SOURCE_DIR) + "/levels/parking.trk"; }

// Runs the headless runner on the sample level; returns its output.
std::string headless(const TempDir& dir, const std::string& args) {
    std::string cmd = std::string(HB_BINARY_DIR) + "/tools/hb-headless --level " + levelPath() + " --ticks 900 " + args +
                      " > " + dir.file("out.txt") + " 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    return readText(dir.file("out.txt"));
}

// "verdict: complete  step 900  completion N": N, or -1.
int completionOf(const std::string& output) {
    size_t at = output.find("verdict: complete");
    if (at == std::string::npos) return -1;
    at = output.find("completion ", at);
    return at == std::string::npos ? -1 : atoi(output.c_str() + at + 11);
}

std::string verdictLine(const std::string& output) {
    size_t at = output.find("verdict:");
    return at == std::string::npos ? "" : output.substr(at, output.find('\n', at) - at);
}

struct Client {
    ScriptedPeer peer;
    unsigned char scoreKey[16] = {};
    bool open(int port, uint64_t id, const char* name) {
        if (!peer.connectTo(port)) return false;
        std::vector<unsigned char> hello(16, 0);
        for (int i = 0; i < 8; i++) hello[i] = (unsigned char)(id >> (8 * i));
        writeU32(hello.data() + 8, NETVERSION);
        if (!peer.send(makeFrame(CK_Hello, hello))) return false;
        for (int i = 0; i < 8; i++) {
            std::vector<unsigned char> f = peer.readFrame(3000);
            if (f.empty()) return false;
            if (f[2] == SK_ScoreSeed) {
                uint32_t w[4];
                testKeyMaker(readU32(f.data() + 3), w);
                for (int k = 0; k < 4; k++) writeU32(scoreKey + 4 * k, w[k]);
            }
            if (f[2] == SK_VehicleNames) break;
        }
        std::vector<unsigned char> login(16, 0);
        memcpy(login.data(), name, strlen(name));
        return peer.send(makeFrame(CK_Login, login));
    }
    // The grant waits on the verifier, which a loaded machine or the sanitizer build slows
    // by many seconds: wait up to a minute, frame by frame.
    std::vector<unsigned char> waitFor(int kind) {
        for (int i = 0; i < 60; i++) {
            std::vector<unsigned char> f = peer.readFrame(60000);
            if (f.empty() || f[2] == kind) return f;
        }
        return {};
    }
};

TEST(HeadlessReplay, TwoClientsRunsOfASampleLevelComeBackAndReplayToTheSameVerdict) {
    TempDir dir;
    onlineSettingsDefaults(&onlineSettings);
    onlineSettings.keys.check = Check;
    const char* scripts[2] = {"100 drive up down\n400 drive up up\n400 drive space down\n",
                              "100 drive up down\n390 drive up up\n390 drive space down\n"};
    static runrecord live[2];
    std::vector<unsigned char> uploads[2];
    std::string liveVerdict[2];
    for (int k = 0; k < 2; k++) {
        std::string input = dir.file("input" + std::to_string(k) + ".txt");
        std::ofstream(input) << scripts[k];
        std::string rep = dir.file("live" + std::to_string(k) + ".rep");
        std::string output = headless(dir, "--input " + input + " --record " + rep + " --checksums " +
                                               dir.file("live" + std::to_string(k) + ".txt"));
        int done = completionOf(output);
        ASSERT_GT(done, 0) << output;
        liveVerdict[k] = verdictLine(output);
        ASSERT_TRUE(loadRunFile(rep, live[k]));
        live[k].levelId = Level;
        live[k].completionTick = done;
        static FixedBuffer out;
        out.length = 2;
        ASSERT_TRUE(composeUpload(live[k], out));
        writeU16(out.data, (uint16_t)(out.length - 2));
        uploads[k].assign(out.data, out.data + out.length);
    }
    ASSERT_NE(live[0].completionTick, live[1].completionTick);

    ServerConfig config;
    serverConfigDefaults(&config);
    config.ports[0] = 0;
    config.portCount = 1;
    snprintf(config.databasePath, sizeof config.databasePath, "%s", dir.file("scores.db").c_str());
    snprintf(config.verifierPath, sizeof config.verifierPath, "%s/src/server/haulbeck-verify", HB_BINARY_DIR);
    config.scoreKeyMaker = testKeyMaker;
    NetKeys keys;
    memset(&keys, 0, sizeof keys);
    keys.check = Check;
    Server* server = serverCreate(config, keys);
    char error[256];
    ASSERT_TRUE(serverStart(server, error, sizeof error)) << error;
    std::string level = readText(levelPath());
    ASSERT_TRUE(serverSeedLevel(server, Level, (const unsigned char*)level.data(), (int)level.size()));

    Client clients[2];
    const char* names[2] = {"Steady", "Quick"};
    for (int k = 0; k < 2; k++) {
        ASSERT_TRUE(clients[k].open(serverPort(server, 0), 0x600 + (uint64_t)k, names[k]));
        ASSERT_TRUE(clients[k].peer.send(uploads[k]));
        // The grant comes once the verifier has passed the run.
        ASSERT_FALSE(clients[k].waitFor(SK_RatingGrant).empty());
    }

    // Both see the same table, fastest first, each with its own row marked.
    std::vector<unsigned char> ask(8, 0);
    writeU32(ask.data(), (uint32_t)Level);
    static scoretable tables[2];
    for (int k = 0; k < 2; k++) {
        ASSERT_TRUE(clients[k].peer.send(makeFrame(CK_ScoreTableRequest, ask)));
        std::vector<unsigned char> f = clients[k].waitFor(SK_ScoreTable);
        ASSERT_FALSE(f.empty());
        scoretable& t = tables[k];
        t.rowCount = readI32(f.data() + 3 + 16);
        t.ownRow = readI32(f.data() + 3 + 8);
        std::vector<unsigned char> body(f.begin() + 3 + ScoreHeaderBytes, f.end());
        cipherScoreBody(body.data(), (int)body.size(), clients[k].scoreKey, false);
        ASSERT_EQ(fastlzDecompress(body.data(), (int)body.size(), t.rows, sizeof t.rows), 2 * ScoreRowBytes);
        ASSERT_EQ(t.rowCount, 2);
        EXPECT_STREQ(t.rows[0].name, "Quick");
        EXPECT_EQ(t.rows[0].time, live[1].completionTick);
        EXPECT_STREQ(t.rows[1].name, "Steady");
        EXPECT_EQ(t.rows[1].time, live[0].completionTick);
        EXPECT_EQ(t.ownRow, k == 1 ? 0 : 1);
    }
    EXPECT_EQ(memcmp(tables[0].rows, tables[1].rows, 2 * sizeof(ScoreRow)), 0);

    // Each download is its upload byte for byte and replays to the live checksums and verdict.
    for (int row = 0; row < 2; row++) {
        int k = row == 0 ? 1 : 0;
        SCOPED_TRACE(names[k]);
        ASSERT_TRUE(clients[0].peer.send(makeFrame(CK_ReplayRequest, wordBytes(tables[0].rows[row].replayId))));
        std::vector<unsigned char> f = clients[0].waitFor(SK_RunDownload);
        ASSERT_FALSE(f.empty());
        EXPECT_EQ(std::vector<unsigned char>(f.begin() + 2, f.end()),
                  std::vector<unsigned char>(uploads[k].begin() + 2, uploads[k].end()));
        static runrecord downloaded;
        ASSERT_TRUE(parseRunDownload(downloaded, f.data() + 2, (int)f.size() - 2));
        std::string rep = dir.file("down.rep");
        ASSERT_TRUE(downloaded.saveFile(rep.c_str()));
        std::string output = headless(dir, "--replay " + rep + " --checksums " + dir.file("down.txt"));
        EXPECT_EQ(output.find("replay mismatch"), std::string::npos) << output;
        EXPECT_EQ(verdictLine(output), liveVerdict[k]);
        EXPECT_EQ(readText(dir.file("down.txt")), readText(dir.file("live" + std::to_string(k) + ".txt")));

        if (row == 1) {
            // A checksum that travelled wrong is noticed where it is compared.
            downloaded.checksums[257] ^= 1;
            ASSERT_TRUE(downloaded.saveFile(rep.c_str()));
            output = headless(dir, "--replay " + rep);
            EXPECT_NE(output.find("replay mismatch at tick"), std::string::npos) << output;
        }
    }
    serverStop(server);
    serverDestroy(server);
}

}  // namespace
