// Picking under the cursor and joint groups.

#include "editorfixture.h"

#include "physics/joint.h"

namespace {

struct Picking : EditorTest {};

TEST_F(Picking, HitsObjectsRoadDotsAndEmptySpace)
{
    addRoad(3, 30);
    addRoad(2, 60);
    struct Case {
        vec3 target;
        int32_t hit, second;
    } cases[] = {
        {vec3(8, 1, 2), 2, 0},
        {vec3(16, 1, 2), 4, 0},
        {vec3(34, 5, 2), -2, 1},
        {vec3(64, 5, 2), -3, 1},
    };
    for (const Case& c : cases) {
        edCursor = cursorAt(c.target);
        pickUnderCursor();
        EXPECT_EQ(pick.hitId, c.hit) << c.target.x;
        EXPECT_EQ(pick.secondId, c.second) << c.target.x;
        EXPECT_LT((pick.point - c.target).length(), 1.0f);
    }
    edCursor = vec3(0, 0.6f, 1);
    pickUnderCursor();
    EXPECT_EQ(pick.hitId, -1);
    EXPECT_EQ(pick.secondId, -1);
    EXPECT_EQ(pick.point, pick.end);
    EXPECT_EQ(pick.end, vec3(0, 1, CamZ) + vec3(0, 0.6f, 1) * 1000.0f);
}

TEST_F(Picking, TheCameraTurnsTheRay)
{
    // Turned half way round (looking along -z from the far side) the same cursor finds box 1.
    editorCameraFrame.rotation = mat3(vec3(-1, 0, 0), vec3(0, 1, 0), vec3(0, 0, -1));
    editorCameraFrame.position = vec3(4, 1, 30);
    edCursor = vec3(0, 0, 1);
    pickUnderCursor();
    EXPECT_EQ(pick.hitId, 1);
}

TEST_F(Picking, NothingIsPickedOverThePanel)
{
    tick();
    tick();
    GuiItem* b = item("select only", ToolSelectOnly);
    ASSERT_NE(b, nullptr);
    cursorOver(b);
    tick(); // hovered from now on
    editorTool = ToolSelectClick;
    // The ray through the button also ends in the scene: make it hit box 1 if it were cast.
    editorCameraFrame.position = vec3(4, 1, 2) - edCursor * 22.0f;
    pickUnderCursor();
    ASSERT_EQ(pick.hitId, 1);
    tick();
    EXPECT_EQ(pick.hitId, -1);
    EXPECT_EQ(pick.secondId, -1);
}

struct Groups : EditorTest {
    Joint joints[4];
    JointNode nodes[8];
    int used = 0;
    void join(int a, int b)
    {
        Joint& j = joints[used / 2];
        j.objs[0] = &mainScene->objs[a];
        j.objs[1] = &mainScene->objs[b];
        for (int side = 0; side < 2; side++) {
            SceneObject& o = *j.objs[side];
            JointNode& n = nodes[used++];
            n.joint = &j;
            n.next = nullptr;
            // Appended, so list order is the order joined.
            JointNode** tail = &o.joints;
            while (*tail)
                tail = &(*tail)->next;
            *tail = &n;
        }
    }
    static int flagged()
    {
        int n = 0;
        for (int i = 0; i < mainScene->objs.size(); i++)
            n += mainScene->objs[i].groupRoot;
        return n;
    }
};

TEST_F(Groups, LargestMemberOfChainsLoopsAndDoubleJoints)
{
    Scene& s = *mainScene;
    s.objs[1].radius = 1;
    s.objs[2].radius = 3;
    s.objs[3].radius = 3; // a tie: the earlier visited keeps it
    s.objs[4].radius = 2;
    EXPECT_EQ(largestConnected(1), 1); // alone
    EXPECT_EQ(largestConnected(-7), -7);
    join(1, 2);
    join(2, 3);
    join(3, 1); // closed loop
    join(1, 2); // a second joint between the same pair
    EXPECT_EQ(largestConnected(1), 2);
    EXPECT_EQ(largestConnected(3), 3);
    EXPECT_EQ(largestConnected(4), 4);

    s.objs[4].groupRoot = 1;
    s.objs[2].groupRoot = 1;
    markJointRoot(3, -1);
    EXPECT_EQ(s.objs[3].groupRoot, 1);
    EXPECT_EQ(s.objs[1].groupRoot, 0);
    EXPECT_EQ(s.objs[2].groupRoot, 0);
    EXPECT_EQ(s.objs[4].groupRoot, 1); // another group is untouched
}

TEST_F(Groups, ClickTogglesTheWholeGroupByItsLargestMember)
{
    Scene& s = *mainScene;
    join(1, 2);
    s.objs[1].radius = 0.5f;
    s.objs[2].radius = 0.9f;
    editorTool = ToolSelectClick;
    edCursor = cursorAt(vec3(4, 1, 2));
    tick();
    press();
    tick();
    release();
    tick();
    EXPECT_EQ(s.objs[2].groupRoot, 1);
    EXPECT_EQ(flagged(), 1);
    EXPECT_EQ(ed_selectedObjIndex, 1);
    rebuildSelectionList();
    ASSERT_EQ(selectionCount, 1);
    EXPECT_EQ(selectionIds[0], 2);
    press();
    tick();
    release();
    tick();
    EXPECT_EQ(flagged(), 0);
    EXPECT_EQ(added(), std::vector<uint8_t>{}); // selecting is no op of the level
}

TEST_F(Groups, ClickTogglesARoadDot)
{
    addRoad(3, 30);
    editorTool = ToolSelectClick;
    edCursor = cursorAt(vec3(38, 5, 2));
    tick();
    press();
    tick();
    release();
    tick();
    EXPECT_EQ(bridges[0].dotSelected[2], 1);
    EXPECT_EQ(ed_selectedObjIndex, -2); // road 0

    EXPECT_EQ(ed_selectedDot, 2);
    rebuildSelectionList();
    ASSERT_EQ(selectionCount, 1);
    EXPECT_EQ(selectionIds[0], roadDotId(0, 2));
}

} // namespace
