// Level lists, level information, favourites, deletion, users online and server images.
#include <cstdio>
#include <cstring>

#include "foundation/fastlz.h"
#include "online/protocol/cipher.h"
#include "online/protocol/keys.h"
#include "online/protocol/protocol.h"
#include "server/levelstore.h"
#include "server/server.h"
#include "server/session.h"
#include "server/store.h"

// Answers client frames about shared levels, favourites, level deletion, the players online and
// server images. The handlers that take arguments read them at fixed payload offsets, go to the
// store, and send any answer on the asking session; a request that cannot be served is often just
// dropped. Both information requests meet in sendLevelInfo and both list requests in sendListPage.
// The larger answers are built in static buffers that the next call overwrites, so the handlers
// must all run on one thread. installLevelHandlers must run before frames of these kinds can reach
// them.
static const int LevelStartOwnerOffset = LevelInfoOffLevelStart + 13 * 4;

// One kind 8: the stored payload with the owner as this requester may see it, the block's
// session region enciphered.
static void sendLevelInfo(Server* s, Session* session, int32_t levelId) {
    static unsigned char payload[MaxFrameBytes];
    uint64_t owner = 0;
    // The 3 bytes held back are the ones that stand before the payload in a frame: two bytes and
    // the kind byte.
    int n = storeSharedLevelInfo(serverStore(s), levelId, payload, MaxFrameBytes - 3, &owner);
    LevelInfoLayout layout;
    if (n < 0 || !levelInfoLayout(payload, n, &layout)) return;
    unsigned char* block = payload + 2;
    // The owner comes from the table row, not from the stored block, and is translated for this
    // requester. It is written as two words, low half first, while the block is still plain.
    uint64_t shown = storeShownOwnerId(serverStore(s), owner, session->machineId);
    writeU32(block + LevelStartOwnerOffset, (uint32_t)shown);
    writeU32(block + LevelStartOwnerOffset + 4, (uint32_t)(shown >> 32));
    writeU32(block + LevelInfoOffOwnerWord, 0);
    unsigned char key[16];
    sessionKey(session, key);
    if (!cipherLevelInfoBlock(block, layout.m, key, true)) return;
    sessionSendFrame(s, session, SK_LevelInfo, payload, n);
}

static void handleLevelInfoRequest(Server* s, Session* session, const unsigned char* frame) {
    // The level id follows one leading byte here, while handleLevelRefresh finds it at the very
    // start of the payload.
    sendLevelInfo(s, session, readI32(framePayload(frame) + 1));
}

static void handleLevelRefresh(Server* s, Session* session, const unsigned char* frame) {
    sendLevelInfo(s, session, readI32(framePayload(frame)));
}

static void sendListPage(Server* s, Session* session, int list, uint64_t playerId, int page) {
    int32_t ids[ListPageEntries];
    // Must start at 0, because storeListLevels leaves it untouched when its count query cannot be
    // prepared.
    int total = 0;
    int count = storeListLevels(serverStore(s), list, playerId, page, ids, ListPageEntries, &total);
    static unsigned char body[ListPageHeaderBytes + ListPageEntries * LevelEntryBytes];
    memset(body, 0, sizeof body);
    // Rounds up to whole pages: 41 levels give (41 + 19) / 20 = 3, and an empty list gives 0,
    // which is raised to 1.
    int pages = (total + ListPageEntries - 1) / ListPageEntries;
    if (pages < 1) pages = 1;
    writeU32(body, (uint32_t)count);
    writeU32(body + 4, (uint32_t)list);
    writeU32(body + 8, (uint32_t)page);
    writeU32(body + 20, (uint32_t)pages);
    for (int i = 0; i < count; i++) {
        unsigned char* e = body + ListPageHeaderBytes + i * LevelEntryBytes;
        SharedLevelStats stats;
        // A level whose stats cannot be read keeps its zeroed entry; count still includes it, so
        // the entries after it stay in place.
        if (!storeSharedLevelStats(serverStore(s), ids[i], &stats)) continue;
        writeU32(e, (uint32_t)ids[i]);
        // Counts a stay 0: the server keeps completed runs only, which count as b.
        for (int slot = 0; slot < MaxVehicleSlots; slot++) {
            // For 32 slots the first array ends at 132 + 128 = 260, where the rating stands, and
            // the second at 268 + 128 = 396, where the author begins.
            writeU32(e + 132 + slot * 4, (uint32_t)stats.scores[slot]);
            writeU32(e + 268 + slot * 4, (uint32_t)stats.scores[slot]);
        }
        writeU32(e + 260, (uint32_t)stats.rating100);
        char author[16], name[16];
        sanitizeName((const unsigned char*)stats.author, 16, author);
        sanitizeName((const unsigned char*)stats.name, 16, name);
        memcpy(e + 396, author, 16);
        memcpy(e + 412, name, 16);
        writeU32(e + 428, stats.flags & 1);
    }
    static unsigned char packed[MaxFrameBytes];
    // Only the entries in use are packed. An empty page still sends its header, which tells the
    // client that the list has nothing here.
    int bodyBytes = ListPageHeaderBytes + count * LevelEntryBytes;
    int n = fastlzCompress(body, bodyBytes, packed, sizeof packed, 1);
    if (n > 0) sessionSendFrame(s, session, SK_LevelListPage, packed, n);
}

static void handleListPageRequest(Server* s, Session* session, const unsigned char* frame) {
    const unsigned char* p = framePayload(frame);
    uint32_t list = readU32(p), page = readU32(p + 4);
    // List 4 and pages past 4096 are dropped without an answer. Other list numbers the store does
    // not know get an empty page.
    if (list == 4 || page > 4096) return;
    sendListPage(s, session, (int)list, session->machineId, (int)page);
}

static void handlePlayerLevels(Server* s, Session* session, const unsigned char* frame) {
    const unsigned char* p = framePayload(frame);
    uint64_t player = 0;
    // Public ids name other players; an unknown one gets an empty list.
    if (!storeResolvePlayerId(serverStore(s), readU64(p), session->machineId, &player)) player = 0;
    // The page is a single byte here, so pages 0 to 255 can be asked for.
    sendListPage(s, session, 7, player, p[8]);
}

static void handleFavourite(Server* s, Session* session, const unsigned char* frame) {
    int32_t levelId = readI32(framePayload(frame));
    // One handler serves three frame kinds. Only CK_WhoFavours is answered; adding and removing
    // change the store and send nothing back.
    int kind = frameKind(frame);
    if (kind == CK_WhoFavours) {
        static unsigned char info[MaxFrameBytes];
        uint64_t owner = 0;
        // Only the level's author learns who keeps it.
        if (storeSharedLevelInfo(serverStore(s), levelId, info, sizeof info, &owner) < 0 || owner != session->machineId)
            return;
        char names[1800], text[1900];
        storeFavouredBy(serverStore(s), levelId, names, sizeof names);
        // The prefix is 14 characters and names holds at most 1799, so text is never cut and n is
        // the true length to send. storeFavouredBy leaves an empty string on failure too, which
        // reads as nobody yet.
        int n = snprintf(text, sizeof text, "Favourite of: %s", names[0] ? names : "nobody yet");
        sessionSendFrame(s, session, SK_News, text, n);
        return;
    }
    storeSetFavourite(serverStore(s), session->machineId, levelId, kind == CK_AddFavourite);
}

static void handleDeleteLevel(Server* s, Session* session, const unsigned char* frame) {
    const unsigned char* p = framePayload(frame);
    unsigned char name[16];
    // The name is unsealed in place, so it is copied out of the read-only frame first.
    memcpy(name, p + 5, 16);
    if (!unsealShareBlock(serverKeysOf(s), name)) return;
    // The level goes only if id, requester and name all match one row. The client gets no answer
    // from here either way.
    if (storeDeleteSharedLevel(serverStore(s), readI32(p), session->machineId, name))
        fprintf(stderr, "haulbeck-server: player %08x: level %d deleted\n", shortPlayerTag(session->machineId), readI32(p));
}

static void handleUsersOnline(Server* s, Session* session, const unsigned char* frame) {
    (void)frame;
    static unsigned char payload[MaxFrameBytes];
    // As many rows as fit in one frame after the 3 leading bytes and the 4-byte count; sessions
    // beyond that are left out.
    const int maxRows = (MaxFrameBytes - 3 - 4) / UserRowBytes;
    int count = 0;
    int sessions = serverSlotCount(s);
    for (int i = 0; i < sessions && count < maxRows; i++) {
        Session* other = serverSession(s, i);
        if (!other || !other->active || !other->hello) continue;
        unsigned char* row = payload + 4 + count * UserRowBytes;
        memset(row, 0, UserRowBytes);
        char stored[16], name[16];
        storePlayerName(serverStore(s), other->machineId, stored);
        // A player without a showable name is skipped before count moves on, so the next session
        // reuses and clears this row.
        if (sanitizeName((const unsigned char*)stored, 16, name) == 0) continue;
        memcpy(row + 4, name, 16);
        if (other == session) row[0] = 1;  // the asker in yellow
        count++;
    }
    // Written last, since the number of rows is known only after the skips.
    writeU32(payload, (uint32_t)count);
    sessionSendFrame(s, session, SK_UsersOnline, payload, 4 + count * UserRowBytes);
}

static void handleImageRequest(Server* s, Session* session, const unsigned char* frame) {
    uint32_t index = readU32(framePayload(frame));
    // The unsigned compare also turns away what would be negative as an int.
    if (index >= (uint32_t)MaxServerImages) return;
    static unsigned char payload[MaxFrameBytes];
    // The data goes straight behind the 8-byte header of index and length, which is filled in once
    // the length is known.
    int n = storeImage(serverStore(s), (int)index, payload + 8, MaxFrameBytes - 3 - 8);
    // A missing image is answered empty, so the client stops waiting and never asks again.
    if (n < 0) n = 0;
    writeU32(payload, index);
    writeU32(payload + 4, (uint32_t)n);
    sessionSendFrame(s, session, SK_ServerImage, payload, 8 + n);
}

void installVehicleHandlers();
void installShareHandlers();

void installLevelHandlers() {
    // A single call to this function therefore installs the vehicle and share handlers as well.
    installVehicleHandlers();
    installShareHandlers();
    clientFrameHandlers[CK_LevelInfoRequest] = handleLevelInfoRequest;
    clientFrameHandlers[CK_LevelInfoRefresh] = handleLevelRefresh;
    clientFrameHandlers[CK_LevelListPage] = handleListPageRequest;
    clientFrameHandlers[CK_PlayerLevels] = handlePlayerLevels;
    clientFrameHandlers[CK_AddFavourite] = handleFavourite;
    clientFrameHandlers[CK_RemoveFavourite] = handleFavourite;
    clientFrameHandlers[CK_WhoFavours] = handleFavourite;
    clientFrameHandlers[CK_DeleteLevel] = handleDeleteLevel;
    clientFrameHandlers[CK_UsersOnline] = handleUsersOnline;
    clientFrameHandlers[CK_ImageRequest] = handleImageRequest;
}
