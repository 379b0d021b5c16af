// Run uploads, score tables, replays and ratings.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "foundation/compress.h"
#include "foundation/fastlz.h"
#include "online/protocol/cipher.h"
#include "online/protocol/protocol.h"
#include "platform/net.h"
#include "server/server.h"
#include "server/session.h"
#include "server/levelstore.h"
#include "server/store.h"
#include "server/verifyqueue.h"

// Day stamps count 12-minute units, so (reference - stamp) / 120 reads as days.
static const int64_t DayStampSeconds = 720;
static const int MaxLevelBytes = 65536;
// Samples a run may hold past its completion.
static const int RunTailSamples = 1200;

static void refuseRun(Server* s, Session* session, const char* why) {
    serverStatsRef(s).runsRefused++;
    fprintf(stderr, "haulbeck-server: player %08x: upload refused (%s)\n", shortPlayerTag(session->machineId), why);
}

// Stores an accepted upload and, when its session is still there, grants the level's rating.
// False when the store failed.
static bool keepRun(Server* s, Session* session, uint64_t machineId, const StoredRun& stored, const unsigned char* run,
                    int size) {
    uint32_t runId = 0;
    int result = storeAddRun(serverStore(s), machineId, stored, run, size, (int64_t)time(nullptr), &runId);
    if (result == RunStoreFailed) {
        fprintf(stderr, "haulbeck-server: store: cannot keep a run of player %08x\n", shortPlayerTag(machineId));
        return false;
    }
    if (result == RunStored) serverStatsRef(s).runsStored++;
    if (!session) return true;
    // Whoever completed the level may rate it.
    session->grantValid = true;
    session->ratingGrant = stored.levelId;
    unsigned char word[4];
    writeU32(word, (uint32_t)stored.levelId);
    sessionSendFrame(s, session, SK_RatingGrant, word, 4);
    return true;
}

static void handleRunUpload(Server* s, Session* session, const unsigned char* frame) {
    int size = frameSize(frame);
    const unsigned char* run = frame + 2;  // from the kind byte
    uint32_t difficulty = readU32(run + RunOffDifficulty);
    uint32_t count = readU32(run + RunOffCount);
    int32_t levelId = readI32(run + RunOffLevelId);
    int32_t tick = readI32(run + RunOffCompletionTick);
    uint32_t slot = readU32(run + RunOffVehicle);
    // Each upload costs a decompression of up to megabytes on the loop thread.
    uint32_t now = netClock.secondsNow();
    if (now - session->uploadWindowStart >= 60) {
        session->uploadWindowStart = now;
        session->uploadsInWindow = 0;
    }
    if (++session->uploadsInWindow > serverConfigOf(s).uploadsPerMinute) return refuseRun(s, session, "rate");
    // The frame check has seen the header length, the slot and the version.
    if (size + 2 > MaxRunUploadBytes) return refuseRun(s, session, "too large");
    if (!runCheckWordValid(serverKeysOf(s).check, run, size)) return refuseRun(s, session, "check word");
    if (difficulty > 1) return refuseRun(s, session, "difficulty");
    if (count < 60 || count > MaxRunSamples) return refuseRun(s, session, "count");
    if (tick < 1 || (uint32_t)tick > count) return refuseRun(s, session, "completion tick");
    static unsigned char level[MaxLevelBytes];
    int levelBytes = storeLevelBytes(serverStore(s), levelId, level, sizeof level);
    if (levelBytes < 0) return refuseRun(s, session, "unknown level");

    uint64_t expected = runBodyBytes(count);
    CompressSession body;
    if (!body.decompress(run + RunMessageHeaderBytes, size - RunMessageHeaderBytes, (int)expected) ||
        (uint64_t)body.output.size() != expected)
        return refuseRun(s, session, "body length");

    const ServerConfig& config = serverConfigOf(s);
    // The replay costs as many steps as the run claims: a claim no drive of this level could
    // need is refused here, before it takes a verifier.
    if (runTooCostly(s, storeDemoTicks(serverStore(s), levelId), tick, count))
        return refuseRun(s, session, "longer than the level needs");

    StoredRun stored = {levelId, (int)slot, (int)difficulty, tick};
    if (config.runVerifier) {
        RunUploadView view = {levelId, (int)difficulty, count, tick, (int)slot, body.output.data(), body.output.size()};
        if (config.runVerifier(level, levelBytes, view) == RunRefuted) return refuseRun(s, session, "replay");
    } else if (serverVerifyQueue(s)) {
        VerifyJob job = {};
        job.kind = JobRun;
        job.machineId = session->machineId;
        job.address = session->ip;
        job.run = stored;
        job.message = (unsigned char*)run;
        job.messageBytes = size;
        job.level = level;
        job.levelBytes = levelBytes;
        int queued = queueVerifyJob(s, job);
        if (queued == JobOverShare) return refuseRun(s, session, "queue share used up");
        if (queued != JobQueued) return refuseRun(s, session, "cannot queue");
        return;  // kept, or not, when the verdict comes back
    }
    keepRun(s, session, session->machineId, stored, run, size);
}

bool runTooCostly(Server* s, int32_t demoTicks, int32_t tick, uint32_t count) {
    int64_t bound = (int64_t)serverConfigOf(s).maxRunSeconds * 120;
    if (demoTicks > 0) {
        int64_t generous = (int64_t)demoTicks * 10 > (int64_t)demoTicks + 120 * 120 ? (int64_t)demoTicks * 10
                                                                                      : (int64_t)demoTicks + 120 * 120;
        if (generous < bound) bound = generous;
    }
    return tick > bound || (int64_t)count > bound + RunTailSamples;
}

bool finishVerifiedShare(Server* s, VerifyJob* job);

int queueVerifyJob(Server* s, const VerifyJob& job) {
    const ServerConfig& config = serverConfigOf(s);
    QueueShares shares = {config.queuePerPlayer, config.queuePerAddress, config.queueTotal};
    int queued = verifyJobQueue(serverStore(s), job, shares);
    dispatchVerifyJobs(s);
    return queued;
}

// A session of the player, when one is open.
static Session* playerSession(Server* s, uint64_t machineId) {
    for (int i = 0; i < serverSlotCount(s); i++) {
        Session* other = serverSession(s, i);
        if (other->active && other->hello && other->machineId == machineId) return other;
    }
    return nullptr;
}

void dispatchVerifyJobs(Server* s) {
    VerifyQueue* q = serverVerifyQueue(s);
    if (!q) return;
    for (int idle = verifyQueueIdle(q); idle > 0; idle--) {
        VerifyJob* job = verifyJobNext(serverStore(s));
        if (!job) return;
        // A vehicle of the server's is replayed with the package its clients were sent, as they
        // opened it: placed at the level's start, the spawn sealed and unsealed again.
        if (job->kind == JobRun && job->run.slot > 0) {
            static unsigned char package[MaxVehicleDataBytes], info[MaxFrameBytes];
            LevelInfoLayout layout;
            int infoBytes = storeSharedLevelInfo(serverStore(s), job->run.levelId, info, sizeof info, nullptr);
            int n = infoBytes > 0 && levelInfoLayout(info, infoBytes, &layout)
                        ? openedVehiclePackage(s, job->run.slot, job->run.levelId,
                                               layout.block + LevelInfoOffLevelStart, package, sizeof package)
                        : -1;
            if (n > 0 && (job->vehicle = (unsigned char*)malloc((size_t)n)) != nullptr) {
                memcpy(job->vehicle, package, (size_t)n);
                job->vehicleBytes = n;
            }
        }
        verifyQueuePush(q, job);
    }
}

void finishVerifiedRuns(Server* s) {
    VerifyQueue* q = serverVerifyQueue(s);
    if (!q) return;
    while (VerifyJob* job = verifyQueueTakeDone(q)) {
        bool settled = true;
        if (job->kind == JobShare) {
            settled = finishVerifiedShare(s, job);
        } else if (job->verdict == RunRefuted) {
            serverStatsRef(s).runsRefused++;
            fprintf(stderr, "haulbeck-server: player %08x: upload refused (replay)\n", shortPlayerTag(job->machineId));
        } else {
            // The uploader may have gone meanwhile; its run is kept all the same.
            settled =
                keepRun(s, playerSession(s, job->machineId), job->machineId, job->run, job->message, job->messageBytes);
        }
        // Kept (or refused) first, then forgotten: a server killed between the two replays
        // the job again, and keeping the same run twice changes nothing. A job the store
        // could not keep stays in the table, marked running, and the next start replays it.
        if (settled) verifyJobForget(serverStore(s), job->jobId);
        verifyJobFree(job);
    }
}

static void handleScoreTableRequest(Server* s, Session* session, const unsigned char* frame) {
    // The rows are enciphered with the score key, which the seed has to have reached first.
    if (session->awaitingSeed) return;
    const unsigned char* p = framePayload(frame);
    int32_t levelId = readI32(p);
    int slot = (int)readU32(p + 4);
    static ScoreEntry entries[MaxScoreRows];
    int count = storeScoreTable(serverStore(s), levelId, slot, entries, MaxScoreRows);
    if (count < 0) count = 0;

    static unsigned char rows[MaxScoreRows * ScoreRowBytes];
    memset(rows, 0, sizeof rows);
    int ownRow = -1;
    for (int i = 0; i < count; i++) {
        unsigned char* r = rows + i * ScoreRowBytes;
        memcpy(r, entries[i].name, 16);
        writeU32(r + 16, (uint32_t)entries[i].ticks);
        writeU32(r + 20, (uint32_t)(entries[i].uploaded / DayStampSeconds));
        // Country code stays zero: the client shows it only when both bytes are set.
        r[26] = entries[i].hard ? 1 : 0;
        r[27] = serverPlayerOnline(s, entries[i].machineId) ? 1 : 0;
        writeU32(r + 28, entries[i].runId);
        if (entries[i].machineId == session->machineId) ownRow = i;
    }

    static unsigned char payload[ScoreHeaderBytes + MaxScoreRows * ScoreRowBytes + 1024];
    memset(payload, 0, ScoreHeaderBytes);
    writeU32(payload, (uint32_t)levelId);
    writeU32(payload + 4, (uint32_t)slot);
    writeU32(payload + 8, (uint32_t)ownRow);
    writeU32(payload + 12, (uint32_t)((int64_t)time(nullptr) / DayStampSeconds));
    writeU32(payload + 16, (uint32_t)count);
    int bodyBytes = 0;
    if (count > 0) {
        bodyBytes = fastlzCompress(rows, count * ScoreRowBytes, payload + ScoreHeaderBytes,
                                   (int)sizeof payload - ScoreHeaderBytes, 1);
        if (bodyBytes < 0) return;
        cipherScoreBody(payload + ScoreHeaderBytes, bodyBytes, session->scoreKey, true);
    }
    sessionSendFrame(s, session, SK_ScoreTable, payload, ScoreHeaderBytes + bodyBytes);
}

static void handleReplayRequest(Server* s, Session* session, const unsigned char* frame) {
    uint32_t runId = readU32(framePayload(frame));
    static unsigned char message[MaxFrameBytes];
    int n = storeRunMessage(serverStore(s), runId, message, sizeof message);
    // The stored message starts with its kind byte, which is also the answer's kind.
    if (n < RunMessageHeaderBytes) return;
    sessionSendFrame(s, session, SK_RunDownload, message + 1, n - 1);
}

static void handleRating(Server* s, Session* session, const unsigned char* frame) {
    const unsigned char* p = framePayload(frame);
    int32_t levelId = readI32(p);
    int score = p[4];
    // Only the level granted last, once.
    if (!session->grantValid || session->ratingGrant != levelId) return;
    session->grantValid = false;
    storeSetRating(serverStore(s), session->machineId, levelId, score, (int64_t)time(nullptr));
}

void installRunHandlers() {
    clientFrameHandlers[CK_RunUpload] = handleRunUpload;
    clientFrameHandlers[CK_ScoreTableRequest] = handleScoreTableRequest;
    clientFrameHandlers[CK_ReplayRequest] = handleReplayRequest;
    clientFrameHandlers[CK_Rating] = handleRating;
}
