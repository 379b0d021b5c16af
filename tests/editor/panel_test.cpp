// The tool panel through the widgets with scripted input: hotkeys, greyed-out buttons, the
// share page in place of the panel, and the visual aids.

#include "editorfixture.h"

#include <set>

#include "gameplay/flycamera.h"
#include "geometry/meshdraw.h"

#include <unistd.h>
#include <cmath>
#include <cstdio>

namespace {

struct Panel : EditorTest {
    // A missing widget fails the test here and also returns false, so EXPECT_FALSE(enabled(...))
    // cannot quietly pass because a label has changed.
    static bool enabled(const char* label, int value = 0)
    {
        GuiItem* it = item(label, value);
        EXPECT_NE(it, nullptr) << label;
        return it && it->enabled;
    }
    // Each debug line has two vertices, hence the doubled count. The set keeps one entry per
    // colour, so count() answers 0 or 1: whether a colour was drawn, not how many lines used it.
    static std::set<uint32_t> lineColours()
    {
        std::set<uint32_t> c;
        for (int i = 0; i < debugLineCount() * 2; i++)
            c.insert(debugLineVertices()[i].colour);
        return c;
    }
};

TEST_F(Panel, HotkeysChooseToolsButNotWhileTheButtonIsHeld)
{
    edCursor = cursorAt(vec3(8, 1, 2)); // over the scene
    tick();
    keyHit[KeyR] = 1;
    tick();
    EXPECT_EQ(editorTool, ToolSelectClick);
    keyHit[0x04] = 1; // 3
    tick();
    EXPECT_EQ(editorTool, ToolMoveSide);

    edCursor = vec3(0, 0.6f, 1);
    // While the button is held the H key must leave the tool alone; after the release the next
    // key, Delete, is taken again.
    heldLeft = 1;
    keyHit[KeyH] = 1;
    tick();
    EXPECT_EQ(editorTool, ToolMoveSide);
    heldLeft = 0;
    keyHit[KeyDelete] = 1;
    tick();
    EXPECT_EQ(editorTool, ToolDeleteClick);
}

TEST_F(Panel, ButtonsAreGreyedOutUntilTheyCanAct)
{
    editorOps.resize(0);
    tick();
    EXPECT_FALSE(enabled("clear sel(T)"));
    EXPECT_FALSE(enabled("Delete selected"));
    EXPECT_FALSE(enabled("Duplicate sel(F)"));
    EXPECT_FALSE(enabled("Save"));
    EXPECT_FALSE(enabled("New"));
    EXPECT_FALSE(enabled("Width      ")); // no road dot is current
    EXPECT_TRUE(enabled("New road"));

    // The state is turned round before a single tick, so that each button checked above flips.
    // Object id -2 is road 0, which makes its second dot the current one.
    mainScene->objs[2].groupRoot = 1;
    editorOps.assign(emptyLevel, 12);
    snprintf(levelFileName, sizeof levelFileName, "somewhere.trk");
    // A full road list is what greys out "New road", the one button here that goes from enabled to
    // disabled.
    while (bridges.size() < MaxEditorRoads)
        addRoad(2, 30);
    ed_selectedObjIndex = -2;
    ed_selectedDot = 1;
    tick();
    EXPECT_TRUE(enabled("clear sel(T)"));
    EXPECT_TRUE(enabled("Delete selected"));
    EXPECT_TRUE(enabled("Duplicate sel(F)"));
    EXPECT_TRUE(enabled("Save"));
    EXPECT_TRUE(enabled("New"));
    EXPECT_TRUE(enabled("Width      "));
    EXPECT_FALSE(enabled("New road"));

    // "clear sel(T)" by its hotkey clears the flags and the tool.
    editorTool = ToolMoveXY;
    keyHit[KeyT] = 1;
    tick();
    EXPECT_EQ(mainScene->objs[2].groupRoot, 0);
    EXPECT_EQ(editorTool, ToolNone);
}

TEST_F(Panel, ARoadSliderEditsTheCurrentDotAndLogsTheRoad)
{
    addRoad(2, 30);
    ed_selectedObjIndex = -2;
    ed_selectedDot = 1;
    for (int i = 0; i < 3; i++)
        tick();
    GuiItem* w = item("Width      ");
    ASSERT_NE(w, nullptr);
    // The width follows from the label: 11 characters plus 2, times 0.02 * 0.75, is 0.195. The
    // cursor goes 0.146 to the right of the widget's position; on a linear 1..8 scale that is
    // 6.25, and the test only asks for more than 5.
    float width = (strlen(w->label) + 2) * 0.02f * 0.75f;
    edCursor = vec3(w->position.x + width * 0.75f, w->position.y - 0.015f, 1);
    // The cursor rests on the slider for a tick before the press, so that the widget is already
    // hovered when the button goes down.
    tick();
    press();
    tick();
    release();
    for (int i = 0; i < 3; i++)
        tick();
    EXPECT_GT(bridges[0].shape[1].x, 5.0f); // three quarters along 1..8
    // The dot that is not current keeps its value.
    EXPECT_EQ(bridges[0].shape[0].x, 4.0f);
    std::vector<uint8_t> op = added();
    // Must stop the test when it fails: the next line reads 12 bytes from the vector.
    ASSERT_GE(op.size(), 12u);
    EXPECT_EQ(std::vector<uint8_t>(op.begin(), op.begin() + 12), Op().u(OpRoadRaw).u(0).u(2).b);
}

TEST_F(Panel, TheSharePageReplacesThePanel)
{
    tick();
    ASSERT_NE(item("Play!"), nullptr);
    editorTool = ToolShare;
    // Enough ticks for the panel to finish fading; until then its widgets may still be found.
    for (int i = 0; i < 40; i++)
        tick();
    EXPECT_EQ(sharePageShown, 1);
    EXPECT_EQ(item("Play!"), nullptr); // faded out: no longer called
    ASSERT_NE(item("Cancel"), nullptr);
    keyHit[KeyEscape] = 1;
    tick();
    EXPECT_EQ(editorTool, ToolNone);
    // Escape clears the tool at once, but the page flag is only expected to be down after one more
    // tick.
    tick();
    EXPECT_EQ(sharePageShown, 0);
}

TEST_F(Panel, ObjectsOnTopOfEachOtherGetTheRedMarker)
{
    tick();
    EXPECT_EQ(lineColours().count(0xFF0000u), 0u);
    mainScene->objs[4].frame.position = mainScene->objs[3].frame.position;
    tick();
    EXPECT_EQ(lineColours().count(0xFF0000u), 1u);
    // The smallest possible step in x already removes the marker, so positions are compared
    // exactly, without a tolerance.
    mainScene->objs[4].frame.position.x = std::nextafter(mainScene->objs[3].frame.position.x, 100.0f);
    tick();
    EXPECT_EQ(lineColours().count(0xFF0000u), 0u);
}

TEST_F(Panel, SelectedAndHoveredObjectsAreHighlighted)
{
    // Mesh drawing is routed into the debug lines, which is how lineColours() gets to see the
    // highlights.
    meshdrawsink sink{};
    sink.debugLine = debugLine;
    sink.debugTriangle = debugTriangle;
    setMeshDrawSink(sink);
    editorTool = ToolSelectClick;
    mainScene->objs[2].groupRoot = 1;
    edCursor = cursorAt(vec3(12, 1, 2));
    tick();
    std::set<uint32_t> c = lineColours();
    EXPECT_EQ(c.count(0x2000D000u), 1u);
    EXPECT_EQ(c.count(0x1030C0FFu), 1u);
    // Over the panel nothing is hovered in the scene.
    GuiItem* b = item("select only", ToolSelectOnly);
    cursorOver(b);
    tick();
    tick();
    EXPECT_EQ(pick.hitId, -1);
    c = lineColours();
    EXPECT_EQ(c.count(0x2000D000u), 1u);
    EXPECT_EQ(c.count(0x1030C0FFu), 0u);
    // The sink is global, so it is emptied again for the tests that follow.
    setMeshDrawSink(meshdrawsink{});
}

TEST_F(Panel, PlayReplayAndQuitEndTheFrame)
{
    // Quit writes backup10.dat into the working directory, so the test moves to a fresh one first.
    char dir[] = "/tmp/hb_editor_panel_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    clickButton("Quit");
    EXPECT_EQ(uiMode.load(), UiMenu);
    Buffer b;
    EXPECT_EQ(b.load("backup10.dat"), 12);
    // rmdir only removes an empty directory, so the file has to go first.
    unlink("backup10.dat");
    rmdir(dir);
}

TEST_F(Panel, APanelClickWithARotateToolLogsAZeroTurnOfTheSelection)
{
    editorTool = ToolRotateZ;
    mainScene->objs[2].groupRoot = 1;
    clickButton("top view");
    EXPECT_EQ(editorTool, ToolRotateZ);
    EXPECT_EQ(added(), Op().u(OpRotateSelection).v(vec3(0, 0, 0)).ids({2}).b);
}

TEST_F(Panel, InstalledTheEditorRunsInTheTickAndTheSharePageTakesTheKeys)
{
    installEditor();
    EXPECT_EQ(tickHooks.editorFrame, editorFrame);
    ASSERT_NE(flyCameraKeysTaken, nullptr);
    editorTool = ToolShare;
    tick();
    EXPECT_TRUE(flyCameraKeysTaken());
    editorTool = ToolNone;
    tick();
    EXPECT_FALSE(flyCameraKeysTaken());
    // The pick follows the fly camera.
    flyCamera.frame.setIdentity();
    // The camera stands at (4, 1, -20) and looks along +z, so the centre ray runs straight into
    // box 1 at (4, 1, 2).
    flyCamera.frame.position = vec3(4, 1, 2) - vec3(0, 0, 22);
    edCursor = vec3(0, 0, 1);
    pickUnderCursor();
    EXPECT_EQ(pick.hitId, 1);
}

} // namespace
