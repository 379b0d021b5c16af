// The share page's checks and the shared level message: head, package, sealed start record,
// check word and demo run.

#include "editorfixture.h"

#include "foundation/compress.h"
#include "gameplay/flycamera.h"
#include "gameplay/runrecord.h"
#include "online/identity.h"
#include "online/onlinesettings.h"
#include "online/protocol/keygen.h"
#include "online/protocol/protocol.h"
#include "online/sendpath.h"

#include <string>

namespace {

struct Share : EditorTest {
    // The baseline passes the run and size checks: 900 ticks against the least 720, and 400 bytes
    // of log within 150..65536. Each test then spoils only what it is about.
    void SetUp() override
    {
        EditorTest::SetUp();
        ASSERT_TRUE(generateNetKeys(&onlineSettings.keys));
        // The two halves differ, so the message test can tell that the low word is written first.
        machineId = 0x1122334455667788ull;
        sendState.store(SendIdle);
        currentRun.reset(-1, 0);
        currentRun.completionTick = 900;
        for (int i = 0; i < 100; i++)
            currentRun.inputs.push_back(InputSample{{255, 0, 0, 0, 0, 0, 0, 0}});
        currentRun.overviewFrame.setIdentity();
        // The position must not be zero: shareLevel takes a zero position as a missing overview
        // and fits a view of its own.
        currentRun.overviewFrame.position = vec3(1, 50, 2);
        setOps(400);
        memset(&levelStart, 0, sizeof levelStart);
        levelStart.version = 25;
        levelStart.position = vec3(3, 4, 5);
        levelStart.rotation = vec3(0, 0.5f, 0);
    }
    // sendState is global, and a message left composed would make the next shareLevel refuse.
    void TearDown() override
    {
        sendState.store(SendIdle);
        EditorTest::TearDown();
    }
    // Neighbouring bytes differ and the values wrap at 256 (i = 37 gives 259, stored as 3), so a
    // shifted or cut log shows up in the comparison with the package.
    static void setOps(int n)
    {
        levelOps.resize(n);
        for (int i = 0; i < n; i++)
            levelOps.data[i] = (uint8_t)(i * 7);
    }
    static std::string page() { return std::string((const char*)pageText.data, (size_t)pageText.length); }
    static bool publishShown() { return item("Publish") != nullptr; }
    // One character per tick, so each one passes through a frame of its own, as with real typing.
    static void type(const char* s)
    {
        for (const char* p = s; *p; p++) {
            typedChars[typedCount++] = *p;
            tick();
        }
    }
};

TEST_F(Share, TheRunMustBeACompletedDriveOfTheTruck)
{
    // 720 ticks is the shortest run accepted. A run of 0 ticks, a level id other than -1, another
    // vehicle or an empty log all count as not completed, even when the time is long enough.
    struct Case {
        int completion, level, vehicle, ops;
        int expect;
    } cases[] = {
        {720, -1, 0, 400, ShareOk},       {719, -1, 0, 400, ShareTooShort},
        {0, -1, 0, 400, ShareNotCompleted}, {900, 12, 0, 400, ShareNotCompleted},
        {900, -1, 1, 400, ShareNotCompleted}, {900, -1, 0, 0, ShareNotCompleted},
    };
    for (const Case& c : cases) {
        currentRun.completionTick = c.completion;
        currentRun.levelId = c.level;
        currentRun.vehicle = c.vehicle;
        setOps(c.ops);
        EXPECT_EQ(shareRunCondition(), c.expect) << c.completion << " " << c.level << " " << c.vehicle;
    }
}

TEST_F(Share, PageBlocksWithItsReasons)
{
    editorTool = ToolShare;
    currentRun.vehicle = 1;
    tick();
    EXPECT_NE(page().find("Error: you must complete the level right"), std::string::npos);
    EXPECT_NE(page().find("Only default truck can be used as demo"), std::string::npos);
    // While the run itself is refused the page does not ask for a name; the prompt comes back
    // below, where the run is merely too short.
    EXPECT_EQ(page().find("Please type a name"), std::string::npos);
    EXPECT_FALSE(publishShown());

    currentRun.vehicle = 0;
    currentRun.completionTick = 719;
    tick();
    EXPECT_NE(page().find("Error: level too simple"), std::string::npos);
    EXPECT_NE(page().find("Please type a name"), std::string::npos);
}

TEST_F(Share, NameEntryAndSizeLimits)
{
    editorTool = ToolShare;
    type("ab");
    EXPECT_STREQ(shareName, "ab");
    tick();
    EXPECT_FALSE(publishShown()); // two characters: hidden, with no error text
    EXPECT_EQ(page().find("Error"), std::string::npos);

    // The literal is split because "\x08d" would be read as the single character 0x8D. The c is
    // typed and erased again, so "ab" becomes "abd".
    type("\x01\tc\x08" "d");
    EXPECT_STREQ(shareName, "abd"); // control characters ignored, backspace removes
    // Three characters are already there, so 13 of these 18 fit, up to the q.
    type("efghijklmnopqrstuv");
    EXPECT_STREQ(shareName, "abdefghijklmnopq"); // sixteen at most
    tick();
    EXPECT_TRUE(publishShown());

    // Both limits are inclusive: 150 and 65536 bytes pass, one less or one more is refused.
    struct Case {
        int ops;
        const char* error;
    } cases[] = {{149, "Error: level too simple"}, {150, nullptr}, {65536, nullptr}, {65537, "Error: level too big"}};
    for (const Case& c : cases) {
        setOps(c.ops);
        // Widgets of the previous case are dropped, so publishShown() can only find a button made
        // by the next two ticks.
        gui.items.clear();
        tick();
        tick();
        if (c.error) {
            EXPECT_NE(page().find(c.error), std::string::npos) << c.ops;
            EXPECT_FALSE(publishShown()) << c.ops;
        } else {
            EXPECT_EQ(page().find("Error"), std::string::npos) << c.ops;
            EXPECT_TRUE(publishShown()) << c.ops;
        }
    }
    // Leaving the page forgets the name.
    editorTool = ToolNone;
    tick();
    EXPECT_EQ(shareName[0], 0);
}

TEST_F(Share, TheMessageCarriesTheLevelAndItsDemo)
{
    // Exactly 16 characters fill the name field with no room for a terminator, which is why the
    // names below are read back with an explicit length.
    const char* name = "sixteen-chars-ok";
    ASSERT_TRUE(shareLevel(name));
    EXPECT_EQ(sendState.load(), SendComposed);
    const uint8_t* f = outMessage.data;
    EXPECT_EQ(f[2], 8);
    // m is a 16-bit length, low byte first, and the block of m bytes follows it at offset 5.
    const int m = f[3] | f[4] << 8;
    const uint8_t* block = f + 5;
    LevelInfoLayout layout;
    ASSERT_TRUE(levelInfoLayout(f + 3, outMessage.length - 3, &layout));
    EXPECT_EQ(layout.m, m);
    EXPECT_GT(layout.n, 0);
    // Five bytes up to the block, m bytes of block, two more bytes, then the n bytes of the demo
    // part.
    EXPECT_EQ(outMessage.length, 7 + m + layout.n);
    EXPECT_EQ(block[0], 8);
    int32_t level;
    memcpy(&level, block + 5, 4);
    EXPECT_EQ(level, -1);
    EXPECT_TRUE(levelInfoCheckWordValid(onlineSettings.keys.check, block, m));

    // The start record: first 48 bytes sealed, the name inside, the owner after.
    uint8_t ls[68];
    // Offsets in the block: the 68-byte record at 9, the owner at 77, the compressed package from
    // 81. The record is copied because unsealing works in place and the message is read through a
    // const pointer.
    memcpy(ls, block + 9, 68);
    for (int at : {0, 16, 32})
        ASSERT_TRUE(unsealShareBlock(onlineSettings.keys, ls + at));
    LevelStart back;
    ASSERT_TRUE(readLevelStart(ls, 68, back));
    EXPECT_EQ(back.position, levelStart.position);
    EXPECT_EQ(back.rotation, levelStart.rotation);
    EXPECT_EQ(std::string(back.name, 16), name);
    uint32_t w[2];
    // This lies beyond the 48 sealed bytes, so it can be read without a key.
    memcpy(w, ls + 52, 8);
    EXPECT_EQ(w[0], 0x55667788u);
    EXPECT_EQ(w[1], 0x11223344u);
    uint32_t owner;
    memcpy(&owner, block + 77, 4);
    EXPECT_EQ(owner, 0x55667788u);

    // The package: the head, then the published log.
    CompressSession s;
    ASSERT_TRUE(s.decompress(block + 81, m - 81, 1 << 20));
    // The head is 104 bytes: tag at 0, name at 4, version at 20, overview rotation at 24, its
    // position at 60, then zeros from 72 on.
    ASSERT_EQ(s.output.size(), 104 + levelOps.size());
    const uint8_t* h = s.output.data();
    uint32_t tag, version;
    memcpy(&tag, h, 4);
    memcpy(&version, h + 20, 4);
    EXPECT_EQ(tag, 17u);
    EXPECT_EQ(std::string((const char*)h + 4, 16), name); // no terminator inside the head
    EXPECT_EQ(version, 25u);
    float pos[3];
    memcpy(pos, h + 60, 12);
    EXPECT_EQ(pos[1], 50.0f);
    for (int i = 72; i < 104; i++)
        EXPECT_EQ(h[i], 0) << i;
    EXPECT_EQ(memcmp(h + 104, levelOps.data.data(), (size_t)levelOps.size()), 0);

    // A busy send path composes nothing.
    outMessage.data[2] = 0;
    // The first call left sendState at SendComposed, so this one must fail, and the byte cleared
    // above shows that the old message was not written again.
    EXPECT_FALSE(shareLevel(name));
    EXPECT_EQ(outMessage.data[2], 0);
}

TEST_F(Share, WithoutAnOverviewTheViewIsFittedAndTheCameraJumps)
{
    // The fixture's scene: its small objects are what the fitted view looks down on.
    frame fitted;
    // Fitted before the call, because shareLevel moves the editor camera and the result is needed
    // for comparison.
    ASSERT_TRUE(fitLevelOverview(&fitted));
    EXPECT_NE(fitted.position, vec3(0, 0, 0));
    EXPECT_NEAR(fitted.rotation.row(2).y, -1.0f, 1e-4f); // looking straight down
    currentRun.overviewFrame.position = vec3(0, 0, 0);
    ASSERT_TRUE(shareLevel("abc"));
    EXPECT_EQ(editorCameraFrame.position, fitted.position);
    const int m = outMessage.data[3] | outMessage.data[4] << 8;
    CompressSession s;
    ASSERT_TRUE(s.decompress(outMessage.data + 5 + 81, m - 81, 1 << 20));
    float head[12];
    // Twelve floats from offset 24: the rotation row by row, then the position.
    memcpy(head, s.output.data() + 24, 48);
    for (int r = 0; r < 3; r++) {
        EXPECT_EQ(head[r * 3], fitted.rotation.row(r).x);
        EXPECT_EQ(head[r * 3 + 1], fitted.rotation.row(r).y);
        EXPECT_EQ(head[r * 3 + 2], fitted.rotation.row(r).z);
    }
    EXPECT_EQ(head[9], fitted.position.x);
    EXPECT_EQ(head[10], fitted.position.y);
    EXPECT_EQ(head[11], fitted.position.z);
}

TEST_F(Share, PublishFromThePage)
{
    editorTool = ToolShare;
    type("level");
    tick();
    tick();
    clickButton("Publish");
    EXPECT_EQ(editorTool, ToolNone);
    EXPECT_EQ(sendState.load(), SendComposed);
    EXPECT_TRUE(shown("Level sent to server\n"));
}

} // namespace
