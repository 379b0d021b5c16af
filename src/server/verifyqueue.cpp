// Uploads waiting for the verifier program, and its runs: one thread takes the jobs in order,
// runs the program on temporary files and hands the verdicts back to the loop through its wake
// pipe, so a long replay never holds the other sessions.
#include "server/verifyqueue.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "server/server.h"

static const int MaxWaitingJobs = 16;

struct VerifyQueue {
    char program[512];
    int seconds;
    int wakeFd;
    std::mutex lock;
    std::condition_variable wanted;
    std::atomic<bool> stopping;
    VerifyJob* waiting;  // oldest first
    int waitingCount;
    VerifyJob* done;
    std::thread* thread;
};

static bool writeFile(const std::string& path, const unsigned char* bytes, int n) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    for (int at = 0; ok && at < n;) {
        ssize_t w = write(fd, bytes + at, (size_t)(n - at));
        if (w <= 0) ok = false;
        else at += (int)w;
    }
    return close(fd) == 0 && ok;
}

int runVerifierProgram(const char* program, int seconds, const unsigned char* level, int levelBytes,
                       const unsigned char* message, int messageBytes, const std::atomic<bool>* stop) {
    char dir[] = "/tmp/hbverifyXXXXXX";
    if (!mkdtemp(dir)) return RunUnverifiable;
    std::string levelPath = std::string(dir) + "/level", runPath = std::string(dir) + "/run";
    int verdict = RunUnverifiable;
    if (writeFile(levelPath, level, levelBytes) && writeFile(runPath, message, messageBytes)) {
        // Fixed arguments only: nothing from a client reaches the command line.
        char* argv[] = {(char*)program, (char*)levelPath.c_str(), (char*)runPath.c_str(), nullptr};
        char* envp[] = {nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (posix_spawn(&pid, program, &actions, nullptr, argv, envp) == 0) {
            int status = 0;
            int waitedMs = 0;
            pid_t got = 0;
            bool stopped = false;
            while ((got = waitpid(pid, &status, WNOHANG)) == 0 && waitedMs < seconds * 1000 &&
                   !(stopped = stop && stop->load())) {
                usleep(10000);
                waitedMs += 10;
            }
            if (got == 0) {
                // Too slow to be a real run of this level: refused, not waved through. A server
                // that stops does not wait for the verdict.
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                verdict = stopped ? RunUnverifiable : RunRefuted;
            } else if (got == pid && WIFEXITED(status)) {
                int code = WEXITSTATUS(status);
                verdict = code == 0 ? RunVerified : code == 1 ? RunRefuted : RunUnverifiable;
            } else if (got == pid) {
                // The simulation crashed on this run.
                verdict = RunRefuted;
            }
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    unlink(levelPath.c_str());
    unlink(runPath.c_str());
    rmdir(dir);
    return verdict;
}

static void verifyMain(VerifyQueue* q) {
    for (;;) {
        VerifyJob* job;
        {
            std::unique_lock<std::mutex> hold(q->lock);
            q->wanted.wait(hold, [q] { return q->stopping || q->waiting; });
            if (q->stopping) return;
            job = q->waiting;
            q->waiting = job->next;
            q->waitingCount--;
        }
        job->next = nullptr;
        job->verdict = runVerifierProgram(q->program, q->seconds, job->level, job->levelBytes, job->message,
                                          job->messageBytes, &q->stopping);
        {
            std::lock_guard<std::mutex> hold(q->lock);
            job->next = q->done;
            q->done = job;
        }
        char one = 1;
        if (write(q->wakeFd, &one, 1) < 0) {
        }
    }
}

VerifyQueue* verifyQueueStart(const char* program, int seconds, int wakeFd) {
    VerifyQueue* q = new VerifyQueue();
    snprintf(q->program, sizeof q->program, "%s", program);
    q->seconds = seconds > 0 ? seconds : 1;
    q->wakeFd = wakeFd;
    q->stopping = false;
    q->waiting = q->done = nullptr;
    q->waitingCount = 0;
    q->thread = new std::thread(verifyMain, q);
    return q;
}

static void freeList(VerifyJob* j) {
    while (j) {
        VerifyJob* next = j->next;
        verifyJobFree(j);
        j = next;
    }
}

void verifyQueueStop(VerifyQueue* q) {
    if (!q) return;
    {
        std::lock_guard<std::mutex> hold(q->lock);
        q->stopping = true;
    }
    q->wanted.notify_all();
    q->thread->join();
    delete q->thread;
    freeList(q->waiting);
    freeList(q->done);
    delete q;
}

VerifyJob* verifyJobMake(const unsigned char* message, int messageBytes, const unsigned char* level, int levelBytes) {
    VerifyJob* j = (VerifyJob*)calloc(1, sizeof(VerifyJob));
    if (!j) return nullptr;
    j->message = (unsigned char*)malloc((size_t)messageBytes);
    j->level = (unsigned char*)malloc((size_t)(levelBytes > 0 ? levelBytes : 1));
    if (!j->message || !j->level) {
        verifyJobFree(j);
        return nullptr;
    }
    memcpy(j->message, message, (size_t)messageBytes);
    if (levelBytes > 0) memcpy(j->level, level, (size_t)levelBytes);
    j->messageBytes = messageBytes;
    j->levelBytes = levelBytes;
    j->verdict = RunUnverifiable;
    return j;
}

void verifyJobFree(VerifyJob* j) {
    if (!j) return;
    free(j->message);
    free(j->level);
    free(j->share);
    free(j);
}

bool verifyQueuePush(VerifyQueue* q, VerifyJob* job) {
    {
        std::lock_guard<std::mutex> hold(q->lock);
        if (q->waitingCount >= MaxWaitingJobs) return false;
        job->next = nullptr;
        VerifyJob** tail = &q->waiting;
        while (*tail) tail = &(*tail)->next;
        *tail = job;
        q->waitingCount++;
    }
    q->wanted.notify_one();
    return true;
}

VerifyJob* verifyQueueTakeDone(VerifyQueue* q) {
    std::lock_guard<std::mutex> hold(q->lock);
    VerifyJob* j = q->done;
    if (j) {
        q->done = j->next;
        j->next = nullptr;
    }
    return j;
}
