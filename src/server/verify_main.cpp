// haulbeck-verify LEVEL RUN [VEHICLE]: replays an uploaded run on its level with the game's own
// run start, physics and mission judge, without window, sound or network.
//
// LEVEL is the level's log (as the editor saves it, or published); RUN is the RunMessage as
// uploaded (from its kind byte); VEHICLE, for a run in a slot other than 0 (the built-in
// truck), the slot's vehicle package opened as the game opens it: decompressed, placed at the
// level's start with the spawn in the clear. Exit code 0: the mission completes at the run's
// completion tick; 1: it does not, or the run's vehicle is missing; 2: the files cannot be read
// or the level cannot be built. The high-score server runs this in a process of its own, so a
// level that crashes the simulation cannot take the server down.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "levels/simhooks.h"
#include "gameplay/clock.h"
#include "gameplay/judge.h"
#include "gameplay/runrecord.h"
#include "gameplay/runstart.h"
#include "gameplay/tick.h"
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
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: haulbeck-verify LEVEL RUN [VEHICLE]\n");
        return Unverifiable;
    }
    std::vector<unsigned char> level, message, vehicle;
    if (!readFile(argv[1], level) || !readFile(argv[2], message)) return Unverifiable;
    if (argc == 4 && !readFile(argv[3], vehicle)) return Unverifiable;
    static runrecord run;
    if (!parseRunDownload(run, message.data(), (int)message.size())) return Refuted;
    // No client drives a vehicle the server has no package for; the built-in truck needs none.
    if (run.vehicle != 0 && vehicle.empty()) return Refuted;
    if (run.vehicle == 0) vehicle.clear();

    createLocks();
    multiCore = false;
    useVirtualClock();
    messageQueueInit();
    windowActive.store(true);
    installRunHooks();
    installSimulationHooks();
    tickHooks.publishCamera = nullptr;
    // Nobody sees a verification's overlay: its text is neither laid out nor published.
    tickHooks.buildOverlay = nullptr;
    tickHooks.publishOverlay = nullptr;
    testDrive = 0;

    int32_t claimed = run.completionTick;
    run.completionTick = 0;  // the replay must find the tick itself
    run.mismatchReport = 0;
    run.resultPending = 0;
    currentRun = run;
    currentLevelId = run.levelId;
    selectedVehicle = run.vehicle;
    hardMode = run.difficulty;
    replayState = 1;
    if (!startLevelBytes(level.data(), (int)level.size(), vehicle.empty() ? nullptr : vehicle.data(),
                         (int)vehicle.size(), false))
        return Unverifiable;

    int limit = run.inputs.size() + TailTicks;
    for (int t = 0; t < limit && mainScene->gameState == GameRunning; t++) simulationTick();
    bool complete = mainScene->gameState == GameComplete && mainScene->completionTick == claimed;
    printf("verdict %s: state %d at step %d, claimed %d\n", complete ? "complete" : "refuted", mainScene->gameState,
           mainScene->completionTick, claimed);
    return complete ? Verified : Refuted;
}
