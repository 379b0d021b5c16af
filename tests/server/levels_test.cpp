// Level lists, level information, favourites and server images between the game's own online
// code and the server on loopback.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gamehello.h"
#include "foundation/compress.h"
#include "online/identity.h"
#include "online/levelinfo.h"
#include "online/levellists.h"
#include "online/netconnection.h"
#include "online/onlinelevels.h"
#include "online/onlinesettings.h"
#include "online/protocol/cipher.h"
#include "online/protocol/keygen.h"
#include "online/protocol/protocol.h"
#include "online/protocol/seal.h"
#include "online/sendpath.h"
#include "online/serverimages.h"
#include "online/users.h"
#include "online/vehicleslots.h"
#include "physics/scene.h"
#include "server/levelstore.h"
#include "vehicles/cardesc.h"
#include "vehicles/fullcarbuild.h"
#include "vehicles/truckstream.h"
#include "server/server.h"
#include "server/store.h"

namespace {

using Bytes = std::vector<unsigned char>;
const uint64_t Player = 0x0102030405060708ull;
const uint64_t Author = 0x1111222233334444ull;
const int LevelCount = 25;

// The information payload of a level as a share leaves it: u16 m, block, u16 n, demo run.
Bytes sharedInfo(int32_t id, const char* name, uint32_t ownerLow) {
    Bytes plain(104, 0);
    writeU32(plain.data() + 20, 25);  // format version
    for (int i = 0; i < 64; i++) plain.push_back((unsigned char)(id + i));
    CompressSession session;
    EXPECT_TRUE(session.compress(plain.data(), (int)plain.size()));
    Bytes block(LevelInfoOffPackage, 0);
    writeU32(block.data() + 5, (uint32_t)id);
    LevelStart start{};
    start.version = 25;
    strncpy(start.name, name, 16);
    start.owner[0] = ownerLow;
    memcpy(block.data() + LevelInfoOffLevelStart, &start, sizeof start);
    block.insert(block.end(), session.output.data(), session.output.data() + session.output.size());
    Bytes p(2);
    writeU16(p.data(), (uint16_t)block.size());
    p.insert(p.end(), block.begin(), block.end());
    p.push_back(0);
    p.push_back(0);
    return p;
}

bool testKeyMaker(uint32_t seed, uint32_t out[4]) {
    for (int i = 0; i < 4; i++) out[i] = (seed ^ 0x9E3779B9u) * 2654435761u + (uint32_t)i;
    return true;
}

struct LevelsLoopback : ::testing::Test {
    char dir[64] = "/tmp/hb_levels_XXXXXX";
    ServerConfig config;
    NetKeys keys;
    Server* server = nullptr;
    ScriptedPeer peer;

    void SetUp() override {
        ASSERT_NE(mkdtemp(dir), nullptr);
        serverConfigDefaults(&config);
        config.ports[0] = 0;
        config.portCount = 1;
        config.framesPerSecond = 1000;
        config.frameBurst = 1000;
        snprintf(config.databasePath, sizeof config.databasePath, "%s/scores.db", dir);
        ASSERT_TRUE(generateNetKeys(&keys));
        keys.spawnOffsetX = 4096.0f;
        keys.spawnOffsetY = 4096.0f;
        config.scoreKeyMaker = testKeyMaker;
        scoreKeyMaker = testKeyMaker;
        // The shares the server already holds, and one image.
        char error[256];
        Store* store = storeOpen(config.databasePath, error, sizeof error);
        ASSERT_NE(store, nullptr) << error;
        char authorName[16] = "builder";
        ASSERT_TRUE(storeTouchPlayer(store, Author, 500));
        ASSERT_TRUE(storeSetPlayerInfo(store, Author, authorName, ""));
        for (int i = 0; i < LevelCount; i++) {
            char name[17];
            snprintf(name, sizeof name, "level %02d", i);
            Bytes info = sharedInfo(100 + i, name, 0);
            ASSERT_TRUE(storeShareLevel(store, 100 + i, i == 3 ? Player : Author, info.data(), (int)info.size(), i < 4,
                                        1000 + i));
        }
        const unsigned char jpegish[6] = {0xFF, 0xD8, 1, 2, 3, 4};
        ASSERT_TRUE(storePutImage(store, 5, jpegish, 6));
        // A second vehicle: the built-in truck's description and stream.
        Bytes vehicle(32 + CarDescBytes, 0);
        makeDefaultCarDesc();
        defaultCarDesc.toBytes(vehicle.data() + 32);
        vehicle.insert(vehicle.end(), builtinTruckStream, builtinTruckStream + sizeof builtinTruckStream);
        ASSERT_TRUE(storePutVehiclePackage(store, 2, vehicle.data(), (int)vehicle.size()));
        storeClose(store);
        server = serverCreate(config, keys);
        ASSERT_TRUE(serverStart(server, error, sizeof error)) << error;

        // The game's side, as the network thread would have set it up.
        onlineSettingsDefaults(&onlineSettings);
        snprintf(onlineSettings.dataDir, sizeof onlineSettings.dataDir, "%s", dir);
        onlineSettings.keys = keys;
        onlineSettings.keys.sharePrivate[0] = 0;
        onlineSettings.keys.vehiclePrivate[0] = 0;
        machineId = Player;
        connectTimestamp = 99;
        levelMapClear();
        freeAllLevelLists();
        loadListCacheFiles();
        installOnlineLevels();
        sendState.store(SendIdle);

        helloAsGame(peer, serverPort(server, 0), Player, 99);
    }
    void TearDown() override {
        peer.closeConnection();
        if (server) {
            serverStop(server);
            serverDestroy(server);
        }
        sendState.store(SendOffline);
        std::string cmd = std::string("rm -rf ") + dir;
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    // Sends what the game composed, as the network thread does.
    void flush() {
        int state = sendState.load();
        ASSERT_TRUE(state == SendComposed || state == SendFramed);
        if (state == SendComposed) writeU16(outMessage.data, (uint16_t)(outMessage.length - 2));
        ASSERT_TRUE(peer.send(Bytes(outMessage.data, outMessage.data + outMessage.length)));
        outMessage.length = 0;
        sendState.store(SendIdle);
    }
    // Reads frames until one of kind arrives and hands it to the game as the tick would.
    bool receive(int kind) {
        for (int i = 0; i < 10; i++) {
            Bytes f = peer.readFrame(3000);
            if (f.empty()) return false;
            if (!serverFrameValid(f.data())) return false;
            handleServerFrame(f.data());
            if (f[2] == kind) return true;
        }
        return false;
    }
};

TEST_F(LevelsLoopback, PagesInformationAndTheirCaches) {
    listpage& first = levelListPage(ListNewest, 0);
    requestListPage(first, ListNewest, 0);
    flush();
    ASSERT_TRUE(receive(SK_LevelListPage));
    ASSERT_EQ(first.entries.size(), 20);
    EXPECT_EQ(levelLists[ListNewest].totalPages, 2u);
    EXPECT_EQ(first.entries[0].levelId, 100 + LevelCount - 1);  // newest first
    EXPECT_STREQ(first.entries[0].name, "level 24");
    EXPECT_STREQ(first.entries[0].author, "builder");
    listpage& second = levelListPage(ListNewest, 1);
    requestListPage(second, ListNewest, 1);
    flush();
    ASSERT_TRUE(receive(SK_LevelListPage));
    ASSERT_EQ(second.entries.size(), 5);
    EXPECT_EQ(second.entries[4].levelId, 100);

    // The fresh page asks for its first five entries' information in one go.
    requestListPage(first, ListNewest, 0);
    ASSERT_EQ(sendState.load(), SendFramed);
    flush();
    for (int i = 0; i < 5; i++) ASSERT_TRUE(receive(SK_LevelInfo)) << i;
    for (int i = 0; i < 5; i++) {
        int32_t id = first.entries[i].levelId;
        const pelvector<uint8_t>* ops = packageOps(id);
        ASSERT_NE(ops, nullptr) << id;
        EXPECT_EQ(readU32(ops->data()), 64u);
        EXPECT_EQ(ops->data()[4], (uint8_t)id);
        // Another player's level names its author by public id, never by machine id.
        EXPECT_NE(levelMapFind(id).owner, Author);
        EXPECT_NE(levelMapFind(id).owner, 0u);
    }
    EXPECT_EQ(levelMapFind(first.entries[5].levelId).infoAsked, 0u);

    // After a restart the caches hold page 0 and the five levels.
    levelMapClear();
    freeAllLevelLists();
    loadCacheFiles();
    EXPECT_EQ(levelLists[ListNewest].pages[0]->received, 1u);
    EXPECT_EQ(levelLists[ListNewest].pages[0]->entries.size(), 20);
    EXPECT_EQ(levelMapCount(), 5);
    EXPECT_NE(packageOps(100 + LevelCount - 1), nullptr);
}

TEST_F(LevelsLoopback, OwnLevelsFavouritesAndImages) {
    // The player's own level comes with the player's own id.
    levelListPage(ListDefault, 0);
    requestListPage(*levelLists[ListDefault].pages[0], ListDefault, 0);
    flush();
    ASSERT_TRUE(receive(SK_LevelListPage));
    ASSERT_EQ(levelLists[ListDefault].pages[0]->entries.size(), 4);
    int32_t ids[1] = {103};
    ASSERT_TRUE(sendClaim());
    ASSERT_TRUE(composeLevelInfoBatch(outMessage, ids, 1));
    sendPublish(SendFramed);
    flush();
    ASSERT_TRUE(receive(SK_LevelInfo));
    EXPECT_EQ(levelMapFind(103).owner, Player);

    // Favourites: added, listed, removed.
    ASSERT_TRUE(addFavourite(101));
    flush();
    listpage& fav = levelListPage(ListFavourites, 0);
    requestListPage(fav, ListFavourites, 0);
    flush();
    ASSERT_TRUE(receive(SK_LevelListPage));
    ASSERT_EQ(fav.entries.size(), 1);
    EXPECT_EQ(fav.entries[0].levelId, 101);
    ASSERT_TRUE(removeFavourite(101));
    flush();
    requestListPage(fav, ListFavourites, 0);
    flush();
    ASSERT_TRUE(receive(SK_LevelListPage));
    EXPECT_EQ(fav.entries.size(), 0);

    // The player's own level is deleted by its sealed name; another's is not.
    ASSERT_TRUE(deleteOwnLevel(103, 2));
    flush();
    ASSERT_TRUE(deleteOwnLevel(104, 2));
    flush();
    listpage& all = levelListPage(ListAlphabetic, 0);
    requestListPage(all, ListAlphabetic, 0);
    flush();
    ASSERT_TRUE(receive(SK_LevelListPage));
    EXPECT_EQ(levelLists[ListAlphabetic].totalPages, 2u);
    bool has103 = false, has104 = false;
    for (int i = 0; i < all.entries.size(); i++) {
        has103 |= all.entries[i].levelId == 103;
        has104 |= all.entries[i].levelId == 104;
    }
    EXPECT_FALSE(has103);
    EXPECT_TRUE(has104);

    // A server image lands in its file; a missing one is answered empty and not asked again.
    resetPreviewCache();
    for (auto& s : imageSlots) s.requested = 0;
    imageRequestPending = false;
    EXPECT_EQ(iconTexture(ServerImageBase + 5), nullptr);
    flush();
    ASSERT_TRUE(receive(SK_ServerImage));
    EXPECT_FALSE(imageRequestPending);
    FILE* f = fopen((std::string(dir) + "/image5.dat").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char got[8];
    EXPECT_EQ(fread(got, 1, 8, f), 6u);
    fclose(f);
    EXPECT_EQ(got[0], 0xFF);
    EXPECT_EQ(iconTexture(ServerImageBase + 9), nullptr);
    flush();
    ASSERT_TRUE(receive(SK_ServerImage));
    EXPECT_EQ(iconTexture(ServerImageBase + 9), nullptr);
    EXPECT_EQ(sendState.load(), SendIdle);
}

TEST_F(LevelsLoopback, VehiclePackagesForALevelAndForAPose) {
    // Data for a level arrives enciphered with both keys and is kept still compressed.
    ASSERT_TRUE(requestLevelVehicleData(100, 2));
    flush();
    ASSERT_TRUE(receive(SK_VehicleData));
    const pelvector<uint8_t>& data = levelMapFind(100).vehicleData[2];
    ASSERT_FALSE(data.empty());
    EXPECT_FALSE(requestLevelVehicleData(100, 2));  // once per level and vehicle
    if (!mainScene) mainScene = new Scene;
    mainScene->reset();
    resetDefaultTruck(*mainScene);
    EXPECT_TRUE(applyVehiclePackage(data.data(), data.size()));

    // A package for the editor's pose replaces slot 2 and selects it.
    static int drives;
    drives = 0;
    vehicleTestDrive = [](const uint8_t*, int) { return ++drives, 0; };
    const float position[3] = {12.5f, -3.25f, 40.0f}, rotation[3] = {0, 1.0f, 0};
    ASSERT_TRUE(sendClaim());
    ASSERT_TRUE(composePosePackage(outMessage, 2, position, rotation));
    sendPublish(SendComposed);
    flush();
    ASSERT_TRUE(receive(SK_VehicleData));
    vehicleTestDrive = nullptr;
    EXPECT_EQ(drives, 1);
    EXPECT_TRUE(vehicleSlotMatches(vec3(12.5f, -3.25f, 40.0f), vec3(0, 1.0f, 0), 2));
    // The built-in truck has no package to ask for.
    ASSERT_TRUE(sendClaim());
    ASSERT_TRUE(composePosePackage(outMessage, 0, position, rotation));
    sendPublish(SendComposed);
    flush();
    EXPECT_FALSE(peer.readFrame(300).size() > 0);
}

}  // namespace
