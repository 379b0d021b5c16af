// hb-bench: simulation throughput of the shipping build, one pinned thread.
//
//   hb-bench [--reps N] [--only TEXT] [--regen | --list]
//
// Every row checks a golden checksum of the simulation's results (bench/golden.h) before it
// reports a figure, so a build that is faster because it computes something else fails. When
// results change on purpose, regenerate the sums and commit them with the change:
//   build/release/bench/hb-bench --regen > bench/golden.h
// (scripts/bench.sh --regen does both steps.) --list prints the row names, one a line, and runs
// nothing (scripts/bench.sh --against takes its rows from it).
//
// Rows: boxes at rest on a static ground; piles dropped and run for 10 simulated seconds, the
// same piles in the peer engine stepped in this process with the ratio of mean step times;
// the built-in truck's scripted minute on the base scene; a three-minute drive recorded and
// replayed against its checksums, here and by the headless runner on a sample level, with the
// runner's peak memory; levels from their bytes to a drivable scene; the score key that the
// server computes for every upload; and the render time of a frame of the driving truck at
// detail 4, 1280 x 720, mirrors and shadows, on the headless context (timed before the pinning,
// so that a software renderer keeps its threads).
#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "boxscenes.h"
#include "foundation/detmath.h"
#include "bulletpeer.h"
#include "golden.h"
#include "headlessrun.h"
#include "measure.h"
#include "online/fingerprint/fingerprint.h"
#include "physics/scene.h"
#include "renderdrive.h"
#include "truckdrive.h"
#include "levelload.h"
#include "platform/platform.h"

#ifndef HB_HEADLESS_PATH
#define HB_HEADLESS_PATH ""
#endif
#ifndef HB_LEVELGEN_PATH
#define HB_LEVELGEN_PATH ""
#endif

namespace {

struct options {
    int reps = 3;
    const char* only = nullptr;
    bool regen = false;
    bool list = false;
} opt;

struct row {
    std::string name;
    bool hasTimes = false;
    steptimes t;
    double peerRatio = 0.0; // ours / peer mean ms per step; 0 when no peer
    std::string counters;
    std::string status; // "ok", or what failed or is missing
    uint64_t sum = 0;
};

std::vector<row> rows;
bool anyFailed = false;

bool wanted(const char* name) {
    if (opt.list) {
        printf("%s\n", name);
        return false;
    }
    return !opt.only || strstr(name, opt.only);
}

const goldensum* findGolden(const std::string& name) {
    for (const goldensum& g : GoldenSums)
        if (name == g.name) return &g;
    return nullptr;
}

// Every repetition of a scene must give the first one's sum; false (the row failed) otherwise.
bool sameAsFirstRepetition(row& r, int rep, uint64_t sum) {
    if (rep == 0) {
        r.sum = sum;
        return true;
    }
    if (sum == r.sum) return true;
    r.status = "FAIL: repetitions of one scene differ";
    anyFailed = true;
    return false;
}

// Compares the row's sum with the stored one; a row that fails keeps no figures.
void checkGolden(row& r) {
    if (opt.regen) {
        r.status = "ok";
        return;
    }
    const goldensum* g = findGolden(r.name);
    char text[160];
    if (!g) {
        snprintf(text, sizeof text, "FAIL: no golden sum (got %016llx)", (unsigned long long)r.sum);
    } else if (g->sum != r.sum) {
        snprintf(text, sizeof text, "FAIL: checksum %016llx, golden %016llx", (unsigned long long)r.sum,
                 (unsigned long long)g->sum);
    } else {
        r.status = "ok";
        return;
    }
    r.status = text;
    r.hasTimes = false;
    anyFailed = true;
}

struct enginecounters {
    long rowSum = 0;
    int rowMax = 0;
    int pushMax = 0;
    int cacheMax = 0;
    int awakeEnd = 0;
    int cellsEnd = 0;
    int steps = 0;
    double heightSum = 0; // box heights at the end, to compare with the peer's pile
    int boxes = 0;
};

// One run of our engine: every step's state checksum and the final frames go into the hash.
uint64_t runEngineOnce(const boxscene& desc, int warmSteps, int timedSteps, steptimes* t, enginecounters* c) {
    plat::setupSimulationFpu();
    Scene* s = makeEngineScene(desc, nullptr);
    runhash h;
    for (int i = 0; i < warmSteps + timedSteps; i++) {
        plat::setupSimulationFpu();
        double t0 = nowMs();
        s->step();
        double t1 = nowMs();
        h.word(s->stateChecksum);
        if (i < warmSteps) continue;
        if (t) t->add(t1 - t0);
        if (c) {
            int n = s->rowCount();
            c->rowSum += n;
            if (n > c->rowMax) c->rowMax = n;
            int p = (int)(s->pushingforcecursor - s->pushingforces);
            if (p > c->pushMax) c->pushMax = p;
            int k = (int)(s->cacheCursor - s->contactCache);
            if (k > c->cacheMax) c->cacheMax = k;
            c->steps++;
        }
    }
    for (int k = 0; k < s->objectCount(); k++) {
        SceneObject& o = s->object(k);
        uint32_t w;
        for (int j = 0; j < 9; j++) {
            memcpy(&w, &o.frame.rotation.m[j], 4);
            h.word(w);
        }
        memcpy(&w, &o.frame.position.x, 4);
        h.word(w);
        memcpy(&w, &o.frame.position.y, 4);
        h.word(w);
        memcpy(&w, &o.frame.position.z, 4);
        h.word(w);
        if (c && o.kind == KindDynamic) {
            if (!o.isAsleep()) c->awakeEnd++;
            c->heightSum += o.frame.position.y;
            c->boxes++;
        }
    }
    if (c) c->cellsEnd = s->cellCache.cellCount;
    delete s;
    return h.h;
}

// Runs the description opt.reps times; every repetition must give the same sum.
void engineRow(row& r, const boxscene& desc, int warmSteps, int timedSteps) {
    enginecounters c;
    int reps = opt.regen ? 1 : opt.reps;
    for (int rep = 0; rep < reps; rep++) {
        uint64_t sum = runEngineOnce(desc, warmSteps, timedSteps, &r.t, rep == 0 ? &c : nullptr);
        if (!sameAsFirstRepetition(r, rep, sum)) {
            return;
        }
    }
    r.hasTimes = true;
    char text[200];
    snprintf(text, sizeof text, "rows %.0f avg %d max, push %d, cache %d, cells %d, awake %d, mean box height %.2f m",
             c.steps ? (double)c.rowSum / c.steps : 0.0, c.rowMax, c.pushMax, c.cacheMax, c.cellsEnd, c.awakeEnd,
             c.boxes ? c.heightSum / c.boxes : 0.0);
    r.counters = text;
    checkGolden(r);
}

void idleRow(int n) {
    char name[32];
    snprintf(name, sizeof name, "idle-%d", n);
    if (!wanted(name)) return;
    static boxscene desc;
    buildIdleBoxes(desc, n);
    row r;
    r.name = name;
    // Two simulated seconds to settle and fall asleep, then ten timed.
    engineRow(r, desc, 240, 1200);
    rows.push_back(r);
}

void pileRows(int n) {
    char name[32];
    snprintf(name, sizeof name, "pile-%d", n);
    static boxscene desc;
    buildPileBoxes(desc, n);
    row ours;
    if (wanted(name)) {
        ours.name = name;
        engineRow(ours, desc, 0, 1200);
    }
    char peerName[40];
    snprintf(peerName, sizeof peerName, "pile-%d bullet", n);
    if (!wanted(peerName) || opt.regen) {
        if (!ours.name.empty()) rows.push_back(ours);
        return;
    }
    static float masses[MaxBenchBoxes];
    Scene* probe = makeEngineScene(desc, masses);
    delete probe;
    row peer;
    peer.name = peerName;
    int manifoldMax = 0, pointMax = 0;
    double heights = 0;
    for (int rep = 0; rep < opt.reps; rep++) {
        bulletworld* w = bulletCreate(desc, masses);
        for (int i = 0; i < 1200; i++) {
            double t0 = nowMs();
            bulletStep(w);
            peer.t.add(nowMs() - t0);
            if (rep == 0) {
                int m, p;
                bulletCounters(w, &m, &p);
                if (m > manifoldMax) manifoldMax = m;
                if (p > pointMax) pointMax = p;
            }
        }
        if (rep == 0) heights = bulletHeightSum(w);
        bulletDestroy(w);
    }
    peer.hasTimes = true;
    char text[160];
    snprintf(text, sizeof text, "manifolds %d max, points %d max, mean box height %.2f m", manifoldMax, pointMax,
             heights / (double)desc.boxCount);
    peer.counters = text;
    peer.status = "peer";
    if (ours.hasTimes && peer.t.meanMs() > 0) ours.peerRatio = ours.t.meanMs() / peer.t.meanMs();
    if (!ours.name.empty()) rows.push_back(ours);
    rows.push_back(peer);
}

// A scratch folder for the runner's files.
std::string scratchDir() {
    char tmpl[] = "/tmp/hb-bench-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? std::string(d) : std::string();
}

bool haveRunner() { return HB_HEADLESS_PATH[0] && access(HB_HEADLESS_PATH, X_OK) == 0; }

// The truck's run: each step's input and the state checksum after it.
struct truckrun {
    std::vector<uint8_t> inputs; // 8 bytes a step
    std::vector<uint32_t> sums;
};

// Steps the truck scene. With `replay` the inputs come from it and every checksum is compared
// with its own, else from the script (and are recorded into `record` when given). Returns the
// hash of the checksums and final frames, 0 when the scene cannot be built; *mismatch is the
// first step whose checksum differs from the replayed run's, -1 when none.
uint64_t runTruckOnce(int steps, steptimes* t, enginecounters* c, double* pathLength, const truckrun* replay,
                      truckrun* record, int* mismatch) {
    plat::setupSimulationFpu();
    Scene* s = buildTruckScene();
    if (!s || s->cars.size() < 1 || !s->cars[0].bodies[0]) return 0;
    SceneObject* cab = s->cars[0].bodies[0];
    if (mismatch) *mismatch = -1;
    if (record) {
        record->inputs.resize((size_t)steps * 8);
        record->sums.resize((size_t)steps);
    }
    runhash h;
    vec3 last = cab->frame.position;
    double path = 0;
    for (int i = 0; i < steps; i++) {
        uint8_t* in = s->inputRows[0];
        if (replay) {
            memcpy(in, &replay->inputs[(size_t)i * 8], 8);
        } else {
            truckScriptInput(i, in);
            if (record) memcpy(&record->inputs[(size_t)i * 8], in, 8);
        }
        plat::setupSimulationFpu();
        double t0 = nowMs();
        s->step();
        double t1 = nowMs();
        h.word(s->stateChecksum);
        if (record) record->sums[(size_t)i] = s->stateChecksum;
        if (replay && mismatch && *mismatch < 0 && replay->sums[(size_t)i] != s->stateChecksum) *mismatch = i;
        if (t) t->add(t1 - t0);
        if (c) {
            int n = s->rowCount();
            c->rowSum += n;
            if (n > c->rowMax) c->rowMax = n;
            int p = (int)(s->pushingforcecursor - s->pushingforces);
            if (p > c->pushMax) c->pushMax = p;
            c->steps++;
        }
        if (pathLength) {
            vec3 d = cab->frame.position - last;
            path += detSqrt((float)((double)d.x * d.x + (double)d.y * d.y + (double)d.z * d.z));
            last = cab->frame.position;
        }
    }
    for (int k = 0; k < s->objectCount(); k++) {
        SceneObject& o = s->object(k);
        uint32_t w;
        for (int j = 0; j < 9; j++) {
            memcpy(&w, &o.frame.rotation.m[j], 4);
            h.word(w);
        }
        for (float v : {o.frame.position.x, o.frame.position.y, o.frame.position.z}) {
            memcpy(&w, &v, 4);
            h.word(w);
        }
        if (c && o.isAlive()) {
            c->boxes++; // every live object here
            if (o.kind == KindDynamic && !o.isAsleep()) c->awakeEnd++;
        }
    }
    if (pathLength) *pathLength = path;
    return h.h;
}

// 60 simulated seconds of the scripted drive.
void truckRow() {
    const char* name = "truck-drive-60s";
    if (!wanted(name)) return;
    row r;
    r.name = name;
    enginecounters c;
    double path = 0;
    int reps = opt.regen ? 1 : opt.reps;
    for (int rep = 0; rep < reps; rep++) {
        uint64_t sum = runTruckOnce(7200, &r.t, rep == 0 ? &c : nullptr, rep == 0 ? &path : nullptr, nullptr, nullptr,
                                    nullptr);
        if (sum == 0) {
            r.status = "FAIL: the truck scene cannot be built";
            anyFailed = true;
            rows.push_back(r);
            return;
        }
        if (!sameAsFirstRepetition(r, rep, sum)) {
            rows.push_back(r);
            return;
        }
    }
    r.hasTimes = true;
    char text[200];
    snprintf(text, sizeof text, "rows %.0f avg %d max, push %d, objects %d, awake %d, cab path %.0f m",
             c.steps ? (double)c.rowSum / c.steps : 0.0, c.rowMax, c.pushMax, c.boxes, c.awakeEnd, path);
    r.counters = text;
    checkGolden(r);
    rows.push_back(r);
}

// A three-minute run (21,600 steps) recorded, then replayed from its recorded inputs with
// every step's checksum compared, as the server checks an upload. Wall time of the replay,
// scene build included.
void truckReplayRow() {
    const char* name = "replay-truck-180s";
    if (!wanted(name)) return;
    row r;
    r.name = name;
    static truckrun recorded;
    const int steps = 21600;
    uint64_t sum = runTruckOnce(steps, nullptr, nullptr, nullptr, nullptr, &recorded, nullptr);
    double best = 0;
    int mismatch = -1;
    int reps = opt.regen ? 1 : opt.reps;
    for (int rep = 0; rep < reps && sum && mismatch < 0; rep++) {
        double t0 = nowMs();
        uint64_t again = runTruckOnce(steps, nullptr, nullptr, nullptr, &recorded, nullptr, &mismatch);
        double wall = nowMs() - t0;
        if (again != sum && mismatch < 0) mismatch = steps;
        if (rep == 0 || wall < best) best = wall;
    }
    char text[200];
    if (!sum) {
        r.status = "FAIL: the truck scene cannot be built";
        anyFailed = true;
    } else if (mismatch >= 0) {
        snprintf(text, sizeof text, "FAIL: the replay departs from the recorded run at step %d", mismatch);
        r.status = text;
        anyFailed = true;
    } else {
        r.sum = sum;
        r.t.add(best);
        r.hasTimes = true;
        snprintf(text, sizeof text, "replay wall %.2f s (best of %d), %.1f runs per core per minute", best / 1000.0,
                 reps, 60000.0 / best);
        r.counters = text;
        checkGolden(r);
    }
    rows.push_back(r);
}

// The script as the headless runner's input file: one line per key change.
bool writeRunnerScript(const char* path, int ticks) {
    FILE* f = fopen(path, "w");
    if (!f) return false;
    static const char* const keyNames[7] = {"up", "space", "ctrl", "down", "left", "right", "f"};
    uint8_t held[8] = {0};
    for (int i = 0; i < ticks; i++) {
        uint8_t in[8];
        truckScriptInput(i, in);
        for (int k = 0; k < 7; k++)
            if ((in[k] != 0) != (held[k] != 0)) fprintf(f, "%d drive %s %s\n", i, keyNames[k], in[k] ? "down" : "up");
        memcpy(held, in, 8);
    }
    return fclose(f) == 0;
}

// The sample levels written by the level generator into dir; the largest one's path.
std::string largestSampleLevel(const std::string& dir) {
    if (!HB_LEVELGEN_PATH[0] || access(HB_LEVELGEN_PATH, X_OK) != 0) return std::string();
    std::string out = dir + "/levelgen.txt";
    const char* args[] = {HB_LEVELGEN_PATH, dir.c_str(), nullptr};
    childresult gen = runChild(args, out.c_str());
    unlink(out.c_str());
    if (!gen.started || gen.exitCode != 0) return std::string();
    std::string best;
    long bestSize = -1;
    DIR* d = opendir(dir.c_str());
    if (!d) return std::string();
    while (struct dirent* e = readdir(d)) {
        size_t n = strlen(e->d_name);
        if (n < 5 || strcmp(e->d_name + n - 4, ".trk")) continue;
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        // Ties go to the first name in order, so the choice does not depend on the listing.
        if (stat(path.c_str(), &st) == 0 &&
            (st.st_size > bestSize || (st.st_size == bestSize && path < best))) {
            bestSize = st.st_size;
            best = path;
        }
    }
    closedir(d);
    return best;
}

void removeDir(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d) {
        while (struct dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) unlink((dir + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(dir.c_str());
}

// The headless runner driving the largest sample level with the script: peak memory over a
// minute, and a three-minute run recorded and then replayed against its recorded checksums,
// as the server checks an upload.
void runnerRows() {
    bool memory = wanted("memory-truck"), replay = wanted("replay-runner-truck-180s");
    if (!memory && !replay) return;
    std::string dir = scratchDir();
    std::string level = dir.empty() ? std::string() : largestSampleLevel(dir);
    if (!haveRunner() || level.empty()) {
        row r;
        r.name = "memory-truck";
        r.status = "FAIL: no headless runner (" HB_HEADLESS_PATH ") or no sample level (" HB_LEVELGEN_PATH ")";
        anyFailed = true;
        rows.push_back(r);
        if (!dir.empty()) removeDir(dir);
        return;
    }
    const char* base = strrchr(level.c_str(), '/') + 1;
    std::string input = dir + "/input.txt", out = dir + "/out.txt", rep = dir + "/run.rep";
    std::string sums = dir + "/sums.txt", recSums = dir + "/recorded.txt", playSums = dir + "/replayed.txt";
    writeRunnerScript(input.c_str(), 21600);
    char text[200];
    if (memory) {
        row r;
        r.name = "memory-truck";
        const char* args[] = {HB_HEADLESS_PATH, "--level", level.c_str(), "--ticks", "7200", "--input", input.c_str(),
                              "--checksums", sums.c_str(), "--free", nullptr};
        childresult run = runChild(args, out.c_str());
        uint64_t sum = 0;
        if (!run.started || run.exitCode != 0 || !hashFile(sums.c_str(), &sum)) {
            r.status = "FAIL: the headless runner failed";
            anyFailed = true;
        } else {
            r.sum = sum;
            r.t.add(run.wallMs);
            r.hasTimes = true;
            snprintf(text, sizeof text, "peak RSS %.1f MiB, hb-headless on %s, 7200 ticks in %.2f s",
                     (double)run.peakRssKb / 1024.0, base, run.wallMs / 1000.0);
            r.counters = text;
            checkGolden(r);
        }
        rows.push_back(r);
    }
    if (replay) {
        row r;
        r.name = "replay-runner-truck-180s";
        const char* recordArgs[] = {HB_HEADLESS_PATH, "--level", level.c_str(), "--ticks", "21600", "--input",
                                    input.c_str(), "--record", rep.c_str(), "--checksums", recSums.c_str(), "--free",
                                    nullptr};
        childresult rec = runChild(recordArgs, out.c_str());
        const char* replayArgs[] = {HB_HEADLESS_PATH, "--level", level.c_str(), "--ticks", "21600", "--replay",
                                    rep.c_str(), "--checksums", playSums.c_str(), "--free", nullptr};
        childresult play = runChild(replayArgs, out.c_str());
        uint64_t sum = 0;
        if (!rec.started || rec.exitCode != 0 || !play.started || play.exitCode != 0) {
            r.status = "FAIL: the headless runner failed";
            anyFailed = true;
        } else if (play.sawMismatch || !sameFile(recSums.c_str(), playSums.c_str()) ||
                   !hashFile(playSums.c_str(), &sum)) {
            r.status = "FAIL: the replay's checksums differ from the recorded run's";
            anyFailed = true;
        } else {
            r.sum = sum;
            r.t.add(play.wallMs);
            r.hasTimes = true;
            snprintf(text, sizeof text, "replay wall %.2f s, %.1f runs per core per minute (hb-headless on %s)",
                     play.wallMs / 1000.0, 60000.0 / play.wallMs, base);
            r.counters = text;
            checkGolden(r);
        }
        rows.push_back(r);
    }
    removeDir(dir);
}

// A level from its bytes to a drivable scene, then two simulated seconds stepped so that the
// golden sum covers what was built.
// boundMs > 0: the row fails when the median load takes longer.
void levelRow(const char* name, const uint8_t* bytes, int size, const char* what, double boundMs = 0) {
    row r;
    r.name = name;
    int reps = opt.regen ? 1 : (opt.reps < 5 ? 5 : opt.reps);
    int objects = 0, parts = 0;
    for (int rep = 0; rep < reps; rep++) {
        plat::setupSimulationFpu();
        // Every load as the first of a process: nothing kept from the last repetition.
        forgetInertiaSums();
        double t0 = nowMs();
        Scene* s = loadLevelForRun(bytes, size);
        double t1 = nowMs();
        if (!s || s->cars.size() < 1) {
            r.status = "FAIL: the level does not load";
            anyFailed = true;
            rows.push_back(r);
            return;
        }
        r.t.add(t1 - t0);
        runhash h;
        objects = 0;
        parts = 0;
        for (int k = 0; k < s->objectCount(); k++) {
            if (!s->object(k).isAlive()) continue;
            objects++;
            parts += s->object(k).parts.size();
        }
        h.word((uint32_t)objects);
        h.word((uint32_t)parts);
        for (int i = 0; i < 240; i++) {
            plat::setupSimulationFpu();
            s->step();
            h.word(s->stateChecksum);
        }
        if (!sameAsFirstRepetition(r, rep, h.h)) {
            rows.push_back(r);
            return;
        }
    }
    r.hasTimes = true;
    char text[240];
    snprintf(text, sizeof text, "load p50 %.2f ms, max %.2f ms (%d loads); %s: %d bytes, %d objects, %d parts",
             r.t.percentile(50), r.t.maxMs(), (int)r.t.ms.size(), what, size, objects, parts);
    r.counters = text;
    double median = r.t.percentile(50);
    // One figure per load, not per step: the table shows it in the counters.
    r.t.ms.resize(1);
    checkGolden(r);
    if (boundMs > 0 && median > boundMs && r.status == "ok") {
        snprintf(text, sizeof text, "FAIL: loads take %.0f ms, over the %.0f ms bound", median, boundMs);
        r.status = text;
        anyFailed = true;
    }
    rows.push_back(r);
}

// Level files whose roads have dots far apart (the reproducers the level tests load too): road
// building costs what the level's dots and samples cost, whatever the distances, so each must
// load within the bound (in the shipping build on a quiet machine).
constexpr double FarRoadLoadBoundMs = 1000.0;

void farRoadRows() {
    const char* const files[] = {"road-far-dots", "road-long-within-bounds", "road-two-dots-131km",
                                 "road-two-roads-327km", "road-four-dots-14000km"};
    for (const char* file : files) {
        std::string name = std::string("level-load-") + file;
        if (!wanted(name.c_str())) continue;
        std::string path = std::string(HB_SOURCE_DIR "/tests/levels/data/") + file + ".trk";
        Buffer bytes;
        if (bytes.load(path.c_str()) <= 0) {
            row r;
            r.name = name;
            r.status = "FAIL: cannot read " + path;
            anyFailed = true;
            rows.push_back(r);
            continue;
        }
        std::string what = std::string(file) + ".trk";
        // The median load, so that one load slowed by a busy machine does not decide.
        levelRow(name.c_str(), bytes.data.data(), bytes.size(), what.c_str(), FarRoadLoadBoundMs);
    }
}

void levelRows() {
    if (wanted("level-load-sample")) {
        std::string dir = scratchDir();
        std::string level = dir.empty() ? std::string() : largestSampleLevel(dir);
        static Buffer bytes;
        if (level.empty() || bytes.load(level.c_str()) <= 0) {
            row r;
            r.name = "level-load-sample";
            r.status = "FAIL: no sample level (" HB_LEVELGEN_PATH ")";
            anyFailed = true;
            rows.push_back(r);
        } else {
            std::string what = std::string("the largest sample level, ") + (strrchr(level.c_str(), '/') + 1);
            levelRow("level-load-sample", bytes.data.data(), bytes.size(), what.c_str());
        }
        if (!dir.empty()) removeDir(dir);
    }
    if (wanted("level-load-large")) {
        static Buffer level;
        makeLargeLevel(level);
        levelRow("level-load-large", level.data.data(), level.size(), "500 props and 4 roads");
    }
    farRoadRows();
}

// One score key (physicsFingerprint) per load of the row, over a fixed set of seeds; the keys
// go into the golden sum.
void fingerprintRow() {
    const char* name = "fingerprint";
    if (!wanted(name)) return;
    row r;
    r.name = name;
    static const uint32_t seeds[] = {0u, 1u, 0x00ABCDEFu, 0x00FFFFFFu, 0x12345678u, 0x0080407Fu, 0x00010203u, 0x00C0FFEEu};
    int reps = opt.regen ? 1 : (opt.reps < 5 ? 5 : opt.reps);
    for (int rep = 0; rep < reps; rep++) {
        runhash h;
        for (uint32_t seed : seeds) {
            uint32_t key[4];
            double t0 = nowMs();
            bool made = physicsFingerprint(seed, key);
            double t1 = nowMs();
            if (!made) {
                r.status = "FAIL: no score key";
                anyFailed = true;
                rows.push_back(r);
                return;
            }
            r.t.add(t1 - t0);
            for (uint32_t w : key) h.word(w);
        }
        if (!sameAsFirstRepetition(r, rep, h.h)) {
            rows.push_back(r);
            return;
        }
    }
    r.hasTimes = true;
    char text[160];
    snprintf(text, sizeof text, "key p50 %.3f ms, max %.3f ms (%d keys of %d seeds)", r.t.percentile(50), r.t.maxMs(),
             (int)r.t.ms.size(), (int)(sizeof seeds / sizeof seeds[0]));
    r.counters = text;
    r.t.ms.resize(1);
    checkGolden(r);
    rows.push_back(r);
}

// Ten seconds of the scripted drive, then 20 frames of the chase view; the sum is the driven
// scene's, so a frame of another scene fails the row.
void renderRow() {
    const char* name = "render-drive-d4-1280x720";
    if (!wanted(name)) return;
    row r;
    r.name = name;
    std::vector<double> ms;
    const char* problem = nullptr;
    r.sum = renderDriveFrames(1200, opt.regen ? 1 : 20, 1280, 720, 4, &ms, &problem);
    if (r.sum == 0) {
        r.status = problem ? problem : "FAIL";
        anyFailed = true;
        rows.push_back(r);
        return;
    }
    r.t.totalMs = 0;
    for (double m : ms) r.t.add(m);
    r.hasTimes = true;
    char text[200];
    snprintf(text, sizeof text, "%zu frames, p50 %.2f ms a frame (%.1f frames/s)%s%s", ms.size(), r.t.percentile(50),
             r.t.meanMs() > 0 ? 1000.0 / r.t.meanMs() : 0.0, problem ? "; " : "", problem ? problem : "");
    r.counters = text;
    checkGolden(r);
    rows.push_back(r);
}

void printTable() {
    printf("%-26s %7s %9s %9s %9s %10s %8s %9s  %s\n", "scene", "steps", "p50 ms", "p99 ms", "max ms", "steps/s",
           "x real", "vs peer", "status / counters");
    for (const row& r : rows) {
        if (!r.hasTimes) {
            printf("%-26s %7s %9s %9s %9s %10s %8s %9s  %s%s%s\n", r.name.c_str(), "-", "-", "-", "-", "-", "-", "-",
                   r.status.c_str(), r.counters.empty() ? "" : "; ", r.counters.c_str());
            continue;
        }
        char ratio[16] = "-";
        if (r.peerRatio > 0) snprintf(ratio, sizeof ratio, "%.2f", r.peerRatio);
        bool stepRow = r.t.ms.size() > 1;
        if (stepRow) {
            printf("%-26s %7zu %9.3f %9.3f %9.3f %10.0f %8.1f %9s  %s: %s\n", r.name.c_str(), r.t.ms.size(),
                   r.t.percentile(50), r.t.percentile(99), r.t.maxMs(), r.t.stepsPerSecond(),
                   r.t.stepsPerSecond() / 120.0, ratio, r.status.c_str(), r.counters.c_str());
        } else {
            printf("%-26s %7s %9s %9s %9s %10s %8s %9s  %s: %s\n", r.name.c_str(), "-", "-", "-", "-", "-", "-", ratio,
                   r.status.c_str(), r.counters.c_str());
        }
    }
    printf("steps are 1/120 s; x real = steps/s / 120; vs peer = our mean ms per step / the peer's\n");
    fflush(stdout);
}

void printGoldenHeader() {
    printf("#pragma once\n"
           "// Golden sums of the benchmark scenes: a hash of every step's state checksum and the\n"
           "// final frames. Generated by `hb-bench --regen`; regenerate only when the simulation's\n"
           "// results change on purpose.\n\n"
           "#include <cstdint>\n\n"
           "struct goldensum {\n"
           "    const char* name;\n"
           "    uint64_t sum;\n"
           "};\n\n"
           "inline constexpr goldensum GoldenSums[] = {\n");
    for (const row& r : rows)
        if (r.sum && r.status == "ok") printf("    {\"%s\", 0x%016llxull},\n", r.name.c_str(), (unsigned long long)r.sum);
    printf("};\n");
}

void usage() {
    fprintf(stderr, "usage: hb-bench [--reps N] [--only TEXT] [--regen | --list]\n");
    exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && !strcmp(argv[1], MeasureChildFlag)) return measureChildMain(argc, argv);
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--regen")) {
            opt.regen = true;
        } else if (!strcmp(argv[i], "--list")) {
            opt.list = true;
        } else if (!strcmp(argv[i], "--reps") && i + 1 < argc) {
            opt.reps = atoi(argv[++i]);
            if (opt.reps < 1) usage();
        } else if (!strcmp(argv[i], "--only") && i + 1 < argc) {
            opt.only = argv[++i];
        } else {
            usage();
        }
    }
    // Drawing first, while a software renderer may still use every core.
    renderRow();
    // One thread on one core: the figures must not wander between cores mid-run.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    int cpu = sched_getcpu();
    CPU_SET(cpu < 0 ? 0 : cpu, &cpus);
    if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) fprintf(stderr, "hb-bench: could not pin to one core\n");

    idleRow(100);
    idleRow(500);
    idleRow(1000);
    pileRows(20);
    pileRows(100);
    pileRows(300);
    truckRow();
    truckReplayRow();
    runnerRows();
    levelRows();
    fingerprintRow();

    if (opt.list) return 0;
    if (opt.regen) {
        printGoldenHeader();
        if (anyFailed) fprintf(stderr, "hb-bench: some rows failed; their sums are missing from the output\n");
        return anyFailed ? 1 : 0;
    }
    printTable();
    if (anyFailed) {
        fprintf(stderr,
                "hb-bench: FAILED (see the status column). A checksum differs when the simulation's results\n"
                "changed; if that change is intended, regenerate the golden sums and commit them with it:\n"
                "  build/release/bench/hb-bench --regen > bench/golden.h   (or scripts/bench.sh --regen)\n");
        return 1;
    }
    return 0;
}
