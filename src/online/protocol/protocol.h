#pragma once
// The wire contract between the game and the high-score server, shared by both programs.
//
// A frame is {u16 size, u8 kind, payload}: size counts the kind byte and the payload, so a frame
// takes size + 2 bytes. Everything is little-endian, with no padding; fixed-width texts are
// NUL-padded. No frame in either direction passes 65,536 bytes (size <= 65,534).
//
// Composers append to a FixedBuffer. Client composers write the kind and payload from offset 2
// and leave the size field to the network thread (send state 1); finishFrame fills it for
// callers that send the frame themselves. Validators look at a whole frame (size + 2 bytes) and
// say whether a receiver may use it; a frame they refuse is dropped, never asserted on.

#include <cstdint>
#include <cstring>

#include "foundation/fixedbuffer.h"

constexpr int NETVERSION = 25;
constexpr int MaxFrameBytes = 65536;
constexpr int MaxVehicleSlots = 32;

// Client kinds.
enum : int {
    CK_RunUpload = 1,
    CK_ReplayRequest = 3,
    CK_Login = 5,
    CK_LevelShare = 8,
    CK_LevelInfoRequest = 10,
    CK_DeleteLevel = 13,
    CK_UsersOnline = 16,
    CK_KeepAlive = 17,
    CK_TextReport = 18,
    CK_Rating = 20,
    CK_LevelVehicleData = 21,
    CK_LevelInfoRefresh = 24,
    CK_ScoreTableRequest = 25,
    CK_ImageRequest = 28,
    CK_PosePackage = 29,
    CK_Hello = 35,
    CK_AddFavourite = 36,
    CK_RemoveFavourite = 37,
    CK_WhoFavours = 38,
    CK_PlayerLevels = 39,
    CK_LevelListPage = 40,
};

// Server kinds.
enum : int {
    SK_RunDownload = 1,
    SK_LoginReply = 5,
    SK_News = 6,
    SK_LevelInfo = 8,
    SK_UsersOnline = 16,
    SK_ScoreTable = 19,
    SK_RatingGrant = 20,
    SK_VehicleData = 21,
    SK_VehicleNames = 22,
    SK_LevelListPage = 26,
    SK_Kicked = 27,
    SK_ServerImage = 28,
    SK_SessionNonce = 29,
    SK_ScoreSeed = 30,
    SK_DiagnosticDump = 32,
};

// Record sizes and offsets the validators and both sides use.
constexpr int RunMessageHeaderBytes = 37;   // from the kind byte to the compressed body
constexpr int RunOffLevelId = 1;
constexpr int RunOffDifficulty = 5;
constexpr int RunOffCount = 9;
constexpr int RunOffCompletionTick = 13;
constexpr int RunOffCheckWord = 17;
constexpr int RunOffVehicle = 21;
constexpr int RunOffVersion = 25;
constexpr int LevelInfoMinBytes = 94;       // up to the end of the enciphered block
constexpr int LevelInfoOffLevelStart = 9;
constexpr int LevelInfoOffOwnerWord = 77;
constexpr int LevelInfoOffPackage = 81;
constexpr int LevelInfoCipherOffset = 78;
constexpr int LevelStartBytes = 68;
constexpr int ScoreHeaderBytes = 60;
constexpr int ScoreRowBytes = 32;
constexpr int MaxScoreRows = 500;
constexpr int UserRowBytes = 24;
constexpr int VehicleNameBytes = 20;
constexpr int LevelEntryBytes = 436;
constexpr int ListPageHeaderBytes = 24;
constexpr int VehiclePackageMinBytes = 2236;
constexpr int MaxServerImages = 1024;
constexpr int MaxLoginSystemText = 128;

// Run bodies: count inputs of 8 bytes, count cameras of 15 bytes, then the checksums of steps
// 1, 257, 513, ... below count. Counts are u32 on the wire, so sizes are computed in 64 bits.
constexpr int RunInputBytes = 8;
constexpr int RunCameraBytes = 15;
constexpr int RunChecksumStride = 256;
// The longest run either side takes: an hour of steps at 120 per second.
constexpr uint32_t MaxRunSamples = 432000;
// The largest upload the client sends.
constexpr int MaxRunUploadBytes = 32768;
inline uint64_t runCheckpointCount(uint32_t count) { return count > 1 ? (uint64_t)(count - 2) / RunChecksumStride + 1 : 0; }
inline uint64_t runBodyBytes(uint32_t count) {
    return (uint64_t)count * (RunInputBytes + RunCameraBytes) + 4 * runCheckpointCount(count);
}

// Decompression caps of the FastLZ bodies.
constexpr int MaxScoreBodyBytes = 16000;
constexpr int MaxVehicleDataBytes = 32768;
constexpr int MaxVehicleNamesBytes = 32768;
constexpr int MaxListPageBytes = 1048576;

inline uint16_t readU16(const unsigned char* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline uint32_t readU32(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline int32_t readI32(const unsigned char* p) { return (int32_t)readU32(p); }
inline uint64_t readU64(const unsigned char* p) { return (uint64_t)readU32(p) | ((uint64_t)readU32(p + 4) << 32); }
inline float readF32(const unsigned char* p) {
    uint32_t u = readU32(p);
    float f;
    memcpy(&f, &u, 4);
    return f;
}
inline void writeU16(unsigned char* p, uint16_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}
inline void writeU32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

// Frame helpers. The size field of frame f, its kind, its payload and payload length.
inline int frameSize(const unsigned char* f) { return readU16(f); }
inline int frameKind(const unsigned char* f) { return f[2]; }
inline const unsigned char* framePayload(const unsigned char* f) { return f + 3; }
inline int framePayloadBytes(const unsigned char* f) { return readU16(f) - 1; }

// Starts a frame: length 2 (the size field is filled later), then the kind byte.
void beginFrame(FixedBuffer& out, int kind);
// Writes the size field of the one frame in out (its length - 2).
void finishFrame(FixedBuffer& out);
// Appends one whole frame (size filled in) to out; false, out unchanged, when it does not fit.
bool appendFrame(FixedBuffer& out, int kind, const void* payload, int n);

// ---- client composers: kind and payload from offset 2; false when an append was refused.
bool composeHello(FixedBuffer& out, uint64_t machineId, uint32_t connectTimestamp);
// name: 16 bytes as stored; systemText appended only when it has at most 128 characters.
bool composeLogin(FixedBuffer& out, const char name[16], const char* systemText);
bool composeKeepAlive(FixedBuffer& out);
// The text and its terminator; the terminator is left out when the buffer is full.
bool composeTextReport(FixedBuffer& out, const char* text);
bool composeReplayRequest(FixedBuffer& out, uint32_t replayId);
bool composeUsersOnlineRequest(FixedBuffer& out);
bool composeRating(FixedBuffer& out, uint32_t grant, int score);
bool composeLevelVehicleData(FixedBuffer& out, int slot, int32_t levelId);
bool composeLevelInfoRefresh(FixedBuffer& out, int32_t levelId, int slot);
bool composeScoreTableRequest(FixedBuffer& out, int32_t levelId, int slot);
bool composeImageRequest(FixedBuffer& out, uint32_t index);
bool composePosePackage(FixedBuffer& out, int slot, const float position[3], const float rotation[3]);
bool composeFavourite(FixedBuffer& out, int kind, int32_t levelId);  // kinds 36, 37, 38
bool composePlayerLevels(FixedBuffer& out, uint64_t playerId, int page);
bool composeLevelListPage(FixedBuffer& out, int list, int page);
// sealedName: the 16-byte name already sealed with the share key.
bool composeDeleteLevel(FixedBuffer& out, int32_t levelId, const unsigned char sealedName[16]);
// Pre-framed batch of up to five level-information requests (send state 2).
bool composeLevelInfoBatch(FixedBuffer& out, const int32_t* levelIds, int count);
// Level share: u16 m, the block, u16 n, the demo run. Any refused append abandons the whole
// message (false): a share is never sent cut short.
bool composeLevelShare(FixedBuffer& out, const unsigned char* block, int m, const unsigned char* run, int n);
// Run upload: the RunMessage from its kind byte on (its first byte is the kind 1).
bool composeRunUpload(FixedBuffer& out, const unsigned char* runMessage, int n);

// ---- server composers: whole frames appended to out (size filled in).
bool serverLoginReply(FixedBuffer& out, const char name[16]);
bool serverWord(FixedBuffer& out, int kind, uint32_t value);  // kinds 20, 29, 30
bool serverText(FixedBuffer& out, int kind, const char* text, int n);  // kinds 6, 27, 32

// ---- validation.
// Whether a frame from the server (size + 2 bytes at f) may be handled. Checks sizes, counts and
// slots that are visible without decompressing; unknown kinds are refused.
bool serverFrameValid(const unsigned char* f);
// Whether a frame from a client may be handled by the server: exact sizes for fixed layouts,
// and the inner lengths of kinds 1 and 8.
bool clientFrameValid(const unsigned char* f);
// Whether a kind is one the network thread passes through the mailbox.
bool isMailboxKind(int kind);

// Kind 8 layout: m and n and where the block and the demo run start, after checking they lie
// within the payload. False when the frame is malformed (also for m < 94).
struct LevelInfoLayout {
    int m;
    const unsigned char* block;
    int n;
    const unsigned char* run;
};
bool levelInfoLayout(const unsigned char* payload, int payloadBytes, LevelInfoLayout* layout);

// ---- checks of decompressed bodies (after FastLZ), and of a deciphered level package.
// Vehicle names: a count of 1 to 32 names of 20 bytes, all within the bytes.
bool vehicleNamesValid(const unsigned char* body, int n);
// Level-list page: list 0 to 7 and count rows of 436 bytes within the bytes. Whether the page
// is one the list holds is for the browser to check.
bool listPageValid(const unsigned char* body, int n);
// Vehicle package or a level's vehicle data: the fixed part, slot 0 to 31, and the mesh
// stream's length within the bytes.
bool vehiclePackageValid(const unsigned char* body, int n);
// A level-information block whose package (from block offset 81) starts as a bzip2 stream
// does ("BZh" and a block-size digit); a wrongly deciphered block fails this.
bool levelPackageLooksValid(const unsigned char* block, int m);

// Inline image codes in texts from the server: 0xFC and a little-endian i32 code. Codes that
// name no slot (outside 0..999 and 16384..17407) and codes cut short by the end of the text
// are removed, with their bytes, so that drawing never reads past the text or a slot table.
// Works in place on n bytes; returns the new length.
constexpr unsigned char TextImageCode = 0xFC;
int stripBadImageCodes(unsigned char* text, int n);
