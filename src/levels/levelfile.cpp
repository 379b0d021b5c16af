// Level loading and serialisation. Everything here runs inside a tick on the thread that runs
// the tick; callers decide about the world lock.

#include "levels/levelfile.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "levels/levels.h"
#include "levels/roads.h"
#include "physics/scene.h"
#include "platform/platform.h"

// Turns op logs into a live scene and back. Loading copies the bytes, builds the base scene of
// their version, empties the roads and the editor log, then replays the ops, which refills that
// log. Serialising replays the editor log with recording on, to collect the published ops and the
// start record. Both work on the global scene, road list and op buffers, so each replaces whatever
// level was there.
int32_t levelVersion = LevelVersion;
int32_t levelSizePercent;
LevelStart levelStart;
LevelStart appliedLevelStart;
char levelFileName[LevelFileNameBytes];
LevelFileHooks levelFileHooks;
const char* const EditorBackupFile = "backup10.dat";

namespace {

Buffer backupCopy;
bool backupHeld;

void clearRoads()
{
    for (int r = 0; r < bridges.size(); r++) {
        bridges[r].reset();
        bridges[r].meshes.resize(0);
    }
    bridges.resize(0);
}

void buildAllRoads()
{
    int R = bridges.size();
    int D = 0;
    for (int r = 0; r < R; r++)
        D += bridges[r].dotCount();
    // buildShare is the road's fraction of all dots: roads of 30 and 10 dots get 0.75 and 0.25.
    // The D test avoids dividing by zero when no road has dots. Progress is split evenly instead,
    // 0.2 in total, so four roads report 0.05 each.
    for (int r = 0; r < R; r++) {
        Bridge& b = bridges[r];
        b.buildShare = D > 0 ? (float)((double)b.dotCount() / D) : 0.0f;
        b.buildMeshes(RoadMaxSamples, false);
        if (levelFileHooks.progressFrame)
            levelFileHooks.progressFrame((float)(0.2 / R));
    }
}

bool finite3(const vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

void putU32(uint8_t* p, uint32_t v)
{
    memcpy(p, &v, 4);
}

} // namespace

namespace {

// Returns false both when no scene could be built and when the empty level replaced an unsupported
// version; in the second case a playable scene still exists.
bool loadStream(const uint8_t* bytes, int size, int32_t stopAfter, bool buildRoads)
{
    plat::setupSimulationFpu();
    editorError = nullptr;
    // A negative size is treated as an empty stream, which counts as version 7 and so takes the
    // usable path.
    if (size < 0)
        size = 0;
    levelVersion = levelVersionOf(bytes, size);
    // A version that has no base scene loads as the empty level.
    bool usable = levelVersion >= 6;
    // The private copy must be made before editorOps is emptied below, because bytes may point
    // into that very buffer.
    Buffer copy;
    if (usable) {
        copy.assign(bytes, size);
    } else {
        copy.assign(emptyLevel, (int)sizeof emptyLevel);
        levelVersion = levelVersionOf(emptyLevel, (int)sizeof emptyLevel);
    }
    copy.readPos = 0;
    buildBaseScene(1, levelVersion);
    if (!mainScene)
        return false;
    mainScene->gameState = 0;
    mainScene->missionCounter = 0;
    clearRoads();
    // The count and the log restart together, since the replay counts the ops again and appends
    // the bytes it consumes to editorOps.
    opCount = 0;
    editorOps.resize(0);
    editorOps.readPos = 0;
    applyEditOps(copy, stopAfter, false);
    if (buildRoads)
        buildAllRoads();
    for (int i = 0; i < mainScene->objectCount(); i++)
        mainScene->objs[i].groupRoot = 0;
    return usable;
}

} // namespace

bool loadLevelOps(const uint8_t* bytes, int size, int32_t stopAfter)
{
    return loadStream(bytes, size, stopAfter, true);
}

bool loadLevelOpsWithoutRoads(const uint8_t* bytes, int size, int32_t stopAfter)
{
    return loadStream(bytes, size, stopAfter, false);
}

void undoLastOp()
{
    // With opCount at 12, the replay stops once 11 ops have been read, and editorOps then holds
    // just those.
    Buffer log;
    log.assign(editorOps.data.data(), editorOps.size());
    loadLevelOps(log, opCount - 1);
}

// On failure levelOps is already empty and startFrame already reset, while levelStart keeps its
// previous contents.
bool serializeLevel()
{
    startFrame.setIdentity();
    levelOps.resize(0);
    levelVersion = levelVersionOf(editorOps.data.data(), editorOps.size());
    if (levelVersion <= 7)
        startFrame.position.y = (float)((double)startFrame.position.y + 0.4f);
    if (levelVersion < 6 || !buildBaseScene(1, levelVersion) || !mainScene)
        return false;
    clearRoads();
    editorOps.readPos = 0;
    // opCount counts on: only the loaders reset it.
    applyEditOps(editorOps, 0, true);

    int fresh = 0;
    // Counts the roads that did not come from a block. If there are none, no road op is written; a
    // single one causes the whole list to be written.
    for (int r = 0; r < bridges.size(); r++)
        fresh += !bridges[r].fromBlock;
    if (fresh > 0) {
        // One road per count: op 25 replaces the whole list, block roads included.
        levelOps.writeU32(OpRoadsDelta);
        levelOps.writeU32((uint32_t)bridges.size());
        RoadRecord rec;
        for (int r = 0; r < bridges.size(); r++) {
            rec.dots = bridges[r].dots;
            rec.shape = bridges[r].shape;
            rec.bumps = bridges[r].bumps;
            writeRoadRecord(levelOps, RoadDelta, rec);
        }
    }

    // Clearing the record first leaves the name, reserved word and owner zero; only version,
    // placement and flags are filled here.
    memset(&levelStart, 0, sizeof levelStart);
    levelStart.version = LevelVersion;
    levelStart.position = startFrame.position;
    levelStart.rotation = startFrame.rotation.rotationVector();
    levelStart.flags = mainScene->premiumMode ? (uint32_t)LevelStartPremium : 0u;
    // Size as a whole percentage of 65536 bytes, rounded down: 16384 bytes give 25. It can exceed
    // 100.
    levelSizePercent = levelOps.size() * 100 / 65536;
    return true;
}

bool setVehicleStart(const LevelStart& start)
{
    if (!finite3(start.position) || !finite3(start.rotation))
        return false;
    // Stored before the truck is looked up, so a finite record is remembered even when there is no
    // truck and the call returns false.
    appliedLevelStart = start;
    Scene* scene = mainScene;
    if (!scene || scene->cars.size() == 0 || scene->cars[0].bodyCount < 1 || !scene->cars[0].bodies[0])
        return false;
    ::frame F;
    F.setIdentity();
    F.position = start.position;
    F.rotation.rotateColumnsBy(start.rotation);
    // F is composed onto the current frames of the cab's joint group, so a second call without
    // rebuilding the scene moves the truck again.
    transformJointGroup(scene->cars[0].bodies[0], nullptr, F);
    return true;
}

bool loadLevelFile(const char* path)
{
    // The longest accepted path is 1023 characters, leaving room for the terminator.
    if (!path || strlen(path) >= (size_t)LevelFileNameBytes)
        return false;
    FILE* f = fopen(path, "rb");
    if (!f)
        return false;
    Buffer bytes;
    bool ok = fseek(f, 0, SEEK_END) == 0;
    long n = ok ? ftell(f) : -1;
    // Sizes above 16777216 bytes are refused before any memory is reserved for them.
    ok = ok && n >= 0 && n <= (1 << 24) && fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize((int)n);
        ok = n == 0 || fread(bytes.data.data(), 1, (size_t)n, f) == (size_t)n;
    }
    fclose(f);
    if (!ok)
        return false;
    // The caller may pass levelFileName itself; snprintf must not read from the buffer it is
    // writing.
    if (path != levelFileName)
        snprintf(levelFileName, sizeof levelFileName, "%s", path);
    // The loader's result is not passed on: a readable file of an unsupported version gives the
    // empty level and still returns true.
    loadLevelOps(bytes, 0);
    return true;
}

bool saveEditorOps(const char* path)
{
    return editorOps.save(path);
}

bool saveEditorBackup()
{
    backupCopy.assign(editorOps.data.data(), editorOps.size());
    backupHeld = true;
    // The result tells only whether the file was written; the copy in memory is held either way.
    return editorOps.save(EditorBackupFile);
}

void loadEditorBackupLevel()
{
    editorOps.resize(0);
    Buffer bytes;
    // backupHeld, not the copy's size, decides the source: a held but empty backup leads to the
    // empty level without trying the file.
    if (backupHeld)
        bytes.assign(backupCopy.data.data(), backupCopy.size());
    else
        bytes.load(EditorBackupFile);
    if (bytes.size() > 0)
        loadLevelOps(bytes, 0);
    else
        loadLevelOps(emptyLevel, (int)sizeof emptyLevel, 0);
}

void forgetEditorBackup()
{
    backupCopy.resize(0);
    backupHeld = false;
}

void freeEditorData()
{
    editorOps.resize(0);
    editorOps.data.resize(0);
    forgetEditorBackup();
    bridgesFree();
}

void writeLevelStart(Buffer& out, const LevelStart& s)
{
    // Byte offsets are version 0, position 4, rotation 16, name 28, flags 44, reserved 48 and
    // owner 52, ending at 68. readLevelStart uses the same offsets, so change both together.
    uint8_t b[68];
    memset(b, 0, sizeof b);
    putU32(b, s.version);
    memcpy(b + 4, &s.position, 12);
    memcpy(b + 16, &s.rotation, 12);
    memcpy(b + 28, s.name, 16);
    putU32(b + 44, s.flags);
    putU32(b + 48, s.reserved);
    memcpy(b + 52, s.owner, 16);
    out.writeBytes(b, 68);
}

bool readLevelStart(const uint8_t* bytes, int size, LevelStart& out)
{
    // The size is tested before anything is copied, so a refused record leaves out untouched.
    if (size != 68)
        return false;
    memcpy(&out.version, bytes, 4);
    memcpy(&out.position, bytes + 4, 12);
    memcpy(&out.rotation, bytes + 16, 12);
    memcpy(out.name, bytes + 28, 16);
    memcpy(&out.flags, bytes + 44, 4);
    memcpy(&out.reserved, bytes + 48, 4);
    memcpy(out.owner, bytes + 52, 16);
    return true;
}
