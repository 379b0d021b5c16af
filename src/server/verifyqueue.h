#pragma once
// Verification as a service: uploads and shares wait in the database (so a busy period or a
// restart delays them instead of losing them), the loop hands them out fairly to a pool of
// threads, and each thread replays one in the verifier program (haulbeck-verify), a process of
// its own. Local to the server.

#include <atomic>
#include <cstdint>

#include "server/store.h"

enum : int { JobRun = 0, JobShare = 1 };

struct VerifyJob {
    int64_t jobId;
    int kind;  // JobRun or JobShare
    uint64_t machineId;
    uint32_t address;
    int sessionIndex;  // the uploader's session when it is still the same; -1 after a restart
    StoredRun run;
    unsigned char* message;
    int messageBytes;
    unsigned char* level;
    int levelBytes;
    // A level share waits on its demo run: the information payload to keep; null for a run.
    unsigned char* share;
    int shareBytes;
    // The stored package of the run's vehicle slot (1..31); null for the built-in truck.
    unsigned char* vehicle;
    int vehicleBytes;
    int verdict;  // RunVerified, RunRefuted or RunUnverifiable once done
    VerifyJob* next;
};

VerifyJob* verifyJobMake(const unsigned char* message, int messageBytes, const unsigned char* level, int levelBytes);
void verifyJobFree(VerifyJob* job);

// ---- the jobs table (loop thread)

// Makes the table, and puts jobs a stopped or killed server was running back in the queue.
bool verifyJobsOpen(Store* store);
// How much of the queue one uploader may hold.
struct QueueShares {
    int perPlayer;
    int perAddress;
    int total;
};
enum : int { JobQueued = 1, JobOverShare = 0, JobStoreFailed = -1 };
// Queues a copy of the job (kind, player, address, run, message, level, share).
int verifyJobQueue(Store* store, const VerifyJob& job, const QueueShares& shares);
// The next job to run, marked running: addresses take turns, then players, oldest first.
// Null when none waits (or on failure). sessionIndex is -1.
VerifyJob* verifyJobNext(Store* store);
// The job's verdict has been acted on: it leaves the table.
void verifyJobForget(Store* store, int64_t jobId);
int verifyJobsWaiting(Store* store);

// ---- the process pool

struct VerifyQueue;

// workers threads, one verifier process each at most; finished jobs wake the loop with a byte
// on wakeFd. Each job works in a private folder under folder, which is emptied first.
VerifyQueue* verifyQueueStart(const char* program, int seconds, int wakeFd, int workers, const char* folder);
// Ends the workers and the programs they run; jobs not done are dropped (they stay queued in
// the database).
void verifyQueueStop(VerifyQueue* q);
// Workers that would start a job pushed now.
int verifyQueueIdle(VerifyQueue* q);
void verifyQueuePush(VerifyQueue* q, VerifyJob* job);
// One finished job, or null.
VerifyJob* verifyQueueTakeDone(VerifyQueue* q);

// Runs the program on the level, the message and the vehicle package (when there is one),
// written to a private folder made under folder; a run slower than the time limit, or one the
// program crashes on, is refuted. A raised stop flag ends the program early (unverifiable).
// The program dies with the server.
int runVerifierProgram(const char* program, int seconds, const char* folder, const unsigned char* level,
                       int levelBytes, const unsigned char* message, int messageBytes, const unsigned char* vehicle,
                       int vehicleBytes, const std::atomic<bool>* stop);
