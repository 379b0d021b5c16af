// Uploads waiting for the verifier program, in the database, and the pool of threads that run
// it: the loop takes the next job when a worker is idle, a worker runs the program on temporary
// files and hands the verdict back through the wake pipe, so a long replay holds neither the
// other sessions nor the other uploads.
#include "server/verifyqueue.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "server/server.h"

static const int MaxWorkers = 64;

// ---- jobs

static bool copyInto(unsigned char** to, int* toBytes, const void* from, int n) {
    *to = (unsigned char*)malloc((size_t)(n > 0 ? n : 1));
    if (!*to) return false;
    if (n > 0) memcpy(*to, from, (size_t)n);
    *toBytes = n;
    return true;
}

VerifyJob* verifyJobMake(const unsigned char* message, int messageBytes, const unsigned char* level, int levelBytes) {
    VerifyJob* j = (VerifyJob*)calloc(1, sizeof(VerifyJob));
    if (!j) return nullptr;
    if (!copyInto(&j->message, &j->messageBytes, message, messageBytes) ||
        !copyInto(&j->level, &j->levelBytes, level, levelBytes)) {
        verifyJobFree(j);
        return nullptr;
    }
    j->sessionIndex = -1;
    j->verdict = RunUnverifiable;
    return j;
}

void verifyJobFree(VerifyJob* j) {
    if (!j) return;
    free(j->message);
    free(j->level);
    free(j->share);
    free(j->vehicle);
    free(j);
}

// ---- the jobs table

static const char* const jobSchema =
    "CREATE TABLE IF NOT EXISTS verify_jobs ("
    "  job_id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  kind INTEGER NOT NULL,"
    "  machine_id INTEGER NOT NULL,"
    "  address INTEGER NOT NULL,"
    "  level_id INTEGER NOT NULL,"
    "  slot INTEGER NOT NULL,"
    "  hard INTEGER NOT NULL,"
    "  ticks INTEGER NOT NULL,"
    "  message BLOB NOT NULL,"
    "  level BLOB NOT NULL,"
    "  share BLOB,"
    "  running INTEGER NOT NULL DEFAULT 0,"
    "  created INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS verify_jobs_by_address ON verify_jobs (address, job_id);"
    "CREATE INDEX IF NOT EXISTS verify_jobs_by_player ON verify_jobs (machine_id, job_id);"
    // When each address with jobs was last given a verifier, so that addresses take turns.
    "CREATE TABLE IF NOT EXISTS verify_turns (address INTEGER PRIMARY KEY, turn INTEGER NOT NULL);";

// One statement, finalised (and so never left holding a read) when it goes out of scope.
struct JobStatement {
    sqlite3_stmt* st = nullptr;
    JobStatement(Store* store, const char* sql) { sqlite3_prepare_v2(storeDatabase(store), sql, -1, &st, nullptr); }
    ~JobStatement() { sqlite3_finalize(st); }
    JobStatement(const JobStatement&) = delete;
    JobStatement& operator=(const JobStatement&) = delete;
    bool row() { return st && sqlite3_step(st) == SQLITE_ROW; }
    bool done() { return st && sqlite3_step(st) == SQLITE_DONE; }
};

bool verifyJobsOpen(Store* store) {
    sqlite3* db = storeDatabase(store);
    return sqlite3_exec(db, jobSchema, nullptr, nullptr, nullptr) == SQLITE_OK &&
           sqlite3_exec(db, "UPDATE verify_jobs SET running = 0 WHERE running = 1", nullptr, nullptr, nullptr) ==
               SQLITE_OK;
}

static int countWhere(Store* store, const char* sql, sqlite3_int64 key) {
    JobStatement q(store, sql);
    if (!q.st) return -1;
    sqlite3_bind_int64(q.st, 1, key);
    return q.row() ? sqlite3_column_int(q.st, 0) : -1;
}

int verifyJobQueue(Store* store, const VerifyJob& job, const QueueShares& shares) {
    int player = countWhere(store, "SELECT COUNT(*) FROM verify_jobs WHERE machine_id = ?1", (sqlite3_int64)job.machineId);
    int address = countWhere(store, "SELECT COUNT(*) FROM verify_jobs WHERE address = ?1", job.address);
    int total = countWhere(store, "SELECT COUNT(*) FROM verify_jobs WHERE ?1 = ?1", 0);
    if (player < 0 || address < 0 || total < 0) return JobStoreFailed;
    if (player >= shares.perPlayer || address >= shares.perAddress || total >= shares.total) return JobOverShare;
    JobStatement q(store,
                   "INSERT INTO verify_jobs (kind, machine_id, address, level_id, slot, hard, ticks, message, level, "
                   "share, created) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    if (!q.st) return JobStoreFailed;
    sqlite3_bind_int(q.st, 1, job.kind);
    sqlite3_bind_int64(q.st, 2, (sqlite3_int64)job.machineId);
    sqlite3_bind_int64(q.st, 3, job.address);
    sqlite3_bind_int(q.st, 4, job.run.levelId);
    sqlite3_bind_int(q.st, 5, job.run.slot);
    sqlite3_bind_int(q.st, 6, job.run.hard);
    sqlite3_bind_int(q.st, 7, job.run.ticks);
    sqlite3_bind_blob(q.st, 8, job.message, job.messageBytes, SQLITE_TRANSIENT);
    sqlite3_bind_blob(q.st, 9, job.level, job.levelBytes, SQLITE_TRANSIENT);
    if (job.share) sqlite3_bind_blob(q.st, 10, job.share, job.shareBytes, SQLITE_TRANSIENT);
    else sqlite3_bind_null(q.st, 10);
    sqlite3_bind_int64(q.st, 11, (sqlite3_int64)time(nullptr));
    return q.done() ? JobQueued : JobStoreFailed;
}

VerifyJob* verifyJobNext(Store* store) {
    // A job's place is its rank among the jobs of its address, then of its player: the first
    // job of every address goes before the second of any, so one address (or one player) with
    // many uploads waits behind everyone else's first. Among equal ranks the address served
    // longest ago (or never) goes first: once a flood's running jobs are done, its next one
    // does not go before a newcomer's merely for being older.
    JobStatement q(store,
                   "SELECT j.job_id, j.kind, j.machine_id, j.address, j.level_id, j.slot, j.hard, j.ticks, j.message, "
                   "j.level, j.share FROM verify_jobs j LEFT JOIN verify_turns t ON t.address = j.address "
                   "WHERE j.running = 0 ORDER BY "
                   "(SELECT COUNT(*) FROM verify_jobs a WHERE a.address = j.address AND a.job_id < j.job_id), "
                   "COALESCE(t.turn, 0), "
                   "(SELECT COUNT(*) FROM verify_jobs p WHERE p.machine_id = j.machine_id AND p.job_id < j.job_id), "
                   "j.job_id LIMIT 1");
    if (!q.row()) return nullptr;
    VerifyJob* job = verifyJobMake((const unsigned char*)sqlite3_column_blob(q.st, 8), sqlite3_column_bytes(q.st, 8),
                                   (const unsigned char*)sqlite3_column_blob(q.st, 9), sqlite3_column_bytes(q.st, 9));
    if (!job) return nullptr;
    job->jobId = sqlite3_column_int64(q.st, 0);
    job->kind = sqlite3_column_int(q.st, 1);
    job->machineId = (uint64_t)sqlite3_column_int64(q.st, 2);
    job->address = (uint32_t)sqlite3_column_int64(q.st, 3);
    job->run.levelId = sqlite3_column_int(q.st, 4);
    job->run.slot = sqlite3_column_int(q.st, 5);
    job->run.hard = sqlite3_column_int(q.st, 6);
    job->run.ticks = sqlite3_column_int(q.st, 7);
    if (sqlite3_column_type(q.st, 10) != SQLITE_NULL &&
        !copyInto(&job->share, &job->shareBytes, sqlite3_column_blob(q.st, 10), sqlite3_column_bytes(q.st, 10))) {
        verifyJobFree(job);
        return nullptr;
    }
    sqlite3_reset(q.st);
    JobStatement mark(store, "UPDATE verify_jobs SET running = 1 WHERE job_id = ?1");
    if (mark.st) sqlite3_bind_int64(mark.st, 1, job->jobId);
    if (!mark.done()) {
        verifyJobFree(job);
        return nullptr;
    }
    // Only the order of later jobs depends on the turn: a failed write here loses nothing.
    JobStatement turn(store,
                      "INSERT OR REPLACE INTO verify_turns (address, turn) "
                      "VALUES (?1, (SELECT COALESCE(MAX(turn), 0) + 1 FROM verify_turns))");
    if (turn.st) sqlite3_bind_int64(turn.st, 1, job->address);
    turn.done();
    return job;
}

void verifyJobForget(Store* store, int64_t jobId) {
    JobStatement q(store, "DELETE FROM verify_jobs WHERE job_id = ?1");
    if (!q.st) return;
    sqlite3_bind_int64(q.st, 1, jobId);
    q.done();
    // An address without jobs is a newcomer again; the turns stay as many as the addresses.
    JobStatement turns(store, "DELETE FROM verify_turns WHERE address NOT IN (SELECT address FROM verify_jobs)");
    turns.done();
}

int verifyJobsWaiting(Store* store) { return countWhere(store, "SELECT COUNT(*) FROM verify_jobs WHERE ?1 = ?1", 0); }

// ---- running the program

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

// Starts program with argv, its output to /dev/null; it is killed when the thread that started
// it (a worker, which lives as long as the server) ends, so a killed server leaves no verifier.
static pid_t startProgram(const char* program, char* const argv[]) {
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) return pid;
    // The child: only calls that are safe between fork and exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(2);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    char* envp[] = {nullptr};
    execve(program, argv, envp);
    _exit(2);
}

int runVerifierProgram(const char* program, int seconds, const char* folder, const unsigned char* level,
                       int levelBytes, const unsigned char* message, int messageBytes, const unsigned char* vehicle,
                       int vehicleBytes, const std::atomic<bool>* stop) {
    std::string dir = std::string(folder) + "/jobXXXXXX";
    if (!mkdtemp(&dir[0])) return RunUnverifiable;
    std::string levelPath = dir + "/level", runPath = dir + "/run", vehiclePath = dir + "/vehicle";
    int verdict = RunUnverifiable;
    bool written = writeFile(levelPath, level, levelBytes) && writeFile(runPath, message, messageBytes) &&
                   (!vehicle || writeFile(vehiclePath, vehicle, vehicleBytes));
    if (written) {
        // Fixed arguments only: nothing from a client reaches the command line.
        char* argv[] = {(char*)program, (char*)levelPath.c_str(), (char*)runPath.c_str(),
                        vehicle ? (char*)vehiclePath.c_str() : nullptr, nullptr};
        pid_t pid = startProgram(program, argv);
        if (pid > 0) {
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
    }
    unlink(levelPath.c_str());
    unlink(runPath.c_str());
    unlink(vehiclePath.c_str());
    rmdir(dir.c_str());
    return verdict;
}

// Removes what a killed server left in the folder: job folders and their files.
static void clearFolder(const char* folder) {
    DIR* d = opendir(folder);
    if (!d) return;
    while (dirent* e = readdir(d)) {
        if (strncmp(e->d_name, "job", 3) != 0) continue;
        std::string job = std::string(folder) + "/" + e->d_name;
        static const char* const files[] = {"level", "run", "vehicle"};
        for (const char* f : files) unlink((job + "/" + f).c_str());
        rmdir(job.c_str());
    }
    closedir(d);
}

// ---- the pool

struct VerifyQueue {
    char program[512];
    char folder[512];
    int seconds;
    int wakeFd;
    std::mutex lock;
    std::condition_variable wanted;
    std::atomic<bool> stopping;
    VerifyJob* waiting;  // pushed, not yet taken
    int idle;            // workers waiting for a job, less the jobs pushed for them
    VerifyJob* done;
    std::thread* threads[MaxWorkers];
    int workers;
};

static void verifyMain(VerifyQueue* q) {
    for (;;) {
        VerifyJob* job;
        {
            std::unique_lock<std::mutex> hold(q->lock);
            q->wanted.wait(hold, [q] { return q->stopping || q->waiting; });
            if (q->stopping) return;
            job = q->waiting;
            q->waiting = job->next;
        }
        job->next = nullptr;
        job->verdict = runVerifierProgram(q->program, q->seconds, q->folder, job->level, job->levelBytes, job->message,
                                          job->messageBytes, job->vehicle, job->vehicleBytes, &q->stopping);
        {
            std::lock_guard<std::mutex> hold(q->lock);
            job->next = q->done;
            q->done = job;
            q->idle++;
        }
        char one = 1;
        if (write(q->wakeFd, &one, 1) < 0) {
        }
    }
}

VerifyQueue* verifyQueueStart(const char* program, int seconds, int wakeFd, int workers, const char* folder) {
    mkdir(folder, 0700);
    clearFolder(folder);
    VerifyQueue* q = new VerifyQueue();
    snprintf(q->program, sizeof q->program, "%s", program);
    snprintf(q->folder, sizeof q->folder, "%s", folder);
    q->seconds = seconds > 0 ? seconds : 1;
    q->wakeFd = wakeFd;
    q->stopping = false;
    q->waiting = q->done = nullptr;
    q->workers = workers < 1 ? 1 : workers > MaxWorkers ? MaxWorkers : workers;
    q->idle = q->workers;
    for (int i = 0; i < q->workers; i++) q->threads[i] = new std::thread(verifyMain, q);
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
    for (int i = 0; i < q->workers; i++) {
        q->threads[i]->join();
        delete q->threads[i];
    }
    freeList(q->waiting);
    freeList(q->done);
    delete q;
}

int verifyQueueIdle(VerifyQueue* q) {
    std::lock_guard<std::mutex> hold(q->lock);
    return q->idle;
}

void verifyQueuePush(VerifyQueue* q, VerifyJob* job) {
    {
        std::lock_guard<std::mutex> hold(q->lock);
        job->next = nullptr;
        VerifyJob** tail = &q->waiting;
        while (*tail) tail = &(*tail)->next;
        *tail = job;
        q->idle--;
    }
    q->wanted.notify_one();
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
