// Shared levels, favourites and server images in the store's database.
#include "server/levelstore.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>

#include "online/protocol/protocol.h"
#include "server/store.h"

// Keeps shared levels, favourites, vehicle packages and server images in SQLite tables, and
// answers the list and statistics queries over them. Each function makes a Statement, checks ok(),
// binds its values and then steps it with done() or row(); leaving the scope resets it. These
// tables come into being when a statement first fails to prepare, and IF NOT EXISTS lets the whole
// schema run again without harm. Runs, ratings, players, levels and vehicles are used here too but
// are not created by this schema.
static const char* const levelSchema =
    "CREATE TABLE IF NOT EXISTS shared_levels ("
    "  level_id INTEGER PRIMARY KEY,"
    "  owner INTEGER NOT NULL,"
    "  name BLOB NOT NULL,"
    "  flags INTEGER NOT NULL,"
    "  is_default INTEGER NOT NULL,"
    "  created INTEGER NOT NULL,"
    "  info BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS favourites ("
    "  machine_id INTEGER NOT NULL,"
    "  level_id INTEGER NOT NULL,"
    "  PRIMARY KEY (machine_id, level_id));"
    "CREATE TABLE IF NOT EXISTS vehicle_packages ("
    "  slot INTEGER PRIMARY KEY CHECK (slot > 0 AND slot < 32),"
    "  body BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS server_images ("
    "  idx INTEGER PRIMARY KEY CHECK (idx >= 0 AND idx < 1024),"
    "  data BLOB NOT NULL);";

// One use of a statement: prepared once per text and kept with the store, bound by the caller,
// reset by the guard (so it never holds a read open).
struct Statement {
    // Borrowed from the store and never finalized here. Two live guards with the same text would
    // share one statement, and stepping or resetting one would disturb the other.
    sqlite3_stmt* st = nullptr;
    Statement(Store* store, const char* sql) {
        // A null result means the text could not be prepared. The schema is then run and the text
        // tried once more; if that fails too, st stays null and ok() is false.
        st = storeStatement(store, sql);
        // The tables are made the first time a statement needs them.
        if (!st && sqlite3_exec(storeDatabase(store), levelSchema, nullptr, nullptr, nullptr) == SQLITE_OK)
            st = storeStatement(store, sql);
    }
    ~Statement() {
        // A reset keeps the old bindings, so each use must bind every parameter its text reads.
        if (st) sqlite3_reset(st);
    }
    // A copy would reset the shared statement when it went away, cutting short a read still going
    // on.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return st != nullptr; }
    // True only when the statement ran to its end; it says nothing about whether a row changed.
    // Callers that need to know ask sqlite3_changes.
    bool done() { return st && sqlite3_step(st) == SQLITE_DONE; }
    // False at the end of the rows and on an error alike, so loops over it stop in both cases.
    bool row() { return st && sqlite3_step(st) == SQLITE_ROW; }
};

// Cuts the value to cap and returns the bytes copied, not the stored length. Bytes of out past
// that are left alone, so callers that want padding clear the buffer first.
static int copyColumn(sqlite3_stmt* st, int column, unsigned char* out, int cap) {
    int n = sqlite3_column_bytes(st, column);
    const void* blob = sqlite3_column_blob(st, column);
    if (n > cap) n = cap;
    if (n > 0 && blob) memcpy(out, blob, (size_t)n);
    return n;
}

bool storeShareLevel(Store* store, int32_t levelId, uint64_t ownerId, const unsigned char* info, int n,
                     bool defaultLevel, int64_t now) {
    // The name and the extended-set flag sit in the block's start record.
    if (n < 2 + 94) return false;
    // Skips the u16 length and 9 bytes of the block. The name is then at info bytes 39 to 54 and
    // the flags at 55 to 58, inside the 96 bytes checked above.
    const unsigned char* start = info + 2 + 9;
    // Read low byte first whatever the machine: bytes 02 01 00 00 give 258.
    uint32_t flags = (uint32_t)start[44] | ((uint32_t)start[45] << 8) | ((uint32_t)start[46] << 16) |
                     ((uint32_t)start[47] << 24);
    Statement q(store,
                "INSERT OR REPLACE INTO shared_levels (level_id, owner, name, flags, is_default, created, info) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    // Sharing under an id already in use replaces that whole row, its created time included.
    if (!q.ok()) return false;
    sqlite3_bind_int(q.st, 1, levelId);
    // SQLite integers are signed, so an id with the top bit set is stored as negative. The cast
    // back on reading restores the same bits, and equality tests still work.
    sqlite3_bind_int64(q.st, 2, (sqlite3_int64)ownerId);
    // SQLITE_TRANSIENT makes SQLite take its own copy; the statement outlives this call and keeps
    // its bindings, while the caller's buffer may not last.
    sqlite3_bind_blob(q.st, 3, start + 28, 16, SQLITE_TRANSIENT);
    sqlite3_bind_int64(q.st, 4, flags);
    sqlite3_bind_int(q.st, 5, defaultLevel ? 1 : 0);
    sqlite3_bind_int64(q.st, 6, now);
    sqlite3_bind_blob(q.st, 7, info, n, SQLITE_TRANSIENT);
    return q.done();
}

int storeSharedLevelInfo(Store* store, int32_t levelId, unsigned char* out, int cap, uint64_t* ownerId) {
    Statement q(store, "SELECT info, owner FROM shared_levels WHERE level_id = ?1");
    if (!q.ok()) return -1;
    sqlite3_bind_int(q.st, 1, levelId);
    if (!q.row()) return -1;
    // Callers that do not need the owner pass null, as storeDemoTicks does.
    if (ownerId) *ownerId = (uint64_t)sqlite3_column_int64(q.st, 1);
    return copyColumn(q.st, 0, out, cap);
}

bool storeDeleteSharedLevel(Store* store, int32_t levelId, uint64_t ownerId, const unsigned char name[16]) {
    Statement q(store, "DELETE FROM shared_levels WHERE level_id = ?1 AND owner = ?2 AND name = ?3");
    if (!q.ok()) return false;
    sqlite3_bind_int(q.st, 1, levelId);
    sqlite3_bind_int64(q.st, 2, (sqlite3_int64)ownerId);
    sqlite3_bind_blob(q.st, 3, name, 16, SQLITE_TRANSIENT);
    // No changed row means that id, owner or name did not match. The count has to be read before
    // the next delete replaces it.
    if (!q.done() || sqlite3_changes(storeDatabase(store)) != 1) return false;
    Statement f(store, "DELETE FROM favourites WHERE level_id = ?1");
    // The level is already gone at this point, so trouble with the favourites does not change the
    // result.
    if (f.ok()) {
        sqlite3_bind_int(f.st, 1, levelId);
        f.done();
    }
    return true;
}

int storeListLevels(Store* store, int list, uint64_t playerId, int page, int32_t* ids, int max, int* total) {
    // Fixed texts only: the list number picks one of them, the rest is bound.
    const char* from;
    const char* order;
    // Each order ends in level_id, so levels that tie keep a fixed order from one page query to
    // the next. Only lists 6 and 7 use ?1.
    switch (list) {
    case 0: from = "shared_levels l WHERE l.is_default = 1"; order = "l.level_id"; break;
    case 1:
        from = "shared_levels l WHERE 1";
        order = "(SELECT COUNT(*) FROM runs r WHERE r.level_id = l.level_id) DESC, l.level_id";
        break;
    case 2: from = "shared_levels l WHERE 1"; order = "l.created DESC, l.level_id DESC"; break;
    case 3:
        // Unrated levels are left out, so the average in the order below is never null.
        from = "shared_levels l WHERE EXISTS (SELECT 1 FROM ratings g WHERE g.level_id = l.level_id)";
        order = "(SELECT AVG(score) FROM ratings g WHERE g.level_id = l.level_id) DESC, l.level_id";
        break;
    case 5: from = "shared_levels l WHERE 1"; order = "l.name, l.level_id"; break;
    case 6:
        from = "shared_levels l WHERE l.level_id IN (SELECT level_id FROM favourites WHERE machine_id = ?1)";
        order = "l.level_id";
        break;
    case 7: from = "shared_levels l WHERE l.owner = ?1"; order = "l.created DESC, l.level_id DESC"; break;
    // Catches list 4 and any other unknown number before a query is built.
    default: *total = 0; return 0;
    }
    // The finished text must fit here, terminator included: snprintf would cut a longer one and
    // the statement would no longer prepare. Keep this in mind when lengthening a list's texts.
    char sql[512];
    snprintf(sql, sizeof sql, "SELECT COUNT(*) FROM %s", from);
    {
        // Counts with the same FROM text as the page query, so the total and the page follow the
        // same condition.
        Statement q(store, sql);
        if (!q.ok()) return 0;
        if (list >= 6) sqlite3_bind_int64(q.st, 1, (sqlite3_int64)playerId);
        *total = q.row() ? sqlite3_column_int(q.st, 0) : 0;
    }
    snprintf(sql, sizeof sql, "SELECT l.level_id FROM %s ORDER BY %s LIMIT ?2 OFFSET ?3", from, order);
    Statement q(store, sql);
    if (!q.ok()) return 0;
    if (list >= 6) sqlite3_bind_int64(q.st, 1, (sqlite3_int64)playerId);
    sqlite3_bind_int(q.st, 2, max);
    // Pages count from 0: page 3 with max 20 skips 60 rows. The product is taken in 64 bits so a
    // large page cannot overflow.
    sqlite3_bind_int64(q.st, 3, (sqlite3_int64)page * max);
    int n = 0;
    while (n < max && q.row()) ids[n++] = sqlite3_column_int(q.st, 0);
    return n;
}

int32_t storeDemoTicks(Store* store, int32_t levelId) {
    static unsigned char info[MaxFrameBytes];
    int n = storeSharedLevelInfo(store, levelId, info, sizeof info, nullptr);
    LevelInfoLayout layout;
    // Everything short of a readable demo gives 0, which runTooCostly takes as no demo and falls
    // back to the configured limit alone.
    if (n <= 0 || !levelInfoLayout(info, n, &layout) || layout.n < RunMessageHeaderBytes) return 0;
    int32_t tick = readI32(layout.run + RunOffCompletionTick);
    return tick > 0 ? tick : 0;
}

bool storeSharedLevelStats(Store* store, int32_t levelId, SharedLevelStats* stats) {
    // Cleared first because the later steps may fill only part: a short name stays zero-padded,
    // and a failed rating or run query leaves zeros. Only a level that cannot be read makes the
    // result false.
    memset(stats, 0, sizeof *stats);
    {
        Statement q(store, "SELECT name, flags, owner FROM shared_levels WHERE level_id = ?1");
        if (!q.ok()) return false;
        sqlite3_bind_int(q.st, 1, levelId);
        if (!q.row()) return false;
        copyColumn(q.st, 0, (unsigned char*)stats->name, 16);
        stats->flags = (uint32_t)sqlite3_column_int64(q.st, 1);
        storePlayerName(store, (uint64_t)sqlite3_column_int64(q.st, 2), stats->author);
    }
    {
        Statement q(store, "SELECT AVG(score) FROM ratings WHERE level_id = ?1");
        if (q.ok()) {
            sqlite3_bind_int(q.st, 1, levelId);
            // AVG over no ratings still returns one row, holding null, and the rating then stays
            // 0. Otherwise it is rounded to hundredths: scores 4, 5 and 5 average 4.667 and give
            // 467.
            if (q.row() && sqlite3_column_type(q.st, 0) != SQLITE_NULL)
                stats->rating100 = (int32_t)(sqlite3_column_double(q.st, 0) * 100.0 + 0.5);
        }
    }
    Statement q(store, "SELECT slot, COUNT(*) FROM runs WHERE level_id = ?1 GROUP BY slot");
    if (q.ok()) {
        sqlite3_bind_int(q.st, 1, levelId);
        // Slots without runs give no row and keep their 0; the range test keeps a stray slot
        // number from writing outside scores.
        while (q.row()) {
            int slot = sqlite3_column_int(q.st, 0);
            if (slot >= 0 && slot < 32) stats->scores[slot] = sqlite3_column_int(q.st, 1);
        }
    }
    return true;
}

bool storeSetFavourite(Store* store, uint64_t machineId, int32_t levelId, bool on) {
    // Adding selects the id from shared_levels, so an unknown level inserts nothing. That, a
    // repeated add and removing an absent favourite all still return true. Both texts number their
    // parameters alike, so one pair of binds serves either.
    Statement q(store, on ? "INSERT OR IGNORE INTO favourites (machine_id, level_id) "
                            "SELECT ?1, level_id FROM shared_levels WHERE level_id = ?2"
                          : "DELETE FROM favourites WHERE machine_id = ?1 AND level_id = ?2");
    if (!q.ok()) return false;
    sqlite3_bind_int64(q.st, 1, (sqlite3_int64)machineId);
    sqlite3_bind_int(q.st, 2, levelId);
    return q.done();
}

int storeFavouredBy(Store* store, int32_t levelId, char* text, int cap) {
    Statement q(store,
                "SELECT p.name FROM favourites f JOIN players p ON p.machine_id = f.machine_id "
                "WHERE f.level_id = ?1 ORDER BY p.name LIMIT 200");
    int length = 0;
    // Set before anything can fail, so the caller gets a valid empty string in every case.
    if (cap > 0) text[0] = 0;
    if (!q.ok()) return 0;
    sqlite3_bind_int(q.st, 1, levelId);
    while (q.row()) {
        // One byte more than a stored name, so a name using all 16 bytes still ends in a zero for
        // strlen.
        char name[17] = {0};
        copyColumn(q.st, 0, (unsigned char*)name, 16);
        int n = (int)strlen(name);
        // The 3 covers the separator and the final zero. With cap 1800 and a 16-byte name, a
        // length of 1780 still fits and 1781 stops the list there, leaving whole names only.
        if (length + n + 3 >= cap) break;
        if (length) {
            text[length++] = ',';
            text[length++] = ' ';
        }
        memcpy(text + length, name, (size_t)n);
        length += n;
        text[length] = 0;
    }
    return length;
}

bool storePutImage(Store* store, int index, const unsigned char* data, int n) {
    Statement q(store, "INSERT OR REPLACE INTO server_images (idx, data) VALUES (?1, ?2)");
    if (!q.ok()) return false;
    sqlite3_bind_int(q.st, 1, index);
    sqlite3_bind_blob(q.st, 2, data, n, SQLITE_TRANSIENT);
    // The table's CHECK makes this false for an index outside 0 to 1023; an image already at the
    // index is replaced.
    return q.done();
}

int storeImage(Store* store, int index, unsigned char* out, int cap) {
    Statement q(store, "SELECT data FROM server_images WHERE idx = ?1");
    if (!q.ok()) return -1;
    sqlite3_bind_int(q.st, 1, index);
    // A missing image gives -1, while one stored with no bytes gives 0.
    if (!q.row()) return -1;
    return copyColumn(q.st, 0, out, cap);
}

bool storePutVehiclePackage(Store* store, int slot, const unsigned char* body, int n) {
    Statement q(store, "INSERT OR REPLACE INTO vehicle_packages (slot, body) VALUES (?1, ?2)");
    if (!q.ok()) return false;
    sqlite3_bind_int(q.st, 1, slot);
    sqlite3_bind_blob(q.st, 2, body, n, SQLITE_TRANSIENT);
    // A slot outside 1 to 31 fails the table's CHECK and returns false, so slot 0 can never hold a
    // package.
    return q.done();
}

int storeVehiclePackage(Store* store, int slot, unsigned char* out, int cap) {
    Statement q(store, "SELECT body FROM vehicle_packages WHERE slot = ?1");
    if (!q.ok()) return -1;
    sqlite3_bind_int(q.st, 1, slot);
    if (!q.row()) return -1;
    return copyColumn(q.st, 0, out, cap);
}

int64_t storeLastShareTime(Store* store, uint64_t ownerId) {
    Statement q(store, "SELECT MAX(created) FROM shared_levels WHERE owner = ?1 AND is_default = 0");
    if (!q.ok()) return -1;
    sqlite3_bind_int64(q.st, 1, (sqlite3_int64)ownerId);
    // MAX over no rows gives one row holding null, meaning this owner has no shares other than
    // default levels.
    if (!q.row() || sqlite3_column_type(q.st, 0) == SQLITE_NULL) return 0;
    return (int64_t)sqlite3_column_int64(q.st, 0);
}

int32_t storeNextLevelId(Store* store) {
    // Above every id either table uses, so a seeded level and a share never meet.
    Statement q(store,
                "SELECT MAX(m) FROM (SELECT MAX(level_id) AS m FROM shared_levels "
                "UNION ALL SELECT MAX(level_id) FROM levels)");
    if (!q.ok() || !q.row()) return -1;
    int64_t top = sqlite3_column_type(q.st, 0) == SQLITE_NULL ? 0 : sqlite3_column_int64(q.st, 0);
    // With both tables empty, top goes from 0 to 999 and the first share gets 1000; a highest id
    // of 1041 gives 1042.
    if (top < FirstSharedLevelId - 1) top = FirstSharedLevelId - 1;
    // Gives -1 once the int32 range is used up. Nothing is reserved: until a level is stored under
    // the id, another call returns the same one.
    return top >= 0x7FFFFFFF ? -1 : (int32_t)(top + 1);
}

bool storeRemoveImage(Store* store, int index) {
    Statement q(store, "DELETE FROM server_images WHERE idx = ?1");
    if (!q.ok()) return false;
    sqlite3_bind_int(q.st, 1, index);
    return q.done() && sqlite3_changes(storeDatabase(store)) == 1;
}

bool storeRemoveVehiclePackage(Store* store, int slot) {
    // The name goes with it, so no client is offered a vehicle without its package.
    sqlite3* db = storeDatabase(store);
    // BEGIN IMMEDIATE takes the write lock at once, so both deletes happen under it or nothing
    // starts.
    if (slot <= 0 || sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    bool ok = false;
    {
        Statement q(store, "DELETE FROM vehicle_packages WHERE slot = ?1");
        Statement names(store, "DELETE FROM vehicles WHERE slot = ?1");
        if (q.ok() && names.ok()) {
            sqlite3_bind_int(q.st, 1, slot);
            sqlite3_bind_int(names.st, 1, slot);
            // The package must have existed, and its count is read before the second delete
            // overwrites it. The vehicle row may be absent. The inner scope resets both statements
            // before the transaction ends.
            ok = q.done() && sqlite3_changes(db) == 1 && names.done();
        }
    }
    if (!ok || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        // Also reached when COMMIT fails; it brings back the package if only the first delete went
        // through.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return true;
}

int storeListImages(Store* store, int* indices, int* sizes, int max) {
    Statement q(store, "SELECT idx, LENGTH(data) FROM server_images ORDER BY idx");
    int n = 0;
    // The room is tested before stepping, so indices and sizes need just max entries each, and
    // images beyond that are left out silently.
    while (q.ok() && n < max && q.row()) {
        indices[n] = sqlite3_column_int(q.st, 0);
        sizes[n] = sqlite3_column_int(q.st, 1);
        n++;
    }
    return n;
}

int storeListVehiclePackages(Store* store, int* slots, int* sizes, int max) {
    Statement q(store, "SELECT slot, LENGTH(body) FROM vehicle_packages ORDER BY slot");
    int n = 0;
    while (q.ok() && n < max && q.row()) {
        slots[n] = sqlite3_column_int(q.st, 0);
        sizes[n] = sqlite3_column_int(q.st, 1);
        n++;
    }
    return n;
}
