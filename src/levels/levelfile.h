#pragma once
// Loading a level from its op log, its published form, the truck's start record and the
// editor's backup. loadLevelOps is the one loader: files, the backup, undo and previews all
// come through it.

#include <cstdint>

#include "foundation/buffer.h"
#include "foundation/mathtypes.h"

// The record that travels with a published log: 17 little-endian words.
struct LevelStart {
    uint32_t version;   // 25
    vec3 position;      // truck start position
    vec3 rotation;      // rotation vector of the start rotation
    char name[16];      // set when the level is shared
    uint32_t flags;     // bit 0: the extended object set
    uint32_t reserved;
    uint32_t owner[4];  // words 13 and 14: the owner's id in the server's form
};
static_assert(sizeof(LevelStart) == 68, "LevelStart is 68 bytes on the wire");

enum : uint32_t { LevelStartPremium = 1 };

constexpr int LevelFileNameBytes = 1024;

extern int32_t levelVersion;
extern int32_t levelSizePercent;
// Built by serializeLevel, and the last one setVehicleStart applied.
extern LevelStart levelStart;
extern LevelStart appliedLevelStart;
// The level file the editor works on ("" for none).
extern char levelFileName[LevelFileNameBytes];

struct LevelFileHooks {
    // Adds share to the loading bar and draws a frame when a bar is showing.
    void (*progressFrame)(float share);
};
extern LevelFileHooks levelFileHooks;

// Loads bytes as the current level: base scene of the stream's version, the ops replayed with
// record off (editorOps ends up holding the ops applied), roads built, groups cleared. The
// bytes may be editorOps or levelOps themselves. stopAfter 0 replays everything. A version
// below 6 builds the empty level instead and returns false.
bool loadLevelOps(const uint8_t* bytes, int size, int32_t stopAfter);
// The same without building the roads (level previews build them at their own detail).
bool loadLevelOpsWithoutRoads(const uint8_t* bytes, int size, int32_t stopAfter);
inline bool loadLevelOps(const Buffer& b, int32_t stopAfter)
{
    return loadLevelOps(b.data.data(), b.size(), stopAfter);
}
// Rebuilds the level with every op but the last.
void undoLastOp();

// Replays editorOps while recording: levelOps, startFrame and levelStart are rebuilt. False
// when the log's version cannot be built.
bool serializeLevel();

// Places car block 0 at the record's transform on top of its built pose. Refuses (false,
// nothing moved) a record with a non-finite value or a scene without a truck.
bool setVehicleStart(const LevelStart& start);

// Loads a level file; a file that cannot be opened or read leaves the level and the file name
// as they were. An empty file is the empty stream (the version 7 scene).
bool loadLevelFile(const char* path);
// Writes editorOps to path (temporary file, then rename).
bool saveEditorOps(const char* path);

// The editor's backup: written before a test drive or play and kept in memory as well, so a
// failed write cannot lose the level.
extern const char* const EditorBackupFile; // "backup10.dat"
bool saveEditorBackup();
// Empties editorOps and loads the backup: the copy in memory, else the file, else the empty
// level (version 25).
void loadEditorBackupLevel();
// Forgets the backup kept in memory (tests, a new program session).
void forgetEditorBackup();

void freeEditorData();

// The 68 bytes as they travel; read refuses anything but exactly 68 bytes.
void writeLevelStart(Buffer& out, const LevelStart& s);
bool readLevelStart(const uint8_t* bytes, int size, LevelStart& out);
