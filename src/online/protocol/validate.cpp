/*
 * Decides from sizes, counts and index fields whether frames and message bodies are well formed,
 * and keeps no state. The two frame checks switch on the kind byte and refuse kinds they do not
 * list; the run header and level-info checks serve both directions. A frame is a two-byte size
 * field s, the kind byte and a payload of n = s - 1 bytes. The later functions take a body with
 * its length.
 */
#include "online/protocol/protocol.h"

// Three kinds that serverFrameValid accepts are not mailbox kinds: SK_RunDownload, SK_LoginReply
// and SK_SessionNonce.
bool isMailboxKind(int kind) {
    switch (kind) {
    case SK_News:
    case SK_LevelInfo:
    case SK_UsersOnline:
    case SK_ScoreTable:
    case SK_RatingGrant:
    case SK_VehicleData:
    case SK_VehicleNames:
    case SK_LevelListPage:
    case SK_Kicked:
    case SK_ServerImage:
    case SK_ScoreSeed:
    case SK_DiagnosticDump:
        return true;
    default:
        return false;
    }
}

// The payload is a two-byte m, m block bytes, a two-byte n and n run bytes. The layout's pointers
// lead into payload, so they last as long as it does. Surplus bytes after the run are accepted
// here.
bool levelInfoLayout(const unsigned char* payload, int payloadBytes, LevelInfoLayout* layout) {
    if (payloadBytes < 2) return false;
    int m = readU16(payload);
    // m must be proved to fit, together with the two bytes of n, before n is read from behind the
    // block.
    if (m < LevelInfoMinBytes || 2 + m + 2 > payloadBytes) return false;
    int n = readU16(payload + 2 + m);
    if (2 + m + 2 + n > payloadBytes) return false;
    layout->m = m;
    layout->block = payload + 2;
    layout->n = n;
    layout->run = payload + 2 + m + 2;
    return true;
}

// A RunMessage from its kind byte, as either side sends it.
static bool runHeaderValid(const unsigned char* run, int n, bool fromServer) {
    if (n < RunMessageHeaderBytes) return false;
    if (readU32(run + RunOffVehicle) >= (uint32_t)MaxVehicleSlots) return false;
    int32_t version = readI32(run + RunOffVersion);
    // The server may pass on runs of older versions, or -1 for none given; an upload must carry
    // exactly NETVERSION.
    if (fromServer) return version == -1 || (version >= 0 && version <= NETVERSION);
    return version == NETVERSION;
}

bool serverFrameValid(const unsigned char* f) {
    int s = frameSize(f);
    if (s < 1 || s + 2 > MaxFrameBytes) return false;
    const unsigned char* p = framePayload(f);
    int n = s - 1;
    switch (frameKind(f)) {
    case SK_RunDownload:
        // The run offsets count from the kind byte, so this check gets f + 2 and s instead of p
        // and n.
        return runHeaderValid(f + 2, s, true);
    case SK_LoginReply:
        return s == 17;
    case SK_SessionNonce:
    case SK_ScoreSeed:
    case SK_RatingGrant:
        return s >= 5;
    case SK_News:
    case SK_Kicked:
    case SK_DiagnosticDump:
        return true;
    case SK_LevelInfo: {
        LevelInfoLayout l;
        return levelInfoLayout(p, n, &l);
    }
    case SK_UsersOnline:
        // The 5 bytes are the kind and the row count. The product is taken in 64 bits, so a huge
        // count cannot wrap round to a small size.
        return s >= 5 && (uint64_t)readU32(p) * UserRowBytes <= (uint64_t)(s - 5);
    case SK_ScoreTable:
        return s >= 61 && readU32(p + 4) < (uint32_t)MaxVehicleSlots && readU32(p + 16) <= (uint32_t)MaxScoreRows;
    case SK_VehicleData:
        return s >= 46;
    case SK_VehicleNames:
    case SK_LevelListPage:
        return n >= 1;
    case SK_ServerImage:
        // Kind, image index and data length take 9 bytes; testing s first keeps s - 9 from going
        // negative. With s = 20 the length may be at most 11.
        return s >= 9 && readU32(p) < (uint32_t)MaxServerImages && readU32(p + 4) <= (uint32_t)(s - 9);
    default:
        return false;
    }
}

bool clientFrameValid(const unsigned char* f) {
    int s = frameSize(f);
    if (s < 1 || s + 2 > MaxFrameBytes) return false;
    const unsigned char* p = framePayload(f);
    int n = s - 1;
    switch (frameKind(f)) {
    case CK_RunUpload:
        return runHeaderValid(f + 2, s, false);
    case CK_Login:
        return n >= 16 && n <= 16 + MaxLoginSystemText;
    case CK_LevelShare: {
        LevelInfoLayout l;
        // Stricter than for the server's level info: the two parts must fill the payload exactly.
        return levelInfoLayout(p, n, &l) && 2 + l.m + 2 + l.n == n;
    }
    case CK_LevelInfoRequest:
        return n == 5 && p[0] == 1;
    case CK_DeleteLevel:
        return n == 21 && p[4] == 2;
    case CK_UsersOnline:
    case CK_KeepAlive:
        return n == 0;
    case CK_TextReport:
        return n >= 1;
    case CK_Rating:
        return n == 5 && p[4] >= 1 && p[4] <= 10;
    case CK_LevelVehicleData:
        return n == 6 && p[0] == 1 && p[1] < MaxVehicleSlots;
    case CK_LevelInfoRefresh:
    case CK_ScoreTableRequest:
        return n == 8 && readU32(p + 4) < (uint32_t)MaxVehicleSlots;
    case CK_ReplayRequest:
    case CK_ImageRequest:
    case CK_AddFavourite:
    case CK_RemoveFavourite:
    case CK_WhoFavours:
        return n == 4;
    case CK_PosePackage:
        return n == 25 && p[0] < MaxVehicleSlots;
    case CK_Hello:
        return n == 16;
    case CK_PlayerLevels:
        return n == 9;
    case CK_LevelListPage:
        return n == 8 && readU32(p) <= 7;
    default:
        return false;
    }
}

bool vehicleNamesValid(const unsigned char* body, int n) {
    if (n < 4) return false;
    uint32_t count = readU32(body);
    return count >= 1 && count <= (uint32_t)MaxVehicleSlots && 4 + (int64_t)count * VehicleNameBytes <= n;
}

bool listPageValid(const unsigned char* body, int n) {
    if (n < ListPageHeaderBytes) return false;
    // Held in 64 bits so that the product below cannot wrap.
    uint64_t count = readU32(body);
    return readU32(body + 4) <= 7 && ListPageHeaderBytes + count * LevelEntryBytes <= (uint64_t)n;
}

bool vehiclePackageValid(const unsigned char* body, int n) {
    if (n < VehiclePackageMinBytes) return false;
    if (readU32(body + 28) >= (uint32_t)MaxVehicleSlots) return false;
    return VehiclePackageMinBytes + (uint64_t)readU32(body + 2232) <= (uint64_t)n;
}

bool levelPackageLooksValid(const unsigned char* block, int m) {
    if (m < LevelInfoMinBytes) return false;
    const unsigned char* p = block + LevelInfoOffPackage;
    // This is the start of a bzip2 stream: "BZh" and a block size digit from 1 to 9. The
    // compressed data itself is not checked.
    return p[0] == 'B' && p[1] == 'Z' && p[2] == 'h' && p[3] >= '1' && p[3] <= '9';
}

// Compacts the text in place and returns its new length, writing no terminator. A code is the
// marker byte and four number bytes, kept or dropped as one unit. For "ab", a code of 5000 and
// "cd", n is 9 and the result is "abcd" with length 4.
int stripBadImageCodes(unsigned char* text, int n) {
    int out = 0;
    for (int i = 0; i < n;) {
        if (text[i] != TextImageCode) {
            text[out++] = text[i++];
            continue;
        }
        if (i + 5 > n) break;  // a code cut short ends the text
        int32_t code = readI32(text + i + 1);
        bool valid = (code >= 0 && code < 1000) || (code >= 16384 && code < 16384 + MaxServerImages);
        // Until a code has been dropped, out equals i and the bytes move onto themselves.
        if (valid) memmove(text + out, text + i, 5), out += 5;
        i += 5;
    }
    return out;
}
