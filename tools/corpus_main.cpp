// hb-corpus: replays the recorded-run corpus (tests/corpus) on the simulation core alone and
// prints every run's checksum stream, then the score key of each listed seed.
//
//   hb-corpus CORPUSDIR [RUN...]
//   hb-corpus CORPUSDIR --play RUN    one run in this process, no score keys
//
// Output, one line per tick and one per seed:
//   <run> <tick> <checksum>           the state checksum the tick's physics step computed
//   fingerprint <seed> <w0> <w1> <w2> <w3>
// The runs are played as the game plays a level file with the scripted input (hb-headless
// --level --input [--test-drive] [--vehicle]): the game's own run start on the core (the log
// loaded as a test drive loads it, the truck placed, the vehicle package applied and the parking
// areas fitted, the run start's scene set-up), then per tick the driver's input row and one
// physics step. The start (level screen or test drive) moves nothing in the core. The
// mission judge lives above the core; its one effect on the physics, the brake it holds once
// the run is over, comes from the corpus as the tick it starts on.
//
// Each run plays in a child process of its own, since the level code keeps its state in
// globals, as a fresh game process would (on Windows, which cannot fork, the program starts
// itself with --play RUN for each). Exit status: 0 when every run played, 1 otherwise.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#ifdef _WIN32
#include <process.h>
#else
#include <sys/wait.h>
#endif

#include "levels/extendedset.h"
#include "levels/leveledits.h"
#include "levels/levelfile.h"
#include "levels/levels.h"
#include "levels/roads.h"
#include "levels/runscene.h"
#include "levels/simhooks.h"
#include "online/fingerprint/fingerprint.h"
#include "physics/scene.h"
#include "platform/locks.h"
#include "platform/platform.h"
#include "vehicles/actuators.h"
#include "vehicles/driving.h"
#include "vehicles/meshstream.h"

namespace {

constexpr int MaxRuns = 32;
constexpr int MaxSeeds = 32;
constexpr int MaxEvents = 1024;
constexpr int PathBytes = 1024;
constexpr int NameBytes = 64;

struct corpusrun {
    char name[NameBytes];
    char level[PathBytes];
    char input[PathBytes];
    int ticks;
    int brakeFrom;  // first tick whose input row the judge brakes; -1 never
    char vehicle[PathBytes];  // opened vehicle package; empty for the built-in truck
};

struct corpus {
    corpusrun runs[MaxRuns];
    int runCount;
    uint32_t seeds[MaxSeeds];
    int seedCount;
} list;

// One driving-key change of the input script.
struct keyevent {
    int tick;
    uint32_t bit;
    bool down;
};

keyevent events[MaxEvents];
int eventCount;

// The driving keys in their bit order: byte i of the input row is 255 while bit i is held.
const char* const DriveNames[7] = {"up", "space", "ctrl", "down", "left", "right", "f"};

bool joinPath(char* out, const char* dir, const char* file)
{
    int n = snprintf(out, PathBytes, "%s/%s", dir, file);
    return n > 0 && n < PathBytes;
}

// Reads the manifest: "run NAME LEVEL INPUT TICKS BRAKEFROM VERDICT COMPLETION [START VEHICLE]"
// and "fingerprint SEED" lines; '#' starts a comment. The verdict fields and START (level or
// test) are for the game-side check; VEHICLE is a package file or "-" for the built-in truck.
bool readManifest(const char* dir)
{
    char path[PathBytes];
    if (!joinPath(path, dir, "runs.txt"))
        return false;
    FILE* f = fopen(path, "r");
    if (!f) {
        fprintf(stderr, "hb-corpus: cannot open %s\n", path);
        return false;
    }
    char line[512];
    int lineNo = 0;
    bool ok = true;
    while (ok && fgets(line, sizeof line, f)) {
        lineNo++;
        char* hash = strchr(line, '#');
        if (hash)
            *hash = 0;
        char kind[16];
        if (sscanf(line, "%15s", kind) != 1)
            continue;
        if (!strcmp(kind, "run")) {
            char name[NameBytes], level[256], input[256], verdict[32], start[16], vehicle[256];
            int ticks, brake, completion;
            int n = sscanf(line, "%*s %63s %255s %255s %d %d %31s %d %15s %255s", name, level, input, &ticks, &brake,
                           verdict, &completion, start, vehicle);
            ok = list.runCount < MaxRuns && (n == 7 || n == 9) && ticks > 0 && brake >= -1 &&
                 (n == 7 || !strcmp(start, "level") || !strcmp(start, "test"));
            if (ok) {
                corpusrun& r = list.runs[list.runCount++];
                snprintf(r.name, sizeof r.name, "%s", name);
                ok = joinPath(r.level, dir, level) && joinPath(r.input, dir, input);
                r.ticks = ticks;
                r.brakeFrom = brake;
                r.vehicle[0] = 0;
                if (ok && n == 9 && strcmp(vehicle, "-"))
                    ok = joinPath(r.vehicle, dir, vehicle);
            }
        } else if (!strcmp(kind, "fingerprint")) {
            char* end;
            char word[32];
            ok = list.seedCount < MaxSeeds && sscanf(line, "%*s %31s", word) == 1;
            unsigned long seed = ok ? strtoul(word, &end, 0) : 0;
            ok = ok && *end == 0 && seed <= 0xFFFFFFFFul;
            if (ok)
                list.seeds[list.seedCount++] = (uint32_t)seed;
        } else {
            ok = false;
        }
        if (!ok)
            fprintf(stderr, "hb-corpus: %s:%d: cannot read this line\n", path, lineNo);
    }
    fclose(f);
    return ok;
}

// The input script as hb-headless reads it; only "drive" lines belong to the core (key
// messages go through the game's window procedure).
bool readScript(const char* path)
{
    FILE* f = fopen(path, "r");
    if (!f) {
        fprintf(stderr, "hb-corpus: cannot open input script %s\n", path);
        return false;
    }
    eventCount = 0;
    char line[256];
    int lineNo = 0;
    bool ok = true;
    while (ok && fgets(line, sizeof line, f)) {
        lineNo++;
        char* hash = strchr(line, '#');
        if (hash)
            *hash = 0;
        int tick;
        char kind[16], what[16], dir[16];
        int n = sscanf(line, "%d %15s %15s %15s", &tick, kind, what, dir);
        if (n <= 0)
            continue;
        ok = n == 4 && tick >= 0 && !strcmp(kind, "drive") && (!strcmp(dir, "down") || !strcmp(dir, "up")) &&
             eventCount < MaxEvents;
        uint32_t bit = 0;
        for (int i = 0; ok && i < 7; i++)
            if (!strcmp(what, DriveNames[i]))
                bit = 1u << i;
        ok = ok && bit != 0;
        if (ok)
            events[eventCount++] = keyevent{tick, bit, !strcmp(dir, "down")};
        else
            fprintf(stderr, "hb-corpus: %s:%d: cannot read this line\n", path, lineNo);
    }
    fclose(f);
    // Events apply in tick order; equal ticks keep their file order.
    for (int i = 1; i < eventCount; i++)
        for (int j = i; j > 0 && events[j - 1].tick > events[j].tick; j--) {
            keyevent t = events[j - 1];
            events[j - 1] = events[j];
            events[j] = t;
        }
    return ok;
}

// A whole file into out; its size, or -1.
int readWhole(const char* path, uint8_t* out, int cap)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return -1;
    int n = (int)fread(out, 1, (size_t)cap, f);
    bool ok = !ferror(f) && fgetc(f) == EOF;
    fclose(f);
    return ok ? n : -1;
}

// The game's run start on the core: the level, the vehicle and the scene set-up.
bool startRun(const corpusrun& run)
{
    static uint8_t level[1 << 24];
    static uint8_t vehicle[MaxStreamBytes];
    int levelBytes = readWhole(run.level, level, sizeof level);
    int vehicleBytes = run.vehicle[0] ? readWhole(run.vehicle, vehicle, sizeof vehicle) : 0;
    if (levelBytes < 0 || vehicleBytes < 0) {
        fprintf(stderr, "hb-corpus: cannot read %s\n", levelBytes < 0 ? run.level : run.vehicle);
        return false;
    }
    buildBaseScene(0, 25);
    if (!loadRunLevel(level, levelBytes)) {
        fprintf(stderr, "hb-corpus: cannot build level %s\n", run.level);
        return false;
    }
    if (!mainScene || !hasRunVehicle(*mainScene)) {
        fprintf(stderr, "hb-corpus: level %s has no truck to drive\n", run.level);
        return false;
    }
    placeRunVehicle(levelStart, vehicleBytes ? vehicle : nullptr, vehicleBytes);
    physicsVersion = 25;
    plat::setupSimulationFpu();
    prepareRunScene(*mainScene);
    return true;
}

// Plays one run and prints its stream; the process's exit status says whether it played.
int playRun(const corpusrun& run)
{
    if (!readScript(run.input) || !startRun(run))
        return 1;
    Scene& s = *mainScene;
    uint32_t held = 0;
    int next = 0;
    for (int tick = 0; tick < run.ticks; tick++) {
        plat::setupSimulationFpu();
        // Held keys, and keys pressed since the last poll even if already released.
        uint32_t latch = 0;
        for (; next < eventCount && events[next].tick <= tick; next++) {
            if (events[next].down) {
                held |= events[next].bit;
                latch |= events[next].bit;
            } else {
                held &= ~events[next].bit;
            }
        }
        uint32_t keys = held | latch;
        uint8_t* row = s.inputRows[0];
        for (int i = 0; i < 7; i++)
            row[i] = (keys >> i) & 1 ? 255 : 0;
        if (run.brakeFrom >= 0 && tick >= run.brakeFrom)
            row[1] = 255;
        s.soundLevels[0] = 0.0f;
        s.soundLevels[1] = 0.0f;
        s.step();
        printf("%s %d %08x\n", run.name, tick, s.stateChecksum);
    }
    return fflush(stdout) == 0 ? 0 : 1;
}

// Plays one run in a fresh process; true when it played.
bool playInChild(const corpusrun& run, const char* self, const char* dir)
{
    fflush(stdout);
#ifdef _WIN32
    const char* args[] = {self, dir, "--play", run.name, nullptr};
    return _spawnv(_P_WAIT, self, args) == 0;
#else
    pid_t child = fork();
    if (child == 0) {
        plat::setupSimulationFpu();
        _exit(playRun(run));
    }
    int status = 0;
    return child >= 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

bool wanted(const char* name, int argc, char** argv)
{
    if (argc <= 2)
        return true;
    for (int i = 2; i < argc; i++)
        if (!strcmp(argv[i], name))
            return true;
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: hb-corpus CORPUSDIR [RUN...]\n");
        return 2;
    }
    plat::setupSimulationFpu();
    if (!readManifest(argv[1]))
        return 1;
    createLocks();
    installSimulationHooks();
    // One run in this process: the child of a platform without fork.
    if (argc == 4 && !strcmp(argv[2], "--play")) {
        for (int k = 0; k < list.runCount; k++)
            if (!strcmp(list.runs[k].name, argv[3]))
                return playRun(list.runs[k]);
        fprintf(stderr, "hb-corpus: no run of that name\n");
        return 1;
    }

    int failed = 0;
    int played = 0;
    for (int k = 0; k < list.runCount; k++) {
        const corpusrun& run = list.runs[k];
        if (!wanted(run.name, argc, argv))
            continue;
        played++;
        if (!playInChild(run, argv[0], argv[1])) {
            fprintf(stderr, "hb-corpus: run %s did not finish\n", run.name);
            failed++;
        }
    }
    if (played == 0 && argc > 2) {
        fprintf(stderr, "hb-corpus: no run of that name\n");
        return 1;
    }
    if (argc <= 2)
        for (int k = 0; k < list.seedCount; k++) {
            uint32_t key[4] = {0, 0, 0, 0};
            if (!physicsFingerprint(list.seeds[k], key)) {
                fprintf(stderr, "hb-corpus: no score key for seed %08x\n", list.seeds[k]);
                failed++;
                continue;
            }
            printf("fingerprint %08x %08x %08x %08x %08x\n", list.seeds[k], key[0], key[1], key[2], key[3]);
        }
    fflush(stdout);
    return failed ? 1 : 0;
}
