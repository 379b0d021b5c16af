// The editor's tick: picking, the tool panel, the tools' mouse work and the visual aids.

#include "editor/editor.h"

#include "editor/editorlocal.h"
#include "gameplay/runrecord.h"
#include "gameplay/tick.h"
#include "levels/bridge.h"
#include "levels/levelfile.h"
#include "levels/levelops.h"
#include "levels/levels.h"
#include "levels/roads.h"
#include "online/sendpath.h"
#include "physics/scene.h"
#include "platform/media/input.h"
#include "render/debugdraw.h"
#include "render/gui.h"
#include "render/messages.h"
#include "render/overlay.h"

#include <cstdio>
#include <cstring>

int32_t editorTool;
char shareName[ShareNameChars + 1];
uint8_t sharePageShown;
EditorHooks editorHooks;

namespace {

bool anySelected()
{
    return selectionCount > 0;
}

// Roads are stored in ed_selectedObjIndex as -2 - road, so -2 is road 0 and -5 is road 3, while -1
// and up are no road. The outputs are written only when true is returned, so callers must test the
// result before using them.
bool currentRoadDot(int* road, int* dot)
{
    if (ed_selectedObjIndex > -2)
        return false;
    int r = -2 - ed_selectedObjIndex;
    // The selection can outlive the road or dot it names, so both indexes are checked against the
    // present sizes.
    if (r >= bridges.size() || ed_selectedDot < 0 || ed_selectedDot >= bridges[r].dotCount())
        return false;
    *road = r;
    *dot = ed_selectedDot;
    return true;
}

// All five rows are drawn on every call; without a selected dot they get a null value and are
// disabled. An enabled slider works directly on the live road, and roadSliderCommitted runs at
// most once, after the loop.
void roadSliders()
{
    int r = -1, d = -1;
    const bool on = currentRoadDot(&r, &d);
    struct Row {
        const char* label;
        int array; // 0 shape, 1 bumps
        int axis;
        float lo, hi;
    };
    static const Row rows[5] = {
        {"Width      ", 0, 0, 1, 8},         {"Slanted    ", 0, 2, -1, 1},
        {"Bump left  ", 1, 0, 0.01f, 2},     {"Bump middle", 1, 1, 0.01f, 2},
        {"Bump right ", 1, 2, 0.01f, 2},
    };
    bool committed = false;
    for (const Row& row : rows) {
        float* value = nullptr;
        if (on) {
            // The row picks the array, then the axis: "Slanted" (0, 2) edits shape[d].z and "Bump
            // middle" (1, 1) edits bumps[d].y.
            vec3& v = row.array == 0 ? bridges[r].shape[d] : bridges[r].bumps[d];
            value = row.axis == 0 ? &v.x : row.axis == 1 ? &v.y : &v.z;
        }
        // The |= does not short-circuit, so the remaining sliders are still drawn after one
        // reports a commit.
        committed |= gui.slider(row.label, value, row.lo, row.hi, on);
    }
    if (on && committed)
        roadSliderCommitted();
}

// Tools for which the object under the cursor is highlighted. The range 1 to 8 runs from
// ToolSelectClick to ToolDeleteClick; the box selections, road editing and ToolPullFace fall
// outside it.
bool pickingTool(int t)
{
    return (t >= 1 && t <= 8) || t == ToolScaleXY || t == ToolScaleZ || t == ToolSubtract;
}

void drawAids()
{
    Scene& s = *mainScene;
    for (int i = 0; i < s.objs.size(); i++)
        if (s.objs[i].isAlive() && s.objs[i].groupRoot)
            s.objs[i].debugDraw(0x2000D000u, -1);
    // Object 0 is left out by the > 0 test, and road dots by their negative ids.
    if (pickingTool(editorTool) && !drags.rotateDragging && pick.hitId > 0 && pick.hitId < s.objs.size() &&
        s.objs[pick.hitId].isAlive())
        s.objs[pick.hitId].debugDraw(0x1030C0FFu, -1);
    int r, d;
    if (currentRoadDot(&r, &d))
        debugEllipsoidAt(bridges[r].dots[d], 0.6f, 0xFFFF);
    const int sel = ed_selectedObjIndex;
    // For a selected trigger, a line is drawn to the nearest live object that has three parts, the
    // first of them a cylinder. Squared distances are enough for the comparison, and on a tie the
    // lower index stays.
    if (sel > 0 && sel < s.objs.size() && s.objs[sel].isAlive() && s.objs[sel].isTrigger == 1 &&
        !s.objs[sel].drawFlag) {
        const vec3 plate = s.objs[sel].frame.position;
        int best = -1;
        double bestD = 0;
        for (int i = 0; i < s.objs.size(); i++) {
            SceneObject& o = s.objs[i];
            if (!o.isAlive() || o.parts.size() != 3 || o.parts[0].material != MatCylinder)
                continue;
            double dd = (o.frame.position - plate).lengthSq();
            if (best < 0 || dd < bestD) {
                best = i;
                bestD = dd;
            }
        }
        if (best >= 0)
            debugLine(s.objs[best].frame.position, plate, 0x80000000u);
    }
    // Marks objects sitting at exactly the same position. Each is compared with those before it
    // and marked once, so three in one spot give two marks. The compare is bitwise, so nearly
    // equal positions don't count. The work grows with the square of the count: 768 objects make
    // up to 294,528 pairs.
    for (int i = 0; i < s.objs.size(); i++) {
        if (!s.objs[i].isAlive())
            continue;
        for (int j = 0; j < i; j++)
            if (s.objs[j].isAlive() &&
                memcmp(&s.objs[j].frame.position, &s.objs[i].frame.position, sizeof(vec3)) == 0) {
                debugEllipsoidAt(s.objs[i].frame.position, 1.0f, 0xFF0000);
                break;
            }
    }
    // Cleared each tick and set again before the roads are drawn. A hitId of -4 means road 2.
    roadHoverId = -1;
    if (pick.hitId <= -2)
        roadHoverId = roadDotId(-2 - pick.hitId, pick.secondId);
    for (int k = 0; k < bridges.size(); k++)
        bridges[k].drawEditor(k);
    checkBiggerTruckRoom();
}

// The path is emptied first, so a cancelled dialog, a missing hook or an accepted but blank path
// all return false. The buffer must hold LevelFileNameBytes.
bool chooseFile(bool save, char* path)
{
    path[0] = 0;
    return editorHooks.requestFileDialog && editorHooks.requestFileDialog(save, path, LevelFileNameBytes) &&
           path[0];
}

} // namespace

// Order matters here: picking comes first, then the panel, which may change the tool or the level,
// then the mouse work with the tool now in force, then the aids. Share, Play!, Replay and Quit
// return early and skip what follows them.
void editorFrame()
{
    editorFrameCount += 1;
    clearScreenRects();
    pageText.clear();
    sideText.clear();
    if (newsText[0])
        pageText.putString(newsText);
    sharePageShown = 0;
    if (editorTool == ToolShare) {
        sharePage();
        return;
    }
    // Outside the share page the name and typed characters are dropped every tick, so the page
    // opens with an empty name and no leftover key presses.
    shareName[0] = 0;
    clearTypedChars();
    if (editorError)
        showMessage(editorError, 0);

    // Read before this tick's buttons are laid out, so it holds the hover state left from earlier.
    const bool overPanel = gui.anyHovered != 0;
    pickUnderCursor();
    if (overPanel) {
        pick.hitId = -1;
        pick.secondId = -1;
        pick.face = -1;
        pick.point = pick.end;
    }
    debugReset();
    // A click off the panel is consumed here and acted on after the panel through clicked; one
    // over the panel stays latched.
    const bool clicked = clickLatchLeft != 0 && !overPanel;
    if (clicked)
        clickLatchLeft = 0;
    const bool held = heldLeft != 0;

    gui.beginLayout();
    gui.button("sel by click(R)", &editorTool, ToolSelectClick, KeyR, true);
    gui.button("select only", &editorTool, ToolSelectOnly, 0, true);
    gui.button("select OR", &editorTool, ToolSelectOr, 0, true);
    gui.button("select AND", &editorTool, ToolSelectAnd, 0, true);
    boxSelectionTick(held, overPanel, clicked);
    // The list must be fresh before the buttons below, whose enabled state depends on
    // selectionCount. Actions that change the selection rebuild it again for the same reason.
    rebuildSelectionList();
    if (gui.button("clear sel(T)", nullptr, 0, KeyT, anySelected())) {
        clearSelection();
        rebuildSelectionList();
    }
    gui.halfLine();
    gui.button("move XY(1)", &editorTool, ToolMoveXY, 0x02, true);
    gui.button("move Z(2)", &editorTool, ToolMoveZ, 0x03, true);
    gui.button("move side-Z(3)", &editorTool, ToolMoveSide, 0x04, true);
    gui.button("Rotate Z(4)", &editorTool, ToolRotateZ, 0x05, true);
    gui.button("Rotate local X(5)", &editorTool, ToolRotateX, 0x06, true);
    gui.button("Rotate local Y(6)", &editorTool, ToolRotateY, 0x07, true);
    gui.button("Scale XY(7)", &editorTool, ToolScaleXY, 0x08, true);
    gui.button("Scale Z(8)", &editorTool, ToolScaleZ, 0x09, true);
    gui.halfLine();
    gui.button("edit road", &editorTool, ToolEditRoad, 0, true);
    if (gui.button(" insert dot(G)", nullptr, 0, KeyG, true))
        insertRoadDot();
    roadSliders();
    if (gui.button("New road", nullptr, 0, 0, bridges.size() < MaxEditorRoads))
        newRoad();

    gui.setCursor(0.85f, 0);
    if (gui.button("Duplicate sel(F)", nullptr, 0, KeyF, selectionCount > 0)) {
        duplicateSelection();
        rebuildSelectionList();
    }
    gui.button("Delete by click", &editorTool, ToolDeleteClick, KeyDelete, true);
    if (gui.button("Delete selected", nullptr, 0, 0, anySelected())) {
        deleteSelection();
        rebuildSelectionList();
    }
    if (gui.button("merge selected", nullptr, 0, 0, true)) {
        mergeSelection();
        rebuildSelectionList();
    }
    gui.button("pull/push side(H)", &editorTool, ToolPullFace, KeyH, true);
    gui.button("subtract", &editorTool, ToolSubtract, 0, true);
    if (levelSettingsAvailable()) {
        gui.button("level settings", &editorTool, ToolLevelSettings, 0, true);
        if (editorTool == ToolLevelSettings) {
            // The flag means no default cargo, hence ON writes 0 and OFF writes 1. Comparing with
            // the earlier value keeps setDefaultCargo from running on every tick the settings are
            // open.
            int off = editorOps.data[8] & LevelNoDefaultCargo;
            const int was = off;
            gui.button("  def. cargo ON", &off, 0, 0, true);
            gui.button("  def. cargo OFF", &off, 1, 0, true);
            if (off != was)
                setDefaultCargo(off);
        }
    }
    if (gui.button("Undo(BKSP)", nullptr, 0, KeyBackspace, opCount != 0)) {
        undoEditorOp();
        rebuildSelectionList();
    }
    // Read once, so pressing "Use $$$ stuff" can't bring up the other button within the same tick.
    const bool premium = mainScene->premiumMode != 0;
    if (premium && gui.button("Extra Vehicle", nullptr, 0, 0, mainScene->cars.size() == 1))
        simpleOp(OpSecondTruck);
    gui.halfLine();
    if (!premium && gui.button("Use $$$ stuff", nullptr, 0, 0, true))
        simpleOp(OpExtendedSet);
    gui.halfLine();
    if (gui.button("top view", nullptr, 0, 0, true))
        topView();
    gui.halfLine();
    if (gui.button("Play!", nullptr, 0, 0, true)) {
        playFromEditor();
        return;
    }
    gui.button("test other car", &editorTool, ToolOtherCar, 0, true);
    if (editorTool == ToolOtherCar) {
        // Slot 0 is what Play! uses, so the list starts at 1, labelled "vehicle 2". Without the
        // hook the count is 1 and no button appears.
        const int count = editorHooks.vehicleCount ? editorHooks.vehicleCount() : 1;
        for (int s = 1; s < count; s++) {
            char label[32];
            snprintf(label, sizeof label, " vehicle %d", s + 1);
            if (gui.button(label, nullptr, 0, 0, sendState.load() == SendIdle))
                requestOtherVehicle(s);
        }
    }
    if (gui.button("Replay", nullptr, 0, 0, currentRun.levelId == -1)) {
        replayFromEditor();
        return;
    }
    char path[LevelFileNameBytes];
    if (gui.button("Load", nullptr, 0, 0, true) && chooseFile(false, path))
        loadLevelPath(path);
    if (gui.button("Save", nullptr, 0, 0, levelFileName[0] != 0))
        saveLevel();
    if (gui.button("Save As", nullptr, 0, 0, true) && chooseFile(true, path)) {
        snprintf(levelFileName, sizeof levelFileName, "%s", path);
        saveLevel();
    }
    if (gui.button("New", nullptr, 0, 0, editorOps.size() > 0))
        newLevel();
    // The share page takes over on the next tick, as the test for it has already passed in this
    // one.
    gui.button("Share", &editorTool, ToolShare, 0, sendState.load() == SendIdle);
    if (gui.button("Quit", nullptr, 0, KeyEscape, true)) {
        quitEditor();
        return;
    }

    if (clicked)
        editorClick(overPanel);
    editorDragTick(held, overPanel);
    // Covers changes made since the last rebuild, such as an inserted dot, a loaded level or a
    // finished drag.
    rebuildSelectionList();
    drawAids();

    // Handled last, so the save includes this tick's edits. The key is cleared to save once per
    // hit; with no file name nothing is written.
    if (keyHit[KeyP]) {
        keyHit[KeyP] = 0;
        saveLevel();
    }
}
