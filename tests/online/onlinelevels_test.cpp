// Level information and its cache file, list pages and their caches, the requests the browser
// makes, users and ratings, server images and vehicle packages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/compress.h"
#include "foundation/fastlz.h"
#include "gameplay/runstart.h"
#include "online/levelinfo.h"
#include "online/levellists.h"
#include "online/onlinelevels.h"
#include "online/onlinesettings.h"
#include "online/protocol/cipher.h"
#include "online/protocol/keygen.h"
#include "online/identity.h"
#include "online/sendpath.h"
#include "online/serverimages.h"
#include "online/users.h"
#include "online/vehicleslots.h"
#include "levels/runscene.h"
#include "levels/levels.h"
#include "physics/fullcar.h"
#include "physics/scene.h"
#include "platform/media/input.h"
#include "platform/net.h"
#include "platform/threads.h"
#include "render/device.h"
#include "render/scrolling.h"
#include "gameplay/tick.h"
#include "vehicles/cardesc.h"
#include "vehicles/fullcarbuild.h"
#include "vehicles/truckstream.h"

namespace {

uint32_t fakeSeconds = 1000;
uint32_t fakeMillis = 5000;
uint32_t nowSeconds() { return fakeSeconds; }
uint32_t nowMillis() { return fakeMillis; }

using Bytes = std::vector<unsigned char>;

Bytes frameOf(int kind, const Bytes& payload) {
    Bytes f(3 + payload.size());
    writeU16(f.data(), (uint16_t)(payload.size() + 1));
    f[2] = (unsigned char)kind;
    memcpy(f.data() + 3, payload.data(), payload.size());
    return f;
}

void put32(Bytes& b, uint32_t v) {
    unsigned char w[4];
    writeU32(w, v);
    b.insert(b.end(), w, w + 4);
}

// A kind 8 payload: a level with the given name, ops and owner words, its block enciphered.
Bytes levelInfoPayload(int32_t id, const char* name, const Bytes& ops, uint32_t ownerLow, uint32_t ownerHigh,
                       int32_t ownerWord, bool extended, const Bytes& run = Bytes()) {
    LevelPackageHead head{};
    head.tag = 0x4C56;
    strncpy(head.name, name, 16);
    head.formatVersion = 25;
    Bytes plain((unsigned char*)&head, (unsigned char*)&head + sizeof head);
    plain.insert(plain.end(), ops.begin(), ops.end());
    CompressSession session;
    EXPECT_TRUE(session.compress(plain.data(), (int)plain.size()));
    Bytes block(LevelInfoOffPackage, 0);
    writeU32(block.data() + 5, (uint32_t)id);
    LevelStart start{};
    start.version = 25;
    strncpy(start.name, name, 16);
    start.flags = extended ? LevelStartPremium : 0;
    start.owner[0] = ownerLow;
    start.owner[1] = ownerHigh;
    memcpy(block.data() + LevelInfoOffLevelStart, &start, sizeof start);
    writeU32(block.data() + LevelInfoOffOwnerWord, (uint32_t)ownerWord);
    block.insert(block.end(), session.output.data(), session.output.data() + session.output.size());
    unsigned char key[16];
    currentSessionKey(key);
    EXPECT_TRUE(cipherLevelInfoBlock(block.data(), (int)block.size(), key, true));
    Bytes p(2);
    writeU16(p.data(), (uint16_t)block.size());
    p.insert(p.end(), block.begin(), block.end());
    Bytes n(2);
    writeU16(n.data(), (uint16_t)run.size());
    p.insert(p.end(), n.begin(), n.end());
    p.insert(p.end(), run.begin(), run.end());
    return p;
}

// A kind 26 payload: count entries with ids from firstId.
Bytes listPagePayload(int list, int page, int count, int32_t firstId, uint32_t total) {
    Bytes body;
    put32(body, (uint32_t)count);
    put32(body, (uint32_t)list);
    put32(body, (uint32_t)page);
    put32(body, 7);
    put32(body, 8);
    put32(body, total);
    for (int i = 0; i < count; i++) {
        levelentry e{};
        e.levelId = firstId + i;
        e.countB[3] = -1;
        snprintf(e.name, sizeof e.name, "level%d", i);
        body.insert(body.end(), (unsigned char*)&e, (unsigned char*)&e + sizeof e);
    }
    Bytes out(fastlzCompressBound((int)body.size()));
    int n = fastlzCompress(body.data(), (int)body.size(), out.data(), (int)out.size(), 1);
    EXPECT_GT(n, 0);
    out.resize((size_t)n);
    return out;
}

Bytes readFile(const std::string& path) {
    Bytes b;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return b;
    int c;
    while ((c = fgetc(f)) != EOF) b.push_back((unsigned char)c);
    fclose(f);
    return b;
}

// The frames of a pre-framed outMessage: (kind, first payload word).
std::vector<std::pair<int, uint32_t>> outFrames() {
    std::vector<std::pair<int, uint32_t>> v;
    for (int at = 0; at + 3 <= outMessage.length;) {
        int s = readU16(outMessage.data + at);
        v.push_back({outMessage.data[at + 2], s >= 5 ? readU32(outMessage.data + at + 3 + (s == 6 ? 1 : 0)) : 0});
        at += s + 2;
    }
    return v;
}

struct OnlineLevels : ::testing::Test {
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/hb_onlinelevels_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        onlineSettingsDefaults(&onlineSettings);
        snprintf(onlineSettings.dataDir, sizeof onlineSettings.dataDir, "%s", dir.c_str());
        netClock.secondsNow = nowSeconds;
        netClock.millisNow = nowMillis;
        fakeSeconds = 1000;
        levelMapClear();
        freeAllLevelLists();
        clearVehicleSlots();
        installOnlineLevels();
        idle();
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    static void idle() {
        outMessage.length = 0;
        sendState.store(SendIdle);
    }
    std::string path(const char* name) { return dir + "/" + name; }
    static void deliver(int kind, const Bytes& payload) {
        Bytes f = frameOf(kind, payload);
        ASSERT_TRUE(serverFrameValid(f.data()));
        handleServerFrame(f.data());
    }
};

TEST_F(OnlineLevels, LevelInfoIsKeptUnpackedAndCachedOnDisk) {
    Bytes ops = {25, 0, 0, 0, 1, 2, 3, 4, 5};
    Bytes run(120, 9);
    run[0] = 1;
    deliver(SK_LevelInfo, levelInfoPayload(42, "first", ops, 0, 0, -5, false, run));
    ASSERT_EQ(levelMapCount(), 1);
    levelinfo& info = levelMapGet(42);
    EXPECT_TRUE(info.hasPackage());
    EXPECT_STREQ(info.start.name, "first");
    EXPECT_EQ(info.owner, (uint64_t)(int64_t)-5);
    EXPECT_EQ(info.previewSlot, -1);
    EXPECT_EQ(info.demoRun.size(), 120);
    const pelvector<uint8_t>* unpacked = packageOps(42);
    ASSERT_NE(unpacked, nullptr);
    ASSERT_EQ(unpacked->size(), (int)ops.size() + 4);
    EXPECT_EQ(readU32(unpacked->data()), ops.size());
    EXPECT_EQ(memcmp(unpacked->data() + 4, ops.data(), ops.size()), 0);
    EXPECT_EQ(info.head.formatVersion, 25u);
    EXPECT_EQ(packageOps(-1), nullptr);

    // A newer version of the level, owner in the start record; a cached scene is dropped.
    info.sceneSlot = 3;
    Bytes ops2 = {25, 0, 0, 0, 9, 9};
    deliver(SK_LevelInfo, levelInfoPayload(42, "second", ops2, 0x11, 0x22, -5, false));
    EXPECT_EQ(info.sceneSlot, 0);
    EXPECT_EQ(info.owner, 0x2200000011ull);
    EXPECT_EQ(packageOps(42)->size(), (int)ops2.size() + 4);
    // Extended-set levels are known but never cached.
    deliver(SK_LevelInfo, levelInfoPayload(43, "premium", ops, 0, 0, 1, true));
    EXPECT_TRUE(levelMapFind(43).hasPackage());

    // At the next start the cache brings back both versions in order: the second holds.
    levelMapClear();
    EXPECT_FALSE(levelMapFind(42).hasPackage());
    loadLevelCacheFile();
    EXPECT_EQ(levelMapCount(), 1);
    EXPECT_STREQ(levelMapFind(42).start.name, "second");
    EXPECT_EQ(levelMapFind(42).owner, 0x2200000011ull);
    EXPECT_EQ(packageOps(42)->size(), (int)ops2.size() + 4);
    EXPECT_FALSE(levelMapFind(43).hasPackage());
}

TEST_F(OnlineLevels, MalformedLevelInfoAndCacheAreRefused) {
    Bytes good = levelInfoPayload(7, "lvl", {25, 0, 0, 0}, 0, 0, 0, false);
    // Enciphered with another key: no bzip2 package behind it, nothing kept.
    Bytes wrong = good;
    wrong[2 + 78] ^= 0x5A;
    deliver(SK_LevelInfo, wrong);
    EXPECT_EQ(levelMapCount(), 0);
    // m past the payload never reaches the handler.
    Bytes cut = good;
    writeU16(cut.data(), 60000);
    Bytes f = frameOf(SK_LevelInfo, cut);
    EXPECT_FALSE(serverFrameValid(f.data()));
    EXPECT_EQ(receiveLevelInfo(cut.data(), (int)cut.size() + 1, true), -1);
    // A package that does not unpack leaves no ops.
    levelinfo& info = levelMapGet(9);
    info.package.resize(10);
    memset(info.package.data(), 'x', 10);
    EXPECT_EQ(packageOps(9), nullptr);
    // A cache file with a foreign version or a huge length ends the reading without harm.
    FILE* c = fopen(path(LevelCacheFile).c_str(), "wb");
    unsigned char words[8];
    writeU32(words, 25);
    writeU32(words + 4, 0x7FFFFFFF);
    fwrite(words, 1, 8, c);
    fclose(c);
    levelMapClear();
    loadLevelCacheFile();
    EXPECT_EQ(levelMapCount(), 0);
}

TEST_F(OnlineLevels, ListPagesArriveAndPageZeroIsCached) {
    loadListCacheFiles();
    for (int l = 0; l < LevelListCount; l++) EXPECT_EQ(levelLists[l].pages.size(), 1);
    // A page the list does not hold yet is dropped.
    Bytes page1 = listPagePayload(ListBest, 1, 2, 100, 3);
    deliver(SK_LevelListPage, page1);
    EXPECT_EQ(levelLists[ListBest].pages[0]->received, 0u);
    // Page 0 is stored with its compressed length and decompressed whole at the next start.
    Bytes page0 = listPagePayload(ListBest, 0, 3, 200, 3);
    deliver(SK_LevelListPage, page0);
    listpage& p = *levelLists[ListBest].pages[0];
    EXPECT_EQ(p.received, fakeSeconds);
    ASSERT_EQ(p.entries.size(), 3);
    EXPECT_EQ(p.entries[2].levelId, 202);
    EXPECT_EQ(levelLists[ListBest].totalPages, 3u);
    Bytes file = readFile(path("levellist25_1.dat"));
    ASSERT_EQ(file.size(), page0.size() + 8);
    EXPECT_EQ(readU32(file.data()), 25u);
    EXPECT_EQ(readU32(file.data() + 4), page0.size());
    freeAllLevelLists();
    loadListCacheFiles();
    EXPECT_EQ(levelLists[ListBest].pages[0]->received, 1u);
    EXPECT_EQ(levelLists[ListBest].pages[0]->entries.size(), 3);
    // Page 1 once the list holds it; a later page is not cached.
    levelListPage(ListBest, 1);
    deliver(SK_LevelListPage, page1);
    EXPECT_EQ(levelLists[ListBest].pages[1]->entries[0].levelId, 100);
    // An absurd page total counts as none and the page as page 0.
    deliver(SK_LevelListPage, listPagePayload(ListNewest, 5, 1, 300, 5000));
    EXPECT_EQ(levelLists[ListNewest].pages[0]->entries[0].levelId, 300);
    EXPECT_EQ(levelLists[ListNewest].totalPages, 0u);
    // Garbage, a list out of range and rows beyond the bytes are refused.
    for (Bytes bad : {Bytes(30, 0xEE), listPagePayload(9, 0, 1, 1, 1)}) {
        deliver(SK_LevelListPage, bad);
    }
    EXPECT_EQ(levelLists[ListNewest].pages[0]->entries[0].levelId, 300);
    // A foreign cache file is ignored.
    FILE* f = fopen(path("levellist25_2.dat").c_str(), "wb");
    fputs("not a list at all", f);
    fclose(f);
    loadListCacheFiles();
    EXPECT_EQ(levelLists[ListNewest].pages[0]->received, 0u);
}

TEST_F(OnlineLevels, PagesAndInformationAreAskedInBoundedBatches) {
    loadListCacheFiles();
    listpage& p = levelListPage(ListNewest, 0);
    requestListPage(p, ListNewest, 0);
    ASSERT_EQ(sendState.load(), SendComposed);
    EXPECT_EQ(outMessage.data[2], CK_LevelListPage);
    EXPECT_EQ(readU32(outMessage.data + 3), (uint32_t)ListNewest);
    EXPECT_EQ(p.asked, fakeSeconds);
    idle();
    // List 7 asks by player.
    resetPlayerList(0x1122334455667788ull);
    requestListPage(levelListPage(ListPlayer, 0), ListPlayer, 0);
    EXPECT_EQ(outMessage.data[2], CK_PlayerLevels);
    EXPECT_EQ(readU64(outMessage.data + 3), 0x1122334455667788ull);
    idle();

    // Eight entries without information, all asked 130 s ago: only the first five are asked.
    deliver(SK_LevelListPage, listPagePayload(ListNewest, 0, 8, 500, 1));
    for (int i = 0; i < 8; i++) levelMapGet(500 + i).infoAsked = fakeSeconds - 130;
    requestListPage(p, ListNewest, 0);
    ASSERT_EQ(sendState.load(), SendFramed);
    auto frames = outFrames();
    ASSERT_EQ(frames.size(), 5u);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(frames[i].first, CK_LevelInfoRequest);
        EXPECT_EQ(frames[i].second, (uint32_t)(500 + i));
        EXPECT_EQ(levelMapFind(500 + i).infoAsked, fakeSeconds);
    }
    EXPECT_EQ(levelMapFind(505).infoAsked, fakeSeconds - 130);
    idle();
    // Asked just now: nothing again until 120 s have passed.
    requestListPage(p, ListNewest, 0);
    EXPECT_EQ(sendState.load(), SendIdle);
    // Every entry with its package: no batch; the page, old now, is asked again.
    for (int i = 0; i < 8; i++) levelMapGet(500 + i).package.resize(4);
    requestListPage(p, ListNewest, 0);
    EXPECT_EQ(sendState.load(), SendIdle);
    fakeSeconds += 121;
    requestListPage(p, ListNewest, 0);
    EXPECT_EQ(outMessage.data[2], CK_LevelListPage);
}

TEST_F(OnlineLevels, UsersSortRatingsSpendAndFavouritesRefetch) {
    Bytes users;
    put32(users, 3);
    const char* rows[3][2] = {{"b", "DE"}, {"a", "DE"}, {"z", "AT"}};
    for (auto& r : rows) {
        UserRow u{};
        strcpy(u.name, r[0]);
        memcpy(u.country, r[1], 2);
        users.insert(users.end(), (unsigned char*)&u, (unsigned char*)&u + sizeof u);
    }
    deliver(SK_UsersOnline, users);
    ASSERT_EQ(userRowCount, 3);
    EXPECT_STREQ(userRows[0].name, "z");
    EXPECT_STREQ(userRows[1].name, "a");
    EXPECT_STREQ(userRows[2].name, "b");

    Bytes grant;
    put32(grant, 77);
    deliver(SK_RatingGrant, grant);
    EXPECT_EQ(ratingGrant, 77);
    EXPECT_TRUE(rateLevel(10));
    EXPECT_EQ(outMessage.data[2], CK_Rating);
    EXPECT_EQ(readU32(outMessage.data + 3), 77u);
    EXPECT_EQ(outMessage.data[7], 10);
    idle();
    EXPECT_FALSE(rateLevel(9));  // a second click in the same frame
    EXPECT_EQ(sendState.load(), SendIdle);

    loadListCacheFiles();
    listpage& fav = levelListPage(ListFavourites, 0);
    fav.received = fakeSeconds;
    fav.asked = fakeSeconds;
    EXPECT_TRUE(addFavourite(5));
    EXPECT_EQ(outMessage.data[2], CK_AddFavourite);
    EXPECT_EQ(fav.received, 0u);
    EXPECT_EQ(fav.asked, 0u);
    // Busy send path: nothing is changed.
    fav.received = 5;
    EXPECT_FALSE(removeFavourite(5));
    EXPECT_EQ(fav.received, 5u);

    // Vehicle names: count and names; a count beyond the bytes is dropped.
    Bytes names;
    put32(names, 2);
    names.resize(4 + 40, 0);
    strcpy((char*)names.data() + 4, "truck");
    strcpy((char*)names.data() + 24, "crane");
    Bytes packed(fastlzCompressBound((int)names.size()));
    packed.resize((size_t)fastlzCompress(names.data(), (int)names.size(), packed.data(), (int)packed.size(), 1));
    deliver(SK_VehicleNames, packed);
    EXPECT_EQ(vehicleCount, 2);
    EXPECT_STREQ(vehicleNames[1], "crane");
    writeU32(names.data(), 33);
    packed.resize((size_t)fastlzCompressBound((int)names.size()));
    packed.resize((size_t)fastlzCompress(names.data(), (int)names.size(), packed.data(), (int)packed.size(), 1));
    deliver(SK_VehicleNames, packed);
    EXPECT_EQ(vehicleCount, 2);
}

TEST_F(OnlineLevels, RefreshIsAskedAtMostEveryTwoMinutes) {
    currentLevelId = 31;
    selectedVehicle = 4;
    requestLevelRefresh();
    ASSERT_EQ(sendState.load(), SendComposed);
    EXPECT_EQ(outMessage.data[2], CK_LevelInfoRefresh);
    EXPECT_EQ(readU32(outMessage.data + 3), 31u);
    EXPECT_EQ(readU32(outMessage.data + 7), 4u);
    idle();
    fakeSeconds += 120;
    requestLevelRefresh();
    EXPECT_EQ(sendState.load(), SendIdle);
    fakeSeconds += 1;
    requestLevelRefresh();
    EXPECT_EQ(sendState.load(), SendComposed);
    selectedVehicle = 0;
}

TEST_F(OnlineLevels, ServerImagesAreAskedOneAtATimeAndStoredOnDisk) {
    resetPreviewCache();
    for (auto& s : imageSlots) s.requested = 0;
    imageRequestPending = false;
    EXPECT_EQ(iconTexture(ServerImageBase + 5), nullptr);
    ASSERT_EQ(sendState.load(), SendComposed);
    EXPECT_EQ(outMessage.data[2], CK_ImageRequest);
    EXPECT_EQ(readU32(outMessage.data + 3), 5u);
    idle();
    // Image 6 waits for the answer to 5; 5 is not asked again.
    EXPECT_EQ(iconTexture(ServerImageBase + 6), nullptr);
    EXPECT_EQ(iconTexture(ServerImageBase + 5), nullptr);
    EXPECT_EQ(sendState.load(), SendIdle);
    // The answer (not a JPEG) lands in its file; the image then has no texture and, since the
    // file exists, it is not asked for again.
    Bytes answer;
    put32(answer, 5);
    put32(answer, 4);
    answer.insert(answer.end(), {'j', 'u', 'n', 'k'});
    deliver(SK_ServerImage, answer);
    EXPECT_FALSE(imageRequestPending);
    EXPECT_EQ(readFile(path("image5.dat")), Bytes({'j', 'u', 'n', 'k'}));
    EXPECT_EQ(iconTexture(ServerImageBase + 5), nullptr);
    EXPECT_EQ(sendState.load(), SendIdle);
    EXPECT_EQ(iconTexture(ServerImageBase + 6), nullptr);
    EXPECT_EQ(readU32(outMessage.data + 3), 6u);
    idle();
    // A length past the bytes never reaches the handler; codes outside the table show nothing.
    Bytes lying;
    put32(lying, 7);
    put32(lying, 100);
    EXPECT_FALSE(serverFrameValid(frameOf(SK_ServerImage, lying).data()));
    EXPECT_EQ(iconTexture(ServerImageBase + MaxServerImages), nullptr);
    EXPECT_EQ(iconTexture(-3), nullptr);
    float w, h;
    iconExtent(7, &w, &h);
    EXPECT_FLOAT_EQ(w, 0.4f);
    EXPECT_FLOAT_EQ(h, 0.2f);
}

TEST_F(OnlineLevels, PreviewsAreSpacedAndReusedLeastRecentlyUsed) {
    static int renders;
    renders = 0;
    static bool still;
    still = true;
    previewHooks.canRender = [] { return true; };
    previewHooks.menuStill = [] { return still; };
    previewHooks.render = [](levelinfo&, gfx::Texture**) { return ++renders, true; };
    resetPreviewCache();
    lastPreviewTime = 0;
    levelMapGet(1).package.resize(4);
    levelMapGet(1).previewSlot = -1;
    levelMapGet(2).package.resize(4);
    levelMapGet(2).previewSlot = -1;
    EXPECT_EQ(previewSlot(3), -1);  // no package yet
    int32_t a = previewSlot(1);
    EXPECT_GE(a, 0);
    EXPECT_EQ(previewSlot(1), a);
    EXPECT_EQ(previewSlot(2), -1);  // within 21 ms of the last
    fakeMillis += 21;
    still = false;  // scrolling
    EXPECT_EQ(previewSlot(2), -1);
    still = true;
    int32_t b = previewSlot(2);
    EXPECT_GE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(renders, 2);
    // A device reset forgets them all: they are rendered again as they come into view.
    resetPreviewCache();
    EXPECT_EQ(levelMapFind(1).previewSlot, -1);
    fakeMillis += 21;
    EXPECT_GE(previewSlot(1), 0);
    EXPECT_EQ(renders, 3);
    previewHooks = previewhooks{};
}

// The first menu tick after a run can still run on the simulation thread, which has no
// graphics context: a preview drawn there would come out black and be kept for the level.
TEST_F(OnlineLevels, PreviewsAreDrawnOnlyOnTheGraphicsThread) {
    static int renders;
    renders = 0;
    previewHooks.render = [](levelinfo&, gfx::Texture**) { return ++renders, true; };
    markMainThread();
    noShaders = false;
    framePresented.store(true);
    uiMode.store(UiMenu);
    heldLeft = 0;
    scrollVelocity = 0;
    resetPreviewCache();
    lastPreviewTime = 0;
    levelMapGet(7).package.resize(4);
    levelMapGet(7).previewSlot = -1;
    int32_t offThread = 0;
    std::thread sim([&] { offThread = previewSlot(7); });
    sim.join();
    EXPECT_EQ(offThread, -1);
    EXPECT_EQ(renders, 0);
    EXPECT_EQ(levelMapFind(7).previewSlot, -1);
    EXPECT_GE(previewSlot(7), 0);
    EXPECT_EQ(renders, 1);
    framePresented.store(false);
    uiMode.store(UiDriving);
    previewHooks = previewhooks{};
}

TEST_F(OnlineLevels, GarbageFramesOfEveryLevelKindAreDroppedWithoutHarm) {
    loadListCacheFiles();
    resetPreviewCache();
    uint32_t x = 12345;
    const int kinds[] = {SK_LevelInfo, SK_UsersOnline, SK_RatingGrant, SK_VehicleData, SK_VehicleNames,
                         SK_LevelListPage, SK_ServerImage};
    static unsigned char frame[4096];
    for (int round = 0; round < 300; round++) {
        int kind = kinds[round % 7];
        int n = 1 + (int)(x % 2000);
        for (int i = 0; i < n; i++) {
            x = x * 1664525u + 1013904223u;
            frame[3 + i] = (unsigned char)(x >> 24);
        }
        // Plausible heads now and then, so that the checks behind the first ones are reached.
        if (round % 3 == 0 && n >= 8) writeU32(frame + 3, (uint32_t)(x % 40));
        writeU16(frame, (uint16_t)(n + 1));
        frame[2] = (unsigned char)kind;
        if (serverFrameValid(frame)) handleServerFrame(frame);
    }
    // Nothing arrived that could be used: no level, no page, no vehicles.
    EXPECT_EQ(levelMapCount(), 0);
    for (int l = 0; l < LevelListCount; l++) EXPECT_EQ(levelLists[l].pages[0]->received, 0u);
    for (int i = 1; i < MaxVehicleSlots; i++) EXPECT_TRUE(vehicleSlots[i].package.empty());
}

// Vehicle packages as the server makes them: spawn sealed with the vehicle key.
struct VehiclePackages : OnlineLevels {
    NetKeys keys;
    void SetUp() override {
        OnlineLevels::SetUp();
        ASSERT_TRUE(generateNetKeys(&keys));
        keys.spawnOffsetX = 4096.0f;
        keys.spawnOffsetY = 4096.0f;
        onlineSettings.keys = keys;
        onlineSettings.keys.sharePrivate[0] = 0;
        onlineSettings.keys.vehiclePrivate[0] = 0;
        if (!mainScene) mainScene = new Scene;
        mainScene->reset();
        resetDefaultTruck(*mainScene);
    }
    Bytes package(float x, float y, float z, int32_t kind, int slot, const Bytes& stream, float turn = 0.5f) {
        Bytes b(32, 0);
        float xy[2] = {x + keys.spawnOffsetX, y + keys.spawnOffsetY};
        memcpy(b.data(), xy, 8);
        EXPECT_TRUE(sealVehicleBlock(keys, b.data()));
        memcpy(b.data() + 8, &z, 4);
        float r[3] = {0, turn, 0};
        memcpy(b.data() + 12, r, 12);
        writeU32(b.data() + 24, (uint32_t)kind);
        writeU32(b.data() + 28, (uint32_t)slot);
        makeDefaultCarDesc();
        b.resize(32 + CarDescBytes);
        defaultCarDesc.toBytes(b.data() + 32);
        b.insert(b.end(), stream.begin(), stream.end());
        Bytes out(fastlzCompressBound((int)b.size()));
        out.resize((size_t)fastlzCompress(b.data(), (int)b.size(), out.data(), (int)out.size(), 1));
        return out;
    }
    static Bytes truckStream() { return Bytes(builtinTruckStream, builtinTruckStream + sizeof builtinTruckStream); }
};

TEST_F(VehiclePackages, PackageReplacesTheBuiltInTruckAndMatchesItsPose) {
    EXPECT_FALSE(vehicleSlotMatches(vec3(0, 0, 0), vec3(0, 0, 0), 3));
    static int drives;
    drives = 0;
    vehicleTestDrive = [](const uint8_t*, int) { return ++drives, 0; };
    Bytes pkg = package(10.0f, 2.0f, -3.0f, -1, 3, truckStream());
    ASSERT_TRUE(receiveVehiclePackage(pkg.data(), (int)pkg.size(), 3));
    EXPECT_EQ(selectedVehicle, 3);
    EXPECT_EQ(drives, 1);
    EXPECT_NEAR(vehicleSlots[3].position.x, 10.0f, 1e-5);
    EXPECT_NEAR(vehicleSlots[3].position.y, 2.0f, 1e-5);
    EXPECT_TRUE(vehicleSlotMatches(vec3(10.0f, 2.0f, -3.0f), vec3(0, 0.5f, 0), 3));
    EXPECT_TRUE(vehicleSlotMatches(vec3(10.0f, 2.0f, -3.0f + 0.001f), vec3(0, 0.5f, 0), 3));
    EXPECT_FALSE(vehicleSlotMatches(vec3(10.0f, 2.0f, -3.0f + 0.002f), vec3(0, 0.5f, 0), 3));
    EXPECT_FALSE(vehicleSlotMatches(vec3(10.0f, 2.0f, -3.0f), vec3(0, 0.5003f, 0), 3));
    vehicleTestDrive = nullptr;

    // Applied, block 0 is rebuilt from the package: the stream was made at the identity pose,
    // so the new truck stands where the built-in one stood before it was lifted by 0.4.
    Bytes atOrigin = package(0, 0, 0, -1, 3, truckStream(), 0);
    const SceneObject* oldBody = mainScene->cars[0].bodies[0];
    vec3 before = mainScene->cars[0].centreOfMass();
    ASSERT_TRUE(applyVehiclePackage(atOrigin.data(), (int)atOrigin.size()));
    ASSERT_EQ(mainScene->cars.size(), 1);
    EXPECT_NE(mainScene->cars[0].bodies[0], oldBody);
    vec3 after = mainScene->cars[0].centreOfMass();
    EXPECT_NEAR(after.x, before.x, 1e-4);
    EXPECT_NEAR(after.y, before.y - 0.4f, 1e-3);
    EXPECT_NEAR(after.z, before.z, 1e-4);
}

TEST_F(VehiclePackages, APackageWithoutRoomKeepsTheBuiltInTruckAndSaysSo) {
    static std::vector<std::string> shown;
    shown.clear();
    levelHooks.showMessage = [](const char* text, int) { shown.push_back(text); };
    Bytes pkg = package(0, 0, 0, -1, 1, truckStream(), 0);
    // A nearly full scene: removed objects keep their slots, so clearing block 0 frees none.
    while (mainScene->objectCount() < OBJPERSCENE - 4) mainScene->addObject();
    FullCar& car = mainScene->cars[0];
    const SceneObject* body = car.bodies[0];
    int bodies = car.bodyCount;
    EXPECT_FALSE(applyVehiclePackage(pkg.data(), (int)pkg.size()));
    EXPECT_EQ(car.bodyCount, bodies);
    EXPECT_EQ(car.bodies[0], body);
    EXPECT_TRUE(body->isAlive());
    EXPECT_EQ(shown, std::vector<std::string>{VehicleNotUsable});
    levelHooks.showMessage = nullptr;
}

TEST_F(VehiclePackages, MalformedPackagesLeaveTheTruckAlone) {
    vec3 before = mainScene->cars[0].centreOfMass();
    Bytes stream = truckStream();
    Bytes cutStream(stream.begin(), stream.begin() + 600);
    writeU32(cutStream.data(), 596);
    Bytes badDesc = package(10, 2, 0, -1, 1, stream);
    std::vector<Bytes> bad = {Bytes(50, 0xAB), package(10, 2, 0, -1, 1, cutStream), Bytes(badDesc.begin(), badDesc.begin() + 40)};
    // A description with no bodies.
    {
        Bytes raw(32 + CarDescBytes, 0);
        raw.insert(raw.end(), stream.begin(), stream.end());
        Bytes out(fastlzCompressBound((int)raw.size()));
        out.resize((size_t)fastlzCompress(raw.data(), (int)raw.size(), out.data(), (int)out.size(), 1));
        bad.push_back(out);
    }
    for (size_t i = 0; i < bad.size(); i++) {
        EXPECT_FALSE(applyVehiclePackage(bad[i].data(), (int)bad[i].size())) << i;
        vec3 now = mainScene->cars[0].centreOfMass();
        EXPECT_EQ(now.x, before.x) << i;
        EXPECT_EQ(now.z, before.z) << i;
    }
    EXPECT_FALSE(receiveVehiclePackage(bad[0].data(), (int)bad[0].size(), 2));
    EXPECT_TRUE(vehicleSlots[2].package.empty());
    // No package: the built-in truck stays.
    EXPECT_TRUE(applyVehiclePackage(nullptr, 0));
    EXPECT_EQ(mainScene->cars[0].centreOfMass().x, before.x);
}

}  // namespace
