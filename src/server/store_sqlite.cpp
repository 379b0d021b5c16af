/*
 * Keeps players, reports, vehicles, levels, runs and ratings in one SQLite database. Opening
 * applies the outstanding migrations first and then prepares a fixed set of statements, since
 * those name tables the migrations create. A typical call borrows one of them through a Query,
 * binds its parameters, steps it and copies the result out before the scope ends and resets it.
 * Commits on the main connection can wake a second thread, which checkpoints the WAL through its
 * own connection and shares only the Checkpointer with the store. Closing stops that thread before
 * it releases statements and the connection.
 */
#include "server/store.h"

#include <openssl/rand.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

// Each entry moves the schema one version up; the database's user_version says how many ran.
static const char* const migrations[] = {
    // 1: players, text reports, vehicles.
    "CREATE TABLE players ("
    "  machine_id INTEGER PRIMARY KEY,"
    "  public_id INTEGER NOT NULL UNIQUE,"
    "  name BLOB,"
    "  system_text TEXT,"
    "  first_seen INTEGER NOT NULL,"
    "  last_seen INTEGER NOT NULL,"
    "  banned INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE text_reports ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  machine_id INTEGER NOT NULL,"
    "  at INTEGER NOT NULL,"
    "  text TEXT NOT NULL);"
    "CREATE TABLE vehicles ("
    "  slot INTEGER PRIMARY KEY CHECK (slot >= 0 AND slot < 32),"
    "  name TEXT NOT NULL);"
    "INSERT INTO vehicles (slot, name) VALUES (0, 'Haulbeck truck');",
    // 2: levels, runs with each player's best per table, ratings.
    "CREATE TABLE levels ("
    "  level_id INTEGER PRIMARY KEY,"
    "  data BLOB NOT NULL);"
    "CREATE TABLE runs ("
    "  run_id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  machine_id INTEGER NOT NULL,"
    "  level_id INTEGER NOT NULL,"
    "  slot INTEGER NOT NULL CHECK (slot >= 0 AND slot < 32),"
    "  hard INTEGER NOT NULL,"
    "  ticks INTEGER NOT NULL,"
    "  uploaded INTEGER NOT NULL,"
    "  message BLOB NOT NULL,"
    "  UNIQUE (level_id, slot, machine_id));"
    "CREATE INDEX runs_by_table ON runs (level_id, slot, ticks, run_id);"
    "CREATE TABLE ratings ("
    "  machine_id INTEGER NOT NULL,"
    "  level_id INTEGER NOT NULL,"
    "  score INTEGER NOT NULL CHECK (score >= 1 AND score <= 10),"
    "  at INTEGER NOT NULL,"
    "  PRIMARY KEY (machine_id, level_id));",
};
// Taken from the array, so appending an entry is all a new version needs. Changing an entry that
// already ran has no effect on databases past it, because migrate skips it.
static const int migrationCount = (int)(sizeof migrations / sizeof migrations[0]);

// Text reports kept at most.
static const int MaxTextReports = 10000;

// Indexes into both statementTexts and Store::statements, so the order here must match the order
// of the texts. A swapped pair still compiles but runs the wrong SQL. StCount stays last, as it
// sizes both arrays.
enum {
    StTouchFind,
    StTouchInsert,
    StTouchUpdate,
    StName,
    StSetInfo,
    StPublicId,
    StFromPublic,
    StBanned,
    StSetBanned,
    StReportInsert,
    StReportTrim,
    StReportCount,
    StVehicles,
    StSetVehicle,
    StPutLevel,
    StLevelBytes,
    StBestRun,
    StDeleteRun,
    StInsertRun,
    StRunMessage,
    StRunCount,
    StScoreTable,
    StSetRating,
    StRating,
    StCount
};

// The numbers in ?1, ?2 are the indexes the callers bind. A repeated number takes one bound value
// twice: a new player's first_seen and last_seen both come from ?3.
static const char* const statementTexts[StCount] = {
    "SELECT 1 FROM players WHERE machine_id = ?1",
    "INSERT INTO players (machine_id, public_id, first_seen, last_seen) VALUES (?1, ?2, ?3, ?3)",
    "UPDATE players SET last_seen = ?2 WHERE machine_id = ?1",
    "SELECT name FROM players WHERE machine_id = ?1",
    "UPDATE players SET name = ?2, system_text = ?3 WHERE machine_id = ?1",
    "SELECT public_id FROM players WHERE machine_id = ?1",
    "SELECT machine_id FROM players WHERE public_id = ?1",
    "SELECT banned FROM players WHERE machine_id = ?1",
    "UPDATE players SET banned = ?2 WHERE machine_id = ?1",
    "INSERT INTO text_reports (machine_id, at, text) VALUES (?1, ?2, ?3)",
    "DELETE FROM text_reports WHERE id <= (SELECT MAX(id) FROM text_reports) - ?1",
    "SELECT COUNT(*) FROM text_reports",
    "SELECT slot, name FROM vehicles ORDER BY slot",
    "INSERT OR REPLACE INTO vehicles (slot, name) VALUES (?1, ?2)",
    "INSERT OR REPLACE INTO levels (level_id, data) VALUES (?1, ?2)",
    "SELECT data FROM levels WHERE level_id = ?1",
    "SELECT run_id, ticks FROM runs WHERE level_id = ?1 AND slot = ?2 AND machine_id = ?3",
    "DELETE FROM runs WHERE run_id = ?1",
    "INSERT INTO runs (machine_id, level_id, slot, hard, ticks, uploaded, message) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
    "SELECT message FROM runs WHERE run_id = ?1",
    "SELECT COUNT(*) FROM runs",
    "SELECT r.machine_id, p.name, r.ticks, r.uploaded, r.hard, r.run_id FROM runs r"
    " LEFT JOIN players p ON p.machine_id = r.machine_id"
    " WHERE r.level_id = ?1 AND r.slot = ?2 ORDER BY r.ticks, r.run_id LIMIT ?3",
    "INSERT OR REPLACE INTO ratings (machine_id, level_id, score, at) VALUES (?1, ?2, ?3, ?4)",
    "SELECT score FROM ratings WHERE machine_id = ?1 AND level_id = ?2",
};

// Statements of the tables kept beside these; the code has a few dozen texts.
static const int MaxCachedStatements = 128;

// One entry of storeStatement's cache. Both members belong to the store: sql is a strdup copy
// released with free, st is released with sqlite3_finalize.
struct CachedStatement {
    char* sql;
    sqlite3_stmt* st;
};

// The background checkpoints. Writers of due: the store's thread through walHook and the
// checkpoint thread; of stopping: storeClose. Both under lock.
struct Checkpointer {
    // A copy of its own, because the thread opens the file at a time the caller cannot know.
    char path[512];
    std::mutex lock;
    std::condition_variable wanted;
    // A flag beside the condition variable, so that a notification sent while the thread is busy
    // checkpointing is not lost: the next wait sees due set and returns at once.
    bool due;
    bool stopping;
    int pages;  // WAL pages after the last commit
    // Owned here; storeClose joins it before deleting it and this struct.
    std::thread* thread;
};

// Allocated zeroed with calloc and released with free, so it may hold only plain data. Members
// that need a constructor, such as the mutex, live in the separately allocated Checkpointer.
struct Store {
    sqlite3* db;
    sqlite3_stmt* statements[StCount];
    CachedStatement cached[MaxCachedStatements];
    int cachedCount;
    Checkpointer* checkpoints;
};

// Compared with the WAL's length after a commit. Shorter WALs are left to the thread's half-second
// timer.
static const int CheckpointPages = 1000;
// Passive checkpoints trail a writer that never pauses, and the WAL starts again from its
// beginning only once one has caught up: past this many pages the checkpoint waits for the
// writer and holds it off (the one pause writers see, and a rare one).
static const int RestartPages = 2000;

// SQLite calls this on the committing thread right after a commit, so it only leaves a note and
// wakes the other thread. A commit that leaves 999 pages does nothing here; one that leaves 1,000
// sets due.
static int walHook(void* arg, sqlite3*, const char*, int pages) {
    if (pages >= CheckpointPages) {
        Checkpointer* c = (Checkpointer*)arg;
        std::lock_guard<std::mutex> hold(c->lock);
        c->due = true;
        c->pages = pages;
        c->wanted.notify_one();
    }
    // Any other value would be reported as an error by the statement that committed, although its
    // data is already written.
    return SQLITE_OK;
}

// Body of the checkpoint thread. It works on a connection of its own, as the store's is opened
// without a mutex and belongs to the event loop. If the open fails the thread just ends, and
// storeClose can still join it.
static void checkpointMain(Checkpointer* c) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(c->path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return;
    }
    // Limits how long the restarting checkpoint below waits for locks to 200 ms per wait; the
    // passive one does not use the busy handler.
    sqlite3_busy_timeout(db, 200);
    // A connection finds the WAL with its first read; until then a checkpoint does nothing.
    sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    for (;;) {
        int pages;
        {
            std::unique_lock<std::mutex> hold(c->lock);
            // Returns on stopping, on due, or after 500 ms with neither. The timeout also leads to
            // a checkpoint, so small commits that never reach the threshold still get moved into
            // the database.
            c->wanted.wait_for(hold, std::chrono::milliseconds(500), [c] { return c->stopping || c->due; });
            if (c->stopping) break;
            // The request is taken and cleared under the lock, but the checkpoints run after it is
            // released, so walHook never waits for disk work. A commit arriving meanwhile sets due
            // again for the next round.
            c->due = false;
            pages = c->pages;
            c->pages = 0;
        }
        // Passive: never waits for the writer, which goes on appending meanwhile.
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        // With 1,400 pages noted only the passive checkpoint runs; with 2,300 both do. After a
        // plain timeout pages is 0, so this one is skipped.
        if (pages >= RestartPages) sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    }
    sqlite3_close(db);
}

bool storeCheckpointInBackground(Store* store, const char* path) {
    // A second call changes nothing. A \":memory:\" database is private to its connection, so
    // another connection would open a different, empty one; such a store keeps SQLite's own
    // checkpoints.
    if (store->checkpoints || !strcmp(path, ":memory:")) return true;
    Checkpointer* c = new Checkpointer();
    snprintf(c->path, sizeof c->path, "%s", path);
    c->due = c->stopping = false;
    c->pages = 0;
    c->thread = new std::thread(checkpointMain, c);
    // Recorded in the store so that storeClose finds it, unhooks it and joins the thread.
    store->checkpoints = c;
    // Replaces the checkpoints a commit would run itself.
    sqlite3_wal_hook(store->db, walHook, c);
    return true;
}

// The store keeps ownership. Statements prepared directly on this connection must be finalized
// before storeClose, since sqlite3_close refuses to close while any remain.
sqlite3* storeDatabase(Store* store) { return store->db; }

// Finds the statement by comparing the text itself, so equal strings at different addresses share
// one entry. The caller must not finalize the result; storeClose does.
sqlite3_stmt* storeStatement(Store* store, const char* sql) {
    for (int i = 0; i < store->cachedCount; i++)
        if (!strcmp(store->cached[i].sql, sql)) {
            sqlite3_reset(store->cached[i].st);
            sqlite3_clear_bindings(store->cached[i].st);
            return store->cached[i].st;
        }
    // Entries are never evicted, so SQL must be constant text with bound parameters. Texts with
    // values pasted in would each take a slot until the 128 are gone and new ones get null.
    if (store->cachedCount >= MaxCachedStatements) return nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(store->db, sql, -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return nullptr;
    }
    // The key is copied because the caller's buffer may not outlive this call.
    char* text = strdup(sql);
    if (!text) {
        sqlite3_finalize(st);
        return nullptr;
    }
    store->cached[store->cachedCount++] = {text, st};
    return st;
}

// There is one statement object per index, so two live uses of the same index would disturb each
// other. Clearing the bindings turns a parameter the caller forgets into NULL instead of the
// previous call's value.
static sqlite3_stmt* prepared(Store* store, int which) {
    sqlite3_stmt* st = store->statements[which];
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return st;
}

// One use of a prepared statement, reset when it goes out of scope. A statement left stepped to
// a row keeps its read transaction open: the connection then never sees another process's
// writes (the operator's tool), its own writes fail, and the WAL cannot be checkpointed.
struct Query {
    sqlite3_stmt* st;
    Query(Store* store, int which) : st(prepared(store, which)) {}
    ~Query() { sqlite3_reset(st); }
    // A copy would reset the statement while the other still reads its row.
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    // Lets a Query be passed straight to the sqlite3 functions.
    operator sqlite3_stmt*() const { return st; }
};

// Runs the entries from the stored version onward. A new database reports 0 and gets them all; one
// at version 1 runs only migrations[1] and ends at 2.
static bool migrate(sqlite3* db, char* error, int cap) {
    sqlite3_stmt* st = nullptr;
    int version = 0;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        version = sqlite3_column_int(st, 0);
    // Finalized before any migration, so that no open read is left on the connection when the
    // schema changes.
    sqlite3_finalize(st);
    // A newer schema is refused outright, as the statements here may not fit its tables.
    if (version > migrationCount) {
        snprintf(error, (size_t)cap, "database schema %d is newer than this server (%d)", version, migrationCount);
        return false;
    }
    for (int v = version; v < migrationCount; v++) {
        char* message = nullptr;
        char bump[64];
        snprintf(bump, sizeof bump, "PRAGMA user_version = %d", v + 1);
        // The version is raised inside the migration's own transaction. An interruption therefore
        // leaves either the old schema with the old number or the new schema with the new one, and
        // the next start can carry on from there.
        bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, &message) == SQLITE_OK &&
                  sqlite3_exec(db, migrations[v], nullptr, nullptr, &message) == SQLITE_OK &&
                  sqlite3_exec(db, bump, nullptr, nullptr, &message) == SQLITE_OK &&
                  sqlite3_exec(db, "COMMIT", nullptr, nullptr, &message) == SQLITE_OK;
        if (!ok) {
            snprintf(error, (size_t)cap, "schema migration %d failed: %s", v + 1, message ? message : "?");
            sqlite3_free(message);
            // sqlite3_exec stops at the first failing statement and can leave the transaction
            // open, so it is undone here. Migrations committed earlier in the loop stay.
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
    }
    return true;
}

Store* storeOpen(const char* path, char* error, int cap) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        snprintf(error, (size_t)cap, "cannot open database: %s", db ? sqlite3_errmsg(db) : "out of memory");
        // SQLite usually hands back a connection even when opening fails, and it must be closed;
        // closing null does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    // In WAL mode this syncs at checkpoints instead of at each commit. A power loss may drop the
    // latest commits but does not corrupt the database.
    sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    // Checkpoints run once the WAL passes 1,000 pages (on commit, or in the background for the
    // server); this brings the file back to a bounded size afterwards instead of its largest.
    sqlite3_exec(db, "PRAGMA journal_size_limit = 4194304", nullptr, nullptr, nullptr);
    // Waits up to two seconds for a lock held by another connection, such as the checkpoint
    // thread's, before a call fails as busy.
    sqlite3_busy_timeout(db, 2000);
    if (!migrate(db, error, cap)) {
        sqlite3_close(db);
        return nullptr;
    }
    // The zeroes matter: if a prepare below fails, storeClose runs on a half-filled store, where
    // unprepared statements are null, cachedCount is 0 and checkpoints is null.
    Store* store = (Store*)calloc(1, sizeof(Store));
    if (!store) {
        sqlite3_close(db);
        return nullptr;
    }
    store->db = db;
    for (int i = 0; i < StCount; i++) {
        if (sqlite3_prepare_v2(db, statementTexts[i], -1, &store->statements[i], nullptr) != SQLITE_OK) {
            snprintf(error, (size_t)cap, "cannot prepare statement %d: %s", i, sqlite3_errmsg(db));
            storeClose(store);
            return nullptr;
        }
    }
    return store;
}

// Accepts null and a store that storeOpen filled only in part.
void storeClose(Store* store) {
    if (!store) return;
    if (Checkpointer* c = store->checkpoints) {
        // Unhooked first, so that no later commit can reach the Checkpointer about to be deleted.
        sqlite3_wal_hook(store->db, nullptr, nullptr);
        {
            std::lock_guard<std::mutex> hold(c->lock);
            // Set under the lock, so the thread cannot miss it between checking its condition and
            // going to sleep.
            c->stopping = true;
        }
        c->wanted.notify_one();
        // Waits for a checkpoint in progress to finish; only then is nobody using c.
        c->thread->join();
        delete c->thread;
        delete c;
    }
    // All statements go before the connection, which sqlite3_close would otherwise leave open.
    // Finalizing null does nothing.
    for (int i = 0; i < StCount; i++) sqlite3_finalize(store->statements[i]);
    for (int i = 0; i < store->cachedCount; i++) {
        sqlite3_finalize(store->cached[i].st);
        free(store->cached[i].sql);
    }
    sqlite3_close(store->db);
    free(store);
}

// Reads the number from the database, not from migrationCount; -1 when it cannot be read.
int storeSchemaVersion(Store* store) {
    sqlite3_stmt* st = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(store->db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        version = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return version;
}

// For statements that return no rows. A violated constraint, a busy database and an I/O error all
// come out as false.
static bool stepDone(sqlite3_stmt* st) { return sqlite3_step(st) == SQLITE_DONE; }

// Ids are unsigned but SQLite integers are signed, so they are cast both ways: an id of all one
// bits is stored as -1 and reads back unchanged. The same holds for the other calls that take a
// machine or public id.
bool storeTouchPlayer(Store* store, uint64_t machineId, int64_t now) {
    bool known;
    {
        Query find(store, StTouchFind);
        sqlite3_bind_int64(find, 1, (sqlite3_int64)machineId);
        known = sqlite3_step(find) == SQLITE_ROW;
    }
    if (known) {
        Query st(store, StTouchUpdate);
        sqlite3_bind_int64(st, 1, (sqlite3_int64)machineId);
        sqlite3_bind_int64(st, 2, now);
        return stepDone(st);
    }
    // A fresh random public id; retried on the (unlikely) clash with another player's.
    for (int attempt = 0; attempt < 8; attempt++) {
        uint64_t publicId = 0;
        if (RAND_bytes((unsigned char*)&publicId, sizeof publicId) != 1) return false;
        // Neither word may be 0: a client falls back to the owner word when both are.
        if ((uint32_t)publicId == 0 || (uint32_t)(publicId >> 32) == 0) continue;
        Query st(store, StTouchInsert);
        sqlite3_bind_int64(st, 1, (sqlite3_int64)machineId);
        sqlite3_bind_int64(st, 2, (sqlite3_int64)publicId);
        sqlite3_bind_int64(st, 3, now);
        if (stepDone(st)) return true;
    }
    return false;
}

// A name of 16 bytes fills the buffer with no terminating zero, so callers must not treat it as a
// C string.
bool storePlayerName(Store* store, uint64_t machineId, char name[16]) {
    memset(name, 0, 16);
    Query st(store, StName);
    sqlite3_bind_int64(st, 1, (sqlite3_int64)machineId);
    // A player who was seen but never sent a name has a row with a NULL name, which counts as none
    // known.
    if (sqlite3_step(st) != SQLITE_ROW || sqlite3_column_type(st, 0) == SQLITE_NULL) return false;
    int n = sqlite3_column_bytes(st, 0);
    const void* blob = sqlite3_column_blob(st, 0);
    if (!blob) return false;
    memcpy(name, blob, (size_t)(n < 16 ? n : 16));
    return true;
}

bool storeSetPlayerInfo(Store* store, uint64_t machineId, const char name[16], const char* systemText) {
    Query st(store, StSetInfo);
    sqlite3_bind_int64(st, 1, (sqlite3_int64)machineId);
    sqlite3_bind_blob(st, 2, name, 16, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, systemText, -1, SQLITE_TRANSIENT);
    // An UPDATE that matches no row still succeeds, so the change count is what tells an unknown
    // player from a stored one.
    return stepDone(st) && sqlite3_changes(store->db) == 1;
}

// Shared by the lookups that take one id and return one integer. With no row, out is left as it
// was.
static bool lookupU64(Store* store, int which, uint64_t key, uint64_t* out) {
    Query st(store, which);
    sqlite3_bind_int64(st, 1, (sqlite3_int64)key);
    if (sqlite3_step(st) != SQLITE_ROW) return false;
    *out = (uint64_t)sqlite3_column_int64(st, 0);
    return true;
}

bool storePublicId(Store* store, uint64_t machineId, uint64_t* publicId) {
    return lookupU64(store, StPublicId, machineId, publicId);
}

bool storeIdFromPublic(Store* store, uint64_t publicId, uint64_t* machineId) {
    return lookupU64(store, StFromPublic, publicId, machineId);
}

bool storePlayerBanned(Store* store, uint64_t machineId) {
    // Nobody without a row counts as banned.
    uint64_t banned = 0;
    return lookupU64(store, StBanned, machineId, &banned) && banned != 0;
}

bool storeSetBanned(Store* store, uint64_t machineId, bool banned) {
    Query st(store, StSetBanned);
    sqlite3_bind_int64(st, 1, (sqlite3_int64)machineId);
    sqlite3_bind_int(st, 2, banned ? 1 : 0);
    return stepDone(st) && sqlite3_changes(store->db) == 1;
}

bool storeAddTextReport(Store* store, uint64_t machineId, const char* text, int64_t now) {
    Query st(store, StReportInsert);
    sqlite3_bind_int64(st, 1, (sqlite3_int64)machineId);
    sqlite3_bind_int64(st, 2, now);
    sqlite3_bind_text(st, 3, text, -1, SQLITE_TRANSIENT);
    if (!stepDone(st)) return false;
    // Trims by id, which grows with each report: once the highest is 10,005, ids up to 5 go and
    // 10,000 stay. While the highest is below 10,000 the limit is negative and nothing matches.
    Query trim(store, StReportTrim);
    sqlite3_bind_int(trim, 1, MaxTextReports);
    return stepDone(trim);
}

int storeTextReportCount(Store* store) {
    Query st(store, StReportCount);
    return sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
}

int storeVehicleNames(Store* store, char (*names)[20], int max) {
    Query st(store, StVehicles);
    int count = 0;
    // The count is tested before stepping, so names is never written past max. With slots 0, 1 and
    // 3 filled the result is 2.
    while (count < max && sqlite3_step(st) == SQLITE_ROW) {
        // Slots are consecutive from 0; a gap ends the list.
        if (sqlite3_column_int(st, 0) != count) break;
        memset(names[count], 0, 20);
        const unsigned char* text = sqlite3_column_text(st, 1);
        // At most 19 bytes are copied into the zeroed 20, so the name always ends in a zero; a
        // longer one is cut.
        if (text) memcpy(names[count], text, strnlen((const char*)text, 19));
        count++;
    }
    return count;
}

bool storeSetVehicleName(Store* store, int slot, const char* name) {
    // The same range as the table's CHECK, refused before touching the database.
    if (slot < 0 || slot >= 32) return false;
    Query st(store, StSetVehicle);
    sqlite3_bind_int(st, 1, slot);
    sqlite3_bind_text(st, 2, name, -1, SQLITE_TRANSIENT);
    return stepDone(st);
}

uint64_t storeShownOwnerId(Store* store, uint64_t ownerId, uint64_t requesterId) {
    // No lookup here, so requesters get their own id back even without a player row.
    if (ownerId == requesterId) return ownerId;
    uint64_t publicId = 0;
    return storePublicId(store, ownerId, &publicId) ? publicId : 0;
}

bool storeResolvePlayerId(Store* store, uint64_t givenId, uint64_t requesterId, uint64_t* machineId) {
    if (givenId == requesterId) {
        *machineId = requesterId;
        return true;
    }
    // Another player's machine id is looked up as if it were a public id, so knowing one does not
    // select that player through this call.
    return storeIdFromPublic(store, givenId, machineId);
}

// Replaces the bytes of a level already stored. Its runs and ratings stay, as no foreign keys tie
// them to it.
bool storePutLevel(Store* store, int32_t levelId, const unsigned char* data, int n) {
    Query st(store, StPutLevel);
    sqlite3_bind_int(st, 1, levelId);
    sqlite3_bind_blob(st, 2, data, n, SQLITE_TRANSIENT);
    return stepDone(st);
}

// Copies a blob column of the first row of st; its length, or -1 when there is no row.
static int copyBlob(sqlite3_stmt* st, unsigned char* out, int cap) {
    if (sqlite3_step(st) != SQLITE_ROW) return -1;
    int n = sqlite3_column_bytes(st, 0);
    const void* blob = sqlite3_column_blob(st, 0);
    if (n > 0 && blob) memcpy(out, blob, (size_t)(n < cap ? n : cap));
    // The length copied, not the length stored: 5,000 bytes with a cap of 4,096 give 4,096. A
    // result equal to cap may thus be a cut blob.
    return n < cap ? n : cap;
}

int storeLevelBytes(Store* store, int32_t levelId, unsigned char* out, int cap) {
    Query st(store, StLevelBytes);
    sqlite3_bind_int(st, 1, levelId);
    return copyBlob(st, out, cap);
}

int storeAddRun(Store* store, uint64_t machineId, const StoredRun& run, const unsigned char* message, int n,
                int64_t now, uint32_t* runId) {
    // IMMEDIATE takes the write lock before the best run is read, so no other connection can
    // change it between the comparison and the insert.
    if (sqlite3_exec(store->db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return RunStoreFailed;
    int result = RunStored;
    // 0 stands for no earlier run, since AUTOINCREMENT ids start at 1.
    sqlite3_int64 oldId = 0;
    {
        Query best(store, StBestRun);
        sqlite3_bind_int(best, 1, run.levelId);
        sqlite3_bind_int(best, 2, run.slot);
        sqlite3_bind_int64(best, 3, (sqlite3_int64)machineId);
        if (sqlite3_step(best) == SQLITE_ROW) {
            oldId = sqlite3_column_int64(best, 0);
            // Equal ticks do not replace: against a stored 900, a new 900 is refused and 899 is
            // kept. The older run thus holds its place in a tie.
            if (sqlite3_column_int(best, 1) <= run.ticks) result = RunNotBetter;
        }
    }
    // The old run must go first, because the table allows one row per level, slot and player. Its
    // id is not handed out again, so an old replay id finds nothing instead of another run.
    if (result == RunStored && oldId != 0) {
        Query del(store, StDeleteRun);
        sqlite3_bind_int64(del, 1, oldId);
        if (!stepDone(del)) result = RunStoreFailed;
    }
    if (result == RunStored) {
        Query st(store, StInsertRun);
        sqlite3_bind_int64(st, 1, (sqlite3_int64)machineId);
        sqlite3_bind_int(st, 2, run.levelId);
        sqlite3_bind_int(st, 3, run.slot);
        sqlite3_bind_int(st, 4, run.hard);
        sqlite3_bind_int(st, 5, run.ticks);
        sqlite3_bind_int64(st, 6, now);
        sqlite3_bind_blob(st, 7, message, n, SQLITE_TRANSIENT);
        if (stepDone(st)) {
            sqlite3_int64 id = sqlite3_last_insert_rowid(store->db);
            // Replay ids travel as u32.
            if (id <= 0 || id > 0xFFFFFFFFll) result = RunStoreFailed;
            else *runId = (uint32_t)id;
        } else {
            result = RunStoreFailed;
        }
    }
    if (result == RunStoreFailed) {
        sqlite3_exec(store->db, "ROLLBACK", nullptr, nullptr, nullptr);
        return RunStoreFailed;
    }
    // Also reached when the run was not better, to end the transaction. runId is meaningful only
    // when the result is RunStored.
    if (sqlite3_exec(store->db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(store->db, "ROLLBACK", nullptr, nullptr, nullptr);
        return RunStoreFailed;
    }
    return result;
}

int storeRunMessage(Store* store, uint32_t runId, unsigned char* out, int cap) {
    Query st(store, StRunMessage);
    // Bound as 64 bits, so ids above 2,147,483,647 do not turn negative.
    sqlite3_bind_int64(st, 1, (sqlite3_int64)runId);
    return copyBlob(st, out, cap);
}

int storeRunCount(Store* store) {
    Query st(store, StRunCount);
    return sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
}

// The order and the limit come from the query, whose index covers level, slot, ticks and run id.
// The LEFT JOIN keeps runs whose player has no row.
int storeScoreTable(Store* store, int32_t levelId, int slot, ScoreEntry* out, int max) {
    Query st(store, StScoreTable);
    sqlite3_bind_int(st, 1, levelId);
    sqlite3_bind_int(st, 2, slot);
    sqlite3_bind_int(st, 3, max);
    int count = 0;
    while (count < max && sqlite3_step(st) == SQLITE_ROW) {
        ScoreEntry& e = out[count++];
        // Leaves the name all zeros when the player has none, and pads shorter ones.
        memset(&e, 0, sizeof e);
        e.machineId = (uint64_t)sqlite3_column_int64(st, 0);
        const void* name = sqlite3_column_blob(st, 1);
        int n = sqlite3_column_bytes(st, 1);
        if (name) memcpy(e.name, name, (size_t)(n < 16 ? n : 16));
        e.ticks = sqlite3_column_int(st, 2);
        e.uploaded = sqlite3_column_int64(st, 3);
        e.hard = sqlite3_column_int(st, 4);
        e.runId = (uint32_t)sqlite3_column_int64(st, 5);
    }
    return count;
}

// The score is checked by the table: 11 violates its CHECK, so the call returns false and the
// earlier rating stays.
bool storeSetRating(Store* store, uint64_t machineId, int32_t levelId, int score, int64_t now) {
    Query st(store, StSetRating);
    sqlite3_bind_int64(st, 1, (sqlite3_int64)machineId);
    sqlite3_bind_int(st, 2, levelId);
    sqlite3_bind_int(st, 3, score);
    sqlite3_bind_int64(st, 4, now);
    return stepDone(st);
}

int storeRating(Store* store, uint64_t machineId, int32_t levelId) {
    Query st(store, StRating);
    sqlite3_bind_int64(st, 1, (sqlite3_int64)machineId);
    sqlite3_bind_int(st, 2, levelId);
    // 0 cannot be mistaken for a rating, as stored scores start at 1; a failed read gives 0 too.
    return sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : 0;
}
