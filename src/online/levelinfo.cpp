// Level information records, the ordered map that holds them and the level cache file.
#include "online/levelinfo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/compress.h"
#include "gameplay/runstart.h"
#include "levels/levelops.h"
#include "online/identity.h"
#include "online/onlinesettings.h"
#include "online/protocol/cipher.h"
#include "online/sendpath.h"
#include "platform/net.h"

static const uint32_t RefreshSeconds = 120;
static const int MaxCacheRecordBytes = 65536;
// A level package unpacks to its head and ops; anything larger is not a level.
static const int MaxUnpackedLevelBytes = 16 << 20;

static void setBytes(pelvector<uint8_t>& v, const unsigned char* bytes, int n) {
    v.resize((size_t)n);
    if (n > 0) memcpy(v.data(), bytes, (size_t)n);
}

// Also run on recycled records, so a field added to levelinfo has to be cleared here or it carries
// over from the level that used the record before.
void levelinfo::reset() {
    sceneSlot = 0;
    memset(&head, 0, sizeof head);
    package.resize(0);
    demoRun.resize(0);
    memset(&start, 0, sizeof start);
    infoAsked = 0;
    owner = 0;
    // Stays 0 until receiveLevelInfo sets -1, which tells a record without information from one
    // that merely has no preview.
    previewSlot = 0;
    refreshAsked = 0;
    defaultLevel = 0;
    for (int i = 0; i < MaxVehicleSlots; i++) vehicleData[i].resize(0);
    memset(vehicleAsked, 0, sizeof vehicleAsked);
    memset(disabled, 0, sizeof disabled);
    ops.resize(0);
}

bool buildLevelPackage(const char* name, const frame& overview, const uint8_t* ops, int opsBytes, Buffer& out) {
    LevelPackageHead head;
    memset(&head, 0, sizeof head);
    head.tag = LevelPackageTag;
    // The head was zeroed, so a short name is padded with zeros; a name of 16 characters fills the
    // field and has no terminator.
    for (int i = 0; i < 16 && name[i]; i++) head.name[i] = name[i];
    head.formatVersion = LevelVersion;
    for (int r = 0; r < 3; r++) {
        const vec3 row = overview.rotation.row(r);
        head.overview[r * 3] = row.x;
        head.overview[r * 3 + 1] = row.y;
        head.overview[r * 3 + 2] = row.z;
    }
    head.overview[9] = overview.position.x;
    head.overview[10] = overview.position.y;
    head.overview[11] = overview.position.z;
    Buffer whole;
    whole.writeBytes(&head, (int)sizeof head);
    whole.writeBytes(ops, opsBytes);
    CompressSession session;
    if (!session.compress(whole.data.data(), whole.size())) return false;
    out.assign(session.output.data(), session.output.size());
    return true;
}

// Non-empty ops mark the work as done. A package that does not unpack leaves ops empty, so the
// next call tries again. With 114 unpacked bytes the head takes 104, count is 10 and ops gets 14
// bytes; a package with a head alone still gives the four count bytes.
const pelvector<uint8_t>& levelinfo::unpack() {
    if (!ops.empty() || package.empty()) return ops;
    CompressSession session;
    if (!session.decompress(package.data(), package.size(), MaxUnpackedLevelBytes) || session.output.size() < (int)sizeof head) return ops;
    memcpy(&head, session.output.data(), sizeof head);
    int count = session.output.size() - (int)sizeof head;
    ops.resize((size_t)count + 4);
    writeU32(ops.data(), (uint32_t)count);
    if (count > 0) memcpy(ops.data() + 4, session.output.data() + sizeof head, (size_t)count);
    return ops;
}

// ---- the map: records from a pool of doubling blocks, an id-sorted index over them.

struct levelnode {
    int32_t id;
    levelinfo* info;
};

// Sorted by rising id with no id twice; lowerBound depends on both. It holds pointers, so an
// insertion moves index entries but not the records.
static pelvector<levelnode> levelIndex;
static pelvector<levelinfo*> freeNodes;
// Every block stays reachable from here for the life of the process.
static levelinfo* poolBlocks[32];
static int poolBlockCount;
static levelinfo* poolBlock;
static int poolBlockSize;
static int poolBlockUsed;
static levelinfo* emptyRecord;

// Records given back by levelMapClear go first, then the newest block's next slot. Blocks hold 1,
// 2, 4, 8 and so on: the first record fills the first block, the second and third fill the next,
// and the fourth opens a block of four.
static levelinfo* takeNode() {
    levelinfo* node;
    if (!freeNodes.empty()) {
        node = freeNodes.back();
        freeNodes.resize((size_t)freeNodes.size() - 1);
    } else {
        if (!poolBlock || poolBlockUsed == poolBlockSize) {
            // Blocks are never freed: records stay where they are for the process.
            int size = poolBlockSize ? poolBlockSize * 2 : 1;
            levelinfo* block = (levelinfo*)malloc(sizeof(levelinfo) * (size_t)size);
            if (!block) abort();
            // malloc runs no constructors, and the vectors inside a record must be constructed
            // before reset resizes them.
            for (int i = 0; i < size; i++) new (&block[i]) levelinfo();
            if (poolBlockCount < 32) poolBlocks[poolBlockCount++] = block;
            poolBlock = block;
            poolBlockSize = size;
            poolBlockUsed = 0;
        }
        node = &poolBlock[poolBlockUsed++];
    }
    node->reset();
    return node;
}

// Gives the first position whose id is not below the given one, or the size when there is none.
// With ids 3, 7, 9: 7 gives 1, 8 gives 2 and 10 gives 3, which is also where a new id has to be
// inserted.
static int lowerBound(int32_t id) {
    int lo = 0, hi = levelIndex.size();
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (levelIndex[mid].id < id) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

levelinfo& levelMapFind(int32_t levelId) {
    int i = lowerBound(levelId);
    if (i < levelIndex.size() && levelIndex[i].id == levelId) return *levelIndex[i].info;
    // One record serves every absent id, so a value written to it would show up for all of them.
    if (!emptyRecord) {
        emptyRecord = new levelinfo();
        emptyRecord->reset();
    }
    return *emptyRecord;
}

levelinfo& levelMapGet(int32_t levelId) {
    int i = lowerBound(levelId);
    if (i < levelIndex.size() && levelIndex[i].id == levelId) return *levelIndex[i].info;
    levelnode node = {levelId, takeNode()};
    levelIndex.insert(i, node);
    return *node.info;
}

int levelMapCount() { return levelIndex.size(); }

// fn may change a record but must not insert or clear: a smaller id inserted during the walk
// shifts the index, and the current record would be visited twice.
void levelMapForEach(void (*fn)(int32_t, levelinfo&, void*), void* user) {
    for (int i = 0; i < levelIndex.size(); i++) fn(levelIndex[i].id, *levelIndex[i].info, user);
}

// The records are emptied and kept for reuse, so a reference held across this call may later show
// another level.
void levelMapClear() {
    for (int i = 0; i < levelIndex.size(); i++) {
        levelIndex[i].info->reset();
        freeNodes.push_back(levelIndex[i].info);
    }
    levelIndex.resize(0);
}

// ---- kind 8 and the cache file.

int receiveLevelInfo(const unsigned char* payload, int length, bool fromNetwork) {
    LevelInfoLayout layout;
    // length counts one byte more than the payload itself, for network frames and cache records
    // alike.
    if (length < 1 || !levelInfoLayout(payload, length - 1, &layout)) return -1;
    static unsigned char block[MaxFrameBytes];
    memcpy(block, layout.block, (size_t)layout.m);
    // Cache records were deciphered before handleLevelInfo stored them; running the cipher over
    // them again would spoil them.
    if (fromNetwork) {
        unsigned char key[16];
        currentSessionKey(key);
        if (!cipherLevelInfoBlock(block, layout.m, key, false)) return -1;
    }
    // A block deciphered with the wrong key (or a damaged record) has no package to keep.
    if (!levelPackageLooksValid(block, layout.m)) return -1;
    int32_t levelId = readI32(block + 5);
    // Inserted only after the checks above, so a malformed payload leaves no empty record in the
    // map.
    levelinfo& info = levelMapGet(levelId);
    memcpy(&info.start, block + LevelInfoOffLevelStart, LevelStartBytes);
    uint64_t owner = (uint64_t)info.start.owner[0] | ((uint64_t)info.start.owner[1] << 32);
    // When both owner words are zero the single owner word is used, sign-extended to 64 bits: -2
    // becomes 0xFFFFFFFFFFFFFFFE.
    if (owner == 0) owner = (uint64_t)(int64_t)readI32(block + LevelInfoOffOwnerWord);
    info.owner = owner;
    // A cached scene of an older version of the level is built again.
    info.sceneSlot = 0;
    info.previewSlot = -1;
    info.defaultLevel = 0;
    memset(info.disabled, 0, sizeof info.disabled);
    setBytes(info.package, block + LevelInfoOffPackage, layout.m - LevelInfoOffPackage);
    // unpack returns existing ops as they are, so without this the old version's ops would outlive
    // the new package.
    info.ops.resize(0);
    memset(&info.head, 0, sizeof info.head);
    setBytes(info.demoRun, layout.run, layout.n);
    return (info.start.flags & LevelStartPremium) ? 1 : 0;
}

void appendCacheRecord(const char* file, const unsigned char* bytes, int length) {
    char path[700];
    onlineDataPath(path, sizeof path, file);
    FILE* f = fopen(path, "ab");
    if (!f) return;
    unsigned char words[8];
    writeU32(words, LevelCacheVersion);
    writeU32(words + 4, (uint32_t)length);
    fwrite(words, 1, 8, f);
    fwrite(bytes, 1, (size_t)length, f);
    fclose(f);
}

// Records are applied in file order, so the last one for a level wins. Reading stops at the first
// record that is cut short, too long or of another version, and what was loaded before it stays. A
// record receiveLevelInfo rejects is just passed over.
void loadLevelCacheFile() {
    char path[700];
    onlineDataPath(path, sizeof path, LevelCacheFile);
    FILE* f = fopen(path, "rb");
    if (!f) return;
    static unsigned char buffer[MaxCacheRecordBytes];
    for (;;) {
        unsigned char words[8];
        if (fread(words, 1, 8, f) != 8) break;
        uint32_t length = readU32(words + 4);
        if (readU32(words) != LevelCacheVersion || length > (uint32_t)MaxCacheRecordBytes) break;
        if (fread(buffer, 1, length, f) != length) break;
        receiveLevelInfo(buffer, (int)length, false);
    }
    fclose(f);
}

void handleLevelInfo(const unsigned char* frame, int s) {
    // Skips malformed payloads (-1) and also valid levels with the premium flag (1), which stay in
    // the map but are not written to the cache.
    if (receiveLevelInfo(framePayload(frame), s, true) != 0) return;
    // The record holds the payload deciphered and one spare byte, as its length is the frame's
    // size field.
    static unsigned char record[MaxFrameBytes];
    // For s = 1001 the payload is 1000 bytes and the record 1001, so on loading receiveLevelInfo
    // again parses length - 1 = 1000.
    memcpy(record, framePayload(frame), (size_t)(s - 1));
    LevelInfoLayout layout;
    levelInfoLayout(record, s - 1, &layout);
    unsigned char key[16];
    currentSessionKey(key);
    cipherLevelInfoBlock(record + 2, layout.m, key, false);
    record[s - 1] = 0;
    appendCacheRecord(LevelCacheFile, record, s);
}

const pelvector<uint8_t>* packageOps(int32_t levelId) {
    if (levelId < 0) return nullptr;
    // An unknown id gets an empty record in the map here. The returned pointer leads into the
    // record, whose ops are emptied when newer information for the level arrives.
    const pelvector<uint8_t>& ops = levelMapGet(levelId).unpack();
    return ops.empty() ? nullptr : &ops;
}

void requestLevelRefresh() {
    if (!sendIdle()) return;
    levelinfo& info = levelMapGet(currentLevelId);
    uint32_t now = netClock.secondsNow();
    // 0 means never asked. After a request at second 1000, second 1120 is still refused and 1121
    // goes through.
    if (info.refreshAsked != 0 && now - info.refreshAsked <= RefreshSeconds) return;
    if (!sendClaim()) return;
    // Set only once the claim is held, so a busy send path does not use up the waiting time.
    info.refreshAsked = now;
    if (composeLevelInfoRefresh(outMessage, currentLevelId, selectedVehicle)) sendPublish(SendComposed);
    else sendAbandon();
}
