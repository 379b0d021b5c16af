#pragma once
// Levels: the op log and its interpreter, the base scenes, default cargo and the level checks.
// A level takes effect only through applyEditOps; the editor hands every action to
// execEditOp as a one-op buffer.

#include <cstdint>

#include "foundation/buffer.h"
#include "foundation/mathtypes.h"
#include "levels/bridge.h"
#include "levels/levelops.h"

struct Scene;
struct SceneObject;
struct CarDesc;
struct pmesh;

// The editor log (every op applied with record off, saved byte for byte as the level file)
// and the published log (filled while recording).
extern Buffer editorOps;
extern Buffer levelOps;
// Ops read since the last loader reset; undo reloads with stopAfter = opCount - 1.
extern int32_t opCount;
// The truck's start transform, collected while recording.
extern ::frame startFrame;
// The editor's selection: object index, -1 none, or -2 - road for a whole road.
extern int32_t ed_selectedObjIndex;
extern int32_t ed_selectedDot;
// Message of the last failed level check; null when none. Cleared only by the loader.
extern const char* editorError;
// Frames drawn by the editor; the room check blinks its box with it.
extern int32_t editorFrameCount;

// What the level code asks of the work that sits beside or above it: the road mesh builder and
// the object edits of the level log that come with the road code, and the user interface.
// Every hook starts out null; a null hook does nothing (the op is still parsed, validated,
// counted and recorded).
struct LevelHooks {
    // Roads.
    void (*buildRoadMeshes)(int road);
    // Object edits of the level log.
    void (*rotateSelection)(const vec3& r, int n, const int32_t* ids, bool rebuild, bool pending);
    void (*mergeObjects)(int a, int b);
    void (*readObjectRecords)(const LevelOp& op);
    void (*mirrorLevelX)(bool record);
    // The extended object set.
    void (*addExtendedSet)();
    // User interface.
    void (*resetFlyCamera)(const vec3& at);
    void (*showMessage)(const char* text, int ticks);
};
extern LevelHooks levelHooks;

// Replays stream from its read cursor on mainScene. stopAfter 0 means no limit; otherwise the
// replay ends when opCount reaches it. With record on, non-transient ops are copied to
// levelOps; with record off the bytes consumed go to editorOps. Returns checkLevelLimits().
bool applyEditOps(Buffer& stream, int32_t stopAfter, bool record);
// One editor action: levelOps emptied, the op run from its first byte with record off.
bool execEditOp(Buffer& op);
// Turns object i's pending scale and move (and those of every object sharing them) into real
// edits; when recording, into ops 15 and 13/16 appended to levelOps.
void bakePendingEdits(int32_t index, bool record);

// Moves obj and every object jointed to it, each exactly once, by F (F after the old frame).
void transformJointGroup(SceneObject* obj, SceneObject* from, const ::frame& F);
// Turns obj's joint group by the rotation vector r about the world point c.
void rotateJointGroup(SceneObject* obj, SceneObject* from, const vec3& r, const vec3& c);

// Objects the built-in truck adds to a scene.
int builtinTruckObjects();

// Base scenes. False (nothing built) for a version below 6.
bool buildBaseScene(uint8_t keepCamera, int32_t version);
void buildBaseSceneV8(int32_t version);
void buildTestCourse();
// A row of red boxes on every cargo range of car block 0, unless the level turns cargo off or
// already holds cargo.
void addDefaultCargo(Scene& scene);
// The boxes of one description in frame B, from a fresh default-seeded generator.
void addCargoBoxes(Scene& scene, const ::frame& B, const CarDesc& desc);

// Level limits, run after every replay; sets editorError.
bool checkLevelLimits();
bool checkBiggerTruckRoom();

// Message texts of the checks.
extern const char* const TooManyRoadDots;
extern const char* const TooManyConvexMeshes;
extern const char* const TooManyMeshes;
extern const char* const NoRoomForBiggerTruck;
