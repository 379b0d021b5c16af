// Runs through the high-score server on loopback: uploads kept durably, score tables per level
// and vehicle slot, replays served byte for byte, refused uploads and rating grants.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "../online/scripted_peer.h"
#include "foundation/fastlz.h"
#include "online/identity.h"
#include "online/netconnection.h"
#include "online/onlinesettings.h"
#include "online/protocol/cipher.h"
#include "online/protocol/protocol.h"
#include "online/runtransfer.h"
#include "online/scoretable.h"
#include "online/sendpath.h"
#include "server/server.h"
#include "testfiles.h"
#include "server/store.h"

namespace {

const int32_t SampleLevel = 7001;
const CheckWordParams Check = {0x2545F491u, 0x01000193u};

// The level as a fixture: what the server keeps under its id is opaque bytes to it.
std::vector<unsigned char> sampleLevelBytes() {
    std::vector<unsigned char> level(3000);
    for (size_t i = 0; i < level.size(); i++) level[i] = (unsigned char)(i * 131 + 7);
    return level;
}

bool testKeyMaker(uint32_t seed, uint32_t out[4]) {
    for (int i = 0; i < 4; i++) out[i] = (seed ^ 0x5bd1e995u) * 2246822519u + (uint32_t)i;
    return true;
}

void makeRun(runrecord& run, int count, int tick, uint32_t salt, int slot = 0, bool noisy = false) {
    run.reset(SampleLevel, slot);
    run.completionTick = tick;
    uint32_t x = salt + 1;
    for (int i = 0; i < count; i++) {
        InputSample s{};
        s.b[0] = 1;
        s.b[4] = (uint8_t)((i / 50 + salt) & 1);
        run.inputs.push_back(s);
        CameraSample c{};
        for (int k = 0; noisy && k < 15; k++) {
            x = x * 1664525u + 1013904223u;
            c.b[k] = (uint8_t)(x >> 24);
        }
        run.cameras.push_back(c);
        run.checksums.push_back(salt * 1000003u + (uint32_t)i);
    }
}

// The upload frame of a run, as the game sends it.
std::vector<unsigned char> uploadFrame(runrecord& run) {
    static FixedBuffer out;
    out.length = 2;
    out.data[0] = out.data[1] = 0;
    composeUpload(run, out);
    writeU16(out.data, (uint16_t)(out.length - 2));
    return std::vector<unsigned char>(out.data, out.data + out.length);
}

void restamp(std::vector<unsigned char>& frame) { stampRunCheckWord(Check, frame.data() + 2, (int)frame.size() - 2); }

// A raw client: hello, login, and the frames it reads back.
struct RawClient {
    ScriptedPeer peer;
    unsigned char scoreKey[16] = {};
    uint64_t id = 0;

    bool open(int port, uint64_t machine, const char* name) {
        id = machine;
        if (!peer.connectTo(port)) return false;
        std::vector<unsigned char> p;
        for (int i = 0; i < 8; i++) p.push_back((unsigned char)(machine >> (8 * i)));
        auto v = wordBytes(25), t = wordBytes(99);
        p.insert(p.end(), v.begin(), v.end());
        p.insert(p.end(), t.begin(), t.end());
        if (!peer.send(makeFrame(CK_Hello, p))) return false;
        for (int i = 0; i < 8; i++) {
            std::vector<unsigned char> f = peer.readFrame(3000);
            if (f.empty()) return false;
            if (f[2] == SK_ScoreSeed) {
                uint32_t words[4];
                testKeyMaker(readU32(f.data() + 3), words);
                for (int k = 0; k < 4; k++) writeU32(scoreKey + 4 * k, words[k]);
            }
            if (f[2] == SK_VehicleNames) break;
        }
        std::vector<unsigned char> login(16, 0);
        memcpy(login.data(), name, strlen(name));
        return peer.send(makeFrame(CK_Login, login));
    }
    bool send(const std::vector<unsigned char>& f) { return peer.send(f); }
    std::vector<unsigned char> next() { return peer.readFrame(3000); }
    // Asks for a table and reads frames up to it; kinds seen before it go to before.
    bool table(int32_t level, int slot, scoretable& out, std::vector<int>* before = nullptr) {
        std::vector<unsigned char> p(8);
        writeU32(p.data(), (uint32_t)level);
        writeU32(p.data() + 4, (uint32_t)slot);
        if (!send(makeFrame(CK_ScoreTableRequest, p))) return false;
        for (int i = 0; i < 8; i++) {
            std::vector<unsigned char> f = next();
            if (f.empty()) return false;
            if (f[2] != SK_ScoreTable) {
                if (before) before->push_back(f[2]);
                continue;
            }
            const unsigned char* h = f.data() + 3;
            memset(&out, 0, sizeof out);
            out.levelId = readI32(h);
            out.ownRow = readI32(h + 8);
            out.referenceDay = readI32(h + 12);
            out.rowCount = readI32(h + 16);
            int n = (int)f.size() - 3 - ScoreHeaderBytes;
            if (n > 0) {
                std::vector<unsigned char> body(f.begin() + 3 + ScoreHeaderBytes, f.end());
                cipherScoreBody(body.data(), n, scoreKey, false);
                int got = fastlzDecompress(body.data(), n, out.rows, sizeof out.rows);
                if (got != out.rowCount * ScoreRowBytes) return false;
            }
            return readU32(h + 4) == (uint32_t)slot;
        }
        return false;
    }
    // The kind-1 answer to a replay request; empty when none comes.
    std::vector<unsigned char> replay(uint32_t runId, int timeoutMs = 3000) {
        if (!send(makeFrame(CK_ReplayRequest, wordBytes(runId)))) return {};
        for (;;) {
            std::vector<unsigned char> f = peer.readFrame(timeoutMs);
            if (f.empty() || f[2] == SK_RunDownload) return f;
        }
    }
};

struct RunsFixture : ::testing::Test {
    ServerConfig config;
    NetKeys keys;
    Server* server = nullptr;
    TempDir dir;

    void SetUp() override {
        serverConfigDefaults(&config);
        config.ports[0] = 0;
        config.portCount = 1;
        snprintf(config.databasePath, sizeof config.databasePath, "%s", dir.file("scores.db").c_str());
        config.scoreKeyMaker = testKeyMaker;
        memset(&keys, 0, sizeof keys);
        keys.check = Check;
        onlineSettingsDefaults(&onlineSettings);
        onlineSettings.keys.check = Check;
    }
    void start() {
        server = serverCreate(config, keys);
        char error[256] = "";
        ASSERT_TRUE(serverStart(server, error, sizeof error)) << error;
        std::vector<unsigned char> level = sampleLevelBytes();
        ASSERT_TRUE(serverSeedLevel(server, SampleLevel, level.data(), (int)level.size()));
    }
    void stop() {
        if (!server) return;
        serverStop(server);
        serverDestroy(server);
        server = nullptr;
    }
    void TearDown() override {
        stopHighscoreThread();
        stop();
    }
    int port() { return serverPort(server, 0); }
};

// The server's answer to the frame is the grant of the level (an accepted upload) or nothing.
bool uploadAccepted(RawClient& c, const std::vector<unsigned char>& frame) {
    if (!c.send(frame)) return false;
    scoretable probe;
    std::vector<int> before;
    if (!c.table(SampleLevel, 0, probe, &before)) return false;
    return before.size() == 1 && before[0] == SK_RatingGrant;
}

TEST_F(RunsFixture, TwoClientsUploadAndReceiveTheSortedTableAndTheirRunsBack) {
    start();
    installRunTransfer();
    installScoreTables();
    scoreKeyMaker = testKeyMaker;
    identitySource.machineGuidText = [](char text[128]) {
        memcpy(text, "runs-client-one", 15);
        return true;
    };
    computeMachineId();
    onlineSettings.port1 = onlineSettings.port2 = port();
    startHighscoreThread();
    ASSERT_TRUE(waitFor([] {
        processServerMessage();
        return loggedIn.load() == 1 && scoreKeyAvailable() && sendIdle();
    }, 5000));
    const char name[16] = "GameOne";
    queuePlayerInfo(name, "sys");

    RawClient other;
    ASSERT_TRUE(other.open(port(), 0xABCDEF0011223344ull, "RawTwo"));

    // The game's run: slower. The raw client's run: faster, on another vehicle as well.
    ASSERT_TRUE(waitFor([] { return sendIdle(); }, 2000));
    makeRun(currentRun, 600, 500, 1);
    currentRun.resultPending = 1;
    uploadCurrentRun();
    EXPECT_EQ(scoreRefreshCounter, ScoreRefreshNow);
    EXPECT_STREQ(scoreTables[0].rows[0].name, "Downloading...");
    static runrecord gameRun;
    makeRun(gameRun, 600, 500, 1);
    std::vector<unsigned char> gameUpload = uploadFrame(gameRun);

    static runrecord rawRun;
    makeRun(rawRun, 700, 450, 2);
    std::vector<unsigned char> rawUpload = uploadFrame(rawRun);
    ASSERT_TRUE(other.send(rawUpload));
    static runrecord otherSlot;
    makeRun(otherSlot, 300, 100, 3, 5);
    ASSERT_TRUE(other.send(uploadFrame(otherSlot)));

    // The game asks as the level screen does, until both runs are in.
    ASSERT_TRUE(waitFor([] {
        processServerMessage();
        requestScoreTable(SampleLevel, 0);
        if (scoreTables[0].rowCount < 2) scoreRefreshCounter = ScoreRefreshNow;
        return scoreTables[0].levelId == SampleLevel && scoreTables[0].rowCount == 2;
    }, 5000));
    const scoretable& mine = scoreTables[0];
    EXPECT_STREQ(mine.rows[0].name, "RawTwo");
    EXPECT_EQ(mine.rows[0].time, 450);
    EXPECT_STREQ(mine.rows[1].name, "GameOne");
    EXPECT_EQ(mine.rows[1].time, 500);
    EXPECT_EQ(mine.ownRow, 1);
    EXPECT_EQ(mine.rows[0].online, 1);
    EXPECT_EQ(mine.rows[0].hard, 0);
    EXPECT_EQ(mine.rows[0].country[0], 0);
    EXPECT_LE(mine.referenceDay - mine.rows[0].day, 1);
    EXPECT_EQ(estimateRank(mine, 460), 2);
    EXPECT_EQ(estimateRank(mine, 510), 2);  // behind both, but the own old entry goes

    scoretable theirs;
    ASSERT_TRUE(other.table(SampleLevel, 0, theirs));
    EXPECT_EQ(theirs.rowCount, 2);
    EXPECT_EQ(theirs.ownRow, 0);
    EXPECT_EQ(memcmp(theirs.rows, mine.rows, 2 * sizeof(ScoreRow)), 0);
    scoretable slot5;
    ASSERT_TRUE(other.table(SampleLevel, 5, slot5));
    ASSERT_EQ(slot5.rowCount, 1);
    EXPECT_EQ(slot5.rows[0].time, 100);

    // Replays come back byte for byte.
    std::vector<unsigned char> f = other.replay(mine.rows[1].replayId);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(std::vector<unsigned char>(f.begin() + 3, f.end()),
              std::vector<unsigned char>(gameUpload.begin() + 3, gameUpload.end()));
    f = other.replay(mine.rows[0].replayId);
    EXPECT_EQ(std::vector<unsigned char>(f.begin() + 3, f.end()),
              std::vector<unsigned char>(rawUpload.begin() + 3, rawUpload.end()));
    EXPECT_TRUE(other.replay(0x7FFFFFF0u, 300).empty());

    // The game downloads the other's run and takes it over for replay.
    ASSERT_TRUE(waitFor([] { return sendClaim(); }, 2000));
    composeReplayRequest(outMessage, mine.rows[0].replayId);
    sendPublish(SendComposed);
    currentRun.reset(-1, 0);
    ASSERT_TRUE(waitFor([] {
        processServerMessage();
        runPoll();
        return currentRun.inputs.size() == 700;
    }, 5000));
    EXPECT_EQ(memcmp(currentRun.inputs.data(), rawRun.inputs.data(), 700 * 8), 0);
    EXPECT_EQ(memcmp(currentRun.cameras.data(), rawRun.cameras.data(), 700 * 15), 0);
    for (int i = 1; i < 700; i += 256) EXPECT_EQ(currentRun.checksums[i], rawRun.checksums[i]);
    EXPECT_EQ(currentRun.completionTick, 450);
    EXPECT_EQ(currentRun.resultPending, 0);
    EXPECT_EQ(currentRun.mismatchReport, 1);
    stopHighscoreThread();
}

TEST_F(RunsFixture, RefusedUploadsAreNotKept) {
    start();
    RawClient c;
    ASSERT_TRUE(c.open(port(), 0x1111ull, "Refused"));
    static runrecord run;
    makeRun(run, 400, 300, 4);
    const std::vector<unsigned char> good = uploadFrame(run);
    std::vector<unsigned char> longBody;
    {
        static runrecord shorter;
        makeRun(shorter, 399, 300, 4);
        longBody = uploadFrame(shorter);
        writeU32(longBody.data() + 2 + RunOffCount, 400);  // the body holds 399 samples
        restamp(longBody);
    }
    static runrecord noisy;
    makeRun(noisy, 3000, 300, 4, 0, true);
    std::vector<unsigned char> large = uploadFrame(noisy);
    ASSERT_GT(large.size(), (size_t)MaxRunUploadBytes);

    struct Case {
        const char* what;
        int offset;
        uint32_t value;
    } fields[] = {
        {"difficulty 2", RunOffDifficulty, 2},
        {"count 59", RunOffCount, 59},
        {"completion tick 0", RunOffCompletionTick, 0},
        {"completion tick past the count", RunOffCompletionTick, 401},
        {"unknown level", RunOffLevelId, 9999},
    };
    int refused = 0;
    for (const Case& k : fields) {
        std::vector<unsigned char> f = good;
        writeU32(f.data() + 2 + k.offset, k.value);
        restamp(f);
        EXPECT_FALSE(uploadAccepted(c, f)) << k.what;
        refused++;
    }
    std::vector<unsigned char> badCheck = good;
    badCheck[2 + RunOffCheckWord] ^= 1;
    EXPECT_FALSE(uploadAccepted(c, badCheck));
    EXPECT_FALSE(uploadAccepted(c, longBody));
    EXPECT_FALSE(uploadAccepted(c, large));
    refused += 3;
    // Malformed for the frame check itself: the old version and a slot past the tables.
    for (int offset : {RunOffVersion, RunOffVehicle}) {
        std::vector<unsigned char> f = good;
        writeU32(f.data() + 2 + offset, offset == RunOffVersion ? 24 : 32);
        restamp(f);
        EXPECT_FALSE(uploadAccepted(c, f));
    }
    ServerStats stats = serverStats(server);
    EXPECT_EQ(stats.runsRefused, refused);
    EXPECT_EQ(stats.runsStored, 0);
    EXPECT_GE(stats.protocolErrors, 2);

    EXPECT_TRUE(uploadAccepted(c, good));
    scoretable t;
    ASSERT_TRUE(c.table(SampleLevel, 0, t));
    ASSERT_EQ(t.rowCount, 1);
    EXPECT_STREQ(t.rows[0].name, "Refused");
    EXPECT_EQ(t.rows[0].time, 300);
}

TEST_F(RunsFixture, EachPlayerKeepsItsBestRunAndRatesOncePerGrant) {
    start();
    RawClient c;
    ASSERT_TRUE(c.open(port(), 0x2222ull, "Best"));
    static runrecord run;
    std::vector<unsigned char> rating = {0, 0, 0, 0, 7};
    writeU32(rating.data(), (uint32_t)SampleLevel);
    ASSERT_TRUE(c.send(makeFrame(CK_Rating, rating)));  // no grant yet: ignored

    makeRun(run, 600, 500, 1);
    ASSERT_TRUE(uploadAccepted(c, uploadFrame(run)));
    scoretable t;
    ASSERT_TRUE(c.table(SampleLevel, 0, t));
    uint32_t firstId = t.rows[0].replayId;
    ASSERT_TRUE(c.send(makeFrame(CK_Rating, rating)));
    rating[4] = 2;
    ASSERT_TRUE(c.send(makeFrame(CK_Rating, rating)));  // the grant is used up

    makeRun(run, 600, 520, 1);  // slower: the table keeps 500
    ASSERT_TRUE(uploadAccepted(c, uploadFrame(run)));
    ASSERT_TRUE(c.table(SampleLevel, 0, t));
    ASSERT_EQ(t.rowCount, 1);
    EXPECT_EQ(t.rows[0].time, 500);
    EXPECT_EQ(t.rows[0].replayId, firstId);

    makeRun(run, 600, 480, 1);
    run.difficulty = 1;
    std::vector<unsigned char> better = uploadFrame(run);
    ASSERT_TRUE(uploadAccepted(c, better));
    ASSERT_TRUE(c.table(SampleLevel, 0, t));
    ASSERT_EQ(t.rowCount, 1);
    EXPECT_EQ(t.rows[0].time, 480);
    EXPECT_EQ(t.rows[0].hard, 1);
    EXPECT_NE(t.rows[0].replayId, firstId);
    EXPECT_TRUE(c.replay(firstId, 300).empty());
    std::vector<unsigned char> back = c.replay(t.rows[0].replayId);
    EXPECT_EQ(std::vector<unsigned char>(back.begin() + 3, back.end()),
              std::vector<unsigned char>(better.begin() + 3, better.end()));

    stop();
    char error[256];
    Store* store = storeOpen(dir.file("scores.db").c_str(), error, sizeof error);
    ASSERT_NE(store, nullptr) << error;
    EXPECT_EQ(storeRunCount(store), 1);
    EXPECT_EQ(storeRating(store, 0x2222ull, SampleLevel), 7);
    storeClose(store);
}

static std::atomic<int> verifierCalls{0};
static int verifierBodyBytes = 0;
static bool verifierSawLevel = false;
int oddTicksRefuted(const unsigned char* level, int levelBytes, const RunUploadView& run) {
    verifierCalls++;
    verifierBodyBytes = run.bodyBytes;
    std::vector<unsigned char> want = sampleLevelBytes();
    verifierSawLevel = levelBytes == (int)want.size() && memcmp(level, want.data(), want.size()) == 0;
    return run.completionTick % 2 ? RunRefuted : RunVerified;
}

TEST_F(RunsFixture, VerifierDecidesWhenItCanReplay) {
    config.runVerifier = oddTicksRefuted;
    start();
    RawClient c;
    ASSERT_TRUE(c.open(port(), 0x3333ull, "Checked"));
    static runrecord run;
    makeRun(run, 300, 201, 1);
    EXPECT_FALSE(uploadAccepted(c, uploadFrame(run)));
    EXPECT_EQ(verifierBodyBytes, (int)runBodyBytes(300));
    EXPECT_TRUE(verifierSawLevel);
    makeRun(run, 300, 200, 1);
    EXPECT_TRUE(uploadAccepted(c, uploadFrame(run)));
    EXPECT_EQ(verifierCalls.load(), 2);
}

TEST_F(RunsFixture, StoredRunsSurviveAKilledServer) {
    int ports[2];
    ASSERT_EQ(pipe(ports), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The server in a process of its own, killed without warning below.
        close(ports[0]);
        Server* s = serverCreate(config, keys);
        char error[256];
        if (!serverStart(s, error, sizeof error)) _exit(1);
        std::vector<unsigned char> level = sampleLevelBytes();
        serverSeedLevel(s, SampleLevel, level.data(), (int)level.size());
        int p = serverPort(s, 0);
        if (write(ports[1], &p, sizeof p) != sizeof p) _exit(1);
        for (int i = 0; i < 300; i++) usleep(100000);  // bounded: the parent kills it long before
        _exit(0);
    }
    close(ports[1]);
    int childPort = 0;
    ASSERT_EQ(read(ports[0], &childPort, sizeof childPort), (ssize_t)sizeof childPort);
    close(ports[0]);

    static runrecord run;
    makeRun(run, 800, 640, 6);
    std::vector<unsigned char> upload = uploadFrame(run);
    {
        RawClient c;
        ASSERT_TRUE(c.open(childPort, 0x4444ull, "Durable"));
        ASSERT_TRUE(uploadAccepted(c, upload));
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    start();
    RawClient c;
    ASSERT_TRUE(c.open(port(), 0x4444ull, "Durable"));
    scoretable t;
    ASSERT_TRUE(c.table(SampleLevel, 0, t));
    ASSERT_EQ(t.rowCount, 1);
    EXPECT_STREQ(t.rows[0].name, "Durable");
    EXPECT_EQ(t.rows[0].time, 640);
    EXPECT_EQ(t.ownRow, 0);
    std::vector<unsigned char> back = c.replay(t.rows[0].replayId);
    EXPECT_EQ(std::vector<unsigned char>(back.begin() + 3, back.end()),
              std::vector<unsigned char>(upload.begin() + 3, upload.end()));
}

}  // namespace

namespace {

TEST_F(RunsFixture, UploadsPerMinuteAreCapped) {
    config.uploadsPerMinute = 2;
    start();
    RawClient c;
    ASSERT_TRUE(c.open(port(), 0x5555ull, "Hasty"));
    static runrecord run;
    for (int tick : {300, 290}) {
        makeRun(run, 400, tick, 1);
        EXPECT_TRUE(uploadAccepted(c, uploadFrame(run)));
    }
    makeRun(run, 400, 280, 1);
    EXPECT_FALSE(uploadAccepted(c, uploadFrame(run)));
    scoretable t;
    ASSERT_TRUE(c.table(SampleLevel, 0, t));
    EXPECT_EQ(t.rows[0].time, 290);
}

}  // namespace
