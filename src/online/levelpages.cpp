// Level browser, level screen, users page, vehicle menu and vehicle panel.
#include "online/levelpages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gameplay/menupages.h"
#include "gameplay/runrecord.h"
#include "gameplay/runstart.h"
#include "online/identity.h"
#include "online/levelinfo.h"
#include "online/levellists.h"
#include "online/netconnection.h"
#include "online/runtransfer.h"
#include "online/scenecache.h"
#include "online/scoretable.h"
#include "online/sendpath.h"
#include "online/serverimages.h"
#include "online/users.h"
#include "platform/media/input.h"
#include "platform/net.h"
#include "render/links.h"
#include "render/overlay.h"
#include "render/scrolling.h"
#include "render/textcodes.h"

// Builds the online menu pages as text and handles their clicks in the same pass: textLink both
// writes a label and reports whether it was hit. A click changes browserList, selectedVehicle,
// currentLevelId or menuPage at once, so whatever is written later in the same frame already sees
// the new value, while text written earlier shows the old one. The browser picks a list and a
// level, selectLevel hands the id to the level screen through currentLevelId, and that screen
// starts runs or leads back. The vehicle panel is drawn first on both, so the counts and scores
// below it follow a new choice immediately.
int browserList;
int browserPreviewMode;

static const int ScanEscape = 1;
// Subtracted from the current time to make a page look older than it is, so that it comes due for
// another request sooner after a deletion.
static const uint32_t DeleteRefetchSeconds = 115;

static void put(const char* text) { pageText.putString(text); }
static void putc1(unsigned char c) { pageText.putByte(c); }
// Text beyond 255 bytes is cut off by vsnprintf, not written past the buffer.
static void putf(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    put(line);
}
static void blanks(int n) {
    for (int i = 0; i < n; i++) putc1(TC_BLANK);
}
static void grey(const char* text) {
    putc1(TC_GREY);
    put(text);
    putc1(TC_OWN);
}
// The code goes out as raw bytes, so it cannot pass through put: a code below 256 has three zero
// bytes, and the first of them would end the string.
static void putImage(int32_t code) {
    unsigned char bytes[5] = {TC_IMAGE};
    writeU32(bytes + 1, (uint32_t)code);
    pageText.putBytes(bytes, 5);
}
// Clears the hit as it reports it, so one press of Escape leaves one page only. Callers write
// "link || escapeHit()", which keeps the link drawn on each frame and leaves the key untouched
// when the link itself was clicked.
static bool escapeHit() {
    if (!keyHit[ScanEscape]) return false;
    keyHit[ScanEscape] = 0;
    return true;
}
static bool isOnline() { return online.load() != 0; }

// The limit n counts bytes read, including dropped ones, and names with more than 16 visible
// characters are not shortened to 16. "Bob" becomes 3 letters and 13 spaces. A 16-byte name with 4
// bytes of 0x80 or above fills 12 cells, gets 4 spaces and ends up 20 bytes long. Stopping the
// name at 44 bytes and the padding at 47 leaves room for the final zero in a 48-byte buffer.
void padName16(const char* name, int n, char* out) {
    int length = 0, cells = 0;
    for (int i = 0; i < n && name[i] && length < 44; i++) {
        unsigned char c = (unsigned char)name[i];
        // Outside names carry no codes into the page.
        if (c < 0x20 || c == TC_BLANK || c == TC_IMAGE || c == TC_TAB || c == TC_YELLOW || c == TC_ORANGE ||
            c == TC_GREEN || c == TC_LIGHTBLUE || c == TC_GREY || c == TC_OWN || c == TC_PINK || c == TC_RED)
            continue;
        out[length++] = (char)c;
        if (c < 0x80) cells++;
    }
    while (cells < 16 && length < 47) {
        out[length++] = ' ';
        cells++;
    }
    out[length] = 0;
}

static void selectLevel(int32_t levelId) {
    currentLevelId = levelId;
    menuPage = PageLevelScreen;
}

// ---- the vehicle panel, menu and users page.

void drawVehiclePanel() {
    sideText.putString("Choose car:\n");
    for (int i = 0; i < vehicleCount; i++) {
        sideText.putString("``");
        unsigned char image[5] = {TC_IMAGE};
        writeU32(image + 1, (uint32_t)(ServerImageBase + i));
        // The image marker and its four code bytes go in together or not at all; a marker without
        // its full code would make the reader take following text as part of it.
        if (sideText.length + 5 <= FixedBuffer8k::LIMIT) {
            memcpy(sideText.data + sideText.length, image, 5);
            sideText.length += 5;
        }
        bool clicked = sideTextLink("           ", true);
        sideText.putString("\n");
        sideText.putString(i == selectedVehicle ? "->" : "``");
        // The |= matters: it evaluates the link on every line, whereas || would stop writing the
        // remaining links once one was clicked.
        clicked |= sideTextLink("[ vehicle ]", true);
        sideText.putString("\n``");
        clicked |= sideTextLink("           ", true);
        sideText.putString("\n\n");
        if (clicked) selectedVehicle = i;
    }
    if (!isOnline() && vehicleCount <= 1) sideText.putString("more vehicles\navailable\nonline");
}

void drawVehicleMenu() {
    blanks(26);
    put("Haulbeck");
    blanks(6);
    if (textLink("[back]", true) || escapeHit()) menuPage = PageChallenges;
    put(" = ESC\n\n\n");
    if (!isOnline() || vehicleCount < 2) {
        put("You have to be connected to the server to use other vehicles.\n");
        return;
    }
    for (int i = 0; i < vehicleCount; i++) {
        char name[48], link[64];
        padName16(vehicleNames[i], VehicleNameBytes, name);
        // Takes at most 19 bytes of the name, and shows [?] for an empty one so that the vehicle
        // can still be picked.
        snprintf(link, sizeof link, "[%.19s]", vehicleNames[i][0] ? vehicleNames[i] : "?");
        if (textLink(link, true)) {
            selectedVehicle = i;
            menuPage = PageChallenges;
        }
        if (i == selectedVehicle) grey(" <- actual");
        put("\n\n");
    }
}

void drawUsersOnlinePage() {
    // drawLevelBrowser calls this on every frame, so the page check keeps the user list out of the
    // browser until its link has been clicked.
    if (menuPage != PageUsers) return;
    if (sendIdle()) requestUsersOnline();
    putf("Users online (%d):   ", userRowCount);
    if (textLink("[back]", true) || escapeHit()) menuPage = PageChallenges;
    put("\n\n");
    for (int i = 0; i < userRowCount; i++) {
        const UserRow& u = userRows[i];
        if (u.flags & 1) putc1(TC_YELLOW);
        if (u.flags & 2) putc1(TC_RED);
        char name[17];
        int n = 0;
        // Keeps printable ASCII only, at most 16 characters, which is what name[17] holds with its
        // final zero. TC_BLANK lies in the printable range and has to be excluded separately.
        for (int k = 0; k < 16 && u.name[k]; k++)
            if ((unsigned char)u.name[k] >= 0x20 && (unsigned char)u.name[k] < 0x7F && u.name[k] != TC_BLANK)
                name[n++] = u.name[k];
        name[n] = 0;
        putf("%16s", name);
        putc1(TC_OWN);
        if (u.flags & 1) putc1(TC_YELLOW);  // the toggle back off
        // An unprintable country byte becomes a space, so the bracketed cell stays four columns
        // wide and the three users per line remain aligned.
        char c0 = u.country[0] >= 0x20 && u.country[0] < 0x7F ? u.country[0] : ' ';
        char c1 = u.country[1] >= 0x20 && u.country[1] < 0x7F ? u.country[1] : ' ';
        putc1(TC_GREY);
        putf("(%c%c)", c0, c1);
        putc1(TC_OWN);
        blanks(4);
        if (i % 3 == 2) put("\n");
    }
}

// ---- the browser.

static void drawPreviewLink(const levelentry& e) {
    // Written on each of the six lines of a cell, these blank links of 20 columns together make
    // the picture area clickable.
    if (textLink("                    ", true)) selectLevel(e.levelId);
    blanks(1);
}

// Each of the six cell lines must fill 18 columns, or the preview area and the right-hand level
// shift sideways. Here that is 4 for the number, 2 for the mark and 12 blanks. The default list
// shows the position in the page, starting at 0; the other lists show the level id.
static void numberCell(const levelentry& e, int index, bool preview) {
    char number[16];
    snprintf(number, sizeof number, "%4d", browserList == ListDefault ? index : e.levelId);
    grey(number);
    put((e.flags & 1) ? " $" : " :");
    blanks(12);
    if (preview) {
        int32_t code = previewSlot(e.levelId);
        if (code >= 0) putImage(code);
    }
}

// The list entry's name wins over the one in the level info; with neither, 13 columns of
// "<downloading>" and 5 blanks take the 18 columns of the bracketed name, and there is nothing to
// click.
static void nameLink(const levelentry& e, levelinfo& info) {
    const char* name = e.name[0] ? e.name : info.start.name;
    int cap = e.name[0] ? 16 : 16;
    if (!name[0]) {
        grey("<downloading>");
        blanks(5);
        return;
    }
    char padded[48], link[64];
    padName16(name, cap, padded);
    snprintf(link, sizeof link, "[%s]", padded);
    // Vehicle 0 needs only the level package. Any other vehicle also needs a connection, as the
    // level screen waits for that vehicle's own data.
    bool enabled = info.hasPackage() && (selectedVehicle == 0 || isOnline());
    if (textLink(link, enabled)) selectLevel(e.levelId);
    // Remembered in the level info because the level screen uses it to choose between "Default
    // level:" and the player's level number.
    if (browserList == ListDefault) info.defaultLevel = 1;
}

// A negative countB marks the level as closed to that vehicle. Copying this for all slots lets the
// level screen refuse to play even after the vehicle is changed there.
static void setDisabled(const levelentry& e, levelinfo& info) {
    for (int i = 0; i < MaxVehicleSlots; i++) info.disabled[i] = e.countB[i] < 0 ? 1 : 0;
}

// Gives b as a percentage of both counts: a = 30 and b = 10 give 25.0. The sum is made in double
// so that two large counts cannot overflow, and two zero counts give 0 instead of a division by
// zero.
static double successShare(int32_t a, int32_t b) {
    double total = (double)a + (double)b;
    return total > 0 ? 100.0 * b / total : 0.0;
}

static void attemptsCell(const levelentry& e, levelinfo& info) {
    setDisabled(e, info);
    // The mask keeps the index inside the per-vehicle arrays, which works only while
    // MaxVehicleSlots is a power of two.
    int v = selectedVehicle & (MaxVehicleSlots - 1);
    int32_t a = e.countA[v], b = e.countB[v];
    if (b < 0) {
        put("Disabled");
        grey(" w/vehicle");
        return;
    }
    grey("goes:");
    putf("%6d", a + b);
    blanks(1);
    putf("%5.1f%%", successShare(a, b));
}

// Ratings are stored in hundredths, so 850 prints as 8.5. A rating of 0 counts as none, and the 12
// blanks then replace "rating:", the number and the gap, leaving the high score in the same
// column.
static void ratingCell(const levelentry& e) {
    int v = selectedVehicle & (MaxVehicleSlots - 1);
    if (e.rating != 0 && browserList != ListDefault) {
        grey("rating:");
        putf("%4.1f", e.rating / 100.0);
        blanks(1);
        grey("hs:");
        putf("%3d", e.highScores[v]);
    } else {
        blanks(12);
        grey("hs:");
        putf("%3d", e.highScores[v]);
    }
}

static void authorCell(const levelentry& e) {
    putc1(TC_GREEN);
    if (browserList == ListDefault) {
        blanks(16);
    } else {
        char padded[48];
        padName16(e.author, 16, padded);
        put(padded);
    }
    putc1(TC_OWN);
    blanks(2);
}

// A preview-mode cell is padded to the width of a preview; a list-mode row ends at the link so
// that its first row's "[show previews]" still fits the page's 100 columns.
static void favouriteCell(const levelentry& e, levelinfo& info, int trailing) {
    if (browserList == ListFavourites) {
        // Tested before ownership, so a player's own level offers [remove] and not [delete] while
        // the favourites are shown.
        if (textLink("[remove]", sendIdle())) removeFavourite(e.levelId);
    } else if (info.owner == machineId && info.hasPackage()) {
        if (textLink("[delete]", sendIdle()) && deleteOwnLevel(e.levelId, 2)) {
            // The page's times are moved back rather than set to zero, because drawPage reads a
            // received time of 0 as not downloaded and would replace the rows with
            // "<downloading>".
            levellist& l = levelLists[browserList];
            listpage& page = levelListPage(browserList, l.currentPage);
            // Asked again about 5 s later, once the server has removed it.
            page.received = page.asked = netClock.secondsNow() - DeleteRefetchSeconds;
        }
    } else {
        blanks(8);
    }
    blanks(trailing);
}

static void listRow(const levelentry& e, int index, bool first) {
    levelinfo& info = levelMapGet(e.levelId);
    setDisabled(e, info);
    char number[16];
    snprintf(number, sizeof number, "%4d %c", browserList == ListDefault ? index : e.levelId, (e.flags & 1) ? '$' : ':');
    grey(number);
    blanks(1);
    authorCell(e);
    nameLink(e, info);
    int v = selectedVehicle & (MaxVehicleSlots - 1);
    int32_t a = e.countA[v], b = e.countB[v];
    putc1(TC_GREY);
    putc1(TC_OWN);
    // Both branches fill 13 columns, 1 + 11 + 1 or 6 + 1 + 6, so the rating after them stays in
    // line.
    if (b < 0) {
        blanks(1);
        put(" Disabled  ");
        putc1(TC_GREY);
        blanks(1);
        putc1(TC_OWN);
    } else {
        putf("%6d", a + b);
        blanks(1);
        putf("%5.1f%%", successShare(a, b));
    }
    putc1(TC_GREY);
    blanks(1);
    if (e.rating != 0) {
        putc1(TC_OWN);
        putf("%4.1f", e.rating / 100.0);
        blanks(2);
    } else {
        blanks(5);
        putc1(TC_OWN);
    }
    if (browserList == ListFavourites || info.owner == machineId) favouriteCell(e, info, 0);
    if (first && textLink("[show previews]", true)) browserPreviewMode = 1;
    put("\n");
}

static void drawPage(listpage& page, uint32_t totalPages) {
    if (page.received == 0) {
        grey("<downloading>");
        return;
    }
    // Taken once, so a click on [show previews] or [list mode] further down changes the layout
    // from the next frame and never in the middle of a page. The default list ignores the mode and
    // always uses previews.
    bool preview = browserPreviewMode || browserList == ListDefault;
    if (page.entries.empty()) put("Empty page\n");
    if (preview && browserList != ListDefault) {
        for (int i = 0; i < 60; i++) putc1('-');
        if (textLink("[list mode]", true)) browserPreviewMode = 0;
        for (int i = 0; i < 60; i++) putc1('-');
    } else {
        for (int i = 0; i < 77; i++) putc1('-');
        put("\n");
    }
    int count = page.entries.size();
    if (!preview) {
        for (int i = 0; i < count; i++) listRow(page.entries[i], i, i == 0);
    } else {
        for (int i = 0; i < count; i += 2) {
            int pair = i + 1 < count ? 2 : 1;
            for (int line = 0; line < 6; line++) {
                for (int k = 0; k < pair; k++) {
                    const levelentry& e = page.entries[i + k];
                    levelinfo& info = levelMapGet(e.levelId);
                    switch (line) {
                    case 0: numberCell(e, i + k, true); break;
                    case 1: nameLink(e, info); break;
                    case 2: attemptsCell(e, info); break;
                    case 3: ratingCell(e); break;
                    case 4: authorCell(e); break;
                    // The 8 columns of the link or its blanks plus these 10 make up the 18 of the
                    // other lines.
                    case 5: favouriteCell(e, info, 10); break;
                    }
                    drawPreviewLink(e);
                }
                put("\n");
            }
            put("\n");
        }
    }
    put("\n");
    if (browserList == ListDefault) {
        if (textLink("[click here for more levels]", true)) browserList = ListBest;
    } else {
        drawPager(totalPages);
    }
}

// Pages count from 0 inside and from 1 in the labels: currentPage 2 of 5 shows [3] as plain text
// and the others as links. The rows above were already written, so a click here changes them on
// the next frame.
void drawPager(uint32_t totalPages) {
    levellist& l = levelLists[browserList];
    grey("Pages:");
    blanks(1);
    if (l.currentPage > 0) {
        if (textLink("[prev]", true)) l.currentPage--;
    } else {
        blanks(6);
    }
    for (uint32_t i = 0; i < totalPages; i++) {
        char label[16];
        snprintf(label, sizeof label, "[%u]", i + 1);
        if (i == l.currentPage) put(label);
        else if (textLink(label, true)) l.currentPage = i;
        if (i % 16 == 15) put("\n");
    }
    // Adding 1 on the left, instead of subtracting it from totalPages, keeps the test false for an
    // unsigned total of 0.
    if (l.currentPage + 1 < totalPages) {
        if (textLink("[next]", true)) l.currentPage++;
    } else {
        blanks(6);
    }
    put("\n");
}

void drawLevelBrowser() {
    drawVehiclePanel();
    static const struct {
        const char* label;
        int list;
    } tabs[] = {{"[default levels]", ListDefault}, {"[newest levels]", ListNewest}, {"[best levels]", ListBest},
                {"[best rated]", ListBestRated}, {"[alphabetic]", ListAlphabetic}, {"[my favorites]", ListFavourites}};
    // ListPlayer has no tab; it is reached from the level screen, and all six tabs are then
    // clickable.
    for (const auto& t : tabs)
        if (textLink(t.label, browserList != t.list)) browserList = t.list;
    blanks(3);
    put("\n");
    // Looked up after the tabs, so a click on one requests and draws the new list in this same
    // frame.
    levellist& l = levelLists[browserList];
    listpage& page = levelListPage(browserList, l.currentPage);
    requestListPage(page, browserList, l.currentPage);
    drawPage(page, l.totalPages);
    // The tick's side of a run download, kept apart from the network thread by netBusy and
    // mainBusy. The level screen makes the same call.
    runPoll();
    put("\n");
    if (textLink("[Who is online?]", isOnline())) menuPage = PageUsers;
    drawUsersOnlinePage();
    put("\n");
}

// ---- the level screen.

static void drawPlayLinks(levelinfo& info) {
    (void)info;
    if (textLink("[easy]", true)) {
        // The difficulty and the replay state are set ahead of the load, so they are already in
        // place when the loader runs.
        hardMode = 0;
        replayState = 0;
        loadSelectedOnlineLevel();
        requestLevelRefresh();
    }
    put("--");
    if (textLink("[hard]", true)) {
        hardMode = 1;
        replayState = 0;
        loadSelectedOnlineLevel();
        requestLevelRefresh();
    }
}

void drawLevelScoresScreen() {
    drawVehiclePanel();
    int v = selectedVehicle & (MaxVehicleSlots - 1);
    int32_t id = currentLevelId;
    // A negative id has no heading, rating or preview here, and its back link leads to
    // PageLevelScreen instead of the browser.
    levelinfo& info = id >= 0 ? levelMapGet(id) : levelMapFind(id);
    blanks(5);
    put("Haulbeck online highscores for\n");
    if (id >= 0) {
        char name[48];
        padName16(info.head.name, 16, name);
        if (info.defaultLevel) put("Default level:");
        else putf("Player's level %d.:", id);
        blanks(1);
        put(name);
        blanks(2);
        char vehicle[48];
        padName16(v == 0 && !vehicleNames[0][0] ? "truck" : vehicleNames[v], VehicleNameBytes, vehicle);
        // Trailing padding is not needed after the vehicle's name.
        for (int k = (int)strlen(vehicle); k > 0 && vehicle[k - 1] == ' '; k--) vehicle[k - 1] = 0;
        putf("vehicle: %s", vehicle);
        blanks(2);
    }
    if (textLink("[back]", true) || escapeHit()) {
        menuPage = id >= 0 ? PageChallenges : PageLevelScreen;
        scrollVelocity = 0;
        // Cleared on leaving, or the message would still stand on the next level's screen.
        newsText[0] = 0;
    }
    put(" = ESC\n\n");
    if (newsText[0]) {
        put(newsText);
        put("\n");
    }
    requestScoreTable(id, v);

    // Vehicle 0 has no separate data to wait for; the other vehicles are playable once their data
    // for this level has arrived.
    bool ready = v == 0 || !info.vehicleData[v].empty();
    put("Play level: ");
    if (ready) {
        if (info.disabled[v]) put("Level not suitable for this vehicle. Choose another one on the left frame.");
        else drawPlayLinks(info);
        if (info.demoRun.size() > 100 && info.head.formatVersion == 25) {
            put("--");
            // The run is parsed only on a click, since && stops before it otherwise, and
            // currentRun is filled from it.
            if (textLink("[demo]", true) && parseRunDownload(currentRun, info.demoRun.data(), info.demoRun.size())) {
                currentRun.levelId = id;
                currentRun.resultPending = 0;
                int rv = currentRun.vehicle;
                // The demo's own vehicle decides here, not the one selected in the panel; without
                // its data the demo is not started.
                if (info.hasPackage() && (rv == 0 || (rv > 0 && rv < MaxVehicleSlots && !info.vehicleData[rv].empty())))
                    startSelectedRun();
            }
        } else {
            blanks(6);
        }
        if (currentRun.levelId >= 0 && currentRun.inputs.size() > 240) {
            if (textLink("[replay]", true)) startSelectedRun();
        }
        put("--");
        if (textLink("[add to favorites]", sendIdle())) addFavourite(id);
        if (browserList != ListDefault && textLink("[all levels from him]", true)) {
            browserList = ListPlayer;
            // The list is bound to this level's owner before the browser draws it.
            resetPlayerList(info.owner);
            menuPage = PageChallenges;
            scrollVelocity = 0;
            newsText[0] = 0;
        }
    } else {
        grey("<downloading>");
    }
    if (id >= 0 && info.owner == machineId && info.hasPackage()) {
        put("\n");
        if (textLink("[who's favorit?]", sendIdle())) askWhoFavours(id);
    }
    // The grant names a single level, so the links appear on that level's screen only; the id
    // check keeps a negative id from matching a negative grant.
    if (ratingGrant == id && id >= 0) {
        put("\nRate level:");
        static const char* labels[10] = {"[1-junk]", "[2]", "[3]", "[4]", "[5]", "[6]", "[7]", "[8]", "[9]", "[10-superb]"};
        for (int i = 0; i < 10; i++)
            if (textLink(labels[i], sendIdle())) rateLevel(i + 1);
    }
    put("\n\n           name       :  time      days      country");
    blanks(9);
    int32_t preview = id >= 0 ? previewSlot(id) : -1;
    if (preview >= 0) putImage(preview);
    put("\n----------------------------------------------------\n");
    // There is one table per vehicle slot, which can still hold another level's scores until the
    // answer to the request above arrives; comparing the id keeps those from being shown here.
    if (scoreTables[v].levelId == id) drawScoreTable(scoreTables[v], ready);
    else grey("<downloading>");
    runPoll();
}
