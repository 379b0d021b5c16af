/*
 * Builds outgoing messages in a caller's buffer, in two styles. Most client composers restart the
 * buffer, leave two zero bytes for the size and put the kind and fields after them; the size must
 * be filled in before the bytes are sent. The server composers and the level-information batch
 * append complete frames instead, so several can follow one another in one buffer.
 */
#include "online/protocol/protocol.h"

void beginFrame(FixedBuffer& out, int kind) {
    // Any earlier content of the buffer is dropped here, so a composer that starts this way cannot
    // add to a frame already waiting in it.
    out.length = 2;
    out.data[0] = 0;
    out.data[1] = 0;
    out.data[2] = (unsigned char)kind;
    out.length = 3;
}

void finishFrame(FixedBuffer& out) {
    // The size leaves out its own two bytes: a bare keep-alive has length 3 and gets size 1. This
    // fits a buffer holding one frame, since the size is written at offset 0.
    writeU16(out.data, (uint16_t)(out.length - 2));
}

bool appendFrame(FixedBuffer& out, int kind, const void* payload, int n) {
    // The largest payload is 65533 bytes, which gives size 65534 and a frame of 65536. Testing n
    // first keeps the later sum from overflowing, and nothing is written before all three tests
    // pass.
    if (n < 0 || n + 1 > 65534 || out.length + n + 3 > FixedBuffer::LIMIT) return false;
    unsigned char* f = out.data + out.length;
    writeU16(f, (uint16_t)(n + 1));
    f[2] = (unsigned char)kind;
    if (n > 0) memcpy(f + 3, payload, (size_t)n);
    out.length += n + 3;
    return true;
}

// ---- client composers

static bool putU32(FixedBuffer& out, uint32_t v) { return out.putInt32((int32_t)v); }
static bool putF32(FixedBuffer& out, float f) {
    uint32_t u;
    // Copying the bits keeps the float's exact pattern; a cast would convert its value to an
    // integer.
    memcpy(&u, &f, 4);
    return out.putInt32((int32_t)u);
}

bool composeHello(FixedBuffer& out, uint64_t machineId, uint32_t connectTimestamp) {
    beginFrame(out, CK_Hello);
    // The chain stops at the first refused append. The buffer then still holds the start of the
    // frame, so a false result means it must not be sent.
    return out.putInt64((int64_t)machineId) && putU32(out, NETVERSION) && putU32(out, connectTimestamp);
}

bool composeLogin(FixedBuffer& out, const char name[16], const char* systemText) {
    beginFrame(out, CK_Login);
    // The name goes out as a fixed 16 bytes, so it needs no terminator but must have all 16
    // readable.
    if (!out.putBytes(name, 16)) return false;
    // A text over 128 characters is left out whole, not cut, and the login still succeeds without
    // it.
    if (systemText && strlen(systemText) <= (size_t)MaxLoginSystemText) return out.putString(systemText);
    return true;
}

bool composeKeepAlive(FixedBuffer& out) {
    beginFrame(out, CK_KeepAlive);
    return true;
}

bool composeTextReport(FixedBuffer& out, const char* text) {
    beginFrame(out, CK_TextReport);
    // A text longer than the buffer is cut; the terminator goes in only when there is room.
    if (!out.putBytes(text, (int)strlen(text))) return true;
    out.putByte(0);
    return true;
}

bool composeReplayRequest(FixedBuffer& out, uint32_t replayId) {
    beginFrame(out, CK_ReplayRequest);
    return putU32(out, replayId);
}

bool composeUsersOnlineRequest(FixedBuffer& out) {
    beginFrame(out, CK_UsersOnline);
    return true;
}

bool composeRating(FixedBuffer& out, uint32_t grant, int score) {
    beginFrame(out, CK_Rating);
    // The score travels as its low byte, so 0..255 is the range that survives.
    return putU32(out, grant) && out.putByte((unsigned char)score);
}

bool composeLevelVehicleData(FixedBuffer& out, int slot, int32_t levelId) {
    beginFrame(out, CK_LevelVehicleData);
    return out.putByte(1) && out.putByte((unsigned char)slot) && out.putInt32(levelId);
}

bool composeLevelInfoRefresh(FixedBuffer& out, int32_t levelId, int slot) {
    beginFrame(out, CK_LevelInfoRefresh);
    return out.putInt32(levelId) && out.putInt32(slot);
}

bool composeScoreTableRequest(FixedBuffer& out, int32_t levelId, int slot) {
    beginFrame(out, CK_ScoreTableRequest);
    return out.putInt32(levelId) && out.putInt32(slot);
}

bool composeImageRequest(FixedBuffer& out, uint32_t index) {
    beginFrame(out, CK_ImageRequest);
    return putU32(out, index);
}

bool composePosePackage(FixedBuffer& out, int slot, const float position[3], const float rotation[3]) {
    beginFrame(out, CK_PosePackage);
    bool ok = out.putByte((unsigned char)slot);
    // The slot byte and six floats make a 25-byte payload; once one append is refused, the rest
    // are skipped.
    for (int i = 0; i < 3; i++) ok = ok && putF32(out, position[i]);
    for (int i = 0; i < 3; i++) ok = ok && putF32(out, rotation[i]);
    return ok;
}

bool composeFavourite(FixedBuffer& out, int kind, int32_t levelId) {
    // The caller picks the kind, because the favourite messages share one layout.
    beginFrame(out, kind);
    return out.putInt32(levelId);
}

bool composePlayerLevels(FixedBuffer& out, uint64_t playerId, int page) {
    beginFrame(out, CK_PlayerLevels);
    // The page is one byte here, while composeLevelListPage sends its page as 32 bits.
    return out.putInt64((int64_t)playerId) && out.putByte((unsigned char)page);
}

bool composeLevelListPage(FixedBuffer& out, int list, int page) {
    beginFrame(out, CK_LevelListPage);
    return out.putInt32(list) && out.putInt32(page);
}

bool composeDeleteLevel(FixedBuffer& out, int32_t levelId, const unsigned char sealedName[16]) {
    beginFrame(out, CK_DeleteLevel);
    return out.putInt32(levelId) && out.putByte(2) && out.putBytes(sealedName, 16);
}

bool composeLevelInfoBatch(FixedBuffer& out, const int32_t* levelIds, int count) {
    if (count < 1 || count > 5) return false;
    // The batch starts at 0, not 2, because appendFrame writes each size itself. Each request
    // takes 8 bytes, so five ids make 40.
    out.length = 0;
    for (int i = 0; i < count; i++) {
        unsigned char payload[5];
        payload[0] = 1;
        writeU32(payload + 1, (uint32_t)levelIds[i]);
        if (!appendFrame(out, CK_LevelInfoRequest, payload, 5)) return false;
    }
    return true;
}

bool composeLevelShare(FixedBuffer& out, const unsigned char* block, int m, const unsigned char* run, int n) {
    beginFrame(out, CK_LevelShare);
    // The 4 counts the two length words. Checking the total before any of the parts is copied
    // keeps a share from being cut short, and the 64-bit sum cannot overflow.
    if (m < 0 || m > 65535 || n < 0 || n > 65535 || (int64_t)out.length + 4 + m + n > FixedBuffer::LIMIT) {
        // Length 0 removes even the kind byte already written by beginFrame.
        out.length = 0;
        return false;
    }
    unsigned char word[2];
    writeU16(word, (uint16_t)m);
    out.putBytes(word, 2);
    out.putBytes(block, m);
    writeU16(word, (uint16_t)n);
    out.putBytes(word, 2);
    out.putBytes(run, n);
    return true;
}

bool composeRunUpload(FixedBuffer& out, const unsigned char* runMessage, int n) {
    // The RunMessage starts with its own kind byte, which is the frame's kind.
    out.length = 2;
    out.data[0] = out.data[1] = 0;
    if (n < 1 || !out.putBytes(runMessage, n)) {
        out.length = 0;
        return false;
    }
    return true;
}

// ---- server composers

bool serverLoginReply(FixedBuffer& out, const char name[16]) { return appendFrame(out, SK_LoginReply, name, 16); }

bool serverWord(FixedBuffer& out, int kind, uint32_t value) {
    unsigned char w[4];
    // The four value bytes are laid out little-endian here, so the frame is 7 bytes with size 5 on
    // any host.
    writeU32(w, value);
    return appendFrame(out, kind, w, 4);
}

bool serverText(FixedBuffer& out, int kind, const char* text, int n) { return appendFrame(out, kind, text, n); }
