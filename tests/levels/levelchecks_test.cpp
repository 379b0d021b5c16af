// Level limits and the room check, each at its boundary.

#include <gtest/gtest.h>

#include "levelfixture.h"
#include "levels/roads.h"

namespace {

void oneRoadOf(int dots)
{
    bridges.resize(1);
    bridges[0].reset();
    for (int i = 0; i < dots; i++)
        bridges[0].dots.push_back(vec3((float)i, 0, 0));
}

void addParts(SceneObject& o, int n)
{
    frame at;
    at.setIdentity();
    for (int i = 0; i < n; i++) {
        at.position = vec3(0, 0, (float)i);
        o.parts.push_back().makeBox(0.5f, 0.5f, 0.5f, at);
    }
}

TEST(LevelChecks, LimitsAtTheirBoundaries)
{
    struct {
        const char* name;
        int roadDots;
        int partsOnOne;  // extra parts on object 1
        int spreadParts; // extra parts on objects 2 and 3 (half each)
        const char* message;
    } table[] = {
        {"within every limit", 1492, 21, 0, nullptr},
        {"1493 road dots", 1493, 0, 0, TooManyRoadDots},
        {"23 parts", 0, 22, 0, TooManyConvexMeshes},
        {"1500 meshes", 0, 0, 1494, nullptr},
        {"1501 meshes over an object of 23 parts", 0, 22, 1473, TooManyMeshes},
    };
    for (auto& t : table) {
        SCOPED_TRACE(t.name);
        resetLevelState(); // six objects of one part
        oneRoadOf(t.roadDots);
        addParts(mainScene->objs[1], t.partsOnOne);
        // Spread over new objects so that no single one passes 22 parts.
        int left = t.spreadParts;
        while (left > 0) {
            SceneObject* o = mainScene->addObject();
            int n = left < 20 ? left : 20;
            addParts(*o, n);
            left -= n;
        }
        bool room = checkLevelLimits();
        EXPECT_TRUE(room); // no car block: always room
        if (t.message)
            EXPECT_STREQ(editorError, t.message);
        else
            EXPECT_EQ(editorError, nullptr);
    }
}

TEST(LevelChecks, RemovedObjectsDoNotCount)
{
    resetLevelState();
    addParts(mainScene->objs[2], 30);
    mainScene->objs[2].remove();
    checkLevelLimits();
    EXPECT_EQ(editorError, nullptr);
}

TEST(LevelChecks, RoomForABiggerTruck)
{
    ASSERT_TRUE(buildBaseScene(1, 25));
    bridges.resize(0);
    editorError = nullptr;
    EXPECT_TRUE(checkBiggerTruckRoom());
    EXPECT_EQ(editorError, nullptr);

    // A wall 5 m behind the cab: static blocks the room, dynamic does not.
    const frame& cab = mainScene->cars[0].bodies[0]->frame;
    vec3 behind = cab.transform(vec3(0, 0.6f, -5.0f));
    for (bool isStatic : {false, true}) {
        SCOPED_TRACE(isStatic);
        ASSERT_TRUE(buildBaseScene(1, 25));
        editorError = nullptr;
        addTestBox(*mainScene, behind, 0.5f, MatConcrete, isStatic);
        EXPECT_EQ(checkBiggerTruckRoom(), !isStatic);
        if (isStatic)
            EXPECT_STREQ(editorError, NoRoomForBiggerTruck);
        else
            EXPECT_EQ(editorError, nullptr);
    }

    // A road as the level builds it, crossing 5 m behind the cab, blocks it too; the same road
    // far off does not.
    for (float along : {-5.0f, -100.0f}) {
        SCOPED_TRACE(along);
        ASSERT_TRUE(buildBaseScene(1, 25));
        editorError = nullptr;
        const frame& cabNow = mainScene->cars[0].bodies[0]->frame;
        bridges.resize(1);
        Bridge& road = bridges[0];
        road.reset();
        road.meshes.resize(0);
        for (float side : {-12.0f, 12.0f}) {
            road.dots.push_back(cabNow.transform(vec3(side, 0.2f, along)));
            road.shape.push_back(vec3(3, 0, 0));
            road.bumps.push_back(vec3(0.3f, 0.3f, 0.3f));
            road.dotSelected.push_back(0);
        }
        road.buildMeshes(RoadMaxSamples, false);
        ASSERT_GT(road.meshes.size(), 0);
        bool blocked = along == -5.0f;
        EXPECT_EQ(checkBiggerTruckRoom(), !blocked);
        if (blocked)
            EXPECT_STREQ(editorError, NoRoomForBiggerTruck);
        else
            EXPECT_EQ(editorError, nullptr);
    }
}

} // namespace
