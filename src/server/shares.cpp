// Level shares (client kind 8): a level built in the editor with the demo run that completes
// it. Nothing is answered; a share that passes every check becomes a new server level, seen in
// the lists and served as level information and as the level that uploads are checked on.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/compress.h"
#include "levels/levelops.h"
#include "online/protocol/cipher.h"
#include "online/protocol/keys.h"
#include "online/protocol/protocol.h"
#include "platform/net.h"
#include "server/levelstore.h"
#include "server/server.h"
#include "server/session.h"
#include "server/store.h"
#include "server/verifyqueue.h"

namespace {

// What the editor lets through: a demo of at least 6 s of driving with the built-in truck and
// an op log of 150 to 65,536 bytes behind the 104-byte package head.
const int32_t MinDemoTicks = 720;
const int MinLevelOps = 150;
const int MaxLevelOps = 65536;
const int PackageHeadBytes = 104;
const uint32_t PackageHeadTag = 17;
const uint32_t PackageFormat = 25;
const int64_t ShareIntervalSeconds = 12 * 3600;
const int LevelStartOwnerOffset = LevelInfoOffLevelStart + 13 * 4;

void refuseShare(Server* s, Session* session, const char* why) {
    fprintf(stderr, "haulbeck-server: player %08x: share refused (%s)\n", shortPlayerTag(session->machineId), why);
}

bool finite(float v) { return v == v && v - v == 0.0f; }

}  // namespace

// Every op of the log parses with the game's own codec, to the last byte.
bool levelOpsParse(const unsigned char* ops, int n) {
    if (levelVersionOf(ops, n) < 6) return false;
    static LevelOp op;
    ByteReader in = {ops, n, 0};
    while (in.pos < n)
        if (!parseLevelOp(in, op, nullptr)) return false;
    return true;
}

// The demo's header and body: a whole run of the built-in truck on this (still unnamed) level
// that claims completion after at least minTicks.
const char* demoRunProblem(const CheckWordParams& check, const unsigned char* run, int n, int32_t minTicks) {
    if (n < RunMessageHeaderBytes || run[0] != CK_RunUpload) return "demo header";
    if (!runCheckWordValid(check, run, n)) return "demo check word";
    if (readI32(run + RunOffLevelId) != -1 || readU32(run + RunOffVehicle) != 0) return "demo level or vehicle";
    if (readI32(run + RunOffVersion) != NETVERSION || readU32(run + RunOffDifficulty) > 1) return "demo version";
    uint32_t count = readU32(run + RunOffCount);
    int32_t tick = readI32(run + RunOffCompletionTick);
    if (count < 60 || count > MaxRunSamples) return "demo count";
    if (tick < minTicks || (uint32_t)tick > count) return "demo too short";
    uint64_t expected = runBodyBytes(count);
    CompressSession body;
    if (!body.decompress(run + RunMessageHeaderBytes, n - RunMessageHeaderBytes, (int)expected) ||
        (uint64_t)body.output.size() != expected)
        return "demo body";
    return nullptr;
}

namespace {

bool rateAllowed(Server* s, Session* session) {
    // Shares count with uploads: each costs a decompression and a replay.
    uint32_t now = netClock.secondsNow();
    if (now - session->uploadWindowStart >= 60) {
        session->uploadWindowStart = now;
        session->uploadsInWindow = 0;
    }
    return ++session->uploadsInWindow <= serverConfigOf(s).uploadsPerMinute;
}

bool shareTooSoon(Store* store, uint64_t owner, int64_t now) {
    int64_t last = storeLastShareTime(store, owner);
    return last < 0 || (last > 0 && now - last < ShareIntervalSeconds);
}

// Keeps the share under a new level id, with its ops as the level runs are checked on, in one
// transaction. The id, -1 when the owner has shared too recently, or -2 when the store failed.
int32_t keepShare(Server* s, uint64_t owner, unsigned char* info, int n, const unsigned char* ops, int opsBytes) {
    Store* store = serverStore(s);
    sqlite3* db = storeDatabase(store);
    int64_t now = (int64_t)time(nullptr);
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return -2;
    // Checked again here: a second share may have passed its replay meanwhile.
    if (shareTooSoon(store, owner, now)) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return -1;
    }
    int32_t id = storeNextLevelId(store);
    if (id >= 0) writeU32(info + 2 + 5, (uint32_t)id);
    bool ok = id >= 0 && storeShareLevel(store, id, owner, info, n, false, now) &&
              storePutLevel(store, id, ops, opsBytes) &&
              sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return -2;
    }
    return id;
}

// The ops of a kept share's package (after the head); their length, or -1.
int packageOps(const unsigned char* info, int n, CompressSession& session) {
    LevelInfoLayout layout;
    if (!levelInfoLayout(info, n, &layout)) return -1;
    if (!session.decompress(layout.block + LevelInfoOffPackage, layout.m - LevelInfoOffPackage,
                            PackageHeadBytes + MaxLevelOps))
        return -1;
    return (int)session.output.size() - PackageHeadBytes;
}

// False only when the store failed, so that the share may be kept later.
bool storeShare(Server* s, uint64_t owner, unsigned char* info, int n) {
    CompressSession session;
    int opsBytes = packageOps(info, n, session);
    int32_t id = opsBytes < 0 ? -1 : keepShare(s, owner, info, n, session.output.data() + PackageHeadBytes, opsBytes);
    if (id < 0) {
        fprintf(stderr, "haulbeck-server: player %08x: share not kept%s\n", shortPlayerTag(owner),
                id == -2 ? " (store failed)" : "");
        return id != -2;
    }
    fprintf(stderr, "haulbeck-server: player %08x: level %d shared\n", shortPlayerTag(owner), id);
    return true;
}

void handleLevelShare(Server* s, Session* session, const unsigned char* frame) {
    if (!rateAllowed(s, session)) return refuseShare(s, session, "rate");
    const NetKeys& keys = serverKeysOf(s);
    if (!netKeysUsable(keys) || !keys.sharePrivate[0]) return refuseShare(s, session, "no share key");
    int payloadBytes = framePayloadBytes(frame);
    LevelInfoLayout layout;
    // The frame check has seen that m, n and the run fill the payload exactly.
    if (!levelInfoLayout(framePayload(frame), payloadBytes, &layout) || layout.m <= LevelInfoOffPackage)
        return refuseShare(s, session, "layout");
    static unsigned char info[MaxFrameBytes];
    memcpy(info, framePayload(frame), (size_t)payloadBytes);
    unsigned char* block = info + 2;
    int m = layout.m;
    if (block[0] != CK_LevelShare || readI32(block + 5) != -1) return refuseShare(s, session, "block header");
    if (!levelInfoCheckWordValid(keys.check, block, m)) return refuseShare(s, session, "check word");
    // The owner is whoever said hello on this connection, nobody else.
    uint64_t owner = readU64(block + LevelStartOwnerOffset);
    if (owner != session->machineId || readU32(block + LevelInfoOffOwnerWord) != (uint32_t)session->machineId)
        return refuseShare(s, session, "owner");
    if (!session->hello) return refuseShare(s, session, "no hello");

    // The client sealed bytes 32..47, 16..31, then 0..15; opened in the reverse order.
    unsigned char* start = block + LevelInfoOffLevelStart;
    static const int order[3] = {0, 16, 32};
    for (int i = 0; i < 3; i++)
        if (!unsealShareBlock(keys, start + order[i])) return refuseShare(s, session, "seal");
    if (readU32(start) != (uint32_t)LevelVersion) return refuseShare(s, session, "start version");
    for (int i = 0; i < 6; i++)
        if (!finite(readF32(start + 4 + 4 * i))) return refuseShare(s, session, "start pose");
    char name[16];
    if (sanitizeName(start + 28, 16, name) < 3) return refuseShare(s, session, "name");

    if (!levelPackageLooksValid(block, m)) return refuseShare(s, session, "package");
    CompressSession package;
    if (!package.decompress(block + LevelInfoOffPackage, m - LevelInfoOffPackage, PackageHeadBytes + MaxLevelOps))
        return refuseShare(s, session, "package size");
    const unsigned char* head = package.output.data();
    int opsBytes = (int)package.output.size() - PackageHeadBytes;
    if (opsBytes < MinLevelOps) return refuseShare(s, session, "level too small");
    if (readU32(head) != PackageHeadTag || readU32(head + 20) != PackageFormat)
        return refuseShare(s, session, "package head");
    for (int i = 0; i < 12; i++)
        if (!finite(readF32(head + 24 + 4 * i))) return refuseShare(s, session, "package frame");
    const unsigned char* ops = head + PackageHeadBytes;
    if (!levelOpsParse(ops, opsBytes)) return refuseShare(s, session, "level ops");

    if (const char* why = demoRunProblem(keys.check, layout.run, layout.n, MinDemoTicks)) return refuseShare(s, session, why);
    if (shareTooSoon(serverStore(s), owner, (int64_t)time(nullptr)))
        return refuseShare(s, session, "one share per 12 hours");

    // The demo must complete the level where it says it does, in a replay a verifier may spend.
    const ServerConfig& config = serverConfigOf(s);
    const unsigned char* run = layout.run;
    if (runTooCostly(s, 0, readI32(run + RunOffCompletionTick), readU32(run + RunOffCount)))
        return refuseShare(s, session, "demo longer than any level needs");
    if (config.runVerifier) {
        CompressSession body;
        uint32_t count = readU32(run + RunOffCount);
        body.decompress(run + RunMessageHeaderBytes, layout.n - RunMessageHeaderBytes, (int)runBodyBytes(count));
        RunUploadView view = {-1, (int)readU32(run + RunOffDifficulty), count, readI32(run + RunOffCompletionTick),
                              0, body.output.data(), body.output.size()};
        if (config.runVerifier(ops, opsBytes, view) != RunVerified) return refuseShare(s, session, "demo replay");
    } else if (serverVerifyQueue(s)) {
        VerifyJob job = {};
        job.kind = JobShare;
        job.machineId = owner;
        job.address = session->ip;
        job.run = {-1, 0, (int)readU32(run + RunOffDifficulty), readI32(run + RunOffCompletionTick)};
        job.message = (unsigned char*)run;
        job.messageBytes = layout.n;
        job.level = (unsigned char*)ops;
        job.levelBytes = opsBytes;
        job.share = info;
        job.shareBytes = payloadBytes;
        int queued = queueVerifyJob(s, job);
        if (queued == JobOverShare) return refuseShare(s, session, "queue share used up");
        if (queued != JobQueued) return refuseShare(s, session, "cannot queue");
        return;  // kept, or not, when the verdict comes back
    }
    storeShare(s, owner, info, payloadBytes);
}

}  // namespace

// Loop: a share whose demo the verifier program has replayed. False when the store failed to
// keep it.
bool finishVerifiedShare(Server* s, VerifyJob* job) {
    if (job->verdict != RunVerified) {
        fprintf(stderr, "haulbeck-server: player %08x: share refused (demo replay)\n", shortPlayerTag(job->machineId));
        return true;
    }
    return storeShare(s, job->machineId, job->share, job->shareBytes);
}

void installShareHandlers() { clientFrameHandlers[CK_LevelShare] = handleLevelShare; }
