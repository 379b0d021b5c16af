// Recording and playback: the input step in every state, take-over, the mismatch flag, the
// controller's bytes, camera samples and the replay file.
#include "gameplay/clock.h"
#include "gameplay/runrecord.h"
#include "gameplay/tick.h"
#include "platform/locks.h"
#include "platform/media/input.h"
#include "testworld.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Feeds keys, a faked controller and prepared recordings into the recording code, and checks what
// ends up in currentRun, the world's input row and the replay file. Some tests call a single step,
// replayStep or cameraSampleStep, while others run whole ticks through simulationTick on the test
// world. Messages, mismatch reports and Escapes are caught by hooks and kept in the variables
// here. A playback needs the world at its start state, playIndex at 0 and replayState at 1.
std::vector<std::string> messages;
std::vector<int> messageIndex;  // playIndex when each message was shown
int mismatchReports;
int mismatchReportIndex = -1;
int escapesSeen;

// Takes at most eight values; bytes not given stay zero.
InputSample sample(std::initializer_list<int> bytes) {
  InputSample s{};
  int i = 0;
  for (int b : bytes) s.b[i++] = (uint8_t)b;
  return s;
}

class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    // Old tick and recording state goes first, so that the hooks and the run set below are what
    // the test sees.
    resetTick();
    resetRunRecording();
    messages.clear();
    messageIndex.clear();
    mismatchReports = escapesSeen = 0;
    mismatchReportIndex = -1;
    // Without a controller the samples come from the keys.
    pollGamepad = nullptr;
    createLocks();
    multiCore = false;
    useVirtualClock();
    messageQueueInit();
    installTestWorld();
    tickHooks.showMessage = [](const char* t, int) {
      messages.push_back(t);
      messageIndex.push_back(currentRun.playIndex);
    };
    reportMismatchHook = [](runrecord*) {
      // Only the first report sets the index; later ones just raise the count.
      if (mismatchReports++ == 0) mismatchReportIndex = currentRun.playIndex;
      return true;
    };
    // The judge's part of a run's end: a hit Escape goes back to the menu.
    tickHooks.judgeMission = [] {
      if (keyHit[1]) {
        escapesSeen++;
        uiMode = UiMenu;
      }
    };
    currentRun.reset(-1, 0);
    uiMode = UiDriving;
  }
  int count(const char* text) {
    int n = 0;
    for (auto& m : messages) n += m == text;
    return n;
  }
  // A recording of `n` played-back samples with zero checksums.
  void recorded(int n) {
    // Fills the three lists to equal length. Byte 0 is 255 so a played sample can be told from
    // idle input, and a checksum of 0 counts as not stored, so these runs cause no mismatch of
    // their own.
    currentRun.reset(-1, 0);
    for (int i = 0; i < n; i++) {
      currentRun.inputs.push_back(sample({255, 0, 0, 0, 0, 0, 0, 0}));
      currentRun.checksums.push_back(0);
      currentRun.cameras.push_back(CameraSample{});
    }
    currentRun.playIndex = 0;
    replayState = 1;
  }
};

TEST_F(Recording, ReplayStepTable) {
  struct row {
    int state;
    int mode;
    bool atEnd;
    bool takeOver;
    int gameState, missionCounter;
    // expected
    int appended;  // inputs added
    int rowByte0, rowByte1, rowByte3;
    int stateAfter;
    int playIndexDelta;
    bool escape;
  } rows[] = {
      // live driving: keys Down held -> byte 3
      {0, UiDriving, false, false, 0, 0, 1, 0, 0, 255, 0, 0, false},
      // live, not driving: nothing recorded, row zeroed
      {0, UiMenu, false, false, 0, 0, 0, 0, 0, 0, 0, 0, false},
      // playback driving: the recording's byte 0, not the held key
      {1, UiDriving, false, false, 0, 0, 0, 255, 0, 0, 1, 1, false},
      // playback past the end: zeros and a simulated Escape
      {1, UiDriving, true, false, 0, 0, 0, 0, 0, 0, 0, 0, true},
      // playback with I hit: taken over after this sample
      {1, UiDriving, false, true, 0, 0, 0, 255, 0, 0, 0, 1, false},
      // playback left driving: ends
      {1, UiEditor, false, false, 0, 0, 0, 0, 0, 0, 0, 0, false},
      // forced brake: complete at once, failed only after 140 ticks
      {0, UiDriving, false, false, 1, 0, 1, 0, 255, 255, 0, 0, false},
      {0, UiDriving, false, false, 2, 140, 1, 0, 0, 255, 0, 0, false},
      {0, UiDriving, false, false, 3, 141, 1, 0, 255, 255, 0, 0, false},
      {1, UiDriving, false, false, 2, 141, 0, 255, 255, 0, 1, 1, false},
  };
  // Down stays held for all the rows. The prepared samples have 0 in byte 3, so a 255 there can
  // only come from the live keys.
  drivingKeyDown(DriveDown);
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "state " << r.state << " mode " << r.mode << " end " << r.atEnd
                                    << " I " << r.takeOver << " game " << r.gameState);
    // recorded() sets playIndex and replayState itself, so the row's values have to be written
    // after it.
    recorded(3);
    // Index 3 is one past the last of the three samples. Index 1 leaves a sample behind the played
    // one, which makes the cut of a take-over visible.
    currentRun.playIndex = r.atEnd ? 3 : 1;
    replayState = r.state;
    uiMode = r.mode;
    theWorld.gameState = r.gameState;
    theWorld.missionCounter = r.missionCounter;
    // The filler shows which bytes the step writes: a zero in the row must have been put there.
    memset(theWorld.row, 0xAA, 8);
    memset(keyHit, 0, sizeof keyHit);
    if (r.takeOver) keyHit[23] = 1;
    int before = currentRun.inputs.size();
    int playBefore = currentRun.playIndex;
    EXPECT_EQ(replayStep(), 1);
    if (r.takeOver) {
      // The cut falls right after the sample just played: from index 1, two of the three entries
      // remain.
      EXPECT_EQ(currentRun.inputs.size(), playBefore + 1);
      EXPECT_EQ(currentRun.checksums.size(), playBefore + 1);
      EXPECT_EQ(currentRun.cameras.size(), playBefore + 1);
      EXPECT_EQ(keyHit[23], 0);
    } else {
      EXPECT_EQ(currentRun.inputs.size(), before + r.appended);
      EXPECT_EQ(currentRun.checksums.size(), before + r.appended);
    }
    EXPECT_EQ(theWorld.row[0], r.rowByte0);
    EXPECT_EQ(theWorld.row[1], r.rowByte1);
    EXPECT_EQ(theWorld.row[3], r.rowByte3);
    EXPECT_EQ(theWorld.row[7], 0xAA) << "the end-marker byte of the row is never written";
    EXPECT_EQ(replayState, r.stateAfter);
    EXPECT_EQ(currentRun.playIndex - playBefore, r.playIndexDelta);
    EXPECT_EQ(keyHit[1], r.escape ? 1 : 0);
    // A forced brake puts 255 in byte 1 of the world's row but must not enter the recording.
    if (r.appended) {
      EXPECT_EQ(currentRun.inputs[before].b[1], 0) << "the recording keeps the player's brake byte";
    }
  }
}

TEST_F(Recording, TakeOverKeepsThePlayedPartAndRecordsLiveAfterIt) {
  recorded(20);
  // Cleared to show that the take-over itself makes the run replayable again.
  currentRun.replayable = 0;
  for (int i = 0; i < 5; i++) simulationTick();
  EXPECT_EQ(currentRun.playIndex, 5);
  keyHit[23] = 1;
  // This tick plays sample 5 and cuts the lists to 6 entries; its camera step then appends one
  // more, giving 7. Four live ticks later there are 10 inputs and 11 camera samples.
  simulationTick();
  EXPECT_EQ(replayState, 0);
  EXPECT_EQ(currentRun.inputs.size(), 6);
  EXPECT_EQ(currentRun.checksums.size(), 6);
  EXPECT_EQ(currentRun.cameras.size(), 7) << "the take-over tick's camera sample follows the cut";
  EXPECT_EQ(currentRun.replayable, 1);
  for (int i = 0; i < 4; i++) simulationTick();
  EXPECT_EQ(currentRun.inputs.size(), 10);
  EXPECT_EQ(currentRun.cameras.size(), currentRun.inputs.size() + 1);
  EXPECT_EQ(currentRun.inputs[4].b[0], 255) << "played samples are kept";
  EXPECT_EQ(currentRun.inputs[7].b[0], 0) << "live samples follow";
}

TEST_F(Recording, MismatchFlagCarriesOverZeroChecksumsUntilAStoredOneMatches) {
  // Only entries 2 and 4 hold a checksum and both are wrong, so the zeros at 3 and 5 carry the
  // flag on. The hook returns true at index 2, which uses up the one report.
  recorded(6);
  currentRun.mismatchReport = 1;
  currentRun.checksums[2] = 0xDEADBEEF;  // cannot match
  currentRun.checksums[4] = 0xDEADBEEF;
  for (int i = 0; i < 6; i++) simulationTick();
  EXPECT_FALSE(checksumMatch);
  EXPECT_EQ(count("Replay mismatch"), 4) << "shown on every tick while the flag is false (indices 2..5)";
  EXPECT_EQ(mismatchReports, 1) << "one report per run";
  EXPECT_EQ(mismatchReportIndex, 2);

  // A second playback whose checksums are all zero still shows the old mismatch.
  messages.clear();
  restartTestWorld();
  uiMode = UiDriving;
  recorded(4);
  for (int i = 0; i < 4; i++) simulationTick();
  EXPECT_EQ(count("Replay mismatch"), 4);
  EXPECT_EQ(mismatchReports, 1) << "no report without a stored checksum";

  // A stored checksum that matches clears it.
  messages.clear();
  restartTestWorld();
  recorded(4);
  currentRun.checksums[0] = 0;  // the start state: "not stored"
  simulationTick();
  // Entry 1 is compared with the state after the first tick, so it is filled in between the two
  // ticks. The second tick then finds it equal and clears the flag.
  currentRun.checksums[1] = theWorld.checksum;
  simulationTick();
  simulationTick();
  EXPECT_TRUE(checksumMatch);
  EXPECT_EQ(count("Replay mismatch"), 1) << "only the first tick, before the matching entry";
}

TEST_F(Recording, ControllerReplacesTheArrowBytesEvenWhenCentred) {
  // Static, because the lambda captures nothing and still has to read it.
  static padstate pad;
  pollGamepad = [](padstate* out) {
    *out = pad;
    return true;
  };
  // All four arrows are held, so a key that came through would put 255 where a row expects 0.
  drivingKeyDown(DriveUp | DriveDown | DriveLeft | DriveRight);
  // Negative y goes to byte 0, positive y to byte 3, negative x to byte 4 and positive x to byte
  // 5; buttons 6 and 7 give bytes 1 and 2. The axis value is divided by 128 and the fraction
  // dropped: 12800 gives 100, 200 gives 1, 127 gives 0 and 32767 gives 255.
  struct row {
    int x, y, b6, b7;
    uint8_t expect[7];
  } rows[] = {
      {0, 0, 1, 1, {0, 255, 255, 0, 0, 0, 0}},
      {0, -32767, 0, 0, {255, 0, 0, 0, 0, 0, 0}},
      {12800, 200, 0, 0, {0, 0, 0, 1, 0, 100, 0}},
      {-127, 127, 0, 0, {0, 0, 0, 0, 0, 0, 0}},  // toward zero
      {-32767, 32767, 0, 1, {0, 0, 255, 255, 255, 0, 0}},
  };
  for (const row& r : rows) {
    pad = padstate{};
    pad.x = r.x;
    pad.y = r.y;
    pad.buttons[6] = (uint8_t)r.b6;
    pad.buttons[7] = (uint8_t)r.b7;
    int before = currentRun.inputs.size();
    replayStep();
    InputSample s = currentRun.inputs[before];
    for (int i = 0; i < 7; i++) EXPECT_EQ(s.b[i], r.expect[i]) << "x " << r.x << " y " << r.y << " byte " << i;
    EXPECT_EQ(s.b[7], 0);
  }
  pollGamepad = nullptr;
}

TEST_F(Recording, InactiveWindowGivesNoDrivingKeys) {
  drivingKeyDown(DriveUp);
  windowActive.store(false);
  EXPECT_EQ(readDrivingKeys(), 0u);
  windowActive.store(true);
  // The key was never released, so it counts again without a new press.
  EXPECT_EQ(readDrivingKeys(), (uint32_t)DriveUp);
}

TEST_F(Recording, CameraKeysAreIgnoredForTheFirstFourSteps) {
  keyDown[30] = 1;  // A held
  keyHit[59] = 1;   // F1 hit
  theWorld.stepCounter = 3;
  cameraSampleStep();
  EXPECT_EQ(currentRun.cameras.size(), 1);
  for (int i = 0; i < 15; i++) EXPECT_EQ(currentRun.cameras[0].b[i], 0);
  EXPECT_EQ(keyHit[59], 1) << "the hit stays in keyHit";
  // The counter at 4 is the first to accept camera keys. A is still held and the F1 hit is still
  // waiting, so both now show in the sample.
  theWorld.stepCounter = 4;
  cameraSampleStep();
  EXPECT_EQ(currentRun.cameras[1].b[0], 255);
  EXPECT_EQ(currentRun.cameras[1].b[6], 255);
  EXPECT_EQ(keyHit[59], 0) << "read hits are consumed";

  // Hard mode: no outside views while the run is on.
  hardMode = 1;
  keyHit[65] = keyHit[66] = 1;
  cameraSampleStep();
  EXPECT_EQ(currentRun.cameras[2].b[12], 0);
  EXPECT_EQ(currentRun.cameras[2].b[13], 0);
  // With gameState 1 the run is over and the outside view is allowed again, even in hard mode.
  theWorld.gameState = 1;
  keyHit[65] = 1;
  cameraSampleStep();
  EXPECT_EQ(currentRun.cameras[3].b[12], 255);
}

TEST_F(Recording, PlaybackCameraReadsOneAheadUntilTheViewerTakesIt) {
  recorded(5);
  // The values 10 to 14 name their own index, so 11 below proves that camera sample 1 was used.
  for (int i = 0; i < 5; i++) currentRun.cameras[i].b[0] = (uint8_t)(10 + i);
  // Past the first four steps, in which camera keys do not count.
  theWorld.stepCounter = 10;
  simulationTick();  // plays sample 0, camera from index 1
  EXPECT_EQ(cameraSample.b[0], 11);
  keyDown[31] = 1;   // S: the viewer touches a camera key
  simulationTick();
  EXPECT_TRUE(userCamera);
  EXPECT_EQ(count("Switching to user camera"), 1);
  EXPECT_EQ(cameraSample.b[3], 255);
  EXPECT_EQ(currentRun.cameras[2].b[3], 255) << "the viewer's sample overwrites the recorded one";
  // S is still held here, yet the message count must not grow.
  simulationTick();
  EXPECT_EQ(count("Switching to user camera"), 1) << "announced once";
}

// Drives a scripted run on the stand-in world for `ticks` ticks, recording it.
void driveScripted(int ticks) {
  for (int t = 0; t < ticks; t++) {
    if (t % 97 == 0) drivingKeyDown(DriveUp);
    if (t % 97 == 40) drivingKeyUp(DriveUp);
    if (t % 131 == 10) drivingKeyDown(DriveLeft);
    if (t % 131 == 70) drivingKeyUp(DriveLeft);
    if (t % 250 == 200) drivingKeyDown(DriveSpace);
    if (t % 250 == 220) drivingKeyUp(DriveSpace);
    simulationTick();
  }
  // After 1500 ticks Left is still down: 1499 % 131 is 58, between the press at 10 and the release
  // at 70. Without this release it would carry over into whatever runs next.
  drivingKeyUp(0xFF);
  pollDrivingKeyMask();
}

TEST_F(Recording, RecordedRunReplaysWithEveryChecksumEqualAndEndsWithEscape) {
  driveScripted(1500);
  ASSERT_EQ(currentRun.inputs.size(), 1500);
  std::vector<uint32_t> live;
  for (int i = 0; i < 1500; i++) live.push_back(currentRun.checksums[i]);
  // The recorded checksums describe the states before the steps, so the result of the last step is
  // in none of them and is kept separately.
  uint32_t liveEnd = theWorld.checksum;

  restartTestWorld();
  currentRun.playIndex = 0;
  replayState = 1;
  std::vector<uint32_t> replayed;
  for (int i = 0; i < 1500; i++) {
    // Taken before the tick, to line up with the recorded entry of the same index.
    replayed.push_back(theWorld.checksum);
    simulationTick();
  }
  EXPECT_EQ(replayed, live);
  EXPECT_EQ(theWorld.checksum, liveEnd);
  EXPECT_EQ(count("Replay mismatch"), 0);
  EXPECT_EQ(escapesSeen, 0);
  simulationTick();  // past the end
  EXPECT_EQ(escapesSeen, 1);
  EXPECT_EQ(replayState, 0);
  EXPECT_EQ(uiMode.load(), UiMenu);
}

TEST_F(Recording, AlteredRecordingReportsTheFirstMismatchingStep) {
  driveScripted(1500);
  // At tick 700 Up is held, as 700 % 97 is 21 and the release comes at 40, so the byte goes from
  // 255 to 0. The checksum at index 700 was taken before that input acted and still matches.
  currentRun.inputs[700].b[0] ^= 255;  // step 701 now runs on other input
  currentRun.mismatchReport = 1;
  restartTestWorld();
  currentRun.playIndex = 0;
  replayState = 1;
  for (int i = 0; i < 1500; i++) simulationTick();
  ASSERT_FALSE(messageIndex.empty());
  EXPECT_EQ(messageIndex[0], 701) << "the checksum after step 701 is the first to differ";
  EXPECT_EQ(mismatchReports, 1);
  EXPECT_EQ(mismatchReportIndex, 701);
}

// "saved.rep" read back by the test's own reader.
struct savedrun {
  int32_t level, vehicle, version;
  std::vector<InputSample> inputs;
  std::vector<CameraSample> cameras;
  std::vector<uint32_t> checksums;
  long size;
};

// Reads level, vehicle and version, then three lists, each behind its count: inputs of 8 bytes,
// cameras of 15 and checksums of 4. Once a read fails, ok stays false and the later reads are
// skipped. The result is also false if the file cannot be opened or has bytes left over.
bool readSaved(const char* path, savedrun& out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  auto u32 = [&](uint32_t& v) {
    uint8_t b[4];
    if (fread(b, 1, 4, f) != 4) return false;
    // Puts the low byte first, whatever the machine's own order. The top byte is cast before the
    // shift, as a value of 128 or more would not fit a signed int there.
    v = b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24;
    return true;
  };
  uint32_t a = 0, b = 0, c = 0, n = 0;
  bool ok = u32(a) && u32(b) && u32(c);
  out.level = (int32_t)a, out.vehicle = (int32_t)b, out.version = (int32_t)c;
  ok = ok && u32(n);
  // Testing ok in the condition ends the loop at the first short read, even if the count is far
  // too large.
  for (uint32_t i = 0; ok && i < n; i++) {
    InputSample s;
    ok = fread(s.b, 1, 8, f) == 8;
    out.inputs.push_back(s);
  }
  ok = ok && u32(n);
  for (uint32_t i = 0; ok && i < n; i++) {
    CameraSample s;
    ok = fread(s.b, 1, 15, f) == 15;
    out.cameras.push_back(s);
  }
  ok = ok && u32(n);
  for (uint32_t i = 0; ok && i < n; i++) {
    uint32_t v = 0;
    ok = u32(v);
    out.checksums.push_back(v);
  }
  out.size = ftell(f);
  // The size is taken before this, since reading a leftover byte would move the position.
  ok = ok && fgetc(f) == EOF;
  fclose(f);
  return ok;
}

TEST_F(Recording, ReplayFileLayout) {
  char dir[] = "/tmp/hb_saved_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/saved.rep";

  currentRun.reset(-1, 3);
  ASSERT_TRUE(currentRun.saveFile(path.c_str()));
  savedrun empty{};
  ASSERT_TRUE(readSaved(path.c_str(), empty));
  EXPECT_EQ(empty.size, 24);
  EXPECT_EQ(empty.level, -1);
  EXPECT_EQ(empty.vehicle, 3);
  EXPECT_EQ(empty.version, 25);

  // A recorded run with a take-over: m = n + 1.
  recorded(8);
  currentRun.levelId = 4711;
  // Three played ticks and the take-over tick keep 4 inputs, and three live ticks bring them to 7,
  // with 7 checksums and 8 camera samples. The file is then 24 + 56 + 120 + 28 = 228 bytes.
  for (int i = 0; i < 3; i++) simulationTick();
  keyHit[23] = 1;
  simulationTick();
  drivingKeyDown(DriveRight);
  for (int i = 0; i < 3; i++) simulationTick();
  ASSERT_TRUE(currentRun.saveFile(path.c_str()));
  savedrun back{};
  ASSERT_TRUE(readSaved(path.c_str(), back));
  EXPECT_EQ(back.level, 4711);
  ASSERT_EQ((int)back.inputs.size(), currentRun.inputs.size());
  EXPECT_EQ(back.cameras.size(), back.inputs.size() + 1);
  ASSERT_EQ((int)back.checksums.size(), currentRun.checksums.size());
  for (int i = 0; i < currentRun.inputs.size(); i++)
    EXPECT_EQ(memcmp(back.inputs[i].b, currentRun.inputs[i].b, 8), 0) << i;
  for (int i = 0; i < currentRun.cameras.size(); i++)
    EXPECT_EQ(memcmp(back.cameras[i].b, currentRun.cameras[i].b, 15), 0) << i;
  for (int i = 0; i < currentRun.checksums.size(); i++) EXPECT_EQ(back.checksums[i], currentRun.checksums[i]) << i;
  // Byte 5 is Right, pressed after the take-over, so the live part reached the file as well.
  EXPECT_EQ(back.inputs.back().b[5], 255);
  EXPECT_EQ(back.size, 24 + 8 * (long)back.inputs.size() + 15 * (long)back.cameras.size() + 4 * (long)back.checksums.size());

  // What loadFile reads is the run again; a file cut anywhere short is refused.
  runrecord loaded;
  ASSERT_EQ(loaded.loadFile(path.c_str()), 0);
  EXPECT_EQ(loaded.levelId, 4711);
  EXPECT_EQ(loaded.version, 25);
  ASSERT_EQ(loaded.inputs.size(), currentRun.inputs.size());
  ASSERT_EQ(loaded.cameras.size(), currentRun.cameras.size());
  ASSERT_EQ(loaded.checksums.size(), currentRun.checksums.size());
  // Whole arrays can be compared at once because the samples are plain bytes, 8 and 15 to an
  // element.
  EXPECT_EQ(memcmp(loaded.inputs.data(), currentRun.inputs.data(), 8 * (size_t)loaded.inputs.size()), 0);
  EXPECT_EQ(memcmp(loaded.cameras.data(), currentRun.cameras.data(), 15 * (size_t)loaded.cameras.size()), 0);
  EXPECT_EQ(memcmp(loaded.checksums.data(), currentRun.checksums.data(), 4 * (size_t)loaded.checksums.size()), 0);
  // The cuts leave nothing, a header one byte short, a header without the first count, a count one
  // byte short, and a last checksum one byte short.
  for (long cut : {0L, 11L, 12L, 15L, back.size - 1}) {
    // Written anew for each cut, because the previous pass shortened the file.
    ASSERT_TRUE(currentRun.saveFile(path.c_str()));
    ASSERT_EQ(truncate(path.c_str(), cut), 0);
    // 2 means the file was opened but is incomplete; 1, below, means it could not be opened, and 0
    // is success.
    EXPECT_EQ(loaded.loadFile(path.c_str()), 2) << cut;
  }
  EXPECT_EQ(loaded.loadFile((std::string(dir) + "/missing/saved.rep").c_str()), 1);

  EXPECT_FALSE(currentRun.saveFile((std::string(dir) + "/missing/saved.rep").c_str()));
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace

// A mismatch report that cannot go out yet (the send slot is busy) is kept for the next
// mismatching step; once sent, the run reports no more.
TEST(RunRecordReport, BusySendPathKeepsTheReportForLater) {
  // Both are static so that the lambda, which captures nothing, can use them; sendOk plays the
  // send slot being busy or free.
  static int calls = 0;
  static bool sendOk = false;
  reportMismatchHook = [](runrecord*) {
    calls++;
    return sendOk;
  };
  runrecord run;
  run.reset(-1, 0);
  run.mismatchReport = 1;
  run.reportMismatch();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(run.mismatchReport, 1);
  sendOk = true;
  run.reportMismatch();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(run.mismatchReport, 0);
  // With mismatchReport at 0 the call returns without reaching the hook, so the count stays at 2.
  run.reportMismatch();
  EXPECT_EQ(calls, 2);
}
