#pragma once
// The level editor: an immediate-mode tool panel rebuilt every editor tick, picking under the
// cursor, the editing tools, test drives, files, undo and publishing. Every change to the level
// is one op of the level log run through execEditOp, so the editor log can be saved, reloaded
// and undone; drags preview on the live scene and are undone before their one op runs.

#include <cstdint>

#include "foundation/buffer.h"
#include "foundation/mathtypes.h"

enum : int32_t {
    ToolNone = 0,
    ToolSelectClick = 1,
    ToolMoveXY = 2,
    ToolMoveZ = 3,
    ToolMoveSide = 4,
    ToolRotateZ = 5,
    ToolRotateX = 6,
    ToolRotateY = 7,
    ToolDeleteClick = 8,
    ToolSelectOr = 9,
    ToolSelectAnd = 10,
    ToolEditRoad = 11,
    ToolSelectOnly = 12,
    ToolScaleXY = 13,
    ToolScaleZ = 14,
    ToolSubtract = 15,
    ToolShare = 16,
    ToolPullFace = 17,
    ToolLevelSettings = 25,
    ToolOtherCar = 26,
};

// Scan codes of the editor's keys.
enum : int {
    KeyEscape = 0x01,
    Key1 = 0x02,
    KeyBackspace = 0x0E,
    KeyR = 0x13,
    KeyT = 0x14,
    KeyP = 0x19,
    KeyF = 0x21,
    KeyG = 0x22,
    KeyH = 0x23,
    KeyDelete = 0x53,
};

constexpr int MaxEditorRoads = 64;
constexpr int MaxEditorObjects = 768;
constexpr int EditorMessageTicks = 600;
constexpr int ShareMessageTicks = 240;
constexpr int ShareNameChars = 16;
constexpr int MinShareOps = 150;
constexpr int MinShareTicks = 720;

extern int32_t editorTool;
extern char shareName[ShareNameChars + 1];
extern uint8_t sharePageShown;

// What lies under the cursor, rewritten by every pickUnderCursor.
struct PickResult {
    vec3 origin; // fly camera position
    vec3 cursor; // view-plane direction (x, y, 1)
    vec3 end;    // origin + 1000 x the world direction
    int32_t hitId;    // -1 nothing, >= 0 object, -2 - road for a road dot
    int32_t secondId; // part of the object, dot of the road; -1 for nothing
    int32_t face;
    vec3 point;
};
extern PickResult pick;

// The selection list of this frame: selected objects in index order, then selected road dots.
extern int32_t selectionIds[];
extern int32_t selectionCount;
void rebuildSelectionList();

void pickUnderCursor();
// Flags object's joint group with object as its one flagged member (from = -1 at the top).
void markJointRoot(int32_t object, int32_t from);
// The member with the largest bounding radius of id's joint group; a negative id itself.
int32_t largestConnected(int32_t id);

// What the editor needs of the parts that sit beside it. A null hook is skipped (the fly
// camera then falls back to editorCameraFrame).
struct EditorHooks {
    // Fly camera.
    void (*cameraFrame)(frame* out);
    void (*setCameraFrame)(const frame& f);
    void (*topViewCamera)(const vec3* points, int n);
    // Vehicles: slots held, a package applied to car block 0 (null = the built-in truck), a
    // slot whose package fits the start pose, and a drive started with a slot's package.
    int (*vehicleCount)();
    void (*applyVehiclePackage)(const uint8_t* bytes, int size);
    bool (*vehicleSlotMatches)(int slot, const vec3& position, const vec3& rotation);
    void (*playTestVehicleSlot)(int slot);
    // File dialog: true with a path chosen.
    bool (*requestFileDialog)(bool save, char* path, int capacity);
};
extern EditorHooks editorHooks;
// The camera used when no fly camera is bound (and by tests).
extern frame editorCameraFrame;
frame currentCameraFrame();

// Once per editor tick on the main thread.
void editorFrame();
// Plugs editorFrame into the tick.
void installEditor();
// Forgets every drag and the editor's per-level state (tests, a reloaded level).
void resetEditorState();

// Tools and buttons (editorFrame calls them; tests may too).
void editorClick(bool overPanel);
void editorDragTick(bool held, bool overPanel);
void insertRoadDot();
void duplicateSelection();
void deleteSelection();
void mergeSelection();
void newRoad();
void setDefaultCargo(int off);
void undoEditorOp();
void newLevel();
bool saveLevel();
bool loadLevelPath(const char* path);
void quitEditor();
void playFromEditor();
// Starts a test drive with a vehicle package; 1 (nothing done) outside the editor, else 0.
int playTestFromEditor(const uint8_t* package, int size);
void requestOtherVehicle(int slot);
void replayFromEditor();

// Sharing.
// The page text and the Publish and Cancel buttons, in place of the panel.
void sharePage();
// Composes the level, its package and the demo run as client kind 8; false when the send path
// was busy or the message could not be composed whole.
bool shareLevel(const char* name);
// The 104-byte head and the level's published log packed into one bzip2 stream.
bool buildLevelPackage(const char* name, const frame& overview, Buffer& out);
// Whether the run of the last test drive may be the level's demo, and what blocks publishing.
enum : int { ShareOk = 0, ShareNotCompleted = 1, ShareTooShort = 2 };
int shareRunCondition();
