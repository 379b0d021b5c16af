// The editing tools: each action appends exactly one op (or none when refused) to the editor
// log, drags preview on the scene and put it back before their op.

#include "editorfixture.h"

#include "foundation/detmath.h"
#include "physics/joint.h"

#include <cmath>

namespace {

// Scripted mouse gestures for the tools. Each change of cursor or button gets its own tick, so the
// editor sees hover, press, held movement and release as separate frames.
struct Edit : EditorTest {
    // Press at a, move to b (one held tick), release.
    void drag(const vec3& a, const vec3& b)
    {
        edCursor = a;
        tick();
        press();
        tick();
        edCursor = b;
        tick();
        release();
        tick();
    }
    void click(const vec3& c)
    {
        edCursor = c;
        tick();
        press();
        tick();
        release();
        tick();
    }
    // Only adds marks and leaves old ones in place, so a test that needs a fresh selection clears
    // groupRoot first. Tests that call an editing function directly, such as mergeSelection, also
    // run rebuildSelectionList after setting marks.
    static void select(std::initializer_list<int> objs)
    {
        for (int i : objs)
            mainScene->objs[i].groupRoot = 1;
    }
};

// Box 2 seen from above its front edge, so the horizontal drag plane is not edge-on.
const vec3 Box2Top = vec3(8, 1.45f, 1.6f);

TEST_F(Edit, MoveDragPreviewsThenLogsOneMove)
{
    const vec3 home = mainScene->objs[2].frame.position;
    editorTool = ToolMoveXY;
    edCursor = cursorAt(Box2Top);
    tick();
    press();
    tick();
    edCursor = cursorAt(vec3(10, 1.45f, 1.6f));
    tick();
    // Read while the button is still held. The aim point moved 2 along x, so 0.5 is a loose bound
    // that only proves the box follows the cursor.
    EXPECT_GT(mainScene->objs[2].frame.position.x, home.x + 0.5f); // preview
    release();
    tick();
    std::vector<uint8_t> op = added();
    // Op code, delta vector, id count and one id: 4 + 12 + 4 + 4 = 24 bytes.
    ASSERT_EQ(op.size(), 4u + 12 + 4 + 4);
    EXPECT_EQ(std::vector<uint8_t>(op.begin(), op.begin() + 4), Op().u(OpMoveSelection).b);
    EXPECT_EQ(std::vector<uint8_t>(op.begin() + 16, op.end()), Op().ids({2}).b);
    vec3 d = readVec(op, 4);
    EXPECT_GT(d.x, 0.5f);
    EXPECT_NEAR(d.y, 0, 1e-4); // the horizontal tool keeps the height
    // The preview was put back and the op moved the box by the logged delta.
    EXPECT_LT((mainScene->objs[2].frame.position - (home + d)).length(), 1e-4f);
}

TEST_F(Edit, MoveReleasedAtTheStartOrBegunOnNothing)
{
    editorTool = ToolMoveXY;
    // Grabbing a box and letting go without moving still logs an op, with a zero delta.
    drag(cursorAt(Box2Top), cursorAt(Box2Top));
    EXPECT_EQ(added(), Op().u(OpMoveSelection).v(vec3(0, 0, 0)).ids({2}).b);
    mark();
    // This drag starts in the sky, on no box, and must leave the log as it was.
    drag(vec3(0, 0.6f, 1), vec3(0.1f, 0.6f, 1));
    EXPECT_TRUE(added().empty());
}

TEST_F(Edit, MoveTheSelectionAndTemplates)
{
    editorTool = ToolMoveZ;
    select({1, 2});
    // Only box 2 is grabbed, but box 1 is marked too, so both ids must appear in the one op.
    drag(cursorAt(Box2Top), cursorAt(vec3(8, 3, 1.6f)));
    std::vector<uint8_t> op = added();
    ASSERT_EQ(op.size(), 4u + 12 + 12);
    EXPECT_EQ(std::vector<uint8_t>(op.begin() + 16, op.end()), Op().ids({1, 2}).b);
    vec3 d = readVec(op, 4);
    EXPECT_GT(d.y, 0.5f);
    EXPECT_NEAR(d.x, 0, 1e-4); // only the height changes
    EXPECT_NEAR(d.z, 0, 1e-4);

    // A template dragged alone leaves a copy behind: op 10 first, then the move.
    mark();
    // The marks are cleared so that box 3 is dragged alone; drawFlag is what makes it a template
    // here.
    mainScene->objs[1].groupRoot = mainScene->objs[2].groupRoot = 0;
    mainScene->objs[3].drawFlag = 1;
    editorTool = ToolMoveXY;
    // Pressing and releasing at the same point keeps the delta exactly zero, so the whole byte
    // sequence can be compared. The move names id 3 itself: the original travels and the copy
    // stays.
    drag(cursorAt(vec3(12, 1.45f, 1.6f)), cursorAt(vec3(12, 1.45f, 1.6f)));
    EXPECT_EQ(added(), [] {
        Op o;
        o.u(OpDuplicateList).ids({3});
        o.u(OpMoveSelection).v(vec3(0, 0, 0)).ids({3});
        return o.b;
    }());
}

TEST_F(Edit, RotateOverNothingTurnsTheSelection)
{
    editorTool = ToolRotateZ;
    // The same gesture runs twice, first with no selection and then with box 2 marked, so the
    // selection alone accounts for the op.
    drag(vec3(0, 0.6f, 1), vec3(0.2f, 0.6f, 1));
    EXPECT_TRUE(added().empty()); // nothing selected

    select({2});
    const frame before = mainScene->objs[2].frame;
    drag(vec3(0, 0.6f, 1), vec3(0.2f, 0.6f, 1));
    std::vector<uint8_t> op = added();
    ASSERT_EQ(op.size(), 4u + 12 + 8);
    EXPECT_EQ(std::vector<uint8_t>(op.begin(), op.begin() + 4), Op().u(OpRotateSelection).b);
    EXPECT_EQ(std::vector<uint8_t>(op.begin() + 16, op.end()), Op().ids({2}).b);
    const vec3 r = readVec(op, 4);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.z, 0);
    // A cursor move of 0.2 squares to 0.04 and is logged as 0.4; sideways movement turns about y
    // alone, so x and z are exactly zero.
    EXPECT_NEAR(r.y, 0.2 * 0.2 * 10, 1e-5); // signed square of the cursor move
    // The op, not the preview, turned the box.
    EXPECT_NE(mainScene->objs[2].frame.rotation, before.rotation);
}

TEST_F(Edit, ScaleLogsOnlyForPlainObjects)
{
    editorTool = ToolScaleXY;
    const vec3 c = cursorAt(vec3(8, 1, 2));
    drag(c, c + vec3(0.1f, 0.05f, 0));
    std::vector<uint8_t> op = added();
    // This op holds a single object id without a count: 4 + 4 + 12 = 20 bytes.
    ASSERT_EQ(op.size(), 4u + 4 + 12);
    EXPECT_EQ(std::vector<uint8_t>(op.begin(), op.begin() + 8), Op().u(OpScalePending).u(2).b);
    vec3 s = readVec(op, 8);
    // The factor is exp(2 * move): 0.1 across gives exp(0.2), about 1.221, in x, and 0.05 up gives
    // exp(0.1), about 1.105, in z.
    EXPECT_NEAR(s.x, std::exp(0.2), 1e-4);
    EXPECT_EQ(s.y, 1.0f);
    EXPECT_NEAR(s.z, std::exp(0.1), 1e-4);

    // With a joint the preview is shown and put back, and no op is logged.
    mark();
    // The joint and its node live on this test's stack, while the scene is kept between tests. The
    // fixture's TearDown nulls the joints pointers, so the scene does not carry them into the next
    // test.
    Joint j;
    JointNode n{&j, nullptr};
    j.objs[0] = &mainScene->objs[3];
    j.objs[1] = &mainScene->objs[4];
    mainScene->objs[3].joints = &n;
    const vec3 corner = mainScene->objs[3].parts[0].verts[0];
    const vec3 c3 = cursorAt(vec3(12, 1, 2));
    edCursor = c3;
    tick();
    press();
    tick();
    edCursor = c3 + vec3(0.2f, 0, 0);
    tick();
    // By the same rule 0.2 across would give exp(0.4), about 1.49, so the bound of 1.2 leaves room
    // while still proving that a preview took place.
    EXPECT_GT(std::fabs(mainScene->objs[3].parts[0].verts[0].x), std::fabs(corner.x) * 1.2f);
    release();
    tick();
    EXPECT_TRUE(added().empty());
    EXPECT_LT((mainScene->objs[3].parts[0].verts[0] - corner).length(), 1e-5f);
}

TEST_F(Edit, DeleteByClickObjectsAndRoadDots)
{
    // The dots stand at x 30, 34 and 38, so deleting the middle one moves the dot at 38 to index
    // 1.
    addRoad(3, 30);
    editorTool = ToolDeleteClick;
    click(cursorAt(vec3(8, 1, 2)));
    EXPECT_EQ(added(), Op().u(OpRemove).u(2).b);
    EXPECT_FALSE(mainScene->objs[2].isAlive());

    mark();
    click(cursorAt(vec3(34, 5, 2))); // the third-last dot may go
    std::vector<uint8_t> op = added();
    ASSERT_GE(op.size(), 12u);
    // A road change is logged as a road record with the road index and the new dot count. Only
    // these first 12 bytes are compared, as the rest of the record follows them.
    EXPECT_EQ(std::vector<uint8_t>(op.begin(), op.begin() + 12), Op().u(OpRoadRaw).u(0).u(2).b);
    ASSERT_EQ(bridges[0].dotCount(), 2);
    EXPECT_EQ(bridges[0].dots[1], vec3(38, 5, 2));
    EXPECT_EQ(ed_selectedDot, 0);

    mark();
    click(cursorAt(vec3(30, 5, 2)));
    EXPECT_TRUE(added().empty());
    EXPECT_EQ(bridges[0].dotCount(), 2);
    EXPECT_TRUE(shown("Last two control dots may not be deleted."));
}

TEST_F(Edit, DuplicateAndTheObjectLimit)
{
    addRoad(2, 30);
    select({1, 3});
    // Marks a road dot beside the two boxes, to show that the duplicate op lists objects only.
    bridges[0].dotSelected[0] = 1;
    rebuildSelectionList();
    duplicateSelection();
    EXPECT_EQ(added(), Op().u(OpDuplicateList).ids({1, 3}).b); // dot ids take no part

    // 766 live objects + 2 reaches 768: refused.
    mark();
    // The filler boxes are static and stand at height 100, away from the boxes under test.
    while (mainScene->objs.size() < 766)
        addBox(*mainScene, vec3(0, 100, 0), 0.5f, MatRedCargo, true);
    // Clears whatever the first duplication left marked, so that exactly two objects ask for a
    // copy and the sum is 768.
    for (int i = 0; i < mainScene->objs.size(); i++)
        mainScene->objs[i].groupRoot = 0;
    select({1, 3});
    rebuildSelectionList();
    duplicateSelection();
    EXPECT_TRUE(added().empty());
    EXPECT_TRUE(shown("Error: too many objects."));
}

TEST_F(Edit, DeleteSelectedKeepsTwoDotsPerRoad)
{
    addRoad(4, 30);
    select({2});
    // Marks dots 0, 2 and 3. Removing all three would leave one dot, so one of the marked dots has
    // to survive beside dot 1.
    for (int d = 0; d < 4; d++)
        bridges[0].dotSelected[d] = d != 1;
    rebuildSelectionList();
    deleteSelection();
    std::vector<uint8_t> op = added();
    Op expect;
    // The op lists what was asked for, including the dot that survives; the road record after it
    // holds the actual result, two dots.
    expect.u(OpRemoveList).ids({2, roadDotId(0, 0), roadDotId(0, 2), roadDotId(0, 3)});
    ASSERT_GE(op.size(), expect.b.size() + 12);
    EXPECT_EQ(std::vector<uint8_t>(op.begin(), op.begin() + (long)expect.b.size()), expect.b);
    EXPECT_EQ(std::vector<uint8_t>(op.begin() + (long)expect.b.size(), op.begin() + (long)expect.b.size() + 12),
              Op().u(OpRoadRaw).u(0).u(2).b);
    ASSERT_EQ(bridges[0].dotCount(), 2);
    EXPECT_EQ(bridges[0].dots[0], vec3(34, 5, 2)); // the unselected dot stays
    EXPECT_FALSE(mainScene->objs[2].isAlive());
}

TEST_F(Edit, MergeChecksThenMergesTouchingBoxes)
{
    select({1, 5}); // box 5 is static
    rebuildSelectionList();
    mergeSelection();
    EXPECT_TRUE(added().empty());
    EXPECT_TRUE(shown("ERROR: Only dynamic objects can be merged."));

    // Box a spans x -0.5 to 0.5 and box b 0.49 to 1.49, an overlap of 0.01, while the third box
    // starts at 8.5 and touches neither.
    int a = mainScene->indexOf(addBox(*mainScene, vec3(0, 10, 0), 0.5f, MatBrick, false));
    int b = mainScene->indexOf(addBox(*mainScene, vec3(0.99f, 10, 0), 0.5f, MatBrick, false));
    int far = mainScene->indexOf(addBox(*mainScene, vec3(9, 10, 0), 0.5f, MatBrick, false));
    for (int i = 0; i < mainScene->objs.size(); i++)
        mainScene->objs[i].groupRoot = 0;
    select({a, b, far});
    rebuildSelectionList();
    mark();
    mergeSelection();
    // One op joins the touching pair and the distant box is left out, so three selected objects
    // become two.
    EXPECT_EQ(added(), Op().u(OpMerge).u((uint32_t)a).u((uint32_t)b).b);
    EXPECT_TRUE(shown("Merged into 2 objects."));

    mark();
    for (int i = 0; i < mainScene->objs.size(); i++)
        mainScene->objs[i].groupRoot = 0;
    // The merged body under id a and the distant box remain apart, so the same call now finds no
    // pair and logs nothing.
    select({a, far});
    rebuildSelectionList();
    mergeSelection();
    EXPECT_TRUE(added().empty());
    EXPECT_TRUE(shown("ERROR: Nothing has been merged"));
}

TEST_F(Edit, BoxSelectionOnlyOrAnd)
{
    addRoad(2, 30); // dots at x 30 and 34, outside a band around boxes 1 and 2
    const vec3 a = cursorAt(vec3(2, 3, 2));
    const vec3 b = cursorAt(vec3(10, -1, 2));
    // Collects objects and dots in one list; dot d appears as -10 - d, so dot 1 is -11 and cannot
    // be confused with an object index.
    auto selected = [] {
        std::vector<int> s;
        for (int i = 0; i < mainScene->objs.size(); i++)
            if (mainScene->objs[i].groupRoot)
                s.push_back(i);
        for (int d = 0; d < 2; d++)
            if (bridges[0].dotSelected[d])
                s.push_back(-10 - d);
        return s;
    };
    editorTool = ToolSelectOnly;
    // Box 4 is marked beforehand and lies outside the band, so its absence afterwards shows that
    // this tool replaces the selection.
    select({4});
    drag(a, b);
    EXPECT_EQ(selected(), (std::vector<int>{1, 2})); // object 0 lies in the band too, never taken

    bridges[0].dotSelected[1] = 1;
    editorTool = ToolSelectOr;
    // A small rectangle in the sky. Adding nothing must keep both boxes and the dot, whereas the
    // And tool below must end up empty with the same rectangle.
    const vec3 nothingA = vec3(-0.5f, 0.6f, 1), nothingB = vec3(-0.4f, 0.7f, 1);
    drag(nothingA, nothingB);
    EXPECT_EQ(selected(), (std::vector<int>{1, 2, -11}));

    editorTool = ToolSelectAnd;
    drag(cursorAt(vec3(6, 3, 2)), b); // around box 2 only
    EXPECT_EQ(selected(), (std::vector<int>{2}));
    drag(nothingA, nothingB);
    EXPECT_TRUE(selected().empty());
    // Selecting is not an edit of the level, so none of the four drags reaches the log.
    EXPECT_TRUE(added().empty());
}

TEST_F(Edit, InsertDotAtEndsAndBetween)
{
    // A lone dot at z 2 gets its successor 10 further along z; after the last dot at x 38 the new
    // one lands 4 beyond; between x 30 and 34 it lands at 32.
    struct Case {
        int dots, current;
        vec3 expect; // position of the new dot at current + 1
    } cases[] = {
        {1, 0, vec3(30, 5, 12)},
        {3, 2, vec3(42, 5, 2)},
        {3, 0, vec3(32, 5, 2)}, // half way on the straight curve
    };
    for (const Case& c : cases) {
        bridges.resize(0);
        addRoad(c.dots, 30);
        mark();
        // The value -2 selects road 0, with the dot given separately; further down, 2 is an object
        // index and the insertion is refused.
        ed_selectedObjIndex = -2;
        ed_selectedDot = c.current;
        insertRoadDot();
        ASSERT_EQ(bridges[0].dotCount(), c.dots + 1);
        EXPECT_LT((bridges[0].dots[c.current + 1] - c.expect).length(), 1e-4f) << c.dots << " " << c.current;
        EXPECT_EQ(bridges[0].shape[c.current + 1].x, 4.0f);
        EXPECT_EQ(ed_selectedDot, c.current + 1);
        std::vector<uint8_t> op = added();
        ASSERT_GE(op.size(), 12u);
        EXPECT_EQ(std::vector<uint8_t>(op.begin(), op.begin() + 12),
                  Op().u(OpRoadRaw).u(0).u((uint32_t)c.dots + 1).b);
    }
    mark();
    ed_selectedObjIndex = 2;
    insertRoadDot();
    EXPECT_TRUE(added().empty());
    EXPECT_TRUE(shown("Please select a control dot in a road"));
}

TEST_F(Edit, NewRoadSubtractAndLevelSettings)
{
    newRoad();
    // The new road starts 10 in front of the camera at z -20, so at z -10 and at the camera's
    // height.
    EXPECT_EQ(added(), Op().u(OpNewRoad).v(vec3(0, 1, CamZ + 10)).b);
    EXPECT_EQ(bridges.size(), 1);

    mark();
    select({1, 2});
    editorTool = ToolSubtract;
    click(cursorAt(vec3(12, 1, 2)));
    // The clicked box 3 is the target and comes first; the marked boxes follow as a counted list.
    EXPECT_EQ(added(), Op().u(OpSubtract).u(3).ids({1, 2}).b);

    setDefaultCargo(1);
    // Byte 8 is the low byte of the header op's flags word, where the cargo choice is kept without
    // adding an op.
    EXPECT_EQ(editorOps.data[8], 1);
    setDefaultCargo(0);
    EXPECT_EQ(editorOps.data[8], 0);
    // A log without its header op has no flags word: nothing is rewritten.
    editorOps.assign(Op().u(OpRemove).u(2).u(OpRemove).u(3).b.data(), 16);
    setDefaultCargo(1);
    // In this log byte 8 is the low byte of the second op's code, not its argument 3 at byte 12,
    // so the check relies on OpRemove being 3.
    EXPECT_EQ(editorOps.data[8], 3);
}

TEST_F(Edit, FacePullLogsTheFacePlaneAndHoldsAtTheLastSoundPlace)
{
    editorTool = ToolPullFace;
    // The ray crosses the front plane z 1.5 at x 7.5 * 21.5 / 22, about 7.33, left of the box, and
    // so reaches the side face at z 2.
    edCursor = cursorAt(vec3(7.5f, 1, 2)); // box 2's -x side, seen at a slant
    tick();
    press();
    tick();
    // Stops the test on a wrong pick, before face is used as an index into box 2's planes.
    ASSERT_EQ(pick.hitId, 2);
    const int face = pick.face;
    const float before = mainScene->objs[2].parts[0].planes[face].d;
    edCursor = cursorAt(vec3(7.0f, 1, 2)); // half a metre out
    tick();
    edCursor = cursorAt(vec3(9.2f, 1, 2)); // past the opposite side: refused
    tick();
    // Released while the cursor is at the refused place, so the logged plane must come from the
    // earlier position at x 7.
    release();
    tick();
    std::vector<uint8_t> op = added();
    ASSERT_EQ(op.size(), 20u);
    EXPECT_EQ(std::vector<uint8_t>(op.begin(), op.begin() + 16), Op().u(OpMoveFace).u(2).u(0).u((uint32_t)face).b);
    float d;
    memcpy(&d, op.data() + 16, 4);
    EXPECT_NEAR(d, before + 0.5f, 1e-3);
    // The box was 1 wide, and the half metre pulled out makes it 1.5.
    EXPECT_NEAR(mainScene->objs[2].parts[0].localMax.x - mainScene->objs[2].parts[0].localMin.x, 1.5f, 1e-3);
}

} // namespace
