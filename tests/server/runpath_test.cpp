// One run start everywhere: runs recorded the way the game records them (the editor's test
// drive and the online level's start, on the sample road level with its parking area, with the
// built-in truck and with the server's vehicle in slot 1) are played again by hb-headless to
// every checksum, the completion tick and the verdict, and passed by haulbeck-verify; the
// shared level and the online runs' uploads are kept by the server on loopback, each run in
// its slot's score table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gamehello.h"
#include "editor/editor.h"
#include "gameplay/clock.h"
#include "gameplay/judge.h"
#include "gameplay/runrecord.h"
#include "gameplay/runstart.h"
#include "gameplay/tick.h"
#include "levels/levelfile.h"
#include "levels/levels.h"
#include "levels/roads.h"
#include "levels/simhooks.h"
#include "online/identity.h"
#include "online/levelinfo.h"
#include "online/levellists.h"
#include "online/netconnection.h"
#include "online/onlinelevels.h"
#include "online/onlinesettings.h"
#include "online/protocol/keygen.h"
#include "online/protocol/protocol.h"
#include "online/runtransfer.h"
#include "online/scenecache.h"
#include "online/scoretable.h"
#include "online/sendpath.h"
#include "online/users.h"
#include "online/vehicleslots.h"
#include "physics/scene.h"
#include "platform/locks.h"
#include "platform/media/input.h"
#include "server/levelstore.h"
#include "server/server.h"
#include "server/store.h"
#include "testfiles.h"
#include "vehicles/cardesc.h"
#include "vehicles/driving.h"
#include "vehicles/truckstream.h"

namespace {

using Bytes = std::vector<unsigned char>;
const uint64_t Player = 0x0C0FFEE012345678ull;
const int Ticks = 1000;
const int BrakeAt = 585;  // the sample road script's brake: on the parking area past the hump

bool testKeyMaker(uint32_t seed, uint32_t out[4]) {
    for (int i = 0; i < 4; i++) out[i] = seed * 2246822519u + (uint32_t)i * 3266489917u;
    return true;
}

// A level with a parking area, large enough to be shared.
std::string levelPath() { return std::string(HB_SOURCE_DIR) + "/levels/road.trk"; }

void writeBytes(const std::string& path, const void* bytes, size_t n) {
    std::ofstream(path, std::ios::binary).write((const char*)bytes, (std::streamsize)n);
}

// A run as the game left it: the recording, its checksum after every tick and its verdict.
struct GameRun {
    std::string what;
    runrecord run;
    std::vector<uint32_t> stream;
    int gameState = 0, completion = 0;
    Bytes vehicle;  // the opened package it drove, empty for the built-in truck
};

// The game's package of a slot, opened as the game opens it (spawn in the clear).
Bytes opened(const pelvector<uint8_t>& package) {
    static uint8_t scratch[MaxVehicleDataBytes];
    VehiclePackageView view;
    if (!openVehiclePackage(package.data(), package.size(), scratch, sizeof scratch, &view)) return {};
    memcpy(scratch, &view.position.x, 4);
    memcpy(scratch + 4, &view.position.y, 4);
    return Bytes(scratch, scratch + view.bodyBytes);
}

struct RunPath : ::testing::Test {
    TempDir dir;
    ServerConfig config;
    NetKeys keys;
    Server* server = nullptr;
    ScriptedPeer peer;

    void SetUp() override {
        ASSERT_NE(dir.path[0], 0);
        ASSERT_EQ(chdir(dir.path), 0);  // the editor's backup goes here
        serverConfigDefaults(&config);
        config.ports[0] = 0;
        config.portCount = 1;
        config.framesPerSecond = 1000;
        config.frameBurst = 1000;
        config.uploadsPerMinute = 100;
        config.scoreKeyMaker = testKeyMaker;
        snprintf(config.databasePath, sizeof config.databasePath, "%s", dir.file("scores.db").c_str());
        snprintf(config.verifierPath, sizeof config.verifierPath, "%s/src/server/haulbeck-verify", HB_BINARY_DIR);
        ASSERT_TRUE(generateNetKeys(&keys));
        keys.spawnOffsetX = 4096.0f;
        keys.spawnOffsetY = 4096.0f;
        // Slot 1: the built-in truck's stream under a longer description of its own.
        char error[256];
        Store* store = storeOpen(config.databasePath, error, sizeof error);
        ASSERT_NE(store, nullptr) << error;
        Bytes vehicle(32 + CarDescBytes, 0);
        makeDefaultCarDesc();
        CarDesc desc = defaultCarDesc;
        desc.length = 16.0f;
        desc.toBytes(vehicle.data() + 32);
        vehicle.insert(vehicle.end(), builtinTruckStream, builtinTruckStream + sizeof builtinTruckStream);
        ASSERT_TRUE(storePutVehiclePackage(store, 1, vehicle.data(), (int)vehicle.size()));
        ASSERT_TRUE(storeSetVehicleName(store, 1, "long hauler"));
        storeClose(store);
        server = serverCreate(config, keys);
        ASSERT_TRUE(serverStart(server, error, sizeof error)) << error;

        // The game, as the program sets it up.
        createLocks();
        multiCore = false;
        useVirtualClock();
        messageQueueInit();
        windowActive.store(true);
        installRunHooks();
        installSimulationHooks();
        installEditor();
        installOnlineLevels();
        installScoreTables();
        tickHooks.publishCamera = nullptr;
        // No renderer: the loader's progress frames are not drawn.
        levelFileHooks.progressFrame = nullptr;
        roadLoadProgress = nullptr;
        onlineSettingsDefaults(&onlineSettings);
        snprintf(onlineSettings.dataDir, sizeof onlineSettings.dataDir, "%s", dir.path);
        onlineSettings.keys = keys;
        onlineSettings.keys.sharePrivate[0] = 0;
        onlineSettings.keys.vehiclePrivate[0] = 0;
        scoreKeyMaker = testKeyMaker;
        machineId = Player;
        connectTimestamp = 77;
        levelMapClear();
        freeAllLevelLists();
        freeSceneCache();
        sendState.store(SendIdle);

        helloAsGame(peer, serverPort(server, 0), Player, 77);
    }
    void TearDown() override {
        peer.closeConnection();
        if (server) {
            serverStop(server);
            serverDestroy(server);
        }
        sendState.store(SendOffline);
        vehicleTestDrive = nullptr;
        drivingKeyUp(0xFF);
    }

    // Sends what the game composed, as the network thread does.
    void flush() {
        int state = sendState.load();
        ASSERT_TRUE(state == SendComposed || state == SendFramed) << state;
        if (state == SendComposed) writeU16(outMessage.data, (uint16_t)(outMessage.length - 2));
        ASSERT_TRUE(peer.send(Bytes(outMessage.data, outMessage.data + outMessage.length)));
        outMessage.length = 0;
        sendState.store(SendIdle);
    }
    // Hands frames to the game until one of kind arrives.
    bool receive(int kind, int waitMs = 5000) {
        for (int i = 0; i < 20; i++) {
            Bytes f = peer.readFrame(waitMs);
            if (f.empty() || !serverFrameValid(f.data())) return false;
            handleServerFrame(f.data());
            if (f[2] == kind) return true;
        }
        return false;
    }

    // The started run driven as the sample road script drives: full throttle, then the brake
    // on the parking area beyond the hump.
    static void drive(GameRun& out) {
        for (int t = 0; t < Ticks; t++) {
            if (t == 100) drivingKeyDown(DriveUp);
            if (t == BrakeAt) {
                drivingKeyUp(DriveUp);
                drivingKeyDown(DriveSpace);
            }
            simulationTick();
            out.stream.push_back(mainScene->stateChecksum);
        }
        drivingKeyUp(0xFF);
        pollDrivingKeyMask();
        out.run = currentRun;
        out.gameState = mainScene->gameState;
        out.completion = mainScene->completionTick;
    }

    // hb-headless replays the recording through its own run start; true when it gives every
    // checksum, the completion tick and the verdict of the game's run.
    void expectHeadlessReplays(const GameRun& r, const std::string& level, bool testDriven) {
        SCOPED_TRACE("hb-headless, " + r.what);
        std::string rep = dir.file("run.rep"), sums = dir.file("sums.txt"), out = dir.file("out.txt");
        ASSERT_TRUE(r.run.saveFile(rep.c_str()));
        std::string vehicle;
        if (!r.vehicle.empty()) {
            writeBytes(dir.file("vehicle.pkg"), r.vehicle.data(), r.vehicle.size());
            vehicle = " --vehicle " + dir.file("vehicle.pkg");
        }
        std::string cmd = std::string(HB_BINARY_DIR) + "/tools/hb-headless --level " + level +
                          (testDriven ? " --test-drive" : "") + vehicle + " --replay " + rep + " --ticks " +
                          std::to_string(Ticks) + " --checksums " + sums + " > " + out + " 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        std::string text = readText(out);
        EXPECT_EQ(text.find("replay mismatch"), std::string::npos) << text;
        size_t at = text.find("verdict: complete");
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_EQ(atoi(text.c_str() + text.find("completion ", at) + 11), r.completion) << text;
        std::ifstream in(sums);
        std::vector<uint32_t> got;
        for (std::string line; std::getline(in, line);) got.push_back((uint32_t)strtoul(line.c_str() + line.find(' '), nullptr, 16));
        ASSERT_EQ(got.size(), r.stream.size());
        for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], r.stream[i]) << "tick " << i;
    }

    // haulbeck-verify's exit status for the run as uploaded, claiming its completion tick plus
    // claimShift, with or without its vehicle package.
    int verify(const GameRun& r, const std::string& level, int claimShift, bool withVehicle) {
        static runrecord upload;
        upload = r.run;
        upload.completionTick = r.completion + claimShift;
        upload.resultPending = 1;
        static FixedBuffer message;
        message.length = 0;
        EXPECT_TRUE(composeUpload(upload, message));
        writeBytes(dir.file("upload"), message.data, (size_t)message.length);
        std::string cmd = std::string(HB_BINARY_DIR) + "/src/server/haulbeck-verify " + level + " " + dir.file("upload");
        if (withVehicle && !r.vehicle.empty()) {
            writeBytes(dir.file("verify.pkg"), r.vehicle.data(), r.vehicle.size());
            cmd += " " + dir.file("verify.pkg");
        }
        int status = system((cmd + " > /dev/null 2>&1").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void expectVerified(const GameRun& r, const std::string& level) {
        SCOPED_TRACE("haulbeck-verify, " + r.what);
        EXPECT_EQ(verify(r, level, 0, true), 0);
        EXPECT_EQ(verify(r, level, 1, true), 1) << "one step late is another run";
        if (!r.vehicle.empty()) {
            EXPECT_EQ(verify(r, level, 0, false), 1) << "not with the built-in truck";
        }
    }

    // The newest list's first level, once the server has kept the share (bounded wait).
    int32_t awaitShared() {
        for (int i = 0; i < 100; i++) {
            freeAllLevelLists();
            listpage& page = levelListPage(ListNewest, 0);
            requestListPage(page, ListNewest, 0);
            flush();
            if (!receive(SK_LevelListPage)) return -1;
            if (page.entries.size() > 0) return page.entries[0].levelId;
            usleep(100 * 1000);
        }
        return -1;
    }
    // The slot's score table once it holds a row of time t (bounded wait).
    bool awaitScore(int32_t levelId, int slot, int32_t t) {
        for (int i = 0; i < 100; i++) {
            scoreRefreshCounter = ScoreRefreshNow;
            requestScoreTable(levelId, slot);
            flush();
            if (!receive(SK_ScoreTable)) return false;
            const scoretable& table = scoreTables[slot];
            for (int r = 0; table.levelId == levelId && r < table.rowCount; r++)
                if (table.rows[r].time == t) return true;
            usleep(100 * 1000);
        }
        return false;
    }
};

TEST_F(RunPath, TestDrivesAndOnlineRunsPlayTheSameEverywhere) {
    // ---- the editor's test drives: Play!, then "test other car" with slot 1.
    ASSERT_TRUE(loadLevelFile(levelPath().c_str()));
    uiMode = UiEditor;
    GameRun drives[2];
    drives[0].what = "test drive, built-in truck";
    playFromEditor();
    ASSERT_EQ(uiMode, UiDriving);
    drive(drives[0]);
    enterEditor();

    drives[1].what = "test drive, slot 1";
    vehicleTestDrive = playTestFromEditor;
    requestOtherVehicle(1);
    flush();
    ASSERT_TRUE(receive(SK_VehicleData));
    ASSERT_EQ(uiMode, UiDriving) << "the package's arrival starts the drive";
    ASSERT_EQ(selectedVehicle, 1);
    drives[1].vehicle = opened(vehicleSlots[1].package);
    ASSERT_FALSE(drives[1].vehicle.empty());
    drive(drives[1]);
    enterEditor();

    for (GameRun& r : drives) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(r.gameState, GameComplete);
        EXPECT_EQ(r.run.completionTick, r.completion);
        EXPECT_EQ(r.run.levelId, -1);
        expectHeadlessReplays(r, levelPath(), true);
        expectVerified(r, levelPath());
    }
    EXPECT_EQ(drives[1].run.vehicle, 1);
    // The vehicle's own length fits the parking area: another run than the built-in truck's.
    EXPECT_NE(drives[0].stream, drives[1].stream);

    // ---- the built-in truck's drive is the demo of the shared level; the server replays it.
    currentRun = drives[0].run;
    currentRun.overviewFrame.setIdentity();
    currentRun.overviewFrame.position = vec3(0, 80, 0);
    ASSERT_TRUE(serializeLevel());
    ASSERT_TRUE(shareLevel("Parking run"));
    flush();
    int32_t id = awaitShared();
    ASSERT_GE(id, 0) << "the share is kept";

    // ---- the same level online, from its level information and the slot's vehicle data.
    int32_t ids[1] = {id};
    ASSERT_TRUE(sendClaim());
    ASSERT_TRUE(composeLevelInfoBatch(outMessage, ids, 1));
    sendPublish(SendFramed);
    flush();
    ASSERT_TRUE(receive(SK_LevelInfo));
    ASSERT_TRUE(requestLevelVehicleData(id, 1));
    flush();
    ASSERT_TRUE(receive(SK_VehicleData));
    const pelvector<uint8_t>* ops = packageOps(id);
    ASSERT_NE(ops, nullptr);
    std::string published = dir.file("published.trk");
    writeBytes(published, ops->data() + 4, readU32(ops->data()));

    GameRun online[2];
    for (int slot = 0; slot < 2; slot++) {
        GameRun& r = online[slot];
        r.what = "online, slot " + std::to_string(slot);
        SCOPED_TRACE(r.what);
        currentLevelId = id;
        selectedVehicle = slot;
        hardMode = 0;
        replayState = 0;
        uiMode = UiMenu;
        loadSelectedOnlineLevel();
        ASSERT_EQ(uiMode, UiDriving);
        drive(r);
        ASSERT_EQ(r.gameState, GameComplete);
        EXPECT_EQ(r.run.levelId, id);
        EXPECT_EQ(r.run.vehicle, slot);
        if (slot == 1) r.vehicle = opened(levelMapFind(id).vehicleData[1]);
        // Online and in the editor the level and the vehicle are the same: so is the run.
        EXPECT_EQ(r.stream, drives[slot].stream);
        expectHeadlessReplays(r, published, false);
        expectVerified(r, published);

        // The first menu frame after the run uploads it; the server verifies and keeps it.
        uploadCurrentRun();
        flush();
        EXPECT_TRUE(awaitScore(id, slot, r.completion)) << "kept and listed in the slot's table";
    }
}

}  // namespace
