#pragma once
// The level operation log. A level is stored as the edit operations that rebuild it from the
// base scene of its version: a little-endian u32 op code, then that op's payload, no framing.
// The same bytes are the level file, the editor backup, the published log and the one-op
// buffers of the editor.
//
// Everything read from a stream is parsed and validated whole (LevelOp) before it touches the
// scene; an op that cannot be applied ends the stream as if the bytes stopped before it.

#include <cstdint>

#include "foundation/buffer.h"
#include "foundation/mathtypes.h"
#include "foundation/pelvector.h"
#include "geometry/pmesh.h"

struct Scene;
struct SceneObject;

constexpr int LevelVersion = 25;     // format version written by the game
constexpr int MaxRoadIndex = 1024;   // far above the 64 roads the editor makes
constexpr int MaxRoadDots = 65536;   // dots of one road that a road dot id can name
constexpr int OpCodeCount = 33;      // codes 1..32; 0, 27 and above 32 are invalid
constexpr int ObjectRecordBytes = 36;

enum : uint32_t {
    OpMovePending = 1,
    OpDuplicate = 2,
    OpRemove = 3,
    OpRotateGroup = 4,
    OpRoadOldRaw = 5,
    OpScalePending = 6,
    OpNewRoad = 7,
    OpRotateSelection = 8,
    OpMoveSelection = 9,
    OpDuplicateList = 10,
    OpRemoveList = 11,
    OpSubtract = 12,
    OpTransformList = 13,
    OpRoadsOldDelta = 14,
    OpScaleList = 15,
    OpTranslateList = 16,
    OpNothing = 17,
    OpMirrorX = 18,
    OpClearTemplate = 19,
    OpMerge = 20,
    OpMoveFace = 21,
    OpDensity = 22,
    OpHeader = 23,
    OpRoadRaw = 24,
    OpRoadsDelta = 25,
    OpExtendedSet = 26,
    OpReserved27 = 27,
    OpResetTruck = 28,
    OpScatterTruck = 29,
    OpObjectRecords = 30,
    OpSecondTruck = 31,
    OpSetMaterial = 32,
};

// Level flags (op 23's second word, byte 8 of a log that starts with op 23).
enum : uint32_t { LevelNoDefaultCargo = 1 };

// The empty level: {23, 25, 0}.
extern const uint8_t emptyLevel[12];

// Ops that change the scene when replayed but never reach the published log.
bool isTransientOp(uint32_t code);

// Road dot ids of id lists: -2 - (road * 65536 + dot).
inline int32_t roadDotId(int road, int dot) { return -2 - (road * 65536 + dot); }
inline int roadOfId(int32_t id) { return (-2 - id) >> 16; }
inline int dotOfId(int32_t id) { return (-2 - id) & 0xFFFF; }

// Format version of a stream: op 23's first word when the stream starts with op 23, else 7.
// Versions below 6 cannot be built.
int32_t levelVersionOf(const uint8_t* bytes, int size);

// Bounds-checked little-endian reads over a byte range. Every read first asks fits(); a
// stored all-ones word is a value like any other, never an end marker.
struct ByteReader {
    const uint8_t* p;
    int size;
    int pos;

    bool fits(int64_t n) const { return n >= 0 && (int64_t)size - pos >= n; }
    uint32_t u32();
    int32_t i32() { return (int32_t)u32(); }
    float f32();
    vec3 v3();
    float f24();
    vec3 v3f24();
    int16_t i16();
    uint8_t u8();
};

// Road encodings of the log.
enum RoadForm : uint8_t {
    RoadRaw,      // op 24: n; n dots; n shapes; n bumps (plain floats)
    RoadOldRaw,   // op 5: n; n dots; n shapes
    RoadDelta,    // op 25: the three arrays delta-coded in 24-bit floats
    RoadOldDelta, // op 14: dots and shapes delta-coded
};

struct RoadRecord {
    pelvector<vec3> dots, shape, bumps;
};

template <>
struct pelRelocatable<RoadRecord> {
    static constexpr bool value = true;
};

// Reads one road; false when the bytes run out, it has more than MaxRoadDots dots or a value
// is not finite (the reader's cursor is then meaningless). With convertOld the old forms get bumps (b, b, b), b = shape y, and
// shape y 0, as the game uses them; without it they keep what the bytes say.
bool readRoadRecord(ByteReader& in, RoadForm form, RoadRecord& out, bool convertOld);
// The old forms write no bumps. The delta forms truncate each difference to 24 bits and sum
// the truncated values, exactly as the reader does, so nothing drifts along the road.
void writeRoadRecord(Buffer& out, RoadForm form, const RoadRecord& road);
// Smallest payload of a road in this form (n = 0); counts are checked against it.
int roadRecordMinBytes(RoadForm form);
int roadRecordDotBytes(RoadForm form);

// One record of op 30: a slot's placement and state, and its parts as indices into the op's
// meshes (255 = remove the object).
struct ObjectRecord {
    int32_t slot;
    vec3 position;
    vec3 rotation; // the identity with its columns rotated by this vector
    float densityScale;
    float shatterThreshold;
    int8_t breakSound;
    uint8_t state;    // 0 static, otherwise dynamic; 1 starts asleep
    uint8_t material; // for every part of the record
    int8_t partCount;
    int32_t firstPart; // into LevelOp::partRefs
};

// A parsed op. Which fields hold what depends on the code (see parseLevelOp). The lists
// (ids, roads, records, parts and new meshes) are owned by the op and reused between parses.
struct LevelOp {
    uint32_t code;
    int32_t obj;      // ops 1, 2, 3, 4, 6, 12 (cutter), 19, 20 (a), 21, 22
    int32_t obj2;     // op 20 (b)
    uint32_t word0;   // road index (5, 24), road count (14, 25), part (21), version (23),
                      // object count (30), material (32)
    uint32_t word1;   // face (21), flags (23)
    float value;      // d (21), k (22)
    vec3 vecs[4];     // 1, 9 delta; 4, 8 r; 6, 15 s; 7 p; 16 t; 13 rows 0-2 and position
    pelvector<int32_t> ids;
    pelvector<RoadRecord> roads;
    pelvector<ObjectRecord> records;
    pelvector<int32_t> partRefs;   // raw references as stored: -1 new mesh, else k
    pelvector<int32_t> partMeshes; // the mesh each part uses, index into newMeshes
    pelvector<pmesh> newMeshes;    // finalised, material not yet set

    void clear();
};

// What the parser needs of the scene: op 30 has no record for slots whose object has joints.
// A null scene has none.
// Parses the op at in's cursor (code included) and checks everything the bytes alone decide:
// sizes against the bytes left, finite floats, scales > 0, road indices < MaxRoadIndex, at
// most MaxRoadIndex roads in ops 14 and 25 and MaxRoadDots dots a road, materials, op 30's
// mesh references and meshes. On success the cursor is past the op.
bool parseLevelOp(ByteReader& in, LevelOp& op, const Scene* scene);
// Writes a parsed op back; parse -> write gives the bytes that were parsed (for the old road
// forms only when parsed without conversion).
void writeLevelOp(Buffer& out, const LevelOp& op);
// Parses with the old road forms left as stored (for tools and tests of the format).
bool parseLevelOpRaw(ByteReader& in, LevelOp& op, const Scene* scene);

// Materials of parts: rows of the texture table, and what each means in a mission.
enum : int32_t {
    MatPlain = 0,
    MatGround = 1,
    MatWheel = 2,
    MatRedCargo = 3,
    MatBrick = 4,
    MatRoad = 5,
    MatHead = 6,
    MatParkingArea = 7,
    MatCircuitBoard = 8,
    MatConcrete = 9,
    MatRoadClosed = 10,
    MatConstruction = 11,
    MatBackdrop = 12,
    MatWood = 13,
    MatBlock = 14,
    MatStone = 15,
    MatStrong = 16,
    MatBasket = 17,
    MatGreenCargo = 18,
    MatYellowCargo = 19,
    MatPink = 20,
    MatPinkBroken = 21,
    MatGreenCargoDone = 22,
    MatCylinderCap = 23,
    MatCylinder = 24,
    MatJointPin = 25,
    MatTrigger = 26,
    MatBody2 = 27,
    MatBody3 = 28,
    MatSky = 29,
    MaterialRows = 30,
    MatRemoveRecord = 255, // op 30 only: the slot's object is removed
};

inline bool isMaterialRow(int64_t m) { return m >= 0 && m < MaterialRows; }
