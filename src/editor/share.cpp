// The share page and the composition of a shared level with its demo run.

#include "editor/editor.h"

#include "foundation/fixedbuffer.h"
#include "gameplay/flycamera.h"
#include "gameplay/runrecord.h"
#include "levels/bridge.h"
#include "levels/levelfile.h"
#include "levels/levels.h"
#include "online/identity.h"
#include "online/levelinfo.h"
#include "online/onlinesettings.h"
#include "online/protocol/cipher.h"
#include "online/protocol/protocol.h"
#include "online/protocol/seal.h"
#include "online/runtransfer.h"
#include "online/sendpath.h"
#include "physics/scene.h"
#include "platform/media/input.h"
#include "render/gui.h"
#include "render/messages.h"
#include "render/overlay.h"
#include "render/textcodes.h"

#include <cstring>

namespace {

// Draws the share page and, on Publish, composes one message from the level block and the demo
// run. sharePage gathers the name and the reasons that block sharing, then calls shareLevel, which
// chooses the overview camera, builds the package, claims the send path, and fills, seals and
// stamps the block. Once sendClaim has succeeded, a failure must go through sendAbandon and
// success through sendPublish. The block and the run are composed in static scratch buffers that
// the next share overwrites.
void putU32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// Indented line of the page: `blanks` back-quotes, the text, then `feeds` line feeds.
void line(int blanks, const char* text, int feeds)
{
    for (int i = 0; i < blanks; i++)
        pageText.putString("`");
    pageText.putString(text);
    for (int i = 0; i < feeds; i++)
        pageText.putString("\n");
}

// Takes one character per call. Code 8 removes the last character, codes 32 to 127 are appended
// while there is room, and other codes are consumed without effect. The terminator is written
// after the new character, so shareName needs ShareNameChars + 1 bytes.
void takeTypedChar()
{
    const unsigned char c = (unsigned char)popTypedChar();
    const int n = (int)strlen(shareName);
    if (c == 8) {
        if (n > 0)
            shareName[n - 1] = 0;
    } else if (c >= 32 && c <= 127 && n < ShareNameChars) {
        shareName[n] = (char)c;
        shareName[n + 1] = 0;
    }
}

FixedBuffer demoScratch;
uint8_t blockScratch[FixedBuffer::LIMIT + 4];

} // namespace

int shareRunCondition()
{
    // Tested before the length, so a completionTick of zero is reported as not completed rather
    // than as too short.
    if (currentRun.completionTick == 0 || levelOps.size() == 0 || currentRun.levelId != -1 ||
        currentRun.vehicle != 0)
        return ShareNotCompleted;
    if (currentRun.completionTick < MinShareTicks)
        return ShareTooShort;
    return ShareOk;
}

bool buildLevelPackage(const char* name, const frame& overview, Buffer& out)
{
    return buildLevelPackage(name, overview, levelOps.data.data(), levelOps.size(), out);
}

bool shareLevel(const char* name)
{
    frame overview = currentRun.overviewFrame;
    // A position exactly at the origin counts as no recorded overview. The fitted frame then also
    // moves the visible camera; if fitting fails, the recorded frame is used as it is.
    if (overview.position == vec3(0, 0, 0)) {
        frame fitted;
        if (fitLevelOverview(&fitted)) {
            overview = fitted;
            if (editorHooks.setCameraFrame)
                editorHooks.setCameraFrame(fitted);
            else
                editorCameraFrame = fitted;
        }
    }
    Buffer package;
    if (!buildLevelPackage(name, overview, package))
        return false;
    // Checked before the claim, so this return has nothing to abandon, and the copy of the package
    // below is sure to fit blockScratch.
    const int m = LevelInfoOffPackage + package.size();
    if (m > FixedBuffer::LIMIT)
        return false;
    if (!sendClaim())
        return false;

    uint8_t* block = blockScratch;
    // Clearing the part before the package is enough, since the package overwrites the rest up to
    // m.
    memset(block, 0, (size_t)LevelInfoOffPackage);
    block[0] = 8;
    putU32(block + 5, 0xFFFFFFFFu);
    Buffer start;
    writeLevelStart(start, levelStart);
    uint8_t* ls = block + LevelInfoOffLevelStart;
    memcpy(ls, start.data.data(), 68);
    // The 16 name bytes are cleared first, so a short name is followed by zeros and not by bytes
    // copied from levelStart.
    memset(ls + 28, 0, 16);
    for (int i = 0; i < ShareNameChars && name[i]; i++)
        ls[28 + i] = (uint8_t)name[i];
    // Without the share key the level cannot be read by the server: nothing is sent.
    if (!sealLevelStart(onlineSettings.keys, ls)) {
        sendAbandon();
        return false;
    }
    // Written after the seal, so the block holds the low and high halves of machineId as they are.
    putU32(ls + 52, (uint32_t)machineId);
    putU32(ls + 56, (uint32_t)(machineId >> 32));
    putU32(block + LevelInfoOffOwnerWord, (uint32_t)machineId);
    memcpy(block + LevelInfoOffPackage, package.data.data(), (size_t)package.size());
    // Stamped after the header and the package are in place; changing the block later would leave
    // the check word stale.
    stampLevelInfoCheckWord(onlineSettings.keys.check, block, m);

    demoScratch.clear();
    const bool runOk = composeUpload(currentRun, demoScratch);
    // The run has to be composed first, because its bytes and length go into the same message.
    if (!runOk || !composeLevelShare(outMessage, block, m, demoScratch.data, demoScratch.length)) {
        sendAbandon();
        return false;
    }
    sendPublish(SendComposed);
    return true;
}

void sharePage()
{
    // While this is non-zero, the hook bound in installEditor reports the fly camera's keys as
    // taken, so typing a name does not steer the camera.
    sharePageShown = 1;
    gui.beginLayout();
    pageText.putString("\n\n");
    line(7, "Sharing a new level:", 2);
    line(7, "You can only share a level every 12 hours", 1);
    line(7, "You can not modify the level after it has been shared", 2);
    bool blocked = false;
    const int run = shareRunCondition();
    if (run == ShareNotCompleted) {
        line(7, "Error: you must complete the level right", 1);
        line(7, "before sharing it. If changed, then must replay.", 1);
        line(7, "(your replay will be shown as the demo of the level)", 1);
        line(7, "Only default truck can be used as demo", 1);
        blocked = true;
    } else if (run == ShareTooShort) {
        line(7, "Error: level too simple", 1);
        blocked = true;
    }
    // An editor error or an uncompleted run replaces the name field, and no typed characters are
    // taken meanwhile. A run that is too short still lets the name be edited, but blocked stays
    // set.
    if (editorError) {
        line(7, editorError, 1);
        blocked = true;
    } else if (run != ShareNotCompleted) {
        takeTypedChar();
        line(7, "Please type a name for the new level:", 2);
        line(7, "\xFE", 0);
        pageText.putString(shareName);
        // The caret shows on ticks 31 to 59 of every 60, which makes it blink.
        if ((gui.tick % 60) > 30)
            pageText.putString("|");
        pageText.putString("\xFE\n");
        // A name under three characters hides Publish without an error line, as the prompt above
        // already asks for one.
        if ((int)strlen(shareName) < 3) {
            blocked = true;
        } else if (levelOps.size() > FixedBuffer::LIMIT) {
            line(7, "Error: level too big", 1);
            blocked = true;
        } else if (levelOps.size() < MinShareOps) {
            line(7, "Error: level too simple", 1);
            blocked = true;
        }
    }
    // Tested apart from blocked, so the lack of room is reported even when another error is on the
    // page.
    if (!checkBiggerTruckRoom()) {
        line(7, "Error: please leave enough space for", 1);
        line(9, "bigger trucks at starting pos.", 1);
    } else if (!blocked) {
        gui.nextPos = vec3(-0.5f, 0, 1);
        if (gui.button("Publish", nullptr, 0, 0, true)) {
            // The tool is closed before sending, so the page goes away on failure too and the
            // message tells the outcome.
            editorTool = ToolNone;
            bool sent = shareLevel(shareName);
            showMessage(sent ? "Level sent to server\n" : "An error occured while sending\n", ShareMessageTicks);
            loadingProgress = 0;
        }
    }
    gui.nextPos = vec3(0.1f, 0, 1);
    if (gui.button("Cancel", nullptr, 0, KeyEscape, true))
        editorTool = ToolNone;
}
