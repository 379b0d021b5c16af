// Level-list pages: receiving, caching page 0 on disk and asking for pages and information.
#include "online/levellists.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/fastlz.h"
#include "online/levelinfo.h"
#include "online/onlinesettings.h"
#include "online/sendpath.h"
#include "platform/net.h"

levellist levelLists[LevelListCount];
uint64_t browserPlayerId;

static void cacheFileName(char* out, int cap, int list) {
    char name[64];
    snprintf(name, sizeof name, "levellist25_%d.dat", list);
    onlineDataPath(out, cap, name);
}

// Asking for index 3 of an empty list makes pages 0 to 3. The list holds pointers, so a returned
// page stays in place while the list grows, until freeList runs. list must be within 0 to
// LevelListCount - 1.
listpage& levelListPage(int list, uint32_t index) {
    levellist& l = levelLists[list];
    while ((uint32_t)l.pages.size() <= index) {
        listpage* page = (listpage*)calloc(1, sizeof(listpage));
        if (!page) abort();
        new (page) listpage();
        l.pages.push_back(page);
    }
    return *l.pages[(int)index];
}

void forgetListPage(int list, uint32_t index) {
    listpage& page = levelListPage(list, index);
    page.received = 0;
    page.asked = 0;
}

static void freeList(levellist& l) {
    for (int i = 0; i < l.pages.size(); i++) {
        // The page was constructed in calloc memory, so its destructor is called by hand and the
        // memory goes back through free, not delete.
        l.pages[i]->~listpage();
        free(l.pages[i]);
    }
    l.pages.resize(0);
    l.currentPage = 0;
    l.totalPages = 0;
}

levellist::~levellist() { freeList(*this); }

void resetPlayerList(uint64_t playerId) {
    browserPlayerId = playerId;
    freeList(levelLists[ListPlayer]);
    // Goes through levelListPage and so makes page 0 again; without that page receiveListPage
    // would drop the answer for the new player.
    forgetListPage(ListPlayer, 0);
}

void freeAllLevelLists() {
    for (int i = 0; i < LevelListCount; i++) freeList(levelLists[i]);
}

bool receiveListPage(const unsigned char* payload, int s, bool fromNetwork) {
    if (s < 2) return false;
    static unsigned char body[MaxListPageBytes];
    int n = fastlzDecompress(payload, s - 1, body, MaxListPageBytes);
    if (n < ListPageHeaderBytes || !listPageValid(body, n)) return false;
    uint32_t count = readU32(body), list = readU32(body + 4), index = readU32(body + 8);
    uint32_t total = readU32(body + 20);
    // A total this large is not believed: with total 5000 and index 7 the entries are stored as
    // page 0 of a list with 0 pages.
    if (total > 4096) {
        total = 0;
        index = 0;
    }
    // Only pages already made by levelListPage are filled, so an answer for a page that has since
    // been freed is dropped.
    if (list >= (uint32_t)LevelListCount || index >= (uint32_t)levelLists[list].pages.size()) return false;
    listpage& page = *levelLists[list].pages[(int)index];
    page.entryCount = count;
    page.list = list;
    page.page = index;
    page.word3 = readU32(body + 12);
    page.word4 = readU32(body + 16);
    page.totalPages = total;
    page.received = fromNetwork ? netClock.secondsNow() : 1;
    levelLists[list].totalPages = total;
    page.entries.resize(count);
    if (count) memcpy((void*)page.entries.data(), body + ListPageHeaderBytes, (size_t)count * LevelEntryBytes);

    if (index == 0 && fromNetwork) {
        char path[700];
        cacheFileName(path, sizeof path, (int)list);
        FILE* f = fopen(path, "wb");
        if (f) {
            unsigned char words[8];
            writeU32(words, ListCacheVersion);
            // The payload is stored still compressed, with its true length s - 1;
            // loadListCacheFiles adds the one back when it passes the bytes to receiveListPage.
            writeU32(words + 4, (uint32_t)(s - 1));
            fwrite(words, 1, 8, f);
            fwrite(payload, 1, (size_t)(s - 1), f);
            fclose(f);
        }
    }
    return true;
}

void handleListPage(const unsigned char* frame, int s) { receiveListPage(framePayload(frame), s, true); }

void loadListCacheFiles() {
    static unsigned char bytes[MaxFrameBytes];
    for (int list = 0; list < LevelListCount; list++) {
        freeList(levelLists[list]);
        // Page 0 has to exist before the file is read, as receiveListPage does not create pages.
        levelListPage(list, 0);
        char path[700];
        cacheFileName(path, sizeof path, list);
        FILE* f = fopen(path, "rb");
        if (!f) continue;
        unsigned char words[8];
        if (fread(words, 1, 8, f) == 8 && readU32(words) == ListCacheVersion) {
            // A payload fits a frame, which is all the file may hold.
            uint32_t length = readU32(words + 4);
            if (length > 0 && length < (uint32_t)MaxFrameBytes - 3 && fread(bytes, 1, length, f) == length)
                receiveListPage(bytes, (int)length + 1, false);
        }
        fclose(f);
    }
}

void loadCacheFiles() {
    loadLevelCacheFile();
    loadListCacheFiles();
}

// A page that is neither fresh nor lately asked for is requested itself. Otherwise the call serves
// its entries, asking for information on those without a package. Either way at most one message
// goes out per call.
void requestListPage(listpage& page, int list, uint32_t index) {
    uint32_t now = netClock.secondsNow();
    bool fresh = page.received != 0 && now - page.received <= PageFreshSeconds;
    bool askedRecently = page.asked != 0 && now - page.asked <= PageRetrySeconds;
    if (fresh || askedRecently) {
        if (!sendIdle()) return;
        int32_t batch[InfoBatchEntries];
        int batchCount = 0, considered = 0;
        for (int i = 0; i < page.entries.size() && considered < InfoBatchEntries; i++) {
            levelinfo& info = levelMapGet(page.entries[i].levelId);
            if (info.hasPackage()) continue;
            // Counts entries lacking a package even when their request is still pending, so one
            // page has at most five of them in play. If those five were all asked 10 seconds ago,
            // the batch is empty and nothing is sent.
            considered++;
            if (info.infoAsked == 0 || now - info.infoAsked > InfoRetrySeconds) batch[batchCount++] = page.entries[i].levelId;
        }
        if (batchCount == 0 || !sendClaim()) return;
        if (!composeLevelInfoBatch(outMessage, batch, batchCount)) {
            sendAbandon();
            return;
        }
        // Marked only after the message was composed, so a failed batch can be tried again at the
        // next call.
        for (int i = 0; i < batchCount; i++) levelMapGet(batch[i]).infoAsked = now;
        sendPublish(SendFramed);
        return;
    }
    if (!sendClaim()) return;
    // Set before composing, so a failed attempt also waits out PageRetrySeconds; a claim refused
    // above leaves the page free to ask again at once.
    page.asked = now;
    bool ok = list == ListPlayer ? composePlayerLevels(outMessage, browserPlayerId, (int)index)
                                 : composeLevelListPage(outMessage, list, (int)index);
    if (ok) sendPublish(SendComposed);
    else sendAbandon();
}
