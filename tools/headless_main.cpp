// hb-headless: runs the game's loops without window, device, sound or network.
//
//   hb-headless [--empty | --scene objects.txt | --level file.trk [--test-drive] [--vehicle pkg]]
//               [--ticks N] [--input script.txt] [--record out.rep] [--replay in.rep]
//               [--checksums out.txt] [--upload out.run] [--paced | --free] [--multicore] [--timing]
//               [--trace N]
//
// The scene is a static ground (--empty) with the boxes of an optional scene file, one per
// line: "box x y z hx hy hz [static] [v vx vy vz]" (centre, half sizes, start velocity in
// metres per step). --level plays a level file through the game's own run start, as the level
// screen starts a server level or, with --test-drive, as the editor's "Play!" starts it; the
// judge's verdict is printed. --vehicle drives an opened vehicle package (the decompressed
// package with its spawn in the clear, as the server hands it to its verifier) in the slot its
// slot word names, in place of the built-in truck.
//
// --free (the default) runs the single-thread loop on a virtual clock, one tick per pass, as
// fast as it goes; --paced runs the real loops on the real clock at 120 ticks per second and
// prints how many ticks each wall-clock second held; --multicore (paced) runs the simulation
// thread and the draw loop as the game does on a multi-core machine.
//
// Input script lines: "<tick> drive <up|space|ctrl|down|left|right|f> <down|up>" for the polled
// driving keys, "<tick> key <scancode> <down|up>" for queued key messages; '#' starts a comment.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "levels/simhooks.h"
#include "gameplay/clock.h"
#include "gameplay/judge.h"
#include "gameplay/runstart.h"
#include "levels/levelfile.h"
#include "levels/leveledits.h"
#include "levels/levels.h"
#include "levels/roads.h"
#include "levels/runscene.h"
#include "vehicles/driving.h"
#include "gameplay/runrecord.h"
#include "online/protocol/protocol.h"
#include "online/runtransfer.h"
#include "gameplay/tick.h"
#include "platform/locks.h"
#include "platform/media/input.h"
#include "platform/platform.h"
#include "physics/scene.h"
#include "platform/threads.h"
#include "shell/headless.h"
#include "shell/loops.h"

namespace {

struct scriptevent {
  int tick;
  bool drive;   // polled driving key, else a queued key message
  uint32_t code;  // driving bits or scan code
  bool down;
};

struct options {
  int ticks = 1200;
  const char* scene = nullptr;
  const char* level = nullptr;
  const char* vehicle = nullptr;
  bool testDrive = false;
  const char* input = nullptr;
  const char* record = nullptr;
  const char* replay = nullptr;
  const char* checksums = nullptr;
  const char* upload = nullptr;
  bool paced = false;
  bool multicore = false;
  bool timing = false;
  int trace = 0;
} opt;

void writeUpload(const char* path);

std::vector<scriptevent> script;
size_t nextEvent;
int ticksStarted;       // simulationTick calls so far
int64_t tickStartNs;
std::vector<int> tickUs;  // per-tick duration
std::vector<uint32_t> stream;  // state checksum after each tick
int64_t runStartNs;
std::vector<int> perSecond;

int64_t wallNs() { return plat::perfCounter(); }

void usage() {
  fprintf(stderr,
          "usage: hb-headless [--empty | --scene objects.txt | --level file.trk [--test-drive] [--vehicle pkg]]\n"
          "                   [--ticks N] [--input script.txt] [--record out.rep] [--replay in.rep]\n"
          "                   [--checksums out.txt] [--upload out.run] [--paced | --free] [--multicore]\n"
          "                   [--timing] [--trace N]\n");
  exit(2);
}

bool parseScript(const char* path) {
  FILE* f = fopen(path, "r");
  if (!f) {
    fprintf(stderr, "cannot open input script %s\n", path);
    return false;
  }
  static const struct {
    const char* name;
    uint32_t bit;
  } driveNames[] = {{"up", DriveUp},     {"space", DriveSpace}, {"ctrl", DriveCtrl}, {"down", DriveDown},
                    {"left", DriveLeft}, {"right", DriveRight}, {"f", DriveF}};
  char line[256];
  int lineNo = 0;
  while (fgets(line, sizeof line, f)) {
    lineNo++;
    char* hash = strchr(line, '#');
    if (hash) *hash = 0;
    int tick;
    char kind[16], what[16], dir[16];
    int n = sscanf(line, "%d %15s %15s %15s", &tick, kind, what, dir);
    if (n <= 0) continue;
    bool ok = n == 4 && tick >= 0 && (!strcmp(dir, "down") || !strcmp(dir, "up"));
    scriptevent e{tick, false, 0, !strcmp(dir, "down")};
    if (ok && !strcmp(kind, "drive")) {
      e.drive = true;
      for (auto& d : driveNames)
        if (!strcmp(what, d.name)) e.code = d.bit;
      ok = e.code != 0;
    } else if (ok && !strcmp(kind, "key")) {
      char* end;
      long sc = strtol(what, &end, 10);
      ok = *end == 0 && sc > 0 && sc < 256;
      e.code = (uint32_t)sc;
    } else {
      ok = false;
    }
    if (!ok) {
      fprintf(stderr, "%s:%d: cannot read this line\n", path, lineNo);
      fclose(f);
      return false;
    }
    script.push_back(e);
  }
  fclose(f);
  // Events apply in tick order; equal ticks keep their file order.
  for (size_t i = 1; i < script.size(); i++)
    for (size_t j = i; j > 0 && script[j - 1].tick > script[j].tick; j--) std::swap(script[j - 1], script[j]);
  return true;
}

SceneObject* addBox(Scene& s, vec3 p, vec3 h, bool isStatic, vec3 v) {
  SceneObject* o = s.addObject();
  if (!o) return nullptr;
  frame at;
  at.setIdentity();
  pmesh& part = o->parts.push_back();
  part.makeBox(h.x, h.y, h.z, at);
  part.finalize();
  o->frame.position = p;
  o->finalize(nullptr, isStatic, true);
  o->velocity = v;
  return o;
}

// The ground, then the boxes of the scene file.
bool buildScene(const char* path) {
  mainScene = new Scene();
  addBox(*mainScene, vec3(0, -0.5f, 0), vec3(50, 0.5f, 50), true, vec3(0, 0, 0));
  if (path) {
    FILE* f = fopen(path, "r");
    if (!f) {
      fprintf(stderr, "cannot open scene file %s\n", path);
      return false;
    }
    char line[256];
    int lineNo = 0;
    while (fgets(line, sizeof line, f)) {
      lineNo++;
      char* hash = strchr(line, '#');
      if (hash) *hash = 0;
      float x, y, z, hx, hy, hz;
      int used = 0;
      int n = sscanf(line, " box %f %f %f %f %f %f%n", &x, &y, &z, &hx, &hy, &hz, &used);
      if (n <= 0) {
        char word[8];
        if (sscanf(line, "%7s", word) != 1) continue;  // blank
      }
      bool ok = n == 6 && hx > 0 && hy > 0 && hz > 0;
      const char* rest = line + used;
      bool isStatic = false;
      vec3 v(0, 0, 0);
      char word[16];
      int adv;
      while (ok && sscanf(rest, "%15s%n", word, &adv) == 1) {
        rest += adv;
        if (!strcmp(word, "static")) {
          isStatic = true;
        } else if (!strcmp(word, "v") && sscanf(rest, "%f %f %f%n", &v.x, &v.y, &v.z, &adv) == 3) {
          rest += adv;
        } else {
          ok = false;
        }
      }
      if (!ok || !addBox(*mainScene, vec3(x, y, z), vec3(hx, hy, hz), isStatic, v)) {
        fprintf(stderr, "%s:%d: cannot read this line\n", path, lineNo);
        fclose(f);
        return false;
      }
    }
    fclose(f);
  }
  mainScene->rebuildPairSchedule();
  return true;
}

// Reads a replay file into currentRun.
bool loadReplay(const char* path) {
  int r = currentRun.loadFile(path);
  if (r == 1) fprintf(stderr, "cannot open replay %s\n", path);
  if (r == 2) fprintf(stderr, "%s is not a complete replay file\n", path);
  return r == 0;
}

void applyScript(int tick) {
  while (nextEvent < script.size() && script[nextEvent].tick <= tick) {
    const scriptevent& e = script[nextEvent++];
    if (e.drive) {
      if (e.down) drivingKeyDown(e.code);
      else drivingKeyUp(e.code);
    } else {
      uint32_t l = 1u | (e.code << 16) | (e.down ? 0u : 0xC0000000u);
      mainWindowProc(WindowMessage{1, e.down ? WM_KEYDOWN : WM_KEYUP, 0, l});
    }
  }
}

// First thing in every tick: the script's input for this tick, the tick limit and timing.
void tickBegins() {
  if (ticksStarted >= opt.ticks) return;
  applyScript(ticksStarted);
  ticksStarted++;
  tickStartNs = wallNs();
  if (opt.paced) {
    int second = (int)((tickStartNs - runStartNs) / 1000000000LL);
    if (second >= (int)perSecond.size()) perSecond.resize(second + 1, 0);
    perSecond[second]++;
  }
}

void (*gamePublishOverlay)();
void (*gameShowMessage)(const char*, int);

// For level authors: where the truck is and what the judge sees.
void traceLine() {
  Scene* s = mainScene;
  if (!s) return;
  printf("tick %d step %d", ticksStarted, s->stepCounter);
  if (s->cars.size() > 0 && s->cars[0].bodyCount > 0 && s->cars[0].bodies[0]) {
    const SceneObject& b = *s->cars[0].bodies[0];
    printf(" truck %.2f %.2f %.2f  speed %.4f  wheels %d", (double)b.frame.position.x, (double)b.frame.position.y,
           (double)b.frame.position.z, (double)b.velocity.length(), s->cars[0].wheelsOnAxle);
  }
  const judgement& j = lastJudgement;
  printf("  state %d counter %d  parked %d  red %d/%d  spots %d/%d  pink %d  objs %d\n", s->gameState,
         s->missionCounter, j.best, j.red - j.redLost, j.red, j.spots - j.badSpots, j.spots, j.pink,
         tickWorld.liveObjectCount ? tickWorld.liveObjectCount() : 0);
}

// Last thing in every full tick.
void tickEnds() {
  if (gamePublishOverlay) gamePublishOverlay();
  tickUs.push_back((int)((wallNs() - tickStartNs) / 1000));
  stream.push_back(tickWorld.stateChecksum ? tickWorld.stateChecksum() : 0);
  if (opt.trace && ticksStarted % opt.trace == 0) traceLine();
  if (ticksStarted >= opt.ticks) quitRequested.store(1);
}

void messageShown(const char* text, int ticks) {
  if (gameShowMessage) gameShowMessage(text, ticks);
  static int lastTick = -10;
  // "Replay mismatch" is repeated on every tick while it holds; report where it starts.
  if (!strcmp(text, "Replay mismatch")) {
    if (ticksStarted - 1 != lastTick + 1) printf("replay mismatch at tick %d (sample %d)\n", ticksStarted - 1, currentRun.playIndex);
    lastTick = ticksStarted - 1;
  }
}

void report() {
  int64_t elapsed = wallNs() - runStartNs;
  int n = (int)tickUs.size();
  long long total = 0;
  int worst = 0;
  for (int us : tickUs) {
    total += us;
    if (us > worst) worst = us;
  }
  printf("ticks %d  wall %.3f s  ticks/s %.1f\n", ticksStarted, (double)elapsed / 1e9,
         elapsed > 0 ? ticksStarted / ((double)elapsed / 1e9) : 0.0);
  if (n) printf("tick time: mean %.1f us  max %d us  budget 8333 us\n", (double)total / n, worst);
  if (opt.paced) {
    printf("ticks per wall second:");
    // The last second is partial.
    for (size_t i = 0; i < perSecond.size(); i++) printf(" %d", perSecond[i]);
    printf("\n");
  }
  if (opt.timing)
    for (int i = 0; i < n; i++) printf("tick %d %d us\n", i, tickUs[i]);
  FILE* out = opt.checksums ? fopen(opt.checksums, "w") : nullptr;
  if (opt.checksums && !out) fprintf(stderr, "cannot write %s\n", opt.checksums);
  if (out) {
    for (size_t i = 0; i < stream.size(); i++) fprintf(out, "%zu %08x\n", i, stream[i]);
    fclose(out);
  }
  if (opt.level && mainScene) {
    static const char* const states[] = {"running", "complete", "failed (PCB broken)", "failed (crashed)"};
    int g = mainScene->gameState;
    printf("verdict: %s  step %d  completion %d\n", g >= 0 && g <= 3 ? states[g] : "?", mainScene->stepCounter,
           mainScene->completionTick);
  }
  if (opt.record && !currentRun.saveFile(opt.record)) fprintf(stderr, "cannot write %s\n", opt.record);
  if (opt.upload) writeUpload(opt.upload);
  fflush(nullptr);
}

// --upload: a completed drive of a level file as the message a share carries for its demo (level
// -1); the check word is the installation's own business (haulbeck-admin level-add stamps it).
void writeUpload(const char* path) {
  if (!mainScene || mainScene->gameState != GameComplete) {
    fprintf(stderr, "no upload written: the mission was not completed\n");
    return;
  }
  currentRun.completionTick = mainScene->completionTick;
  static FixedBuffer message;
  message.length = 0;
  FILE* f = fopen(path, "wb");
  bool ok = f && composeUpload(currentRun, message) &&
            fwrite(message.data, 1, (size_t)message.length, f) == (size_t)message.length;
  if (f && fclose(f) != 0) ok = false;
  if (!ok) fprintf(stderr, "cannot write %s\n", path);
}

// A whole file; false when it cannot be read (or is beyond any level or package).
bool readFile(const char* path, std::vector<uint8_t>& out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0 && out.size() <= (16u << 20)) out.insert(out.end(), buf, buf + got);
  bool ok = !ferror(f) && out.size() <= (16u << 20);
  fclose(f);
  return ok;
}

void reportAndExit(int code) {
  report();
  plat::exitProcess(code);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (!strcmp(a, "--empty")) {
    } else if (!strcmp(a, "--scene")) opt.scene = value();
    else if (!strcmp(a, "--ticks")) {
      opt.ticks = atoi(value());
      if (opt.ticks <= 0) usage();
    } else if (!strcmp(a, "--input")) opt.input = value();
    else if (!strcmp(a, "--record")) opt.record = value();
    else if (!strcmp(a, "--replay")) opt.replay = value();
    else if (!strcmp(a, "--checksums")) opt.checksums = value();
    else if (!strcmp(a, "--upload")) opt.upload = value();
    else if (!strcmp(a, "--paced")) opt.paced = true;
    else if (!strcmp(a, "--free")) opt.paced = false;
    else if (!strcmp(a, "--multicore")) opt.multicore = opt.paced = true;
    else if (!strcmp(a, "--timing")) opt.timing = true;
    else if (!strcmp(a, "--trace")) {
      opt.trace = atoi(value());
      if (opt.trace <= 0) usage();
    }
    else if (!strcmp(a, "--level")) opt.level = value();
    else if (!strcmp(a, "--vehicle")) opt.vehicle = value();
    else if (!strcmp(a, "--test-drive")) opt.testDrive = true;
    else usage();
  }
  if (opt.input && !parseScript(opt.input)) return 1;
  if ((opt.vehicle || opt.testDrive) && !opt.level) usage();
  std::vector<uint8_t> levelBytes, vehicleBytes;
  if (opt.level && !readFile(opt.level, levelBytes)) {
    fprintf(stderr, "cannot read level %s\n", opt.level);
    return 1;
  }
  if (opt.vehicle && (!readFile(opt.vehicle, vehicleBytes) || vehicleBytes.size() < (size_t)VehiclePackageDescOffset)) {
    fprintf(stderr, "cannot read vehicle package %s\n", opt.vehicle);
    return 1;
  }

  headlessInstall(!opt.paced);
  multiCore = opt.multicore;
  shellHooks.exitProcess = reportAndExit;
  gamePublishOverlay = tickHooks.publishOverlay;
  gameShowMessage = tickHooks.showMessage;
  tickHooks.processServerMessage = tickBegins;
  tickHooks.publishOverlay = tickEnds;
  tickHooks.showMessage = messageShown;
  installRunHooks();
  installSimulationHooks();
  initWorld();
  if (!opt.level && !buildScene(opt.scene)) return 1;

  // Straight into a run: live and recorded, or played back from the file.
  currentRun.reset(-1, 0);
  if (opt.replay) {
    if (!loadReplay(opt.replay)) return 1;
    replayState = 1;
    currentRun.playIndex = 0;
    currentRun.resultPending = 0;
  }
  if (opt.level) {
    // The game's run start: the recording (or the playback) begins with the run.
    currentLevelId = opt.replay ? currentRun.levelId : -1;
    selectedVehicle = 0;
    if (!vehicleBytes.empty()) {
      uint32_t slot;
      memcpy(&slot, vehicleBytes.data() + VehiclePackageSlotOffset, 4);
      selectedVehicle = slot >= 1 && slot < (uint32_t)MaxVehicleSlots ? (int)slot : 1;
    }
    if (opt.replay) selectedVehicle = currentRun.vehicle;
    hardMode = opt.replay ? currentRun.difficulty : 0;
    const uint8_t* pkg = vehicleBytes.empty() ? nullptr : vehicleBytes.data();
    if (!startLevelBytes(levelBytes.data(), (int)levelBytes.size(), pkg, (int)vehicleBytes.size(), opt.testDrive)) {
      fprintf(stderr, "level %s cannot be built or has no truck\n", opt.level);
      return 1;
    }
    if (opt.replay) currentRun.resultPending = 0;
  }
  uiMode = UiDriving;
  runStartNs = wallNs();

  if (!opt.paced) {
    simTick = tickNow();
    while (quitRequested.load() == 0) {
      advanceVirtualTicks(1);
      singleThreadPass();
    }
    reportAndExit(0);
  }
  if (!opt.multicore) singleThreadLoop();

  // The game's multi-core shape: the simulation thread drives, the main thread draws at about
  // 60 frames per second.
  headless.waitFrameUs = 16000;
  startThread(simulationThread, nullptr);
  handSimulationToMain();
  setSimOnThread(true);
  for (;;)
    if (!drawLoopPass()) sleepUs(1000);
}
