// The server under real use: the operator's tool writing while the server runs, a flood of
// costly uploads beside honest ones, and a server killed in the middle of a verification.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sqlite3.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../online/scripted_peer.h"
#include "foundation/compress.h"
#include "foundation/fastlz.h"
#include "online/onlinesettings.h"
#include "online/protocol/keys.h"
#include "online/protocol/protocol.h"
#include "online/protocol/settingsfile.h"
#include "online/runtransfer.h"
#include "server/levelstore.h"
#include "server/server.h"
#include "server/store.h"
#include "server/verifyqueue.h"
#include "testfiles.h"
#include "vehicles/cardesc.h"
#include "vehicles/truckstream.h"

namespace {

using Bytes = std::vector<unsigned char>;
const int32_t Level = 515;
const CheckWordParams TestCheck = {0x1234567u, 0x01000193u};

bool testKeyMaker(uint32_t seed, uint32_t out[4]) {
    for (int i = 0; i < 4; i++) out[i] = seed * 2654435761u + (uint32_t)i;
    return true;
}

std::string sampleLevelPath() { return std::string(HB_SOURCE_DIR) + "/levels/parking.trk"; }

Bytes helloFrame(uint64_t id) {
    Bytes p(16, 0);
    for (int i = 0; i < 8; i++) p[i] = (unsigned char)(id >> (8 * i));
    writeU32(p.data() + 8, NETVERSION);
    return makeFrame(CK_Hello, p);
}

// A player: hello from an address, then whatever the test sends.
struct Player {
    ScriptedPeer peer;
    int vehicles = 0;  // vehicle names offered at the hello
    bool open(int port, uint64_t id, int host = 1) {
        peer.fd = connectFrom(host, port);
        if (peer.fd < 0 || !peer.send(helloFrame(id))) return false;
        for (int i = 0; i < 8; i++) {
            Bytes f = peer.readFrame(SlowMs);
            if (f.empty()) return false;
            if (f[2] == SK_VehicleNames) {
                unsigned char names[MaxVehicleNamesBytes];
                int n = fastlzDecompress(f.data() + 3, (int)f.size() - 3, names, sizeof names);
                vehicles = n >= 4 ? (int)readU32(names) : 0;
                return true;
            }
        }
        return false;
    }
    Bytes waitFor(int kind, int timeoutMs) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            Bytes f = peer.readFrame(200);
            if (!f.empty() && f[2] == kind) return f;
        }
        return {};
    }
    // Rows of the level's table (slot 0), read from the header; -1 when no answer came.
    int tableRows(int32_t level) {
        Bytes p(8, 0);
        writeU32(p.data(), (uint32_t)level);
        if (!peer.send(makeFrame(CK_ScoreTableRequest, p))) return -1;
        Bytes f = waitFor(SK_ScoreTable, SlowMs);
        return f.size() >= 3 + ScoreHeaderBytes ? (int)readU32(f.data() + 3 + 16) : -1;
    }
};

// An upload frame of a run; the check word from check.
Bytes uploadFrame(runrecord& run, const CheckWordParams& check) {
    onlineSettingsDefaults(&onlineSettings);
    onlineSettings.keys.check = check;
    static FixedBuffer out;
    out.length = 2;
    out.data[0] = out.data[1] = 0;
    EXPECT_TRUE(composeUpload(run, out));
    writeU16(out.data, (uint16_t)(out.length - 2));
    return Bytes(out.data, out.data + out.length);
}

// A drive of the sample level recorded by the headless runner: full throttle from tick 100,
// braking at brakeAt. The run of it, completed, for level id Level.
void recordDrive(const TempDir& dir, int brakeAt, runrecord& run) {
    std::string input = dir.file("input" + std::to_string(brakeAt) + ".txt");
    std::ofstream(input) << "100 drive up down\n"
                         << brakeAt << " drive up up\n"
                         << brakeAt << " drive space down\n";
    std::string rep = dir.file("drive" + std::to_string(brakeAt) + ".rep"), out = dir.file("headless.txt");
    std::string cmd = std::string(HB_BINARY_DIR) + "/tools/hb-headless --level " + sampleLevelPath() +
                      " --ticks 900 --input " + input + " --record " + rep + " > " + out + " 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    std::string text = readText(out);
    size_t at = text.find("verdict: complete");
    ASSERT_NE(at, std::string::npos) << text;
    ASSERT_TRUE(loadRunFile(rep, run));
    run.levelId = Level;
    run.completionTick = atoi(text.c_str() + text.find("completion ", at) + 11);
}

// A run that idles for count steps and claims to complete near its end: structurally sound,
// as costly to replay as its length, and false.
void idleRun(runrecord& run, int count, uint32_t salt) {
    run.reset(Level, 0);
    run.completionTick = count - 10;
    for (int i = 0; i < count; i++) {
        run.inputs.push_back(InputSample{});
        run.cameras.push_back(CameraSample{});
        run.checksums.push_back(salt);
    }
}

Bytes fileBytes(const std::string& path) {
    std::string s = readText(path);
    return Bytes(s.begin(), s.end());
}

std::string writeFile(const TempDir& dir, const char* name, const Bytes& bytes) {
    std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
    return path;
}

long fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long)st.st_size : 0;
}

std::string integrityCheck(const std::string& db) {
    std::string out = db + ".check";
    std::string cmd = "sqlite3 " + db + " 'PRAGMA integrity_check' > " + out + " 2>&1";
    if (system(cmd.c_str()) != 0) return "sqlite3 failed";
    std::string text = readText(out);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

struct LiveServer : ::testing::Test {
    ServerConfig config;
    NetKeys keys;
    Server* server = nullptr;
    TempDir dir;
    std::string db;

    void SetUp() override {
        serverConfigDefaults(&config);
        config.ports[0] = 0;
        config.portCount = 1;
        db = dir.file("scores.db");
        snprintf(config.databasePath, sizeof config.databasePath, "%s", db.c_str());
        config.scoreKeyMaker = testKeyMaker;
        // Small pools: many tests run beside each other.
        config.workers = 2;
        config.verifiers = 2;
        memset(&keys, 0, sizeof keys);
        keys.check = TestCheck;
    }
    void start() {
        server = serverCreate(config, keys);
        char error[256] = "";
        ASSERT_TRUE(serverStart(server, error, sizeof error)) << error;
        Bytes level = fileBytes(sampleLevelPath());
        ASSERT_TRUE(serverSeedLevel(server, Level, level.data(), (int)level.size()));
    }
    void stop() {
        if (!server) return;
        serverStop(server);
        serverDestroy(server);
        server = nullptr;
    }
    void TearDown() override { stop(); }
    int port() { return serverPort(server, 0); }
    int admin(const std::vector<std::string>& args) {
        std::string cmd = std::string(HB_BINARY_DIR) + "/src/server/haulbeck-admin --database " + db;
        for (const std::string& a : args) cmd += " '" + a + "'";
        cmd += " > " + dir.file("admin.txt") + " 2>&1";
        int status = system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// After requests have been served, the operator adds a vehicle: the next player is offered it
// without a restart, players are still recorded and runs kept, and thousands of hellos leave
// the WAL checkpointed back to a bounded size.
TEST_F(LiveServer, AdminWritesShowAtOnceAndTheStoreKeepsWorking) {
    start();
    Player first;
    ASSERT_TRUE(first.open(port(), 0x100));
    EXPECT_EQ(first.vehicles, 1);
    EXPECT_EQ(first.tableRows(Level), 0);

    makeDefaultCarDesc();
    Bytes desc(CarDescBytes);
    defaultCarDesc.toBytes(desc.data());
    Bytes stream(builtinTruckStream, builtinTruckStream + sizeof builtinTruckStream);
    ASSERT_EQ(admin({"vehicle-add", "1", "Live van", writeFile(dir, "desc.bin", desc),
                     writeFile(dir, "stream.bin", stream)}),
              0)
        << readText(dir.file("admin.txt"));

    Player second;
    ASSERT_TRUE(second.open(port(), 0x200));
    EXPECT_EQ(second.vehicles, 2);
    char name[16];
    EXPECT_TRUE(serverKnowsPlayer(server, 0x200, name));

    runrecord run;
    idleRun(run, 200, 7);
    ASSERT_TRUE(second.peer.send(uploadFrame(run, TestCheck)));
    EXPECT_FALSE(second.waitFor(SK_RatingGrant, SlowMs).empty());
    EXPECT_EQ(serverStats(server).runsStored, 1);

    const int Hellos = 3000;
    for (int i = 0; i < Hellos; i++) {
        Player p;
        ASSERT_TRUE(p.open(port(), 0x10000 + (uint64_t)i)) << i;
    }
    EXPECT_TRUE(serverKnowsPlayer(server, 0x10000 + Hellos - 1, name));
    // Checkpoints catch up every 2,000 pages at the latest: without them this passes 40 MB.
    EXPECT_LT(fileSize(db + "-wal"), 12L << 20);
    EXPECT_EQ(first.tableRows(Level), 1);
    stop();
    EXPECT_EQ(integrityCheck(db), "ok");
}

// A flood upload's replay: many times an honest drive's, so that a flood job given a verifier
// before an honest one would show.
const int FloodSteps = 12000;

// One address floods the verifier with uploads that each cost seconds of replay, under many
// player ids; honest players from other addresses upload meanwhile, and every honest run
// is verified and kept while the flood is held to its share.
TEST_F(LiveServer, AFloodOfCostlyUploadsCannotStarveHonestOnes) {
    runrecord honest[3];
    for (int k = 0; k < 3; k++) recordDrive(dir, 390 + 10 * k, honest[k]);
    snprintf(config.verifierPath, sizeof config.verifierPath, "%s/src/server/haulbeck-verify", HB_BINARY_DIR);
    config.verifiers = 2;
    config.queuePerAddress = 4;
    // Time enough for an honest replay on a loaded machine: a refusal as too slow would lose it.
    config.verifySeconds = 600;
    start();

    std::vector<Player> flood(6);
    int refused = 0;
    for (int i = 0; i < (int)flood.size(); i++) {
        ASSERT_TRUE(flood[i].open(port(), 0x900 + (uint64_t)i, 2));
        for (int k = 0; k < 2; k++) {
            runrecord run;
            idleRun(run, FloodSteps, (uint32_t)(i * 2 + k));
            ASSERT_TRUE(flood[i].peer.send(uploadFrame(run, TestCheck)));
        }
    }
    // Twelve uploads against a share of four: eight are turned away at once.
    ASSERT_TRUE(waitFor([&] { return (refused = serverStats(server).runsRefused) >= 8; }, SlowMs)) << refused;

    // A claim past the longest run any level allows never reaches a verifier.
    runrecord endless;
    idleRun(endless, 120 * 900 + 10, 99);
    ASSERT_TRUE(flood[0].peer.send(uploadFrame(endless, TestCheck)));
    ASSERT_TRUE(waitFor([&] { return serverStats(server).runsRefused == 9; }, SlowMs));

    Player players[3];
    for (int k = 0; k < 3; k++) ASSERT_TRUE(players[k].open(port(), 0x500 + (uint64_t)k, 3 + k));
    Bytes uploads[3];
    for (int k = 0; k < 3; k++) uploads[k] = uploadFrame(honest[k], TestCheck);
    int before = serverStats(server).runsRefused;
    for (int k = 0; k < 3; k++) ASSERT_TRUE(players[k].peer.send(uploads[k]));
    for (int k = 0; k < 3; k++) EXPECT_FALSE(players[k].waitFor(SK_RatingGrant, SlowMs).empty()) << "player " << k;
    // The honest ones went before the flood's waiting jobs: at most the two that were running
    // when they came have been replayed (and refused) since.
    EXPECT_LE(serverStats(server).runsRefused - before, 2);
    EXPECT_EQ(players[0].tableRows(Level), 3);
    stop();
    EXPECT_EQ(integrityCheck(db), "ok");
}

// A verified run the store cannot take at once (another writer holds the database past the
// server's patience) is not lost: its job stays, and the next start keeps the run.
TEST_F(LiveServer, AVerifiedRunTheStoreCannotKeepIsKeptAfterARestart) {
    runrecord run;
    recordDrive(dir, 400, run);
    // The verifier waits for the test's word, and leaves a mark when its verdict is in.
    std::string verify = dir.file("held-verify"), go = dir.file("go"), mark = dir.file("verdict");
    std::ofstream(verify) << "#!/bin/sh\nwhile [ ! -e " << go << " ]; do sleep 0.05; done\n"
                          << HB_BINARY_DIR << "/src/server/haulbeck-verify \"$@\"\ncode=$?\ntouch " << mark
                          << "\nexit $code\n";
    chmod(verify.c_str(), 0755);
    snprintf(config.verifierPath, sizeof config.verifierPath, "%s", verify.c_str());
    config.verifySeconds = 600;
    start();
    Player player;
    ASSERT_TRUE(player.open(port(), 0x600, 3));
    ASSERT_TRUE(player.peer.send(uploadFrame(run, TestCheck)));

    char error[256];
    Store* writer = storeOpen(db.c_str(), error, sizeof error);
    ASSERT_NE(writer, nullptr) << error;
    auto running = [&] {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(storeDatabase(writer), "SELECT COUNT(*) FROM verify_jobs WHERE running = 1", -1, &st, nullptr);
        int n = st && sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
        sqlite3_finalize(st);
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return running() == 1; }, SlowMs));
    ASSERT_EQ(sqlite3_exec(storeDatabase(writer), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::ofstream(go) << "go\n";
    ASSERT_TRUE(waitFor([&] { return access(mark.c_str(), F_OK) == 0; }, SlowMs));
    // The server's write waits two seconds for the lock, then gives up.
    usleep(4000 * 1000);
    sqlite3_exec(storeDatabase(writer), "ROLLBACK", nullptr, nullptr, nullptr);
    storeClose(writer);
    EXPECT_EQ(serverStats(server).runsStored, 0);
    stop();

    start();
    Player again;
    ASSERT_TRUE(again.open(port(), 0x601, 4));
    EXPECT_TRUE(waitFor([&] { return again.tableRows(Level) == 1; }, SlowMs));
    stop();
    EXPECT_EQ(integrityCheck(db), "ok");
}

// The queue's order: addresses take turns, and among first jobs the address served longest ago
// (or never) goes first, so a flood whose running jobs end does not go before a newcomer.
TEST(VerifyJobs, AddressesTakeTurns) {
    TempDir dir;
    char error[256];
    Store* store = storeOpen(dir.file("scores.db").c_str(), error, sizeof error);
    ASSERT_NE(store, nullptr) << error;
    ASSERT_TRUE(verifyJobsOpen(store));
    const QueueShares shares = {8, 8, 100};
    unsigned char bytes[4] = {1, 2, 3, 4};
    auto queue = [&](uint32_t address, uint64_t player) {
        VerifyJob job = {};
        job.machineId = player;
        job.address = address;
        job.message = job.level = bytes;
        job.messageBytes = job.levelBytes = 4;
        return verifyJobQueue(store, job, shares);
    };
    auto next = [&](uint32_t* address) {
        VerifyJob* job = verifyJobNext(store);
        if (!job) return (int64_t)-1;
        int64_t id = job->jobId;
        *address = job->address;
        verifyJobFree(job);
        return id;
    };
    // A flood of four from address 2 (two players), two of them running.
    for (int i = 0; i < 4; i++) ASSERT_EQ(queue(2, 0x900 + (uint64_t)(i / 2)), JobQueued);
    uint32_t address = 0;
    int64_t first = next(&address), second = next(&address);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    ASSERT_EQ(queue(3, 0x500), JobQueued);
    ASSERT_EQ(queue(4, 0x501), JobQueued);
    ASSERT_EQ(queue(5, 0x502), JobQueued);
    verifyJobForget(store, first);
    verifyJobForget(store, second);
    // Every newcomer goes before the flood's next job, though that one is older.
    std::vector<uint32_t> order;
    for (int i = 0; i < 5; i++) {
        ASSERT_GT(next(&address), 0);
        order.push_back(address);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{3, 4, 5, 2, 2}));
    EXPECT_EQ(next(&address), -1);
    storeClose(store);
}

// The real programs: a server killed with SIGKILL while its verifier runs leaves no verifier
// behind; started again it queues the job again, and the run is kept.
TEST(ServerProcess, KilledDuringVerificationKeepsTheRunAfterARestart) {
    TempDir dir;
    std::string bin = HB_BINARY_DIR;
    std::string keygen = bin + "/tools/haulbeck-keygen " + dir.file("online.cfg") + " " + dir.file("server.keys");
    ASSERT_EQ(system((keygen + " > /dev/null 2>&1").c_str()), 0);
    SettingsFile keyFile;
    NetKeys keys;
    ASSERT_TRUE(settingsLoad(&keyFile, dir.file("server.keys").c_str()));
    ASSERT_TRUE(netKeysFromSettings(keyFile, &keys));

    std::string db = dir.file("scores.db");
    {
        char error[256];
        Store* store = storeOpen(db.c_str(), error, sizeof error);
        ASSERT_NE(store, nullptr) << error;
        Bytes level = fileBytes(sampleLevelPath());
        ASSERT_TRUE(storePutLevel(store, Level, level.data(), (int)level.size()));
        storeClose(store);
    }
    // The verifier, slowed down so the kill lands while it runs; it leaves its process id.
    std::string slow = dir.file("slow-verify");
    std::ofstream(slow) << "#!/bin/sh\necho $$ > " << dir.file("verifier.pid") << "\nsleep 2\nexec " << bin
                        << "/src/server/haulbeck-verify \"$@\"\n";
    chmod(slow.c_str(), 0755);
    std::ofstream(dir.file("server.cfg")) << "listen_address = 127.0.0.1\nport1 = 0\nport2 = 0\n"
                                          << "database = " << db << "\nkey_file = " << dir.file("server.keys")
                                          << "\nverifier = " << slow << "\nverifiers = 1\n"
                                          << "workers = 2\nseed_pool = 16\n";
    // Each start logs to a file of its own, where the test reads the port the system chose.
    auto startServer = [&](const std::string& log) {
        pid_t pid = fork();
        if (pid == 0) {
            freopen(log.c_str(), "w", stderr);
            execl((bin + "/src/server/haulbeck-server").c_str(), "haulbeck-server", dir.file("server.cfg").c_str(),
                  (char*)nullptr);
            _exit(127);
        }
        return pid;
    };

    runrecord run;
    recordDrive(dir, 400, run);
    std::string log = dir.file("server.log");
    pid_t server = startServer(log);
    ASSERT_GT(server, 0);
    int port = 0;
    ASSERT_TRUE(waitFor([&] { return (port = loggedPort(readText(log))) > 0; }, SlowMs)) << readText(log);
    Player player;
    ASSERT_TRUE(player.open(port, 0x777)) << readText(log);
    ASSERT_TRUE(player.peer.send(uploadFrame(run, keys.check)));
    ASSERT_TRUE(waitFor([&] { return fileSize(dir.file("verifier.pid")) > 0; }, SlowMs));
    pid_t verifier = atoi(readText(dir.file("verifier.pid")).c_str());
    ASSERT_GT(verifier, 0);
    kill(server, SIGKILL);
    int status = 0;
    waitpid(server, &status, 0);
    // The verifier dies with its server (a zombie waiting for its new parent counts as dead).
    auto alive = [](pid_t pid) {
        std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
    };
    EXPECT_TRUE(waitFor([&] { return !alive(verifier); }, SlowMs));
    player.peer.closeConnection();
    unlink(dir.file("verifier.pid").c_str());

    log = dir.file("server2.log");
    server = startServer(log);
    ASSERT_TRUE(waitFor([&] { return (port = loggedPort(readText(log))) > 0; }, SlowMs)) << readText(log);
    Player again;
    ASSERT_TRUE(again.open(port, 0x778)) << readText(log);
    EXPECT_TRUE(waitFor([&] { return again.tableRows(Level) == 1; }, SlowMs)) << readText(log);
    kill(server, SIGTERM);
    waitpid(server, &status, 0);
    EXPECT_EQ(integrityCheck(db), "ok");
    // Nothing is left in the verifier's folder.
    EXPECT_EQ(system(("test -z \"$(ls -A " + db + ".verify)\"").c_str()), 0);
}

// The load tool against a live server: every session logs in and is held, requests are
// answered, and the hostile peers it holds open meanwhile do not keep a fresh player out.
TEST_F(LiveServer, LoadToolHoldsItsSessionsBesideHostilePeers) {
    start();
    std::string out = dir.file("load.txt");
    std::string cmd = std::string(HB_BINARY_DIR) + "/tools/hb-load --port " + std::to_string(port()) +
                      " --sessions 120 --addresses 12 --seconds 3 --hostile 40 --level " + std::to_string(Level) +
                      " > " + out + " 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0) << readText(out);
    std::string text = readText(out);
    EXPECT_NE(text.find("logged in 120, held 120 at the end"), std::string::npos) << text;
    size_t at = text.find("requests ");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_GT(atoi(text.c_str() + at + 9), 0) << text;
    EXPECT_EQ(text.find("0 after, max -1 ms"), std::string::npos) << text;
}

// The main command's default levels: the script adds every sample level with a verified demo
// drive; the first list shows them by name, and a drive uploaded on one is verified and kept.
TEST(DefaultLevels, SampleLevelsAreListedAndTheirRunsVerifiedAndKept) {
    TempDir dir;
    std::string bin = HB_BINARY_DIR;
    ASSERT_EQ(system((bin + "/tools/haulbeck-keygen " + dir.file("online.cfg") + " " + dir.file("server.keys") +
                      " > /dev/null 2>&1")
                         .c_str()),
              0);
    std::string db = dir.file("scores.db"), cfg = dir.file("server.cfg");
    std::ofstream(cfg) << "listen_address = 127.0.0.1\nport1 = 0\nport2 = 0\ndatabase = " << db
                       << "\nkey_file = " << dir.file("server.keys") << "\nverifier = " << bin
                       << "/src/server/haulbeck-verify\nworkers = 2\nverifiers = 2\n";
    std::string script = std::string(HB_SOURCE_DIR) + "/scripts/default-levels.sh " + bin + " " + cfg + " > " +
                         dir.file("levels.txt") + " 2>&1";
    ASSERT_EQ(system(script.c_str()), 0) << readText(dir.file("levels.txt"));
    // Again: the levels are replaced under their ids, not added twice.
    ASSERT_EQ(system(script.c_str()), 0) << readText(dir.file("levels.txt"));

    std::string admin = bin + "/src/server/haulbeck-admin --config " + cfg;
    // A demo that does not complete the level is refused: basket's drive on the parking level.
    std::string basketRun = dir.file("basket.run");
    ASSERT_EQ(system((bin + "/tools/hb-headless --level " + HB_SOURCE_DIR + "/levels/basket.trk --input " +
                      HB_SOURCE_DIR + "/levels/basket.input.txt --ticks 1500 --upload " + basketRun + " > /dev/null")
                         .c_str()),
              0);
    EXPECT_NE(system((admin + " level-add " + sampleLevelPath() + " " + basketRun + " > /dev/null 2>&1").c_str()), 0);
    EXPECT_NE(system((bin + "/src/server/haulbeck-admin --database " + db + " level-add " + sampleLevelPath() + " " +
                      basketRun + " > /dev/null 2>&1")
                         .c_str()),
              0);

    ServerConfig config;
    NetKeys keys;
    char error[256];
    ASSERT_TRUE(serverConfigLoad(cfg.c_str(), &config, &keys, error, sizeof error)) << error;
    serverFindVerifier(&config);
    config.scoreKeyMaker = testKeyMaker;
    Server* server = serverCreate(config, keys);
    ASSERT_TRUE(serverStart(server, error, sizeof error)) << error;
    Player player;
    ASSERT_TRUE(player.open(serverPort(server, 0), 0x4242));
    Bytes request(8, 0);  // list 0, page 0
    ASSERT_TRUE(player.peer.send(makeFrame(CK_LevelListPage, request)));
    Bytes page = player.waitFor(SK_LevelListPage, SlowMs);
    ASSERT_FALSE(page.empty());
    static unsigned char body[ListPageHeaderBytes + ListPageEntries * LevelEntryBytes];
    int n = fastlzDecompress(page.data() + 3, (int)page.size() - 3, body, sizeof body);
    ASSERT_EQ(n, ListPageHeaderBytes + 6 * LevelEntryBytes);
    std::vector<std::string> names;
    int32_t parking = -1;
    for (int i = 0; i < 6; i++) {
        const unsigned char* e = body + ListPageHeaderBytes + i * LevelEntryBytes;
        names.push_back(std::string((const char*)e + 412, strnlen((const char*)e + 412, 16)));
        if (names.back() == "Parking") parking = readI32(e);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Parking", "Road", "Pink", "Basket", "Boards", "Mechanism"}));
    ASSERT_GE(parking, 1000);

    // Its package head carries a fitted overview, as a player's share would: straight down,
    // above the level, the truck's start in view. The level screen and the menu's list render
    // their previews from it.
    {
        char error2[256];
        Store* store = storeOpen(db.c_str(), error2, sizeof error2);
        ASSERT_NE(store, nullptr) << error2;
        static unsigned char info[MaxFrameBytes];
        int n2 = storeSharedLevelInfo(store, parking, info, sizeof info, nullptr);
        storeClose(store);
        ASSERT_GT(n2, 2 + LevelInfoOffPackage);
        const int m = info[0] | info[1] << 8;
        const unsigned char* block = info + 2;
        CompressSession unpacked;
        ASSERT_TRUE(unpacked.decompress(block + LevelInfoOffPackage, m - LevelInfoOffPackage, 1 << 20));
        ASSERT_GE(unpacked.output.size(), 104);
        float f[12];
        memcpy(f, unpacked.output.data() + 24, 48);
        const vec3 right(f[0], f[1], f[2]), up(f[3], f[4], f[5]), forward(f[6], f[7], f[8]), at(f[9], f[10], f[11]);
        EXPECT_NEAR(forward.y, -1.0f, 1e-4f);
        EXPECT_GT(at.y, 1.0f);
        vec3 start;
        memcpy(&start, block + LevelInfoOffLevelStart + 4, 12);
        const vec3 d = start - at;
        const double x = d.dot(right), y = d.dot(up), z = d.dot(forward);
        EXPECT_GT(z, 0.0);
        EXPECT_LE(std::abs(x), 0.5 * z + 1e-3);
        EXPECT_LE(std::abs(y), 0.25 * z + 1e-3);
    }

    runrecord run;
    recordDrive(dir, 420, run);
    run.levelId = parking;
    ASSERT_TRUE(player.peer.send(uploadFrame(run, keys.check)));
    EXPECT_FALSE(player.waitFor(SK_RatingGrant, SlowMs).empty());
    EXPECT_EQ(player.tableRows(parking), 1);
    serverStop(server);
    serverDestroy(server);

    std::string listed = dir.file("list.txt");
    ASSERT_EQ(system((admin + " level-remove " + std::to_string(parking) + " > /dev/null").c_str()), 0);
    ASSERT_EQ(system((admin + " level-list > " + listed).c_str()), 0);
    EXPECT_EQ(readText(listed).find("Parking"), std::string::npos) << readText(listed);
    EXPECT_NE(readText(listed).find("Mechanism"), std::string::npos) << readText(listed);
}

}  // namespace
