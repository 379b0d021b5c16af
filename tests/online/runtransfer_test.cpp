// Run upload composition and refusals, download parsing and its checks, and the hand-over of a
// downloaded run from the network thread to the tick.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/compress.h"
#include "online/netconnection.h"
#include "online/onlinesettings.h"
#include "online/protocol/cipher.h"
#include "online/protocol/protocol.h"
#include "online/runtransfer.h"
#include "online/scoretable.h"
#include "online/sendpath.h"
#include "gameplay/runstart.h"
#include "physics/scene.h"
#include "scripted_peer.h"

namespace {

// A run of count steps: inputs that change now and then, cameras, a checksum per step.
void makeRun(runrecord& run, int count, uint32_t salt, bool noisyCameras = false) {
    // The reset empties the arrays the loop appends to, so one static record can be filled again
    // with another count.
    run.reset(4242, 3);
    run.difficulty = 1;
    run.completionTick = count > 10 ? count - 10 : count;
    uint32_t x = salt * 2654435761u + 1;
    for (int i = 0; i < count; i++) {
        InputSample s{};
        s.b[0] = (uint8_t)((i / 97) & 1);
        s.b[4] = (uint8_t)((i / 31 + salt) & 1);
        run.inputs.push_back(s);
        CameraSample c{};
        if (noisyCameras) {
            for (int k = 0; k < 15; k++) {
                x = x * 1664525u + 1013904223u;
                // The top byte is taken because the low bits of such a generator repeat in short
                // cycles, which bzip2 could pack.
                c.b[k] = (uint8_t)(x >> 24);
            }
        } else {
            c.b[0] = (uint8_t)((i / 200) & 1);
        }
        run.cameras.push_back(c);
        // Each step gets its own nonzero value, so a zero after parsing means a checksum that was
        // not sent. Step 257 with salt 1 gives 4096 + 1799 + 1 = 5896.
        run.checksums.push_back(0x1000u + (uint32_t)i * 7u + salt);
    }
}

// Sets the globals that composing relies on before each test. They outlive a test, so a message
// queued by one would otherwise leave the send path busy for the next.
struct RunFixture : ::testing::Test {
    static FixedBuffer buffer;
    void SetUp() override {
        onlineSettingsDefaults(&onlineSettings);
        onlineSettings.keys.check = {0x1234567u, 0x01000193u};
        sendState.store(SendIdle);
        outMessage.length = 0;
    }
    void TearDown() override { sendState.store(SendOffline); }
    // The message composeUpload writes for the run, from its kind byte.
    static std::vector<unsigned char> compose(runrecord& run) {
        // The buffer is shared by all calls, so its length goes back to zero first; the returned
        // copy survives the next call.
        buffer.length = 0;
        EXPECT_TRUE(composeUpload(run, buffer));
        return std::vector<unsigned char>(buffer.data, buffer.data + buffer.length);
    }
};
FixedBuffer RunFixture::buffer;

TEST_F(RunFixture, UploadRefusalsInTheirOrder) {
    static runrecord run;
    // The first two rows would also fail the length rule, as no steps follow tick 100 of 100, so
    // their codes show that the busy and already-handled checks come first. The last two mark the
    // limit: for completion at tick 50, 59 steps are too few and 60 are enough.
    struct Case {
        int state, pending, tick, count, code;
    } cases[] = {
        {SendComposed, 1, 100, 100, UploadBusy},
        {SendIdle, 0, 100, 100, UploadAlreadyHandled},
        {SendIdle, 1, 0, 100, UploadNoResult},
        {SendIdle, 1, 50, 59, UploadTooShort},
        {SendIdle, 1, 50, 60, UploadComposed},
    };
    for (const Case& c : cases) {
        makeRun(run, c.count, 1);
        run.resultPending = c.pending;
        run.completionTick = c.tick;
        sendState.store(c.state);
        EXPECT_EQ(queueRunUpload(run), c.code) << "count " << c.count;
        if (c.code == UploadComposed) {
            EXPECT_EQ(sendState.load(), SendComposed);
            EXPECT_EQ(outMessage.data[2], CK_RunUpload);
            EXPECT_EQ(run.resultPending, 0);
            EXPECT_TRUE(runCheckWordValid(onlineSettings.keys.check, outMessage.data + 2, outMessage.length - 2));
        } else if (c.code != UploadBusy) {
            EXPECT_EQ(sendState.load(), SendIdle);
        } else {
            EXPECT_EQ(sendState.load(), SendComposed);  // the pending message is not touched
        }
    }

    // Noise does not compress: the message passes 32,768 bytes and is not sent.
    makeRun(run, 2500, 5, true);
    // The last case left a composed message behind, and with it the call would answer UploadBusy
    // before reaching the size limit. The cameras alone are 2500 * 15 = 37,500 bytes of noise.
    sendState.store(SendIdle);
    EXPECT_EQ(queueRunUpload(run), UploadTooLarge);
    // The run counts as handled although nothing was sent, so a later call answers
    // UploadAlreadyHandled instead of composing it again.
    EXPECT_EQ(run.resultPending, 0);
    EXPECT_EQ(sendState.load(), SendIdle);
}

TEST_F(RunFixture, UploadedRunParsesBackWithSampledChecksums) {
    static runrecord run, back;
    // The counts sit around the sampled steps 1, 257, 513 and so on: 1 step has no sample, 2 and
    // 257 steps have one, 258 have two, and 72000 have 282, the last at step 71937.
    for (int count : {1, 2, 257, 258, 72000}) {
        makeRun(run, count, (uint32_t)count);
        std::vector<unsigned char> m = compose(run);
        ASSERT_GE(m.size(), (size_t)RunMessageHeaderBytes);
        EXPECT_EQ(readU32(m.data() + RunOffCount), (uint32_t)count);
        EXPECT_EQ(readI32(m.data() + RunOffVersion), NETVERSION);
        EXPECT_EQ(readI32(m.data() + 29), -1);
        EXPECT_EQ(readI32(m.data() + 33), -1);
        // The receiver's check: the word recomputed with its field set back to 0xFFFFFFFF.
        std::vector<unsigned char> copy = m;
        writeU32(copy.data() + RunOffCheckWord, 0xFFFFFFFFu);
        EXPECT_EQ(checkWord(onlineSettings.keys.check, copy.data(), (int)copy.size()), readU32(m.data() + RunOffCheckWord));

        // The record is static and still holds the run of the previous count, with the same level
        // and vehicle; left in place, old values could pass the checks.
        back.reset(-1, 0);
        // Uploads and downloads share one layout, so the download parser can read what
        // composeUpload wrote.
        ASSERT_TRUE(parseRunDownload(back, m.data(), (int)m.size())) << count;
        ASSERT_EQ(back.inputs.size(), count);
        ASSERT_EQ(back.cameras.size(), count);
        ASSERT_EQ(back.checksums.size(), count);
        EXPECT_EQ(memcmp(back.inputs.data(), run.inputs.data(), (size_t)count * 8), 0);
        EXPECT_EQ(memcmp(back.cameras.data(), run.cameras.data(), (size_t)count * 15), 0);
        int sampled = 0;
        for (int i = 0; i < count; i++) {
            bool kept = i % 256 == 1;
            EXPECT_EQ(back.checksums[i], kept ? run.checksums[i] : 0u) << "step " << i;
            sampled += kept;
        }
        EXPECT_EQ((uint64_t)sampled, runCheckpointCount((uint32_t)count));
        EXPECT_EQ(back.levelId, 4242);
        EXPECT_EQ(back.vehicle, 3);
        EXPECT_EQ(back.difficulty, 1);
        EXPECT_EQ(back.completionTick, run.completionTick);
        EXPECT_EQ(back.version, NETVERSION);
        EXPECT_EQ(back.mismatchReport, 1);
    }
}

TEST_F(RunFixture, TakeOverAndShortCameraArraysWriteOneCameraPerInput) {
    static runrecord run, back;
    makeRun(run, 300, 2);
    CameraSample extra;
    memset(extra.b, 0xAB, sizeof extra.b);
    run.cameras.push_back(extra);  // a take-over leaves count + 1
    std::vector<unsigned char> m = compose(run);
    ASSERT_TRUE(parseRunDownload(back, m.data(), (int)m.size()));
    EXPECT_EQ(back.cameras.size(), 300);
    EXPECT_EQ(memcmp(back.cameras.data(), run.cameras.data(), 300 * 15), 0);

    // The header has one count for inputs and cameras, so the 50 missing cameras must still take
    // up their place in the body, or its size would not match and the parse would fail.
    run.cameras.resize(250);
    m = compose(run);
    ASSERT_TRUE(parseRunDownload(back, m.data(), (int)m.size()));
    ASSERT_EQ(back.cameras.size(), 300);
    EXPECT_EQ(memcmp(back.cameras.data(), run.cameras.data(), 250 * 15), 0);
    // The first parse left b[0] at 1 for these steps, since (250 / 200) & 1 is 1. Zeros here show
    // that the second parse wrote them and did not keep the old cameras.
    for (int i = 250; i < 300; i++)
        for (int k = 0; k < 15; k++) ASSERT_EQ(back.cameras[i].b[k], 0);
}

// A message with the given header fields around a bzip2 body of the given bytes.
std::vector<unsigned char> message(uint32_t count, const std::vector<unsigned char>& body, uint32_t vehicle = 0,
                                   int32_t version = 25, uint32_t difficulty = 0) {
    // Fields not written below stay zero, the check word included. parseRunDownload does not
    // compare that word, so a zero there is no reason for a refusal.
    std::vector<unsigned char> m(RunMessageHeaderBytes, 0);
    m[0] = SK_RunDownload;
    writeU32(m.data() + RunOffLevelId, 77);
    writeU32(m.data() + RunOffDifficulty, difficulty);
    writeU32(m.data() + RunOffCount, count);
    writeU32(m.data() + RunOffCompletionTick, count);
    writeU32(m.data() + RunOffVehicle, vehicle);
    writeU32(m.data() + RunOffVersion, (uint32_t)version);
    CompressSession session;
    session.compress(body.data(), (int)body.size());
    m.insert(m.end(), session.output.data(), session.output.data() + session.output.size());
    return m;
}

TEST_F(RunFixture, MalformedDownloadsLeaveTheRecordAsItWas) {
    static runrecord run;
    makeRun(run, 100, 9);
    std::vector<unsigned char> right((size_t)runBodyBytes(100), 1);
    std::vector<unsigned char> longer((size_t)runBodyBytes(100) + 1, 1);
    std::vector<unsigned char> shorter((size_t)runBodyBytes(100) - 1, 1);
    // A small body that inflates to many megabytes.
    std::vector<unsigned char> bomb(16 << 20, 0);
    std::vector<unsigned char> cut = message(100, right);
    cut.resize(cut.size() - 10);
    std::vector<unsigned char> headerOnly = message(100, right);
    headerOnly.resize(RunMessageHeaderBytes);
    // 0x0B21642D is 186,737,709. Times the 8 + 15 bytes of an input and a camera, that is
    // 4,294,967,307, which 32 bits would wrap to 11, so the body size needs wider arithmetic.
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"one byte long", message(100, longer)},
        {"one byte short", message(100, shorter)},
        {"count times sizes passes 32 bits", message(0x0B21642Du, right)},
        {"bomb", message(1000, bomb)},
        {"vehicle slot 40", message(100, right, 40)},
        {"version 26", message(100, right, 0, 26)},
        {"version -2", message(100, right, 0, -2)},
        {"cut body", cut},
        {"header only", headerOnly},
        {"short header", std::vector<unsigned char>(20, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(parseRunDownload(run, c.bytes.data(), (int)c.bytes.size())) << c.what;
        EXPECT_EQ(run.inputs.size(), 100) << c.what;
        // Messages from the helper carry level 77, so 4242 shows that the header was not stored
        // before the body had been checked. The input count cannot show it where the message also
        // declares 100.
        EXPECT_EQ(run.levelId, 4242) << c.what;
    }
    // Version -1 is an old run: physics version 18; any difficulty but 0 is hard.
    std::vector<unsigned char> old = message(100, right, 0, -1, 7);
    ASSERT_TRUE(parseRunDownload(run, old.data(), (int)old.size()));
    EXPECT_EQ(run.version, 18);
    EXPECT_EQ(run.difficulty, 1);
    EXPECT_EQ(run.levelId, 77);
}

TEST_F(RunFixture, RunPollTakesWholeRunsOnlyWhenTheSendPathIsIdle) {
    static runrecord a, b;
    makeRun(a, 400, 1);
    makeRun(b, 900, 2);
    b.levelId = 999;
    std::vector<unsigned char> ma = compose(a), mb = compose(b);
    // Puts the two-byte length in front: handleRunDownload takes the whole frame, but a size that
    // leaves those two bytes out.
    auto frameOf = [](const std::vector<unsigned char>& m) {
        std::vector<unsigned char> f(2);
        writeU16(f.data(), (uint16_t)m.size());
        f.insert(f.end(), m.begin(), m.end());
        return f;
    };
    std::vector<unsigned char> fa = frameOf(ma), fb = frameOf(mb);
    installRunTransfer();

    // Busy send path: the run waits.
    handleRunDownload(fa.data(), (int)ma.size());
    sendState.store(SendComposed);
    currentRun.reset(-1, 0);
    runPoll();
    EXPECT_EQ(currentRun.inputs.size(), 0);
    sendState.store(SendIdle);
    scoreRefreshCounter = 0;
    runPoll();
    EXPECT_EQ(currentRun.inputs.size(), 400);
    EXPECT_EQ(currentRun.resultPending, 0);
    EXPECT_EQ(scoreRefreshCounter, ScoreRefreshNow);
    EXPECT_EQ(downloadedRun.inputs.size(), 0);
    EXPECT_EQ(downloadedRun.levelId, -1);

    // The network thread keeps replacing the run while the tick takes it: always a whole one.
    std::atomic<bool> done{false};
    std::thread net([&] {
        for (int i = 0; i < 1000; i++) {
            // The runs differ in level and length, 4242 with 400 steps and 999 with 900, so a mix
            // of the two would fail the comparisons below.
            const std::vector<unsigned char>& f = (i & 1) ? fb : fa;
            // The flag goes up before the look at mainBusy. The other way round, the tick could
            // begin taking the run between the look and the store, and both threads would touch
            // downloadedRun.
            netBusy.store(1);
            while (mainBusy.load()) std::this_thread::yield();
            handleRunDownload(f.data(), readU16(f.data()));
            netBusy.store(0);
        }
        done = true;
    });
    int taken = 0;
    // The size is read only once done is true, because || stops at !done; by then the thread has
    // made its last write. A run still waiting at that moment keeps the loop going.
    while (!done || downloadedRun.inputs.size() > 0) {
        currentRun.reset(-1, 0);
        runPoll();
        if (currentRun.inputs.size() == 0) continue;
        taken++;
        const runrecord& want = currentRun.levelId == 999 ? b : a;
        ASSERT_EQ(currentRun.inputs.size(), want.inputs.size());
        ASSERT_EQ(currentRun.cameras.size(), want.cameras.size());
        ASSERT_EQ(memcmp(currentRun.inputs.data(), want.inputs.data(), (size_t)want.inputs.size() * 8), 0);
        // Step 257 is sampled in both runs, as 257 % 256 is 1; its neighbours come back as zero.
        ASSERT_EQ(currentRun.checksums[257], want.checksums[257]);
        if (done) break;
    }
    net.join();
    EXPECT_GT(taken, 0);
}

TEST_F(RunFixture, NetworkThreadDropsMalformedDownloadsAndKeepsTheGoodOne) {
    installRunTransfer();
    static runrecord good;
    makeRun(good, 500, 3);
    good.levelId = 31337;
    std::vector<unsigned char> m = compose(good);
    std::vector<unsigned char> body((size_t)runBodyBytes(500) - 1, 0);
    std::vector<unsigned char> offByOne = message(500, body);
    std::vector<unsigned char> wrongSlot = m;
    writeU32(wrongSlot.data() + RunOffVehicle, 40);
    std::vector<unsigned char> huge = message(0x0B21642Du, std::vector<unsigned char>(64, 0));

    ScriptedPeer peer;
    ASSERT_TRUE(peer.listen());
    // Both ports lead to the one listener, so the connection arrives whichever of them the thread
    // tries.
    onlineSettings.port1 = onlineSettings.port2 = peer.port;
    downloadedRun.reset(-1, 0);
    currentRun.reset(-1, 0);
    startHighscoreThread();
    ASSERT_TRUE(peer.accept(3000));
    ASSERT_FALSE(peer.readFrame(2000).empty());  // hello
    for (const std::vector<unsigned char>* bad : {&offByOne, &wrongSlot, &huge}) {
        // makeFrame writes the kind byte itself, so the payload starts after the one the message
        // already has. For the good run below this also replaces the upload kind with
        // SK_RunDownload.
        std::vector<unsigned char> payload(bad->begin() + 1, bad->end());
        ASSERT_TRUE(peer.send(makeFrame(SK_RunDownload, payload)));
    }
    // Sent last on the same connection, so its arrival shows that the three bad frames did not end
    // the connection.
    ASSERT_TRUE(peer.send(makeFrame(SK_RunDownload, std::vector<unsigned char>(m.begin() + 1, m.end()))));
    EXPECT_TRUE(waitFor([] {
        runPoll();
        return currentRun.inputs.size() > 0;
    }, 3000));
    // Stopped before downloadedRun is read below, so that the network thread cannot be writing it
    // then.
    stopHighscoreThread();
    EXPECT_EQ(currentRun.levelId, 31337);
    ASSERT_EQ(currentRun.inputs.size(), 500);
    EXPECT_EQ(memcmp(currentRun.inputs.data(), good.inputs.data(), 500 * 8), 0);
    EXPECT_EQ(downloadedRun.inputs.size(), 0);
}

TEST_F(RunFixture, ReplayStartsWithTheRunsVersionOnlyWhenTheLevelIsThere) {
    static bool infoReady = false, vehicleReady = false;
    static int loads = 0, versionDuringLoad = 0;
    replayStartHooks.levelInfoReady = [](int32_t) { return infoReady; };
    replayStartHooks.levelHasVehicle = [](int32_t, int) { return vehicleReady; };
    replayStartHooks.loadSelectedOnlineLevel = [] {
        // Noted before the loader's own value overwrites it: the run's version must be in force
        // during the load and be set again after it.
        versionDuringLoad = physicsVersion;
        physicsVersion = 25;  // as the loader does
        loads++;
    };
    makeRun(currentRun, 100, 1);
    currentRun.version = 18;
    currentRun.vehicle = 2;
    replayState = 0;
    startSelectedRun();
    EXPECT_EQ(loads, 0);
    infoReady = true;
    startSelectedRun();
    EXPECT_EQ(loads, 0);  // the vehicle's data has not arrived
    vehicleReady = true;
    currentRun.playIndex = 40;
    startSelectedRun();
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(versionDuringLoad, 18);
    EXPECT_EQ(physicsVersion, 18);
    EXPECT_EQ(replayState, 1);
    EXPECT_EQ(hardMode, 1);
    EXPECT_EQ(currentRun.playIndex, 0);
    EXPECT_EQ(currentLevelId, 4242);
    EXPECT_EQ(selectedVehicle, 2);
    // The version and the hooks are global, so later tests would otherwise run with this test's
    // answers.
    physicsVersion = 25;
    replayStartHooks = {};
}

TEST_F(RunFixture, MismatchReportGoesOutOnce) {
    installRunTransfer();
    makeRun(currentRun, 600, 1);
    // The report prints seconds at 120 steps each: 480 / 120 = 4.00 for the win and 300 / 120 =
    // 2.50 for the play position.
    currentRun.completionTick = 480;
    currentRun.playIndex = 300;
    currentRun.mismatchReport = 1;
    currentRun.reportMismatch();
    ASSERT_EQ(sendState.load(), SendComposed);
    EXPECT_EQ(outMessage.data[2], CK_TextReport);
    std::string text((const char*)outMessage.data + 3);
    EXPECT_EQ(text, "Mismatch17:09:03: level: 4242 veh: 3  wintime: 4.00 reportscenetime:2.50");
    // Idle again, so that the silence of the second call comes from the spent report flag and not
    // from a busy path.
    sendState.store(SendIdle);
    currentRun.reportMismatch();
    EXPECT_EQ(sendState.load(), SendIdle);
}

}  // namespace
