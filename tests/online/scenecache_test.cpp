// The scene cache: six slots replaced in the order they were filled, hits that copy the cached
// scene, and a level whose information changed being built again.
#include <gtest/gtest.h>

#include "gameplay/runstart.h"
#include "online/levelinfo.h"
#include "online/scenecache.h"
#include "physics/scene.h"
#include "platform/locks.h"

namespace {

struct SceneCache : ::testing::Test {
    void SetUp() override {
        createLocks();
        if (!mainScene) mainScene = new Scene;
        mainScene->reset();
        levelMapClear();
        freeSceneCache();
        selectedVehicle = 0;
    }
    static bool start(int32_t id) {
        currentLevelId = id;
        return loadSelectedOnlineLevel();
    }
};

TEST_F(SceneCache, SlotsAreReplacedInFillOrderAndHitsDoNotRefresh) {
    const int32_t A = 10, G = 16;
    for (int32_t id = A; id < A + 6; id++) EXPECT_FALSE(start(id)) << id;
    int started = mainScene->objectCount();
    for (int32_t id = A; id < A + 6; id++) EXPECT_EQ(sceneSlotLevel[levelMapFind(id).sceneSlot], id);
    int slotA = levelMapFind(A).sceneSlot;
    // A hit copies the cached scene over whatever the live scene holds.
    mainScene->reset();
    EXPECT_TRUE(start(A));
    EXPECT_EQ(mainScene->objectCount(), started);
    EXPECT_GT(started, 0);
    // G takes the slot filled first, although A was used last.
    EXPECT_FALSE(start(G));
    EXPECT_EQ(levelMapFind(G).sceneSlot, slotA);
    EXPECT_EQ(levelMapFind(A).sceneSlot, 0);
    EXPECT_EQ(sceneSlotLevel[slotA], G);
    EXPECT_TRUE(start(G));
}

TEST_F(SceneCache, ChangedLevelIsBuiltAgainAndMayLoseItsOwnOldSlot) {
    const int32_t B = 20;
    EXPECT_FALSE(start(B));  // slot 1, the oldest from now on
    for (int32_t id = 21; id < 26; id++) start(id);
    int oldSlot = levelMapFind(B).sceneSlot;
    // New information for B drops its cached scene; the slot keeps its mark until reused.
    levelMapGet(B).sceneSlot = 0;
    EXPECT_FALSE(start(B));
    // The oldest slot was B's own: the old holder is cleared after the new slot is recorded.
    EXPECT_EQ(sceneSlotLevel[oldSlot], B);
    EXPECT_EQ(levelMapFind(B).sceneSlot, 0);
    EXPECT_FALSE(start(B));
    EXPECT_NE(levelMapFind(B).sceneSlot, 0);
    EXPECT_TRUE(start(B));
}

}  // namespace
