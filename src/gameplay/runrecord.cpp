#include "gameplay/runrecord.h"

#include <stdio.h>
#include <string.h>

#include "gameplay/tick.h"
#include "platform/media/input.h"

runrecord currentRun;
int replayState;
bool checksumMatch = true;
bool userCamera;
int hardMode;
CameraSample cameraSample;

bool (*pollGamepad)(padstate* out);
bool (*reportMismatchHook)(runrecord* run);

namespace {

uint8_t* sceneInputRow() { return tickWorld.inputRow ? tickWorld.inputRow() : nullptr; }
uint32_t sceneChecksum() { return tickWorld.stateChecksum ? tickWorld.stateChecksum() : 0; }
int sceneStepCounter() { return tickWorld.stepCounter ? tickWorld.stepCounter() : 0; }
int sceneGameState() { return tickWorld.gameState ? tickWorld.gameState() : 0; }
int sceneMissionCounter() { return tickWorld.missionCounter ? tickWorld.missionCounter() : 0; }

void showMessage(const char* text, int ticks) {
  if (tickHooks.showMessage) tickHooks.showMessage(text, ticks);
}

// The playback is over: live from here, and the step records the trail again.
void endPlayback() {
  replayState = 0;
  if (tickWorld.setReplaying) tickWorld.setReplaying(false);
}

uint8_t clampStick(int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

InputSample liveSample() {
  InputSample s{};
  uint32_t keys = readDrivingKeys();
  for (int i = 0; i < 7; i++) s.b[i] = (keys >> i) & 1 ? 255 : 0;
  padstate pad{};
  if (pollGamepad && pollGamepad(&pad)) {
    // The stick replaces the arrow keys even when centred; integer division toward zero.
    s.b[0] = clampStick(-pad.y / 128);
    s.b[3] = clampStick(pad.y / 128);
    s.b[4] = clampStick(-pad.x / 128);
    s.b[5] = clampStick(pad.x / 128);
    if (pad.buttons[6]) s.b[1] = 255;
    if (pad.buttons[7]) s.b[2] = 255;
  }
  return s;
}

bool writeAll(FILE* f, const void* p, size_t n) { return n == 0 || fwrite(p, 1, n, f) == n; }

bool readU32(FILE* f, uint32_t& v) {
  uint8_t b[4];
  if (fread(b, 1, 4, f) != 4) return false;
  v = b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24;
  return true;
}

bool writeU32(FILE* f, uint32_t v) {
  uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
  return writeAll(f, b, 4);
}

}  // namespace

void resetRunRecording() {
  currentRun.reset(-1, 0);
  currentRun.playIndex = 0;
  currentRun.overviewFrame = frame{};
  replayState = 0;
  checksumMatch = true;
  userCamera = false;
  hardMode = 0;
  cameraSample = CameraSample{};
}

void runrecord::reset(int level, int vehicleSlot) {
  inputs.resize(0);
  cameras.resize(0);
  checksums.resize(0);
  levelId = level;
  vehicle = vehicleSlot;
  difficulty = 0;
  completionTick = 0;
  resultPending = 1;
  replayable = 1;
  version = 25;
  mismatchReport = 0;
}

InputSample runrecord::sampleAt() const {
  if (playIndex >= 0 && playIndex < inputs.size()) return inputs[playIndex];
  InputSample end;
  memset(end.b, 255, sizeof end.b);
  return end;
}

CameraSample cameraRecordAt(const runrecord& run) {
  if (run.playIndex >= 0 && run.playIndex < run.cameras.size()) return run.cameras[run.playIndex];
  return CameraSample{};
}

void runrecord::truncate() {
  checksums.resize((size_t)playIndex);
  inputs.resize((size_t)playIndex);
  cameras.resize((size_t)playIndex);
  replayable = 1;
}

void runrecord::reportMismatch() {
  // One report per run, and only for runs the download marked as reportable.
  // The flag stays set while the send path is busy, so a later mismatch tries again.
  if (!mismatchReport || !reportMismatchHook) return;
  if (reportMismatchHook(this)) mismatchReport = 0;
}

bool runrecord::saveFile(const char* name) const {
  FILE* f = fopen(name, "wb");
  if (!f) return false;
  bool ok = writeU32(f, (uint32_t)levelId) && writeU32(f, (uint32_t)vehicle) && writeU32(f, (uint32_t)version);
  ok = ok && writeU32(f, (uint32_t)inputs.size());
  for (int i = 0; ok && i < inputs.size(); i++) ok = writeAll(f, inputs[i].b, 8);
  ok = ok && writeU32(f, (uint32_t)cameras.size());
  for (int i = 0; ok && i < cameras.size(); i++) ok = writeAll(f, cameras[i].b, 15);
  ok = ok && writeU32(f, (uint32_t)checksums.size());
  for (int i = 0; ok && i < checksums.size(); i++) ok = writeU32(f, checksums[i]);
  if (fclose(f) != 0) ok = false;
  return ok;
}

int runrecord::loadFile(const char* name) {
  FILE* f = fopen(name, "rb");
  if (!f) return 1;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  uint32_t level = 0, vehicleSlot = 0, recordedVersion = 25, n = 0;
  bool ok = readU32(f, level) && readU32(f, vehicleSlot) && readU32(f, recordedVersion);
  reset((int)level, (int)vehicleSlot);
  version = (int)recordedVersion;
  long left = size - 12;
  ok = ok && readU32(f, n) && (left -= 4) >= 0 && (long long)n * 8 <= left;
  for (uint32_t i = 0; ok && i < n; i++) ok = fread(inputs.push_back().b, 1, 8, f) == 8;
  left -= 8L * (ok ? n : 0);
  ok = ok && readU32(f, n) && (left -= 4) >= 0 && (long long)n * 15 <= left;
  for (uint32_t i = 0; ok && i < n; i++) ok = fread(cameras.push_back().b, 1, 15, f) == 15;
  left -= 15L * (ok ? n : 0);
  ok = ok && readU32(f, n) && (left -= 4) >= 0 && (long long)n * 4 <= left;
  for (uint32_t i = 0; ok && i < n; i++) ok = readU32(f, checksums.push_back());
  fclose(f);
  return ok ? 0 : 2;
}

uint32_t readDrivingKeys() {
  if (!windowActive.load()) return 0;
  return pollDrivingKeyMask();
}

int replayStep() {
  bool driving = uiMode == UiDriving;
  InputSample s{};
  if (replayState == 0) {
    if (driving) {
      s = liveSample();
      // The checksum is the previous step's: the input of a step is sampled before it runs.
      currentRun.inputs.push_back(s);
      currentRun.checksums.push_back(sceneChecksum());
    }
  } else if (!driving) {
    endPlayback();
  } else {
    s = currentRun.sampleAt();
    if (s.b[7] != 0) {
      // Past the end of the recording: as if Escape were pressed.
      memset(s.b, 0, sizeof s.b);
      keyHit[1] = 1;
      endPlayback();
    } else {
      if (currentRun.playIndex < currentRun.checksums.size()) {
        uint32_t stored = currentRun.checksums[currentRun.playIndex];
        // 0 means "not stored": the flag keeps its value, so a mismatch stays on screen.
        if (stored != 0) checksumMatch = stored == sceneChecksum();
        if (!checksumMatch) {
          showMessage("Replay mismatch", 2);
          if (stored != 0) currentRun.reportMismatch();
        }
      }
      currentRun.playIndex++;
      if (keyHit[23]) {
        // Take-over: keep what was played, record live from here.
        keyHit[23] = 0;
        endPlayback();
        currentRun.truncate();
      }
    }
  }

  uint8_t* row = sceneInputRow();
  if (row) {
    if (!driving) {
      memset(row, 0, 7);
    } else {
      memcpy(row, s.b, 7);
      // The brake goes only into the scene's row; the recording keeps the player's bytes.
      int state = sceneGameState();
      if (state == 1 || ((state == 2 || state == 3) && sceneMissionCounter() > 140)) row[1] = 255;
    }
  }
  return 1;
}

void cameraSampleStep() {
  static const uint8_t heldKeys[6] = {30, 32, 17, 31, 16, 18};  // A D W S Q E
  CameraSample c{};
  if (sceneStepCounter() >= 4) {
    for (int i = 0; i < 6; i++)
      if (keyDown[heldKeys[i]]) c.b[i] = 255;
    for (int i = 0; i < 8; i++)
      if (keyHit[59 + i]) {
        c.b[6 + i] = 255;
        keyHit[59 + i] = 0;
      }
  }
  padstate pad{};
  if (pollGamepad && pollGamepad(&pad))
    for (int i = 0; i < 14; i++)
      if ((pad.viewBits >> i) & 1) c.b[i] = 255;

  if (replayState == 0) {
    // A hard run cannot switch to an outside view while it is being played.
    if (hardMode == 1 && sceneGameState() == 0) c.b[12] = c.b[13] = 0;
    if (uiMode == UiDriving) currentRun.cameras.push_back(c);
    cameraSample = c;
    return;
  }
  bool touched = false;
  for (int i = 0; i < 15; i++) touched = touched || c.b[i] != 0;
  if (touched) {
    if (!userCamera) showMessage("Switching to user camera", 160);
    userCamera = true;
    currentRun.replayable = 1;
  }
  if (!userCamera) {
    // One index ahead of the input just played: recordings depend on it.
    cameraSample = cameraRecordAt(currentRun);
  } else {
    cameraSample = c;
    if (currentRun.playIndex >= 0 && currentRun.playIndex < currentRun.cameras.size())
      currentRun.cameras[currentRun.playIndex] = c;
  }
}
