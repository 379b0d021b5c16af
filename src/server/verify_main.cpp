// haulbeck-verify LEVEL RUN: replays an uploaded run on its level with the game's own physics
// and mission judge, without window, sound or network.
//
// LEVEL is the level file as the editor saves it; RUN is the RunMessage as uploaded (from its
// kind byte). Exit code 0: the mission completes at the run's completion tick; 1: it does not;
// 2: the files cannot be read or the level cannot be built. The high-score server runs this
// in a process of its own, so a level that crashes the simulation cannot take the server down.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "levels/simhooks.h"
#include "gameplay/clock.h"
#include "gameplay/judge.h"
#include "gameplay/runrecord.h"
#include "gameplay/runstart.h"
#include "gameplay/tick.h"
#include "levels/leveledits.h"
#include "levels/levelfile.h"
#include "levels/levels.h"
#include "levels/roads.h"
#include "online/runtransfer.h"
#include "physics/scene.h"
#include "platform/locks.h"
#include "platform/media/input.h"
#include "vehicles/driving.h"

enum { Verified = 0, Refuted = 1, Unverifiable = 2 };

// Steps past the last input sample the judge may still need (the stay-there count).
static const int TailTicks = 240;

static bool readFile(const char* path, std::vector<unsigned char>& out) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    unsigned char buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) {
        out.insert(out.end(), buf, buf + got);
        // Uploads and levels are far smaller; anything larger is not ours.
        if (out.size() > (16u << 20)) break;
    }
    bool ok = !ferror(f) && out.size() <= (16u << 20);
    fclose(f);
    return ok;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: haulbeck-verify LEVEL RUN\n");
        return Unverifiable;
    }
    std::vector<unsigned char> message;
    if (!readFile(argv[2], message)) return Unverifiable;
    static runrecord run;
    if (!parseRunDownload(run, message.data(), (int)message.size())) return Refuted;

    createLocks();
    multiCore = false;
    useVirtualClock();
    messageQueueInit();
    windowActive.store(true);
    installRunHooks();
    installSimulationHooks();
    tickHooks.publishCamera = nullptr;
    testDrive = 0;

    if (!loadLevelFile(argv[1]) || !serializeLevel()) return Unverifiable;
    Buffer published;
    published.assign(levelOps.data.data(), levelOps.size());
    loadLevelOps(published, 0);
    finishLevelLoad();
    if (!setVehicleStart(levelStart) || !mainScene) return Unverifiable;

    int32_t claimed = run.completionTick;
    run.completionTick = 0;  // the replay must find the tick itself
    run.mismatchReport = 0;
    run.resultPending = 0;
    currentRun = run;
    currentLevelId = run.levelId;
    selectedVehicle = run.vehicle;
    hardMode = run.difficulty;
    uiMode = UiMenu;
    replayState = 1;
    startLevel();
    // The physics of the version the run was recorded with.
    physicsVersion = run.version;
    mainScene->physicsVersion = run.version;
    mainScene->recomputeWheelInertias();

    int limit = run.inputs.size() + TailTicks;
    for (int t = 0; t < limit && mainScene->gameState == GameRunning; t++) simulationTick();
    bool complete = mainScene->gameState == GameComplete && mainScene->completionTick == claimed;
    printf("verdict %s: state %d at step %d, claimed %d\n", complete ? "complete" : "refuted", mainScene->gameState,
           mainScene->completionTick, claimed);
    return complete ? Verified : Refuted;
}
