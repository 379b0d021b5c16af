// The online pages as the menu draws them: the pager, the browser's first request and rows,
// the level screen's links, the users page and the vehicle menu.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gameplay/menupages.h"
#include "gameplay/runrecord.h"
#include "gameplay/runstart.h"
#include "online/identity.h"
#include "online/levelinfo.h"
#include "online/levellists.h"
#include "online/levelpages.h"
#include "online/netconnection.h"
#include "online/onlinelevels.h"
#include "online/onlinesettings.h"
#include "online/sendpath.h"
#include "online/users.h"
#include "platform/net.h"
#include "render/overlay.h"
#include "render/uiinput.h"

namespace {

// The pages read time through this variable, so a test can let seconds pass by adding to it. It is
// not reset between tests.
uint32_t fakeSeconds = 1000;
uint32_t nowSeconds() { return fakeSeconds; }
int menuMode() { return 2; }

// The page text with colour and link codes removed (inline images kept out as well).
std::string visible(const FixedBuffer& b) {
    // Keeps only bytes below 0x80, so a link stored as 0xFE followed by [2] reads as plain [2].
    std::string s;
    for (int i = 0; i < b.length; i++) {
        unsigned char c = b.data[i];
        // This check must come before the one for high bytes: the four bytes after 0xFC may be
        // below 0x80 and would otherwise end up in the text.
        if (c == 0xFC) {
            i += 4;
            continue;
        }
        if (c >= 0x80) continue;
        s += (char)c;
    }
    return s;
}

// The pages work on global state, so the lists, the texts, the outgoing message and the settings
// are put back before each test.
struct LevelPages : ::testing::Test {
    void SetUp() override {
        onlineSettingsDefaults(&onlineSettings);
        netClock.secondsNow = nowSeconds;
        uiModeSource = menuMode;
        levelMapClear();
        freeAllLevelLists();
        installOnlineLevels();
        pageText.clear();
        sideText.clear();
        outMessage.length = 0;
        // Idle and online together let a page compose a request, which the tests then find in
        // outMessage.
        sendState.store(SendIdle);
        online.store(1);
        browserList = ListDefault;
        browserPreviewMode = 0;
        selectedVehicle = 0;
        vehicleCount = 1;
        currentRun.reset(-1, 0);
    }
    // Goes back offline so that tests which run later in the same process do not find a
    // connection.
    void TearDown() override {
        online.store(0);
        sendState.store(SendOffline);
    }
};

TEST_F(LevelPages, PagerBreaksAfterSixteenAndMarksTheCurrentPage) {
    browserList = ListBest;
    levelListPage(ListBest, 0);
    drawPager(20);
    std::string t = visible(pageText);
    // The line feed must fall exactly between the sixteenth and the seventeenth link.
    EXPECT_NE(t.find("[16]\n[17]"), std::string::npos) << t;
    EXPECT_EQ(t.find("[prev]"), std::string::npos);
    EXPECT_NE(t.find("[next]"), std::string::npos);
    // The current page is plain text, the others links.
    EXPECT_EQ(std::string((char*)pageText.data, pageText.length).find("\xFE[1]"), std::string::npos);
    // The raw bytes are searched here because visible() removes the 0xFE that makes a label a
    // link.
    EXPECT_NE(std::string((char*)pageText.data, pageText.length).find("\xFE[2]"), std::string::npos);
    pageText.clear();
    // Pages are counted from zero, so 19 is the last of the 20 and there is no next one.
    levelLists[ListBest].currentPage = 19;
    drawPager(20);
    t = visible(pageText);
    EXPECT_NE(t.find("[prev]"), std::string::npos);
    EXPECT_EQ(t.find("[next]"), std::string::npos);
}

TEST_F(LevelPages, BrowserAsksForAPageNeverReceivedAndShowsRowsOnceItCame) {
    browserList = ListNewest;
    drawLevelBrowser();
    EXPECT_NE(visible(pageText).find("<downloading>"), std::string::npos);
    // Drawing a page that has not been received composes the request for it; the third byte of the
    // message holds its kind.
    ASSERT_EQ(sendState.load(), SendComposed);
    EXPECT_EQ(outMessage.data[2], CK_LevelListPage);
    // A page arrives (as if from the cache): rows in list mode, disabled flags from the counts.
    listpage& p = levelListPage(ListNewest, 0);
    p.received = 1;
    levelentry e{};
    e.levelId = 321;
    strcpy(e.name, "Quarry run");
    strcpy(e.author, "alice");
    // The percentage is countB out of both counts: 1 / (3 + 1) = 25.0%.
    e.countA[0] = 3;
    e.countB[0] = 1;
    // A count of -1 marks the level as disabled for that vehicle, which the last checks read back
    // from the level map.
    e.countB[2] = -1;
    // The rating is shown in hundredths: 750 appears as 7.5.
    e.rating = 750;
    p.entries.push_back(e);
    levelLists[ListNewest].totalPages = 1;
    pageText.clear();
    // Puts the sender back to idle after the first draw's request, as if it had gone out.
    sendState.store(SendIdle);
    drawLevelBrowser();
    std::string t = visible(pageText);
    // The name is padded to 16 characters inside its link, so the columns after it line up.
    EXPECT_NE(t.find("[Quarry run      ]"), std::string::npos) << t;
    EXPECT_NE(t.find("alice"), std::string::npos);
    EXPECT_NE(t.find(" 25.0%"), std::string::npos);
    EXPECT_NE(t.find("7.5"), std::string::npos);
    EXPECT_NE(t.find("[show previews]"), std::string::npos);
    EXPECT_EQ(levelMapFind(321).disabled[2], 1);
    EXPECT_EQ(levelMapFind(321).disabled[0], 0);
}

// Every line of the list fits the page's 100 columns after its indent, also the player's own
// levels with their "[delete]" link and "[show previews]" after the first row.
TEST_F(LevelPages, ListModeRowsFitThePage) {
    for (int list : {(int)ListNewest, (int)ListFavourites}) {
        browserList = list;
        listpage& p = levelListPage(list, 0);
        p.received = 1;
        p.entries.resize(0);
        for (int k = 0; k < 2; k++) {
            levelentry e{};
            e.levelId = 400 + k;
            // Name and author use their full 16 characters and the counts have six digits, to make
            // the rows wide. The author is copied without a terminating zero, so drawing has to
            // stop at the field's length.
            strcpy(e.name, "Sixteen letters!");
            memcpy(e.author, "sixteen-letters!", 16);
            e.countA[0] = 123456;
            e.countB[0] = 654321;
            e.rating = 999;
            p.entries.push_back(e);
            levelinfo& info = levelMapGet(e.levelId);
            // Owning the level adds the delete link, which makes the row longer still.
            info.owner = machineId;
        }
        levelLists[list].totalPages = 1;
        pageText.clear();
        sendState.store(SendIdle);
        drawLevelBrowser();
        std::string t = visible(pageText);
        // Makes sure that the long row with this link is really in the text before the widths are
        // measured.
        ASSERT_NE(t.find("[show previews]"), std::string::npos) << t;
        size_t start = 0;
        while (start < t.size()) {
            size_t end = t.find('\n', start);
            // The last line may end without a line feed, so it then runs to the end of the text.
            if (end == std::string::npos) end = t.size();
            EXPECT_LE((int)(end - start) + MenuPageIndent, 100) << list << ": " << t.substr(start, end - start);
            start = end + 1;
        }
    }
}

TEST_F(LevelPages, LevelScreenOffersDemoAndReplayOnlyPastTheirThresholds) {
    currentLevelId = 55;
    // The entry is filled in step by step through this reference, and the screen is drawn again
    // after each change.
    levelinfo& info = levelMapGet(55);
    // Nothing known yet and another vehicle: the play row waits.
    selectedVehicle = 1;
    drawLevelScoresScreen();
    std::string t = visible(pageText);
    EXPECT_NE(t.find("Play level: <downloading>"), std::string::npos) << t;
    EXPECT_EQ(t.find("[easy]"), std::string::npos);

    selectedVehicle = 0;
    // Eight bytes of any content are enough here for the level to count as downloaded and the play
    // row to appear.
    info.package.resize(8);
    info.head.formatVersion = 25;
    info.demoRun.resize(100);
    // The replay link needs more than 240 inputs, so the two passes stand on either side of the
    // limit.
    for (int inputs : {240, 241}) {
        currentRun.reset(55, 0);
        for (int i = 0; i < inputs; i++) currentRun.inputs.push_back(InputSample{});
        pageText.clear();
        drawLevelScoresScreen();
        t = visible(pageText);
        EXPECT_NE(t.find("[easy]--[hard]"), std::string::npos);
        // A demo of 100 entries is still too short; the link appears at 101 below.
        EXPECT_EQ(t.find("[demo]"), std::string::npos);
        EXPECT_EQ(t.find("[replay]") != std::string::npos, inputs > 240) << inputs;
    }
    info.demoRun.resize(101);
    pageText.clear();
    drawLevelScoresScreen();
    EXPECT_NE(visible(pageText).find("[demo]"), std::string::npos);
    // Not suitable for the vehicle.
    info.disabled[0] = 1;
    // The flag was set for vehicle 0, the selected one, so the next draw must show the notice.
    pageText.clear();
    drawLevelScoresScreen();
    EXPECT_NE(visible(pageText).find("Level not suitable for this vehicle."), std::string::npos);
}

TEST_F(LevelPages, UsersPageAndVehicleMenu) {
    menuPage = PageUsers;
    userRowCount = 2;
    // Zeroing the rows first leaves the fields that are not set below empty.
    memset(userRows, 0, sizeof(UserRow) * 2);
    strcpy(userRows[0].name, "z");
    memcpy(userRows[0].country, "AT", 2);
    strcpy(userRows[1].name, "a\nb");  // a line feed from outside is not drawn
    memcpy(userRows[1].country, "DE", 2);
    // A list received just now is fresh, so drawing must not ask for another.
    usersReceived = fakeSeconds;
    drawUsersOnlinePage();
    std::string t = visible(pageText);
    EXPECT_NE(t.find("Users online (2):"), std::string::npos);
    // Names are aligned right in 16 columns: 15 spaces before z, and 14 before ab, because the
    // width is counted after the line feed has been removed.
    EXPECT_NE(t.find("               z(AT)"), std::string::npos) << t;
    EXPECT_NE(t.find("              ab(DE)"), std::string::npos) << t;
    EXPECT_EQ(sendState.load(), SendIdle);  // the list is fresh
    // Half a minute later the list is too old, and the same draw composes a new request.
    fakeSeconds += 30;
    pageText.clear();
    drawUsersOnlinePage();
    EXPECT_EQ(outMessage.data[2], CK_UsersOnline);

    pageText.clear();
    // With a single vehicle the menu explains why there is no choice; with two it lists them.
    vehicleCount = 1;
    drawVehicleMenu();
    EXPECT_NE(visible(pageText).find("You have to be connected to the server to use other vehicles."), std::string::npos);
    pageText.clear();
    vehicleCount = 2;
    strcpy(vehicleNames[0], "truck");
    strcpy(vehicleNames[1], "crane");
    drawVehicleMenu();
    t = visible(pageText);
    EXPECT_NE(t.find("[crane]"), std::string::npos);
    // SetUp selected vehicle 0, so the first name carries the mark.
    EXPECT_NE(t.find("[truck] <- actual"), std::string::npos);
}

}  // namespace
