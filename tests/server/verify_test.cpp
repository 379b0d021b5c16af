// Uploads verified by replaying them on their level: the verifier program on a sample level
// with a recorded good drive, and the server passing uploads through it off its loop thread.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../online/scripted_peer.h"
#include "gameplay/clock.h"
#include "gameplay/judge.h"
#include "gameplay/runrecord.h"
#include "gameplay/runstart.h"
#include "gameplay/tick.h"
#include "levels/leveledits.h"
#include "levels/levelfile.h"
#include "levels/levels.h"
#include "levels/roads.h"
#include "online/onlinesettings.h"
#include "online/protocol/cipher.h"
#include "online/protocol/protocol.h"
#include "online/runtransfer.h"
#include "physics/scene.h"
#include "platform/locks.h"
#include "platform/media/input.h"
#include "server/server.h"
#include "testfiles.h"
#include "vehicles/driving.h"

namespace {

// The level id is shared by the recorded drive and the level seeded into the server, so an upload
// finds its level there and the grant can be matched by id.
const int32_t Level = 8100;
// The same parameters go into the client settings, the uploader's stamp and the server's keys, so
// that an upload is refused for its verdict and not for a check word the two sides compute
// differently.
const CheckWordParams Check = {99, 16777619u};

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces an existing file. The stream closes on return, so the bytes are on disk before the
// verifier process is started on them.
void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

std::string sampleLevel() { return std::string(HB_SOURCE_DIR) + "/levels/parking.trk"; }

// Drives the sample level live: full throttle, then the brake on the parking area ahead.
// Returns the upload message (from its kind byte) of the completed run.
std::vector<unsigned char> recordGoodDrive() {
    // One thread and a virtual clock: the drive advances by the loop's own calls to
    // simulationTick, so its inputs fall on the same ticks however fast the machine is.
    createLocks();
    multiCore = false;
    useVirtualClock();
    messageQueueInit();
    windowActive.store(true);
    installRunHooks();
    installLevelEditHooks();
    installVehicleStep();
    tickHooks.publishCamera = nullptr;
    testDrive = 0;
    // The level screen's start of a server level, through the game's run start.
    std::vector<unsigned char> level = readBytes(sampleLevel());
    currentLevelId = Level;
    selectedVehicle = 0;
    hardMode = 0;
    replayState = 0;
    EXPECT_TRUE(startLevelBytes(level.data(), (int)level.size(), nullptr, 0, false));
    // At 120 ticks a second this is 7.5 s of driving: nothing for 100 ticks, throttle for ticks
    // 100 to 399 (2.5 s), then the brake for the remaining 500.
    for (int t = 0; t < 900; t++) {
        if (t == 100) drivingKeyDown(DriveUp);
        if (t == 400) {
            drivingKeyUp(DriveUp);
            drivingKeyDown(DriveSpace);
        }
        simulationTick();
    }
    // The loop never releases the brake key. It is let go here so that it is not still held when
    // another test records its drive in the same process.
    drivingKeyUp(0xFF);
    EXPECT_EQ(mainScene->gameState, GameComplete);
    EXPECT_EQ(currentRun.completionTick, mainScene->completionTick);
    currentRun.resultPending = 1;
    // Static, so it still holds the previous drive when a second test calls this function; the
    // length is set back to 0 before composing.
    static FixedBuffer out;
    out.length = 0;
    EXPECT_TRUE(composeUpload(currentRun, out));
    // Returned as a copy, because the next call writes over the static buffer.
    return std::vector<unsigned char>(out.data, out.data + out.length);
}

std::string verifierProgram() { return std::string(HB_BINARY_DIR) + "/src/server/haulbeck-verify"; }

// Runs the verifier as its own process and gives its exit code: 0 for a run that holds, 1 for a
// run that does not, 2 when the level cannot be judged. The result is -1 when the command did not
// end by exiting, which matches none of the expected codes.
int verify(const std::string& level, const std::string& run) {
    std::string cmd = verifierProgram() + " " + level + " " + run + " > /dev/null 2>&1";
    int status = system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The verifier program alone, with no server: the drive exactly as recorded passes, and each
// altered run, level or file gives its own exit code.
TEST(RunVerifier, ReplaysTheRecordedDriveToItsVerdict) {
    onlineSettingsDefaults(&onlineSettings);
    onlineSettings.keys.check = Check;
    std::vector<unsigned char> good = recordGoodDrive();
    // Checked before the completion tick is read at its fixed offset, which a shorter message
    // would not contain.
    ASSERT_GT(good.size(), (size_t)RunMessageHeaderBytes);
    int32_t tick = readI32(good.data() + RunOffCompletionTick);
    ASSERT_GT(tick, 0);

    TempDir dir;
    writeBytes(dir.file("run"), good);
    EXPECT_EQ(verify(sampleLevel(), dir.file("run")), 0);
    // One step early or late is a different run.
    for (int32_t claimed : {tick - 1, tick + 1}) {
        // Each claim starts from a fresh copy, so only the completion tick differs from the good
        // run. With a true tick of 500, the claims would be 499 and 501.
        std::vector<unsigned char> m = good;
        writeU32(m.data() + RunOffCompletionTick, (uint32_t)claimed);
        writeBytes(dir.file("other"), m);
        EXPECT_EQ(verify(sampleLevel(), dir.file("other")), 1) << claimed;
    }
    // Other inputs: the brake never comes, the truck does not stop on the area in time.
    static runrecord changed;
    // The composed upload is read back with the download parser, which gives a record whose inputs
    // can be edited.
    ASSERT_TRUE(parseRunDownload(changed, good.data(), (int)good.size()));
    // Byte 1 of a sample is the brake. The throttle bytes stay, so the truck still drives off as
    // recorded.
    for (int i = 0; i < changed.inputs.size(); i++) changed.inputs[i].b[1] = 0;
    changed.resultPending = 1;
    static FixedBuffer out;
    out.length = 0;
    ASSERT_TRUE(composeUpload(changed, out));
    writeBytes(dir.file("nobrake"), std::vector<unsigned char>(out.data, out.data + out.length));
    EXPECT_EQ(verify(sampleLevel(), dir.file("nobrake")), 1);

    // A level without a mission never completes; no level at all cannot be judged.
    writeBytes(dir.file("empty.trk"), {});
    EXPECT_EQ(verify(dir.file("empty.trk"), dir.file("run")), 1);
    EXPECT_EQ(verify(dir.file("missing.trk"), dir.file("run")), 2);
    // A message cut off after 40 bytes counts as a bad run (1), not as a level that cannot be
    // judged (2).
    writeBytes(dir.file("short"), std::vector<unsigned char>(good.begin(), good.begin() + 40));
    EXPECT_EQ(verify(sampleLevel(), dir.file("short")), 1);
}

// A raw client that says hello and uploads; the verdicts show in the server's counters.
struct Uploader {
    ScriptedPeer peer;
    // Sends the hello without waiting for an answer, so true means that it was sent, not that the
    // server accepted it. Uploads may follow at once on the same connection.
    bool open(int port) {
        if (!peer.connectTo(port)) return false;
        std::vector<unsigned char> hello(16, 0);
        hello[0] = 0x42;
        writeU32(hello.data() + 8, NETVERSION);
        return peer.send(makeFrame(CK_Hello, hello));
    }
    // Takes the message by value because stamping writes into it. The stamp is made here, after a
    // test has changed fields, so that the check word fits the changed bytes. A two-byte length
    // goes in front: a message of 300 bytes is sent as 302.
    bool upload(std::vector<unsigned char> message) {
        stampRunCheckWord(Check, message.data(), (int)message.size());
        std::vector<unsigned char> f(2);
        writeU16(f.data(), (uint16_t)message.size());
        f.insert(f.end(), message.begin(), message.end());
        return peer.send(f);
    }
};

// A server with its own database in a temporary folder. The destructor's body runs before the
// members are destroyed, so the server is stopped and freed before the folder holding its database
// is removed.
struct VerifiedServer {
    Server* server = nullptr;
    TempDir dir;
    // Port 0 lets the system choose a free port, which the tests then ask for with serverPort. The
    // level is seeded only once the server has started. The server pointer is set before either
    // step, so the destructor cleans up after a failed start too.
    bool start(const char* program, int seconds, const std::vector<unsigned char>& level) {
        ServerConfig config;
        serverConfigDefaults(&config);
        config.ports[0] = 0;
        config.portCount = 1;
        snprintf(config.databasePath, sizeof config.databasePath, "%s", dir.file("scores.db").c_str());
        snprintf(config.verifierPath, sizeof config.verifierPath, "%s", program);
        config.verifySeconds = seconds;
        NetKeys keys;
        memset(&keys, 0, sizeof keys);
        keys.check = Check;
        server = serverCreate(config, keys);
        char error[256];
        return serverStart(server, error, sizeof error) && serverSeedLevel(server, Level, level.data(), (int)level.size());
    }
    ~VerifiedServer() {
        if (!server) return;
        serverStop(server);
        serverDestroy(server);
    }
    // Waits until `n` uploads have their verdict.
    bool verdicts(int n, int timeoutMs) {
        // Both counters are totals since the start, so n is the number of uploads sent so far,
        // whichever way each was decided: one stored and one refused make 2.
        return waitFor([&] {
            ServerStats st = serverStats(server);
            return st.runsStored + st.runsRefused >= n;
        }, timeoutMs);
    }
};

// A false and a true upload of the same drive go over one connection through the real verifier.
// Exactly one must be stored, and the refusal of the first must not block the second.
TEST(RunVerifier, ServerKeepsOnlyUploadsTheVerifierPasses) {
    onlineSettingsDefaults(&onlineSettings);
    onlineSettings.keys.check = Check;
    std::vector<unsigned char> good = recordGoodDrive();
    VerifiedServer v;
    ASSERT_TRUE(v.start(verifierProgram().c_str(), 60, readBytes(sampleLevel())));
    Uploader u;
    ASSERT_TRUE(u.open(serverPort(v.server, 0)));
    // Only the claimed completion tick is moved by one; inputs, cameras and checksums stay those
    // of the good drive, so replaying it is what exposes the claim.
    std::vector<unsigned char> late = good;
    writeU32(late.data() + RunOffCompletionTick, readU32(good.data() + RunOffCompletionTick) + 1);
    ASSERT_TRUE(u.upload(late));
    ASSERT_TRUE(u.upload(good));
    ASSERT_TRUE(v.verdicts(2, 20000));
    ServerStats st = serverStats(v.server);
    EXPECT_EQ(st.runsStored, 1);
    EXPECT_EQ(st.runsRefused, 1);
    // The grant follows the verdict.
    bool granted = false;
    // Other frames may come before the grant, so up to six are read; an empty one means nothing
    // more came. Bytes 0 and 1 of a frame are its length, byte 2 the kind, and the level id starts
    // at byte 3.
    for (int i = 0; i < 6 && !granted; i++) {
        std::vector<unsigned char> f = u.peer.readFrame(2000);
        if (f.empty()) break;
        granted = f[2] == SK_RatingGrant && readI32(f.data() + 3) == Level;
    }
    EXPECT_TRUE(granted);
}

// Shell scripts take the verifier's place, so each way it can end is forced at will. They never
// look at the run or the level, so a made-up run and a few level bytes are enough.
TEST(RunVerifier, SlowCrashedAndUnjudgeableVerdicts) {
    onlineSettingsDefaults(&onlineSettings);
    onlineSettings.keys.check = Check;
    static runrecord run;
    run.reset(Level, 0);
    run.completionTick = 100;
    // One input, camera and checksum per tick. The 200 samples reach past the claimed completion
    // at tick 100.
    for (int i = 0; i < 200; i++) {
        run.inputs.push_back();
        run.cameras.push_back();
        run.checksums.push_back(0);
    }
    static FixedBuffer out;
    out.length = 0;
    ASSERT_TRUE(composeUpload(run, out));
    std::vector<unsigned char> message(out.data, out.data + out.length);

    struct Case {
        const char* script;
        // Whether the upload must end up stored. Exit codes 0 and 2 keep it, since a level that
        // cannot be judged says nothing against the run; code 1, a signal and a timeout refuse it.
        bool kept;
    } cases[] = {
        {"#!/bin/sh\nexec sleep 30\n", false},   // past the time limit
        {"#!/bin/sh\nkill -SEGV $$\n", false},   // crashed on the run
        {"#!/bin/sh\nexit 2\n", true},           // the level cannot be built here
        {"#!/bin/sh\nexit 1\n", false},
        {"#!/bin/sh\nexit 0\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Declared before the server and the uploader, so it is destroyed after them: the script
        // stays in place until the server has stopped.
        TempDir dir;
        std::string script = dir.file("verifier.sh");
        {
            // The inner block closes the file before the server runs it. An open stream could
            // still hold unwritten text, and Linux refuses to execute a file that is open for
            // writing.
            std::ofstream f(script);
            f << c.script;
        }
        chmod(script.c_str(), 0700);
        VerifiedServer v;
        // The limit is one second. The sleeping script must therefore be refused within the five
        // seconds allowed below, long before its own 30 seconds are over.
        ASSERT_TRUE(v.start(script.c_str(), 1, {1, 2, 3}));
        Uploader u;
        ASSERT_TRUE(u.open(serverPort(v.server, 0)));
        ASSERT_TRUE(u.upload(message));
        ASSERT_TRUE(v.verdicts(1, 5000));
        EXPECT_EQ(serverStats(v.server).runsStored, c.kept ? 1 : 0);
    }
}

// Deletes a server while its verifier is still running. The script sleeps for as long as the
// server's time limit, 120 s, so neither its own end nor a timeout can explain a quick stop.
TEST(RunVerifier, StoppingServerEndsARunningVerifier) {
    onlineSettingsDefaults(&onlineSettings);
    onlineSettings.keys.check = Check;
    static runrecord run;
    run.reset(Level, 0);
    run.completionTick = 100;
    for (int i = 0; i < 200; i++) {
        run.inputs.push_back();
        run.cameras.push_back();
        run.checksums.push_back(0);
    }
    static FixedBuffer out;
    out.length = 0;
    ASSERT_TRUE(composeUpload(run, out));
    TempDir dir;
    std::string script = dir.file("verifier.sh"), started = dir.file("started");
    {
        std::ofstream f(script);
        // The script first creates an empty marker file, then exec turns the shell itself into the
        // sleep, so ending the started process ends the sleep and leaves no child behind.
        f << "#!/bin/sh\n: > " << started << "\nexec sleep 120\n";
    }
    chmod(script.c_str(), 0700);
    // On the heap, so that the moment of its destruction can be chosen and timed.
    auto* v = new VerifiedServer;
    ASSERT_TRUE(v->start(script.c_str(), 120, {1}));
    Uploader u;
    ASSERT_TRUE(u.open(serverPort(v->server, 0)));
    ASSERT_TRUE(u.upload(std::vector<unsigned char>(out.data, out.data + out.length)));
    // Without this wait the server might stop before the verifier had started, and the test would
    // pass without having ended anything.
    ASSERT_TRUE(waitFor([&] { return access(started.c_str(), F_OK) == 0; }, 5000));
    auto t0 = std::chrono::steady_clock::now();
    delete v;  // stops the server
    // Far below the verifier's two minutes: the stop did not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

}  // namespace
