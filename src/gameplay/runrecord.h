// Run recording and playback: per step the driver's input, the camera keys and the physics
// state checksum. The simulation is deterministic, so feeding the inputs back into the same
// level replays the run exactly; the checksums prove it while it plays.
#pragma once

#include <stdint.h>

#include "foundation/mathtypes.h"
#include "foundation/pelvector.h"

// Bytes: forward, brake, boost, backward, left, right, horn, end marker (0 in a recording,
// 255 past its end).
struct InputSample {
  uint8_t b[8];
};
static_assert(sizeof(InputSample) == 8);

// Bytes 0-5: A D W S Q E held; 6-13: F1-F8 hit; 14: always 0.
struct CameraSample {
  uint8_t b[15];
};
static_assert(sizeof(CameraSample) == 15);

struct runrecord {
  pelvector<InputSample> inputs;
  pelvector<CameraSample> cameras;
  pelvector<uint32_t> checksums;  // 0 = not stored
  int32_t difficulty;             // 0 easy, 1 hard
  int32_t levelId;                // server id; -1 for a local level
  int32_t vehicle;                // 0 = the built-in truck
  int32_t playIndex;              // next sample to play back
  int32_t replayable;
  int32_t completionTick;  // 0 = not completed
  int32_t resultPending;
  int32_t version;  // physics version of the recording
  uint8_t mismatchReport;
  frame overviewFrame;

  void reset(int level, int vehicleSlot);
  // The sample at playIndex; 8 x 255 at or past the end.
  InputSample sampleAt() const;
  // Cuts the three arrays to playIndex elements.
  void truncate();
  // Writes the run as "saved.rep" lays it out; false (and nothing written) when the file cannot
  // be created.
  bool saveFile(const char* name) const;
  // Reads what saveFile writes: 0; 1 when the file cannot be opened; 2 when it is not a whole
  // run file (every count is checked against the file's size before it is read).
  int loadFile(const char* name);
  // Sends the one mismatch report of a run (the online part installs it).
  void reportMismatch();
};

// The camera sample at playIndex; 15 zero bytes at or past the end.
CameraSample cameraRecordAt(const runrecord& run);

extern runrecord currentRun;
// An empty live run and the recorder's flags as at start-up (the plugs stay).
void resetRunRecording();
extern int replayState;  // 0 live (recording), 1 playing back
// The checksum-match flag: true at start, never reset between runs; shown, never acted on.
extern bool checksumMatch;

// Read by the camera sample code; the driving camera owns their meaning.
extern bool userCamera;  // the viewer has taken the camera during a playback
extern int hardMode;     // 1 when the current run is the hard (first-person) mode

// This step's camera keys, built by cameraSampleStep; the driving camera reads it.
extern CameraSample cameraSample;

// The driving keys (bit i: Up, Space, Ctrl, Down, Left, Right, F); 0 while the window is not
// active.
uint32_t readDrivingKeys();

// Game controller plug: returns true when a controller is in use and fills the stick axes
// (-32767..32767), the button array and the view bits (bits 0-5 as camera bytes 0-5).
struct padstate {
  int32_t x, y;
  uint8_t buttons[16];
  uint32_t viewBits;
};
extern bool (*pollGamepad)(padstate* out);
// The one mismatch report (online part).
extern bool (*reportMismatchHook)(runrecord* run);  // true when the report went out

// The input step of a tick: samples or plays back this tick's input, appends or compares the
// checksum and writes the scene's input row. Always one step: returns 1.
int replayStep();
// The camera-sample part of the camera update of a driving tick.
void cameraSampleStep();
