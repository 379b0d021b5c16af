// Loading, undo, publishing and the start record: the published log is a fixed point of
// load-then-publish, the start record carries the truck edits, level files and the backup
// never lose a level.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>

#include "levelfixture.h"
#include "levels/leveledits.h"
#include "levels/levelfile.h"
#include "levels/roads.h"
#include "levels/runscene.h"
#include "opstream.h"

namespace {

std::vector<uint8_t> bytesOfBuffer(const Buffer& b) { return std::vector<uint8_t>(b.data.data(), b.data.data() + b.size()); }

struct LevelFile : ::testing::Test {
    void SetUp() override
    {
        installLevelEditHooks();
        forgetEditorBackup();
        resetLevelState();
    }
};

// Index of the first live object whose first part has material m, not part of a car.
int firstWithMaterial(int m)
{
    for (int i = 0; i < mainScene->objectCount(); i++) {
        SceneObject& o = mainScene->objs[i];
        if (o.isAlive() && !o.joints && o.parts.size() && o.parts[0].material == m)
            return i;
    }
    return -1;
}

// An editor log of the kinds of edits a level author makes, on the version 25 scene.
std::vector<uint8_t> richEditorLog()
{
    loadLevelOps(emptyLevel, 12, 0);
    int lot = firstWithMaterial(MatParkingArea);
    int block = firstWithMaterial(MatBlock);
    int stone = firstWithMaterial(MatStone);
    int board = firstWithMaterial(MatCircuitBoard);
    int truck = mainScene->indexOf(mainScene->cars[0].bodies[0]);
    EXPECT_GE(lot, 0);
    EXPECT_GE(block, 0);
    EXPECT_GE(stone, 0);
    EXPECT_GE(board, 0);
    OpBytes ops;
    ops.u(23).u(25).u(0);
    ops.u(16).v(20, 0, 14).ids({lot});                // translate
    ops.u(4).i(lot).v(0, 3.14159265f, 0);               // turn about its centre
    ops.u(15).v(1.5f, 1, 2).ids({stone});               // scale
    ops.u(2).i(block);                                  // duplicate
    ops.u(1).i(block).v(0, 0, 3);                       // pending move, baked on publish
    ops.u(6).i(stone).v(1, 1, 1.25f);                   // pending scale
    ops.u(12).i(stone).ids({board});                    // subtract
    ops.u(32).u(20).ids({board});                       // material
    ops.u(16).v(1, 0, 2).ids({truck});                  // a truck move: the start record
    ops.u(24).u(0).rawRoad(4, -10);                     // two roads drawn in the editor
    ops.u(24).u(1).rawRoad(3, 20);
    return ops.bytes();
}

std::vector<std::string> sampleLevels()
{
    std::vector<std::string> out;
    std::string dir = std::string(HB_SOURCE_DIR) + "/levels";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.substr(n.size() - 4) == ".trk")
            out.push_back(dir + "/" + n);
    }
    closedir(d);
    return out;
}

// Publishes the editor log, loads the published log and publishes again.
void expectFixedPoint(const std::vector<uint8_t>& log, const std::string& what)
{
    Buffer b = bufferOf(log);
    loadLevelOps(b, 0);
    ASSERT_TRUE(serializeLevel()) << what;
    std::vector<uint8_t> first = bytesOfBuffer(levelOps);
    loadLevelOps(levelOps, 0);
    EXPECT_EQ(bytesOfBuffer(editorOps), first) << what;
    ASSERT_TRUE(serializeLevel()) << what;
    EXPECT_EQ(bytesOfBuffer(levelOps), first) << what;
}

TEST_F(LevelFile, EmptyLevelLoadsAsVersion25WithOneOp)
{
    levelVersion = 0;
    EXPECT_TRUE(loadLevelOps(emptyLevel, 12, 0));
    EXPECT_EQ(levelVersion, 25);
    EXPECT_EQ(opCount, 1);
    EXPECT_EQ(bytesOfBuffer(editorOps), std::vector<uint8_t>(emptyLevel, emptyLevel + 12));
    EXPECT_EQ(mainScene->gameState, 0);
    EXPECT_GE(firstWithMaterial(MatParkingArea), 0);
}

TEST_F(LevelFile, LoadingEditorOpsItselfAndShortStreams)
{
    std::vector<uint8_t> log = richEditorLog();
    Buffer b = bufferOf(log);
    startFrame.setIdentity();
    loadLevelOps(b, 0);
    std::vector<uint8_t> digest = levelDigest();
    // The loader copies first, so the editor log may be passed in. (Truck moves also collect
    // in startFrame, which only publishing starts afresh.)
    startFrame.setIdentity();
    loadLevelOps(editorOps, 0);
    EXPECT_EQ(bytesOfBuffer(editorOps), log);
    EXPECT_EQ(levelDigest(), digest);

    // Fewer than 8 bytes: version 7 without reading on; op 23 of a version below 6 builds the
    // empty level instead of nothing.
    uint8_t four[4] = {23, 0, 0, 0};
    loadLevelOps(four, 4, 0);
    EXPECT_EQ(levelVersion, 7);
    std::vector<uint8_t> old = OpBytes().u(23).u(5).u(0).bytes();
    EXPECT_FALSE(loadLevelOps(old.data(), (int)old.size(), 0));
    EXPECT_EQ(levelVersion, 25);
    EXPECT_EQ(bytesOfBuffer(editorOps), std::vector<uint8_t>(emptyLevel, emptyLevel + 12));
}

// A header op cut after its version word applies nothing, so the level is the one of no
// header: the log it leaves loads back to the same level.
TEST_F(LevelFile, AHeaderCutShortLoadsAsNoHeaderAndItsLogLoadsTheSameLevel)
{
    for (int cut : {8, 11}) {
        loadLevelOps(emptyLevel, cut, 0);
        EXPECT_EQ(levelVersion, 7) << cut;
        EXPECT_EQ(editorOps.size(), 0) << cut;
        std::vector<uint8_t> digest = levelDigest();
        loadLevelOps(editorOps, 0);
        EXPECT_EQ(levelDigest(), digest) << cut;
    }
}

TEST_F(LevelFile, UndoDropsTheLastOp)
{
    struct Case {
        int n;
        int expectOps;
    } cases[] = {{1, 1}, {2, 1}, {5, 4}};
    for (const Case& c : cases) {
        OpBytes ops;
        ops.u(23).u(25).u(0);
        std::vector<size_t> ends = {12};
        for (int k = 1; k < c.n; k++) {
            ops.u(22).i(k).f(1.0f + k); // density
            ends.push_back(ops.bytes().size());
        }
        std::vector<uint8_t> log = ops.bytes();
        Buffer b = bufferOf(log);
        loadLevelOps(b, 0);
        ASSERT_EQ(opCount, c.n);
        undoLastOp();
        EXPECT_EQ(opCount, c.expectOps) << c.n;
        std::vector<uint8_t> expect(log.begin(), log.begin() + ends[c.expectOps - 1]);
        EXPECT_EQ(bytesOfBuffer(editorOps), expect) << c.n;
    }
}

TEST_F(LevelFile, PublishedLogIsAFixedPoint)
{
    expectFixedPoint(richEditorLog(), "editor log");
    // The published form of two editor roads is one op 25 with both, after every other op.
    std::vector<uint8_t> pub = bytesOfBuffer(levelOps);
    ASSERT_TRUE(loadLevelOps(bufferOf(richEditorLog()), 0));
    ASSERT_TRUE(serializeLevel());
    pub = bytesOfBuffer(levelOps);
    ByteReader in{pub.data(), (int)pub.size(), 0};
    LevelOp op;
    uint32_t last = 0, roads = 0;
    int count = 0;
    while (in.fits(4) && parseLevelOp(in, op, nullptr)) {
        last = op.code;
        roads = op.code == OpRoadsDelta ? (uint32_t)op.roads.size() : 0;
        count++;
    }
    EXPECT_EQ(in.pos, (int)pub.size());
    EXPECT_EQ(last, (uint32_t)OpRoadsDelta);
    EXPECT_EQ(roads, 2u);
    EXPECT_LT(levelOps.size(), editorOps.size() * 2);
    for (const std::string& path : sampleLevels()) {
        Buffer file;
        ASSERT_GT(file.load(path.c_str()), 0) << path;
        expectFixedPoint(bytesOfBuffer(file), path);
    }
}

TEST_F(LevelFile, StartRecordCarriesTheTruckEdits)
{
    // A log without header is version 7: the truck starts lifted by 0.4; no roads, no op 25.
    editorOps.resize(0);
    ASSERT_TRUE(serializeLevel());
    EXPECT_EQ(levelVersion, 7);
    EXPECT_EQ(levelStart.version, 25u);
    EXPECT_EQ(levelStart.position.y, 0.4f);
    EXPECT_EQ(levelOps.size(), 0);
    EXPECT_EQ(levelSizePercent, 0);

    Buffer b = bufferOf(richEditorLog());
    loadLevelOps(b, 0);
    ASSERT_TRUE(serializeLevel());
    EXPECT_EQ(levelStart.position, vec3(1, 0, 2));
    EXPECT_EQ(levelStart.rotation, vec3(0, 0, 0));
    EXPECT_EQ(levelStart.flags, 0u);
    EXPECT_EQ(levelSizePercent, levelOps.size() * 100 / 65536);

    // Loading the published log leaves the truck where it was built; the start record puts it.
    loadLevelOps(levelOps, 0);
    SceneObject* body = mainScene->cars[0].bodies[0];
    vec3 built = body->frame.position;
    LevelStart none = {};
    EXPECT_TRUE(setVehicleStart(none));
    EXPECT_EQ(body->frame.position, built);
    EXPECT_TRUE(setVehicleStart(levelStart));
    EXPECT_NEAR(body->frame.position.x, built.x + 1, 1e-5);
    EXPECT_NEAR(body->frame.position.z, built.z + 2, 1e-5);

    LevelStart bad = levelStart;
    bad.rotation.y = std::numeric_limits<float>::quiet_NaN();
    vec3 before = body->frame.position;
    EXPECT_FALSE(setVehicleStart(bad));
    EXPECT_EQ(body->frame.position, before);
}

TEST_F(LevelFile, StartRecordBytes)
{
    LevelStart s = {};
    s.version = 25;
    s.position = vec3(1, 2, 3);
    s.rotation = vec3(0, 0.5f, 0);
    memcpy(s.name, "harbour", 7);
    s.flags = LevelStartPremium;
    s.owner[1] = 0xA1B2C3D4;
    Buffer out;
    writeLevelStart(out, s);
    ASSERT_EQ(out.size(), 68);
    const uint8_t* p = out.data.data();
    float y;
    memcpy(&y, p + 8, 4);
    EXPECT_EQ(y, 2.0f);
    EXPECT_EQ(memcmp(p + 28, "harbour", 7), 0);
    EXPECT_EQ(p[44], 1);
    EXPECT_EQ(p[56], 0xD4);
    LevelStart back;
    EXPECT_FALSE(readLevelStart(p, 67, back));
    ASSERT_TRUE(readLevelStart(p, 68, back));
    EXPECT_EQ(memcmp(&back, &s, 68), 0);
}

struct TempDir {
    std::string path;
    std::string old;
    TempDir()
    {
        char t[] = "/tmp/hb-levelfile-XXXXXX";
        path = mkdtemp(t);
        char cwd[4096];
        old = getcwd(cwd, sizeof cwd);
        EXPECT_EQ(chdir(path.c_str()), 0);
    }
    ~TempDir()
    {
        EXPECT_EQ(chdir(old.c_str()), 0);
        std::string cmd = "rm -rf '" + path + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
};

TEST_F(LevelFile, FilesThatCannotBeReadKeepTheLevel)
{
    TempDir dir;
    Buffer b = bufferOf(richEditorLog());
    startFrame.setIdentity();
    loadLevelOps(b, 0);
    snprintf(levelFileName, sizeof levelFileName, "mine.trk");
    std::vector<uint8_t> log = bytesOfBuffer(editorOps);
    std::vector<uint8_t> digest = levelDigest();

    EXPECT_FALSE(loadLevelFile("missing.trk"));
    ASSERT_EQ(mkdir("adir.trk", 0700), 0);
    EXPECT_FALSE(loadLevelFile("adir.trk"));
    std::string longPath(LevelFileNameBytes, 'a');
    EXPECT_FALSE(loadLevelFile(longPath.c_str()));
    EXPECT_EQ(bytesOfBuffer(editorOps), log);
    EXPECT_EQ(levelDigest(), digest);
    EXPECT_STREQ(levelFileName, "mine.trk");

    ASSERT_TRUE(saveEditorOps("copy.trk"));
    FILE* f = fopen("empty.trk", "wb");
    fclose(f);
    EXPECT_TRUE(loadLevelFile("empty.trk"));
    EXPECT_EQ(levelVersion, 7);
    EXPECT_STREQ(levelFileName, "empty.trk");
    startFrame.setIdentity();
    EXPECT_TRUE(loadLevelFile("copy.trk"));
    EXPECT_EQ(bytesOfBuffer(editorOps), log);
    EXPECT_EQ(levelDigest(), digest);
}

TEST_F(LevelFile, BackupSurvivesAFailedWrite)
{
    TempDir dir;
    // No backup at all: the empty level.
    loadEditorBackupLevel();
    EXPECT_EQ(bytesOfBuffer(editorOps), std::vector<uint8_t>(emptyLevel, emptyLevel + 12));

    // The file is what a later session finds.
    Buffer b = bufferOf(richEditorLog());
    loadLevelOps(b, 0);
    std::vector<uint8_t> log = bytesOfBuffer(editorOps);
    EXPECT_TRUE(saveEditorBackup());
    forgetEditorBackup();
    loadLevelOps(emptyLevel, 12, 0);
    loadEditorBackupLevel();
    EXPECT_EQ(bytesOfBuffer(editorOps), log);

    // A backup that cannot be written (its name is taken by a folder) is still restored
    // from memory.
    ASSERT_EQ(unlink("backup10.dat"), 0);
    ASSERT_EQ(mkdir("backup10.dat", 0700), 0);
    std::vector<uint8_t> two = OpBytes().u(23).u(25).u(0).u(22).i(3).f(2.5f).bytes();
    Buffer b2 = bufferOf(two);
    loadLevelOps(b2, 0);
    EXPECT_FALSE(saveEditorBackup());
    loadLevelOps(emptyLevel, 12, 0);
    loadEditorBackupLevel();
    EXPECT_EQ(bytesOfBuffer(editorOps), two);
}

// A run's load, down to the road pieces' trees: the level's objects, its roads with their
// meshes, the logs and the start record.
std::vector<uint8_t> runLevelDigest()
{
    std::vector<uint8_t> d = levelDigest();
    auto addMesh = [&](const pmesh& m) {
        appendRaw(d, m.verts.data(), sizeof(vec3) * m.verts.size());
        appendRaw(d, m.wverts.data(), sizeof(vec3) * m.wverts.size());
        appendRaw(d, m.faces.data(), sizeof(int16_t) * m.faces.size());
        appendRaw(d, m.wplanes.data(), sizeof(plane) * m.wplanes.size());
        appendRaw(d, m.bspNodes.data(), sizeof(bspnode) * m.bspNodes.size());
    };
    for (int r = 0; r < bridges.size(); r++)
        for (int k = 0; k < bridges[r].meshes.size(); k++)
            addMesh(bridges[r].meshes[k]);
    for (int i = 0; i < mainScene->objectCount(); i++) {
        const SceneObject& o = mainScene->objs[i];
        appendRaw(d, &o.invInertiaLocal, sizeof o.invInertiaLocal);
        for (int k = 0; k < o.parts.size(); k++)
            addMesh(o.parts[k]);
    }
    appendRaw(d, editorOps.data.data(), (size_t)editorOps.size());
    appendRaw(d, levelOps.data.data(), (size_t)levelOps.size());
    appendRaw(d, &levelStart, sizeof levelStart);
    return d;
}

// Publishing replays the editor's log over a fresh scene and drops its roads, so a run's load
// builds the editor's roads only once they are published: the same level, bit for bit, as the
// editor's load with its roads built.
TEST_F(LevelFile, ARunLoadsWhatTheEditorLoadWithRoadsGives)
{
    std::vector<std::string> paths = sampleLevels();
    paths.push_back(std::string(HB_SOURCE_DIR) + "/tests/levels/data/road-far-dots.trk");
    for (const std::string& path : paths) {
        Buffer file;
        ASSERT_GT(file.load(path.c_str()), 0) << path;
        resetLevelState();
        ASSERT_TRUE(loadRunLevel(file.data.data(), file.size())) << path;
        std::vector<uint8_t> run = runLevelDigest();
        resetLevelState();
        loadLevelOps(file, 0);
        ASSERT_TRUE(loadPublishedLevel()) << path;
        EXPECT_EQ(runLevelDigest(), run) << path;
    }
    EXPECT_GT(bridges.size(), 0);
    EXPECT_GT(bridges[0].meshes.size(), 0);
}

} // namespace

namespace {

// The sample road course really has a road: its log turns into static road pieces.
TEST_F(LevelFile, RoadCourseBuildsItsRoadIntoTheScene)
{
    std::string path = std::string(HB_SOURCE_DIR) + "/levels/road.trk";
    ASSERT_TRUE(loadLevelFile(path.c_str()));
    ASSERT_EQ(bridges.size(), 1);
    EXPECT_GT(bridges[0].meshes.size(), 0);
    finishLevelLoad();
    int pieces = 0;
    for (int i = 0; i < mainScene->objectCount(); i++) {
        SceneObject& o = mainScene->objs[i];
        if (o.isAlive() && o.isStatic() && o.parts.size() && o.parts[0].material == MatRoad)
            pieces++;
    }
    EXPECT_GT(pieces, 0);
}

} // namespace
