#pragma once
// What the client knows about each server level, by level id: its start record, its package
// (the level, bzip2), its demo run, its owner and per-vehicle data. Filled by server kind 8,
// by kind 21 and by the list pages; kind 8 answers are also appended to "levelcache25.dat" so
// that levels seen once are known at the next start. Tick thread only.

#include <cstdint>

#include "foundation/buffer.h"
#include "foundation/mathtypes.h"
#include "foundation/pelvector.h"
#include "levels/levelfile.h"
#include "online/protocol/protocol.h"

// The head of an unpacked level package.
struct LevelPackageHead {
    uint32_t tag;
    char name[16];
    uint32_t formatVersion;
    float overview[12];  // overview camera frame
    uint8_t zero[32];
};
static_assert(sizeof(LevelPackageHead) == 104, "package head is 104 bytes");
constexpr uint32_t LevelPackageTag = 17;

// A level package: bzip2 of the head (the tag, the name of at most 16 characters, the format
// version, the overview camera's rotation rows and position) and the op bytes, as a shared level
// and a default level travel. False when the compressor fails.
bool buildLevelPackage(const char* name, const frame& overview, const uint8_t* ops, int opsBytes, Buffer& out);

struct levelinfo {
    int32_t sceneSlot;  // scene-cache slot 1..6, 0 none
    LevelPackageHead head;
    pelvector<uint8_t> package;  // as received
    pelvector<uint8_t> demoRun;  // a RunMessage from its kind byte, possibly empty
    LevelStart start;
    uint32_t infoAsked;
    uint64_t owner;
    int32_t previewSlot;  // -1 none (once the information has arrived)
    uint32_t refreshAsked;
    uint8_t defaultLevel;
    pelvector<uint8_t> vehicleData[MaxVehicleSlots];  // deciphered, still compressed
    uint8_t vehicleAsked[MaxVehicleSlots];
    uint8_t disabled[MaxVehicleSlots];
    pelvector<uint8_t> ops;  // u32 count, then the op bytes; empty until unpacked

    void reset();
    bool hasPackage() const { return !package.empty(); }
    // The ops, unpacked on first use; empty when the package does not unpack.
    const pelvector<uint8_t>& unpack();
};

// Cache file names (in the online data directory).
constexpr const char* LevelCacheFile = "levelcache25.dat";
constexpr uint32_t LevelCacheVersion = 25;

// The map. Find returns the shared empty record for an absent id (read only); get inserts.
levelinfo& levelMapFind(int32_t levelId);
levelinfo& levelMapGet(int32_t levelId);
int levelMapCount();
// Calls fn for every record in key order.
void levelMapForEach(void (*fn)(int32_t levelId, levelinfo& info, void* user), void* user);
// Forgets every record (tests, exit).
void levelMapClear();

// Payload of a kind 8 (u16 m, block, u16 n, run) of length bytes; the block deciphered when it
// comes from the network. Returns the extended-set flag, or -1 when the payload is malformed.
int receiveLevelInfo(const unsigned char* payload, int length, bool fromNetwork);
// Appends {version, length, bytes}; nothing when the file cannot be opened.
void appendCacheRecord(const char* file, const unsigned char* bytes, int length);
// "levelcache25.dat" into the map (start-up).
void loadLevelCacheFile();
// The level's ops, or null for a negative id or a level without ops.
const pelvector<uint8_t>* packageOps(int32_t levelId);
// Client kind 24 for the current level, at most every 120 s.
void requestLevelRefresh();

// Server kind 8 (whole frame).
void handleLevelInfo(const unsigned char* frame, int s);
