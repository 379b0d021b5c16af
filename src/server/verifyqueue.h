#pragma once
// The queue of uploads waiting for the verifier program (haulbeck-verify), which replays each
// on its level in a process of its own. Local to the server.

#include <atomic>
#include <cstdint>

#include "server/store.h"

struct VerifyJob {
    uint64_t machineId;
    int sessionIndex;
    StoredRun run;
    unsigned char* message;
    int messageBytes;
    unsigned char* level;
    int levelBytes;
    int verdict;  // RunVerified, RunRefuted or RunUnverifiable once done
    // A level share waits on its demo run: the information payload to keep (malloc'd, freed
    // with the job); null for a run upload.
    unsigned char* share;
    int shareBytes;
    VerifyJob* next;
};

struct VerifyQueue;

// One worker thread; finished jobs wake the loop with a byte on wakeFd.
VerifyQueue* verifyQueueStart(const char* program, int seconds, int wakeFd);
// Ends the worker, and the program it is running; jobs not done are dropped.
void verifyQueueStop(VerifyQueue* q);

VerifyJob* verifyJobMake(const unsigned char* message, int messageBytes, const unsigned char* level, int levelBytes);
void verifyJobFree(VerifyJob* job);
// False when too many jobs wait (the job stays the caller's).
bool verifyQueuePush(VerifyQueue* q, VerifyJob* job);
// One finished job, or null.
VerifyJob* verifyQueueTakeDone(VerifyQueue* q);

// Runs the program on the level and the message, written to a private temporary folder; a run
// slower than the time limit, or one the program crashes on, is refuted. A raised stop flag
// ends the program early (unverifiable).
int runVerifierProgram(const char* program, int seconds, const unsigned char* level, int levelBytes,
                       const unsigned char* message, int messageBytes, const std::atomic<bool>* stop);
