/*
 * Turns run records into upload messages and downloaded messages back into run records, and starts
 * the replay of a received run. composeUpload and parseRunDownload share one layout: a fixed
 * header, then a compressed body of inputs, cameras and sampled checksums. A received run waits in
 * downloadedRun until runPoll moves it to currentRun and calls startSelectedRun. An upload first
 * claims the send path, and queueRunUpload ends a successful claim by publishing or abandoning it.
 */
#include "online/runtransfer.h"

#include <cstdio>
#include <cstring>

#include "foundation/compress.h"
#include "gameplay/runstart.h"
#include "gameplay/tick.h"
#include "online/netconnection.h"
#include "online/onlinesettings.h"
#include "online/protocol/cipher.h"
#include "online/protocol/protocol.h"
#include "online/scoretable.h"
#include "online/sendpath.h"
#include "physics/scene.h"

runrecord downloadedRun;
std::mutex downloadedRunLock;
replaystarthooks replayStartHooks;

static void putWord(FixedBuffer& out, uint32_t v) {
    unsigned char w[4];
    writeU32(w, v);
    out.putBytes(w, 4);
}

bool composeUpload(runrecord& run, FixedBuffer& out) {
    int start = out.length;
    uint32_t count = (uint32_t)run.inputs.size();
    out.putByte(CK_RunUpload);
    putWord(out, (uint32_t)run.levelId);
    putWord(out, (uint32_t)run.difficulty);
    putWord(out, count);
    putWord(out, (uint32_t)run.completionTick);
    // Remembers where the check word goes; it holds all ones until the rest of the message is
    // written.
    int checkAt = out.length;
    putWord(out, 0xFFFFFFFFu);
    putWord(out, (uint32_t)run.vehicle);
    putWord(out, (uint32_t)NETVERSION);
    putWord(out, 0xFFFFFFFFu);
    putWord(out, 0xFFFFFFFFu);
    // Cleared before the outcome is known, so after a message that did not fit, queueRunUpload
    // answers UploadAlreadyHandled for this run.
    run.resultPending = 0;
    bool whole = out.length - start == RunMessageHeaderBytes;

    // Body: inputs, one camera per input (a take-over leaves one extra), sampled checksums.
    pelvector<uint8_t> body;
    body.resize((size_t)runBodyBytes(count));
    uint8_t* p = body.data();
    if (count > 0) memcpy(p, run.inputs.data(), (size_t)count * RunInputBytes);
    p += (size_t)count * RunInputBytes;
    int cameras = run.cameras.size() < (int)count ? run.cameras.size() : (int)count;
    if (cameras > 0) memcpy(p, run.cameras.data(), (size_t)cameras * RunCameraBytes);
    // Zeros stand in for missing cameras: 100 inputs with 98 cameras leave the last two blank.
    memset(p + (size_t)cameras * RunCameraBytes, 0, (size_t)(count - (uint32_t)cameras) * RunCameraBytes);
    p += (size_t)count * RunCameraBytes;
    // Samples inputs 1, 1 + RunChecksumStride and so on. runBodyBytes must allow for the same
    // number of words, and parseRunDownload must step the same way, or the body no longer lines
    // up.
    for (uint32_t i = 1; i < count; i += RunChecksumStride) {
        uint32_t c = (int)i < run.checksums.size() ? run.checksums[(int)i] : 0;
        writeU32(p, c);
        p += 4;
    }

    CompressSession session;
    if (!session.compress(body.data(), body.size())) whole = false;
    if (!out.putBytes(session.output.data(), session.output.size())) whole = false;
    if (out.length - start >= RunOffCheckWord + 4) {
        // Has to come last: the check covers header and compressed body, with its own field still
        // holding 0xFFFFFFFF.
        writeU32(out.data + checkAt, checkWord(onlineSettings.keys.check, out.data + start, out.length - start));
    }
    return whole;
}

// The claim comes before the tests because outMessage is shared with the network thread. Every
// return after a successful claim must abandon or publish it, or the send path stays taken.
int queueRunUpload(runrecord& run) {
    if (!sendClaim()) return UploadBusy;
    int code = UploadComposed;
    if (run.resultPending == 0)
        code = UploadAlreadyHandled;
    else if (run.completionTick == 0)
        code = UploadNoResult;
    else if (run.inputs.size() < MinUploadSamples)
        code = UploadTooShort;
    if (code != UploadComposed) {
        sendAbandon();
        return code;
    }
    // The first two bytes are the frame's size field, left zero here; the run message starts at
    // byte 2.
    outMessage.length = 2;
    outMessage.data[0] = outMessage.data[1] = 0;
    bool whole = composeUpload(run, outMessage);
    if (!whole || outMessage.length > MaxRunUploadBytes) {
        // Left unsent; the next composer overwrites it.
        sendAbandon();
        return UploadTooLarge;
    }
    sendPublish(SendComposed);
    return UploadComposed;
}

void uploadCurrentRun() {
    if (queueRunUpload(currentRun) != UploadComposed) return;
    int slot = selectedVehicle;
    if (slot >= 0 && slot < MaxVehicleSlots) scoreTables[slot].reset();
    scoreRefreshCounter = ScoreRefreshNow;
}

bool parseRunDownload(runrecord& run, const unsigned char* bytes, int n) {
    if (n < RunMessageHeaderBytes) return false;
    int32_t levelId = readI32(bytes + RunOffLevelId);
    uint32_t difficulty = readU32(bytes + RunOffDifficulty);
    uint32_t count = readU32(bytes + RunOffCount);
    int32_t completionTick = readI32(bytes + RunOffCompletionTick);
    uint32_t vehicle = readU32(bytes + RunOffVehicle);
    int32_t version = readI32(bytes + RunOffVersion);
    // The vehicle indexes the slot tables and the version the physics variants.
    if (vehicle >= (uint32_t)MaxVehicleSlots) return false;
    if (version != -1 && (version < 0 || version > NETVERSION)) return false;
    // Bounds the count before body sizes are worked out from it and the expected length is
    // narrowed to int.
    if (count > MaxRunSamples) return false;
    uint64_t expected = runBodyBytes(count);
    CompressSession session;
    // The expected length caps the output, so a small body cannot inflate without bound.
    if (!session.decompress(bytes + RunMessageHeaderBytes, n - RunMessageHeaderBytes, (int)expected)) return false;
    // A body that unpacks too short is refused as well, which keeps the copies below inside the
    // output.
    if ((uint64_t)session.output.size() != expected) return false;

    const uint8_t* p = session.output.data();
    // First write to run. A new check belongs above this line, so that a refused message leaves
    // the record alone.
    run.inputs.resize(count);
    if (count > 0) memcpy(run.inputs.data(), p, (size_t)count * RunInputBytes);
    p += (size_t)count * RunInputBytes;
    run.cameras.resize(count);
    if (count > 0) memcpy(run.cameras.data(), p, (size_t)count * RunCameraBytes);
    p += (size_t)count * RunCameraBytes;
    // Going through size 0 drops the previous run's entries, since the loop below sets just the
    // sampled ones.
    run.checksums.resize(0);
    run.checksums.resize(count);
    for (uint32_t i = 1; i < count; i += RunChecksumStride) {
        run.checksums[(int)i] = readU32(p);
        p += 4;
    }
    run.levelId = levelId;
    run.difficulty = difficulty != 0 ? 1 : 0;
    run.completionTick = completionTick;
    run.vehicle = (int32_t)vehicle;
    run.version = version == -1 ? OldRunVersion : version;
    run.playIndex = 0;
    run.mismatchReport = 1;
    return true;
}

void handleRunDownload(const unsigned char* frame, int s) {
    std::lock_guard<std::mutex> hold(downloadedRunLock);
    // A newer run replaces one not yet taken; a malformed one leaves it as it was.
    parseRunDownload(downloadedRun, frame + 2, s);
}

void runPoll() {
    // Raised before netBusy is read, both sequentially consistent. If the other side raises
    // netBusy and then reads mainBusy, the two cannot both miss each other.
    mainBusy.store(1, std::memory_order_seq_cst);
    if (sendIdle() && netBusy.load(std::memory_order_seq_cst) == 0) {
        std::unique_lock<std::mutex> hold(downloadedRunLock, std::try_to_lock);
        // Having inputs is what marks a waiting run, so a download with a count of 0 parses but is
        // not started.
        if (hold.owns_lock() && downloadedRun.inputs.size() > 0) {
            currentRun = downloadedRun;
            downloadedRun.reset(-1, 0);
            // Released before the start, so the network thread can store another run while the
            // level loads.
            hold.unlock();
            // Needed even if startSelectedRun returns early: it keeps queueRunUpload from sending
            // the downloaded run back.
            currentRun.resultPending = 0;
            startSelectedRun();
            scoreRefreshCounter = ScoreRefreshNow;
        }
    }
    mainBusy.store(0, std::memory_order_seq_cst);
}

void startSelectedRun() {
    runrecord& run = currentRun;
    if (!replayStartHooks.levelInfoReady || !replayStartHooks.levelInfoReady(run.levelId)) return;
    // Vehicle 0 needs no data from the level, so the hook is asked about the other slots.
    if (run.vehicle != 0 && (!replayStartHooks.levelHasVehicle || !replayStartHooks.levelHasVehicle(run.levelId, run.vehicle)))
        return;
    // The selection is set before the load, because loadSelectedOnlineLevel picks the level by
    // currentLevelId and the vehicle package by selectedVehicle.
    selectedVehicle = run.vehicle;
    run.playIndex = 0;
    run.resultPending = 0;
    replayState = 1;
    currentLevelId = run.levelId;
    hardMode = run.difficulty;
    physicsVersion = run.version;
    if (replayStartHooks.loadSelectedOnlineLevel) replayStartHooks.loadSelectedOnlineLevel();
    // Loading sets the current version; the replay needs its own.
    usePlaybackVersion(run.version);
}

bool reportRunMismatch(runrecord* run) {
    // Tick counts divided by 120 give seconds, so a completionTick of 5400 prints as 45.00. A
    // longer text would be cut to 255 characters.
    char text[256];
    snprintf(text, sizeof text, "Mismatch%s: level: %d veh: %d  wintime: %3.2f reportscenetime:%3.2f", "17:09:03",
             run->levelId, run->vehicle, run->completionTick / 120.0, run->playIndex / 120.0);
    return trySendTextLine(text);
}

void installRunTransfer() {
    // replayStartHooks is not filled here; until levelInfoReady is set, startSelectedRun returns
    // at once.
    runDownloadHandler = handleRunDownload;
    reportMismatchHook = reportRunMismatch;
    runHooks.sendTextReport = sendTextLine;
}
