// A run recorded by the headless runner goes up to the server, comes back as a download and
// replays in the headless runner with the same checksum stream; a corrupted checksum that
// travels is caught by the replay.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../online/scripted_peer.h"
#include "online/onlinesettings.h"
#include "online/protocol/cipher.h"
#include "online/protocol/protocol.h"
#include "online/runtransfer.h"
#include "server/server.h"

namespace {

const int32_t Level = 515;

struct TempDir {
    char path[64];
    TempDir() {
        snprintf(path, sizeof path, "/tmp/hbreplayXXXXXX");
        if (!mkdtemp(path)) path[0] = 0;
    }
    ~TempDir() {
        std::string cmd = std::string("rm -rf ") + path;
        if (system(cmd.c_str())) {
        }
    }
    std::string file(const char* name) const { return std::string(path) + "/" + name; }
};

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool readWord(FILE* f, uint32_t* v) {
    unsigned char b[4];
    if (fread(b, 1, 4, f) != 4) return false;
    *v = readU32(b);
    return true;
}

// The replay file the headless runner writes (level, vehicle, version, then the three arrays).
bool loadRunFile(const std::string& path, runrecord& run) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    uint32_t level, vehicle, version, n;
    bool ok = readWord(f, &level) && readWord(f, &vehicle) && readWord(f, &version);
    run.reset((int)level, (int)vehicle);
    run.version = (int)version;
    ok = ok && readWord(f, &n) && n < 100000;
    for (uint32_t i = 0; ok && i < n; i++) ok = fread(run.inputs.push_back().b, 1, 8, f) == 8;
    ok = ok && readWord(f, &n) && n < 100000;
    for (uint32_t i = 0; ok && i < n; i++) ok = fread(run.cameras.push_back().b, 1, 15, f) == 15;
    ok = ok && readWord(f, &n) && n < 100000;
    for (uint32_t i = 0; ok && i < n; i++) ok = readWord(f, &run.checksums.push_back());
    fclose(f);
    return ok;
}

std::string headless(const TempDir& dir, const std::string& args) {
    std::string cmd = std::string(HB_BINARY_DIR) + "/tools/hb-headless --empty --scene " + dir.file("scene.txt") +
                      " --ticks 600 " + args + " > " + dir.file("out.txt") + " 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    return readText(dir.file("out.txt"));
}

TEST(HeadlessReplay, DownloadedRunReplaysWithTheRecordedChecksums) {
    TempDir dir;
    {
        std::ofstream scene(dir.file("scene.txt"));
        scene << "box 0 3 0 0.5 0.5 0.5 v 0.01 0 0.02\nbox 1 6 0 0.5 0.5 0.5\nbox 0.4 9 0.2 0.5 0.5 0.5\n";
        std::ofstream input(dir.file("input.txt"));
        input << "10 drive up down\n200 drive left down\n300 drive left up\n400 drive up up\n";
    }
    headless(dir, "--input " + dir.file("input.txt") + " --record " + dir.file("live.rep") + " --checksums " +
                      dir.file("live.txt"));
    static runrecord recorded;
    ASSERT_TRUE(loadRunFile(dir.file("live.rep"), recorded));
    ASSERT_GE(recorded.inputs.size(), 300);

    ServerConfig config;
    serverConfigDefaults(&config);
    config.ports[0] = 0;
    config.portCount = 1;
    snprintf(config.databasePath, sizeof config.databasePath, "%s", dir.file("scores.db").c_str());
    NetKeys keys;
    memset(&keys, 0, sizeof keys);
    keys.check = {17, 31};
    onlineSettingsDefaults(&onlineSettings);
    onlineSettings.keys.check = keys.check;
    Server* server = serverCreate(config, keys);
    char error[256];
    ASSERT_TRUE(serverStart(server, error, sizeof error)) << error;
    const unsigned char level[] = "sample level bytes";
    ASSERT_TRUE(serverSeedLevel(server, Level, level, sizeof level));

    // Upload as the game does, then fetch it back by the replay id in the table.
    recorded.levelId = Level;
    recorded.completionTick = recorded.inputs.size();
    static FixedBuffer out;
    out.length = 2;
    ASSERT_TRUE(composeUpload(recorded, out));
    writeU16(out.data, (uint16_t)(out.length - 2));
    ScriptedPeer peer;
    ASSERT_TRUE(peer.connectTo(serverPort(server, 0)));
    std::vector<unsigned char> hello(16, 0);
    hello[0] = 9;
    writeU32(hello.data() + 8, NETVERSION);
    ASSERT_TRUE(peer.send(makeFrame(CK_Hello, hello)));
    ASSERT_TRUE(peer.send(std::vector<unsigned char>(out.data, out.data + out.length)));
    std::vector<unsigned char> ask(8, 0);
    writeU32(ask.data(), (uint32_t)Level);
    ASSERT_TRUE(peer.send(makeFrame(CK_ScoreTableRequest, ask)));
    std::vector<unsigned char> f;
    for (int i = 0; i < 10; i++) {
        f = peer.readFrame(3000);
        if (f.empty() || f[2] == SK_ScoreTable) break;
    }
    ASSERT_FALSE(f.empty());
    ASSERT_EQ(readU32(f.data() + 3 + 16), 1u);
    // Row 0's replay id is in the enciphered body; the first run stored has id 1.
    ASSERT_TRUE(peer.send(makeFrame(CK_ReplayRequest, wordBytes(1))));
    for (int i = 0; i < 10; i++) {
        f = peer.readFrame(3000);
        if (f.empty() || f[2] == SK_RunDownload) break;
    }
    ASSERT_FALSE(f.empty());
    serverStop(server);
    serverDestroy(server);

    static runrecord downloaded;
    ASSERT_TRUE(parseRunDownload(downloaded, f.data() + 2, (int)f.size() - 2));
    downloaded.levelId = -1;
    ASSERT_TRUE(downloaded.saveFile(dir.file("down.rep").c_str()));
    std::string output = headless(dir, "--replay " + dir.file("down.rep") + " --checksums " + dir.file("down.txt"));
    EXPECT_EQ(output.find("replay mismatch"), std::string::npos) << output;
    std::string live = readText(dir.file("live.txt")), replayed = readText(dir.file("down.txt"));
    ASSERT_FALSE(live.empty());
    EXPECT_EQ(replayed, live);

    // A checksum that travelled wrong is noticed where it is compared.
    downloaded.checksums[257] ^= 1;
    ASSERT_TRUE(downloaded.saveFile(dir.file("bad.rep").c_str()));
    output = headless(dir, "--replay " + dir.file("bad.rep"));
    EXPECT_NE(output.find("replay mismatch at tick"), std::string::npos) << output;
}

}  // namespace
