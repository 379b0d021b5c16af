// Level files, undo, a new level, quitting and test drives from the editor.

#include "editorfixture.h"

#include "gameplay/runrecord.h"
#include "gameplay/runstart.h"
#include "online/sendpath.h"
#include "online/vehicleslots.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Runs each test inside its own temporary directory, entered with chdir because the editor writes
// its backup under a relative name. The level is loaded through loadLevelOps, and mark then makes
// that state the baseline.
struct Files : EditorTest {
    char dir[64];
    void SetUp() override
    {
        EditorTest::SetUp();
        snprintf(dir, sizeof dir, "/tmp/hb_editor_files_XXXXXX");
        ASSERT_NE(mkdtemp(dir), nullptr);
        ASSERT_EQ(chdir(dir), 0);
        // A real level: the version 25 base scene.
        loadLevelOps(emptyLevel, 12, 0);
        resetEditorState();
        mark();
    }
    void TearDown() override
    {
        EditorTest::TearDown();
        // The process still stands inside the directory being removed; the next SetUp works
        // regardless, since it creates and enters its directory by absolute path.
        std::string cmd = std::string("rm -rf ") + dir;
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    std::string path(const char* name) const { return std::string(dir) + "/" + name; }
};

TEST_F(Files, SaveLoadAndTheUnreadableFile)
{
    newRoad();
    const std::vector<uint8_t> saved = log();
    ASSERT_GT(saved.size(), 12u);
    EXPECT_FALSE(saveLevel()); // no file name yet
    snprintf(levelFileName, sizeof levelFileName, "%s", path("a.trk").c_str());
    EXPECT_TRUE(saveLevel());

    // Starting a new level clears the log, the name and the roads, so what is found after the load
    // can only come from the file.
    newLevel();
    EXPECT_EQ(log(), std::vector<uint8_t>(emptyLevel, emptyLevel + 12));
    EXPECT_EQ(levelFileName[0], 0);
    EXPECT_EQ(bridges.size(), 0);

    EXPECT_TRUE(loadLevelPath(path("a.trk").c_str()));
    EXPECT_EQ(log(), saved);
    EXPECT_EQ(bridges.size(), 1);
    EXPECT_EQ(std::string(levelFileName), path("a.trk"));

    // A file that cannot be read keeps the level and its name.
    EXPECT_FALSE(loadLevelPath(path("missing.trk").c_str()));
    EXPECT_EQ(log(), saved);
    EXPECT_EQ(std::string(levelFileName), path("a.trk"));
    EXPECT_TRUE(shown(("Could not read " + path("missing.trk")).c_str()));
    // A path longer than the name field is refused outright.
    std::string longPath(LevelFileNameBytes + 8, 'x');
    EXPECT_FALSE(loadLevelPath(longPath.c_str()));
    EXPECT_EQ(log(), saved);
}

TEST_F(Files, TheSaveKeyWritesTheLevel)
{
    newRoad();
    snprintf(levelFileName, sizeof levelFileName, "%s", path("p.trk").c_str());
    keyHit[KeyP] = 1;
    tick();
    // The tick uses up the key press, so one press does not save again on the next tick.
    EXPECT_EQ(keyHit[KeyP], 0);
    Buffer b;
    ASSERT_EQ(b.load(path("p.trk").c_str()), editorOps.size());
}

TEST_F(Files, UndoDropsTheLastOpAndStopsAtTheHeader)
{
    newRoad();
    newRoad();
    const std::vector<uint8_t> one = [] {
        std::vector<uint8_t> v = log();
        // A new road op is a code and a vector, 4 + 12 = 16 bytes; cutting them off leaves the log
        // as it was after the first road.
        v.resize(v.size() - 16);
        return v;
    }();
    EXPECT_EQ(bridges.size(), 2);
    undoEditorOp();
    EXPECT_EQ(log(), one);
    EXPECT_EQ(bridges.size(), 1);
    undoEditorOp();
    EXPECT_EQ(log(), std::vector<uint8_t>(emptyLevel, emptyLevel + 12));
    // Only the header is left: undo replays it whole and the button stays usable.
    undoEditorOp();
    EXPECT_EQ(log(), std::vector<uint8_t>(emptyLevel, emptyLevel + 12));
    EXPECT_NE(opCount, 0);

    // Backspace is the button's hotkey.
    newRoad();
    keyHit[KeyBackspace] = 1;
    tick();
    EXPECT_EQ(log(), std::vector<uint8_t>(emptyLevel, emptyLevel + 12));
}

TEST_F(Files, QuitWritesTheBackupAndGoesToTheMenu)
{
    newRoad();
    // The pending result and the news text are set beforehand so that the checks below prove
    // quitting clears them.
    currentRun.resultPending = 1;
    snprintf(newsText, sizeof newsText, "news");
    quitEditor();
    EXPECT_EQ(uiMode.load(), UiMenu);
    EXPECT_EQ(currentRun.levelId, -1);
    EXPECT_EQ(currentRun.resultPending, 0);
    EXPECT_EQ(newsText[0], 0);
    Buffer b;
    ASSERT_EQ(b.load(path("backup10.dat").c_str()), editorOps.size());
    EXPECT_EQ(std::vector<uint8_t>(b.data.data(), b.data.data() + b.size()), log());
}

TEST_F(Files, PlayStartsADriveOfThePublishedLevel)
{
    newRoad();
    // Copied before the start, because two things are compared later: the backup must equal this
    // copy, and the log must equal the published levelOps.
    const std::vector<uint8_t> editorLog = log();
    // A value other than 0, to show that playing from the editor resets the vehicle choice.
    selectedVehicle = 3;
    playFromEditor();
    EXPECT_EQ(uiMode.load(), UiDriving);
    EXPECT_EQ(selectedVehicle, 0);
    EXPECT_EQ(testDrive, 1);
    EXPECT_EQ(currentLevelId, -1);
    EXPECT_EQ(hardMode, 0);
    EXPECT_EQ(log(), std::vector<uint8_t>(levelOps.data.data(), levelOps.data.data() + levelOps.size()));
    Buffer b;
    ASSERT_EQ(b.load(path("backup10.dat").c_str()), (int)editorLog.size());
    EXPECT_EQ(std::vector<uint8_t>(b.data.data(), b.data.data() + b.size()), editorLog);

    // Outside the editor a vehicle package does not start anything.
    EXPECT_EQ(playTestFromEditor(nullptr, 0), 1);
}

TEST_F(Files, ReplayOfADriveWithTheBuiltInTruckStarts)
{
    // The program's binding: slots through the vehicle code, which starts the drive.
    editorHooks.playTestVehicleSlot = [](int slot) { playTestVehicleSlot(slot); };
    vehicleTestDrive = playTestFromEditor;
    newRoad();
    playFromEditor();
    ASSERT_EQ(uiMode.load(), UiDriving);
    // Thirty ticks of driving record some inputs; the replay needs them, and their number is kept
    // to check that starting it neither drops nor adds any.
    for (int t = 0; t < 30; t++)
        simulationTick();
    const int samples = currentRun.inputs.size();
    ASSERT_GT(samples, 0);
    // Going back to the editor has to keep the recorded run and its vehicle 0, since the replay is
    // started from there.
    enterEditor();
    ASSERT_EQ(uiMode.load(), UiEditor);
    ASSERT_EQ(currentRun.vehicle, 0);

    replayFromEditor();
    EXPECT_EQ(uiMode.load(), UiDriving);
    EXPECT_EQ(replayState, 1);
    EXPECT_EQ(testDrive, 1);
    EXPECT_EQ(currentRun.playIndex, 0);
    EXPECT_EQ(currentRun.inputs.size(), samples);
    // SetUp resets the editor hooks but not these two globals, so they are put back by hand for
    // the tests that follow.
    replayState = 0;
    vehicleTestDrive = nullptr;
}

TEST_F(Files, OtherVehicleStartsAtOnceOrAsksTheServer)
{
    // Static because the hooks are plain function pointers: their lambdas cannot capture, but they
    // can use static locals.
    static int started = -1;
    static bool matches = false;
    editorHooks.vehicleSlotMatches = [](int, const vec3&, const vec3&) { return matches; };
    editorHooks.playTestVehicleSlot = [](int slot) { started = slot; };
    sendState.store(SendIdle);
    matches = true;
    requestOtherVehicle(2);
    EXPECT_EQ(started, 2);
    EXPECT_EQ(selectedVehicle, 2);
    EXPECT_EQ(sendState.load(), SendIdle); // nothing sent

    matches = false;
    started = -1;
    requestOtherVehicle(1);
    EXPECT_EQ(started, -1);
    ASSERT_EQ(sendState.load(), SendComposed);
    // Four leading bytes, with the slot in the last, and six floats for the start position and
    // rotation: 4 + 24 = 28.
    ASSERT_EQ(outMessage.length, 28);
    EXPECT_EQ(outMessage.data[2], 29);
    EXPECT_EQ(outMessage.data[3], 1);
    float p[6];
    memcpy(p, outMessage.data + 4, 24);
    EXPECT_EQ(p[0], levelStart.position.x);
    EXPECT_EQ(p[1], levelStart.position.y);
    EXPECT_EQ(p[5], levelStart.rotation.z);
    // Busy: a second request composes nothing.
    outMessage.data[3] = 0;
    requestOtherVehicle(1);
    EXPECT_EQ(outMessage.data[3], 0);
    // The send state is global, so it goes back to idle for later tests.
    sendState.store(SendIdle);
}

} // namespace
