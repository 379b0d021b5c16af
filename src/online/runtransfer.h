#pragma once
// Runs to and from the server: the upload of a completed run (client kind 1), the download of
// a stored one (server kind 1) and its hand-over from the network thread to the tick, the
// replay start and the one mismatch report of a downloaded run.
//
// downloadedRun is written on the network thread and taken on the tick thread; both hold
// downloadedRunLock while they touch it, and the tick only ever try-locks, so it skips its turn
// instead of waiting for the network thread.

#include <cstdint>
#include <mutex>

#include "foundation/fixedbuffer.h"
#include "gameplay/runrecord.h"

enum : int {
    UploadComposed = 0,
    UploadBusy = 1,
    UploadAlreadyHandled = 2,
    UploadNoResult = 3,
    UploadTooShort = 5,
    UploadTooLarge = 6,
};

constexpr int MinUploadSamples = 60;
// Physics version of runs the server stored before versions travelled.
constexpr int OldRunVersion = 18;

// Appends the RunMessage of the run to out at its current length and clears resultPending.
// Exactly one camera sample per input sample is written (a take-over leaves one more; missing
// ones are zero). False when the message was cut at the end of the buffer.
bool composeUpload(runrecord& run, FixedBuffer& out);

// Composes the upload into outMessage and hands it to the network thread; the code above.
int queueRunUpload(runrecord& run);
// The menu's upload of currentRun; on success the run's score table is asked for again.
void uploadCurrentRun();

// Fills the run from a RunMessage (n bytes from its kind byte). False, the run unchanged, when
// the message is malformed: short, a body whose decompressed length is not the one its header
// gives, a vehicle slot of 32 or more, or a version other than -1 and 0..25.
bool parseRunDownload(runrecord& run, const unsigned char* bytes, int n);

extern runrecord downloadedRun;
extern std::mutex downloadedRunLock;

// Network thread: server kind 1 (whole frame, size field s).
void handleRunDownload(const unsigned char* frame, int s);

// Tick thread, while the level screen or the browser is drawn: starts a downloaded run once
// the send path is idle. Skips its turn while the network thread holds the run.
void runPoll();

// What starting a replay needs of the level screen and the loaders. A null hook is skipped;
// without levelInfoReady no replay starts.
struct replaystarthooks {
    // The level's information (with its package) has arrived.
    bool (*levelInfoReady)(int32_t levelId);
    // The level holds data for that vehicle slot.
    bool (*levelHasVehicle)(int32_t levelId, int slot);
    // Loads the current level with the selected vehicle and starts it.
    void (*loadSelectedOnlineLevel)();
};
extern replaystarthooks replayStartHooks;

// Starts the replay of currentRun with the physics version it was recorded with. Nothing
// happens while the level's information or the run's vehicle data is missing.
void startSelectedRun();

// Text report of a replay whose checksums did not match (installed as the run record's hook).
bool reportRunMismatch(runrecord* run);

// Installs the kind-1 handler of the network thread, the mismatch report and the run's other
// text reports to the server.
void installRunTransfer();
