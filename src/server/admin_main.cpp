// haulbeck-admin: the operator's tool for what the server hands out besides levels and runs,
// vehicle packages and server images. Everything is checked the way the game will read it
// before it goes into the database; the server may be running meanwhile.
//
//   haulbeck-admin (--database FILE | --config FILE) COMMAND ...
//     vehicle-add SLOT NAME CARDESC MESHSTREAM   slot 1..31; the description (2200 bytes) and
//                                                the mesh stream (its length word first)
//     vehicle-list
//     vehicle-remove SLOT
//     image-add INDEX FILE.jpg                   index 0..1023
//     image-list
//     image-remove INDEX
//     level-add FILE.trk RUN                     a default level (the menu's first list), kept
//                                                once its demo RUN (a completed drive of it as
//                                                hb-headless --upload writes it) passes the
//                                                verifier; needs --config (check word, verifier)
//     level-list
//     level-remove ID                            default levels only
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <setjmp.h>

#include "gameplay/clock.h"
#include "gameplay/flycamera.h"
#include "gameplay/runstart.h"
#include "levels/levelfile.h"
#include "levels/levelops.h"
#include "levels/simhooks.h"
#include "online/levelinfo.h"
#include "online/protocol/cipher.h"
#include "online/protocol/keys.h"
#include "online/protocol/protocol.h"
#include "platform/locks.h"
#include "platform/media/input.h"
#include "server/levelstore.h"
#include "server/server.h"
#include "server/store.h"
#include "server/verifyqueue.h"
#include "vehicles/cardesc.h"
#include "vehicles/meshstream.h"

namespace {

// The client decodes server images into textures; larger ones are refused here.
const int MaxImageSide = 2048;
// A kind 28 answer carries the index, the length and the file in one frame.
const int MaxImageBytes = MaxFrameBytes - 3 - 8;
const int VehicleHeadBytes = 32;  // spawn pose, kind and slot: filled in per answer
const int MaxVehicleNameChars = 19;

void usage() {
    fprintf(stderr,
            "usage: haulbeck-admin (--database FILE | --config FILE) COMMAND ...\n"
            "  vehicle-add SLOT NAME CARDESC MESHSTREAM\n"
            "  vehicle-list\n"
            "  vehicle-remove SLOT\n"
            "  image-add INDEX FILE.jpg\n"
            "  image-list\n"
            "  image-remove INDEX\n"
            "  level-add FILE.trk RUN          (with --config)\n"
            "  level-list\n"
            "  level-remove ID\n");
}

// The whole file, at most cap bytes; its length, or -1 when it cannot be read or is longer.
int readFile(const char* path, unsigned char* out, int cap) {
    FILE* f = fopen(path, "rb");
    if (!f) return -1;
    size_t n = fread(out, 1, (size_t)cap, f);
    bool longer = fgetc(f) != EOF;
    bool failed = ferror(f) != 0;
    fclose(f);
    return (failed || longer) ? -1 : (int)n;
}

bool parseIndex(const char* text, int lo, int hi, int* out) {
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (!text[0] || *end || v < lo || v > hi) return false;
    *out = (int)v;
    return true;
}

struct JpegErrors {
    jpeg_error_mgr base;
    jmp_buf escape;
};

void jpegFail(j_common_ptr info) { longjmp(((JpegErrors*)info->err)->escape, 1); }
// Counts warnings (level -1) instead of printing them; trace messages are dropped.
void jpegQuiet(j_common_ptr info, int level) {
    if (level < 0) info->err->num_warnings++;
}

// Decodes the whole image as the client does (RGB output); any error or warning, such as a
// file that ends early, fails it. The reason in why.
bool jpegValid(const unsigned char* data, int n, const char** why) {
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jpegFail;
    errors.base.emit_message = jpegQuiet;
    static JSAMPLE row[MaxImageSide * 3];
    volatile bool ok = false;
    *why = "not a JPEG file";
    if (setjmp(errors.escape) == 0) {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, data, (unsigned long)n);
        if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK) {
            if (info.image_width < 1 || info.image_height < 1 || info.image_width > MaxImageSide ||
                info.image_height > MaxImageSide) {
                *why = "image larger than 2048 x 2048";
            } else {
                info.out_color_space = JCS_RGB;
                jpeg_start_decompress(&info);
                JSAMPROW rows[1] = {row};
                while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, rows, 1);
                jpeg_finish_decompress(&info);
                ok = errors.base.num_warnings == 0;
                if (!ok) *why = "damaged JPEG data";
            }
        }
    }
    jpeg_destroy_decompress(&info);
    return ok;
}

int vehicleAdd(Store* store, char** args) {
    int slot;
    if (!parseIndex(args[0], 1, MaxVehicleSlots - 1, &slot)) {
        fprintf(stderr, "haulbeck-admin: the slot must be 1 to %d\n", MaxVehicleSlots - 1);
        return 2;
    }
    const char* name = args[1];
    int nameChars = (int)strlen(name);
    bool printable = nameChars >= 1 && nameChars <= MaxVehicleNameChars;
    for (int i = 0; i < nameChars; i++) printable = printable && name[i] >= 32 && name[i] < 127 && name[i] != '`';
    if (!printable) {
        fprintf(stderr, "haulbeck-admin: the name must be 1 to %d printable characters\n", MaxVehicleNameChars);
        return 2;
    }
    static unsigned char body[MaxVehicleDataBytes + 1];
    memset(body, 0, VehicleHeadBytes);
    int descBytes = readFile(args[2], body + VehicleHeadBytes, CarDescBytes);
    if (descBytes != CarDescBytes) {
        fprintf(stderr, "haulbeck-admin: %s: not a %d-byte vehicle description\n", args[2], CarDescBytes);
        return 1;
    }
    static CarDesc desc;
    desc.fromBytes(body + VehicleHeadBytes);
    if (!validateCarDesc(desc)) {
        fprintf(stderr, "haulbeck-admin: %s: the description cannot be built\n", args[2]);
        return 1;
    }
    const int streamAt = VehicleHeadBytes + CarDescBytes;
    int streamBytes = readFile(args[3], body + streamAt, MaxVehicleDataBytes - streamAt);
    if (streamBytes < 4) {
        fprintf(stderr, "haulbeck-admin: %s: unreadable, or the package would pass %d bytes\n", args[3],
                MaxVehicleDataBytes);
        return 1;
    }
    MeshStreamLayout layout;
    MeshStreamError e = parseMeshStream(body + streamAt, streamBytes, desc, &layout);
    int n = streamAt + streamBytes;
    if (e != StreamOk || !vehiclePackageValid(body, n)) {
        fprintf(stderr, "haulbeck-admin: %s: the mesh stream does not fit the description (error %d)\n", args[3],
                (int)e);
        return 1;
    }
    // Package and name together, or neither.
    sqlite3* db = storeDatabase(store);
    bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    ok = ok && storePutVehiclePackage(store, slot, body, n) && storeSetVehicleName(store, slot, name) &&
         sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        fprintf(stderr, "haulbeck-admin: cannot store the vehicle: %s\n", sqlite3_errmsg(db));
        return 1;
    }
    char names[MaxVehicleSlots][20];
    if (storeVehicleNames(store, names, MaxVehicleSlots) <= slot)
        fprintf(stderr, "haulbeck-admin: note: slots below %d are not all filled; clients see the vehicles up to the first gap\n",
                slot);
    printf("vehicle %d \"%s\": %d bytes\n", slot, name, n);
    return 0;
}

int vehicleList(Store* store) {
    int slots[MaxVehicleSlots], sizes[MaxVehicleSlots];
    char names[MaxVehicleSlots][20];
    int named = storeVehicleNames(store, names, MaxVehicleSlots);
    int count = storeListVehiclePackages(store, slots, sizes, MaxVehicleSlots);
    if (named > 0) printf("0\t%.19s\tbuilt in\n", names[0]);
    for (int i = 0; i < count; i++) {
        const char* name = slots[i] < named ? names[slots[i]] : "(not offered: a slot below is empty)";
        printf("%d\t%.40s\t%d bytes\n", slots[i], name, sizes[i]);
    }
    return 0;
}

int imageAdd(Store* store, char** args) {
    int index;
    if (!parseIndex(args[0], 0, MaxServerImages - 1, &index)) {
        fprintf(stderr, "haulbeck-admin: the index must be 0 to %d\n", MaxServerImages - 1);
        return 2;
    }
    static unsigned char data[MaxImageBytes];
    int n = readFile(args[1], data, MaxImageBytes);
    if (n <= 0) {
        fprintf(stderr, "haulbeck-admin: %s: unreadable, empty or larger than %d bytes\n", args[1], MaxImageBytes);
        return 1;
    }
    const char* why = "";
    if (!jpegValid(data, n, &why)) {
        fprintf(stderr, "haulbeck-admin: %s: %s\n", args[1], why);
        return 1;
    }
    if (!storePutImage(store, index, data, n)) {
        fprintf(stderr, "haulbeck-admin: cannot store the image: %s\n", sqlite3_errmsg(storeDatabase(store)));
        return 1;
    }
    printf("image %d: %d bytes\n", index, n);
    return 0;
}

int imageList(Store* store) {
    static int indices[MaxServerImages], sizes[MaxServerImages];
    int count = storeListImages(store, indices, sizes, MaxServerImages);
    for (int i = 0; i < count; i++) printf("%d\t%d bytes\n", indices[i], sizes[i]);
    return 0;
}

int removeEntry(Store* store, const char* text, bool vehicle) {
    int index;
    int hi = vehicle ? MaxVehicleSlots - 1 : MaxServerImages - 1;
    if (!parseIndex(text, vehicle ? 1 : 0, hi, &index)) {
        fprintf(stderr, "haulbeck-admin: %s must be %d to %d\n", vehicle ? "the slot" : "the index", vehicle ? 1 : 0, hi);
        return 2;
    }
    bool done = vehicle ? storeRemoveVehiclePackage(store, index) : storeRemoveImage(store, index);
    if (!done) {
        fprintf(stderr, "haulbeck-admin: there is no %s %d\n", vehicle ? "vehicle" : "image", index);
        return 1;
    }
    printf("%s %d removed\n", vehicle ? "vehicle" : "image", index);
    return 0;
}

// ---- default levels

const int MaxLevelFileBytes = 65536;

// The truck's start record of a level file, as the game publishes the level before a run, and
// the overview a player's share of it would store: fitted over its roads, the truck at its
// start and the small objects.
bool publishedStart(const char* path, LevelStart* start, frame* overview) {
    createLocks();
    multiCore = false;
    useVirtualClock();
    messageQueueInit();
    installRunHooks();
    installSimulationHooks();
    if (!loadLevelFile(path) || !serializeLevel() || !setVehicleStart(levelStart)) return false;
    *start = levelStart;
    return fitLevelOverview(overview);
}

// The level's name: the file's name without folder and ".trk", printable, at most 15 characters.
void levelNameOf(const char* path, char name[16]) {
    const char* base = strrchr(path, '/');
    base = base ? base + 1 : path;
    memset(name, 0, 16);
    int n = 0;
    for (const char* c = base; *c && *c != '.' && n < 15; c++)
        if (*c >= 32 && *c < 127 && *c != '`') name[n++] = *c;
    if (n > 0 && name[0] >= 'a' && name[0] <= 'z') name[0] = (char)(name[0] - 'a' + 'A');
}

// The level id of the default level called name, or -1.
int32_t defaultLevelNamed(Store* store, const char name[16]) {
    sqlite3_stmt* st = nullptr;
    int32_t id = -1;
    if (sqlite3_prepare_v2(storeDatabase(store), "SELECT level_id FROM shared_levels WHERE is_default = 1 AND name = ?1",
                           -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_blob(st, 1, name, 16, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) id = sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
    return id;
}

int levelAdd(Store* store, const ServerConfig& config, const NetKeys& keys, char** args) {
    static unsigned char ops[MaxLevelFileBytes + 1];
    int opsBytes = readFile(args[0], ops, MaxLevelFileBytes);
    if (opsBytes <= 0 || !levelOpsParse(ops, opsBytes)) {
        fprintf(stderr, "haulbeck-admin: %s: not a level file the game can load\n", args[0]);
        return 1;
    }
    static unsigned char run[MaxRunUploadBytes + 1];
    int runBytes = readFile(args[1], run, MaxRunUploadBytes);
    if (runBytes < RunMessageHeaderBytes) {
        fprintf(stderr, "haulbeck-admin: %s: not a run message\n", args[1]);
        return 1;
    }
    // The recording tool does not know this installation's check word.
    stampRunCheckWord(keys.check, run, runBytes);
    // A sample level may be short: the editor's six-second minimum is for players' shares.
    if (const char* why = demoRunProblem(keys.check, run, runBytes, 1)) {
        fprintf(stderr, "haulbeck-admin: %s: %s\n", args[1], why);
        return 1;
    }
    if (!config.verifierPath[0]) {
        fprintf(stderr, "haulbeck-admin: no verifier program to replay the demo with\n");
        return 1;
    }
    char folder[600];
    snprintf(folder, sizeof folder, "%s.verify", config.databasePath);
    mkdir(folder, 0700);
    int verdict = runVerifierProgram(config.verifierPath, config.verifySeconds, folder, ops, opsBytes, run, runBytes,
                                     nullptr, 0, nullptr);
    if (verdict != RunVerified) {
        fprintf(stderr, "haulbeck-admin: %s: the demo does not complete %s at its tick (%s)\n", args[1], args[0],
                verdict == RunRefuted ? "refuted" : "not verifiable");
        return 1;
    }
    LevelStart start;
    frame overview;
    if (!publishedStart(args[0], &start, &overview)) {
        fprintf(stderr, "haulbeck-admin: %s: the level cannot be built\n", args[0]);
        return 1;
    }
    char name[16];
    levelNameOf(args[0], name);
    if (strlen(name) < 3) {
        fprintf(stderr, "haulbeck-admin: %s: the file name gives no level name of 3 characters or more\n", args[0]);
        return 1;
    }
    memcpy(start.name, name, 16);
    memset(start.owner, 0, sizeof start.owner);  // the server's own level: no owner

    // The package as the editor's share builds it, with the same fitted overview.
    Buffer package;
    if (!buildLevelPackage(name, overview, ops, opsBytes, package)) return 1;
    int m = LevelInfoOffPackage + package.size();
    int infoBytes = 2 + m + 2 + runBytes;
    if (infoBytes > MaxFrameBytes - 3) {
        fprintf(stderr, "haulbeck-admin: the level and its demo are too large to send\n");
        return 1;
    }
    static unsigned char info[MaxFrameBytes];
    memset(info, 0, (size_t)infoBytes);
    writeU16(info, (uint16_t)m);
    unsigned char* block = info + 2;
    block[0] = CK_LevelShare;
    memcpy(block + LevelInfoOffLevelStart, &start, sizeof start);
    memcpy(block + LevelInfoOffPackage, package.data.data(), (size_t)package.size());
    writeU16(info + 2 + m, (uint16_t)runBytes);
    memcpy(info + 2 + m + 2, run, (size_t)runBytes);

    // A level of the same name is replaced under its id, so its scores stay with it.
    sqlite3* db = storeDatabase(store);
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        fprintf(stderr, "haulbeck-admin: the database is busy\n");
        return 1;
    }
    int32_t id = defaultLevelNamed(store, name);
    if (id < 0) id = storeNextLevelId(store);
    if (id >= 0) {
        writeU32(block + 5, (uint32_t)id);
        stampLevelInfoCheckWord(keys.check, block, m);
    }
    bool ok = id >= 0 && storeShareLevel(store, id, 0, info, infoBytes, true, (int64_t)time(nullptr)) &&
              storePutLevel(store, id, ops, opsBytes) && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        fprintf(stderr, "haulbeck-admin: cannot store the level: %s\n", sqlite3_errmsg(db));
        return 1;
    }
    printf("level %d \"%s\": default, demo %d ticks\n", id, name, (int)readI32(run + RunOffCompletionTick));
    return 0;
}

int levelList(Store* store) {
    static int32_t ids[4096];
    int total = 0;
    int n = storeListLevels(store, 0, 0, 0, ids, 4096, &total);
    for (int i = 0; i < n; i++) {
        SharedLevelStats stats;
        if (!storeSharedLevelStats(store, ids[i], &stats)) continue;
        printf("%d\t%.16s\tdemo %d ticks\n", ids[i], stats.name, (int)storeDemoTicks(store, ids[i]));
    }
    return 0;
}

int levelRemove(Store* store, const char* text) {
    int id;
    if (!parseIndex(text, 0, 0x7FFFFFFF, &id)) {
        fprintf(stderr, "haulbeck-admin: the level id must be a number\n");
        return 2;
    }
    sqlite3* db = storeDatabase(store);
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_prepare_v2(db, "DELETE FROM shared_levels WHERE level_id = ?1 AND is_default = 1", -1, &st,
                                 nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_int(st, 1, id);
        ok = sqlite3_step(st) == SQLITE_DONE && sqlite3_changes(db) == 1;
    }
    sqlite3_finalize(st);
    if (!ok) {
        fprintf(stderr, "haulbeck-admin: there is no default level %d\n", id);
        return 1;
    }
    // The level stays known to uploads and replays: its kept runs are not orphaned.
    printf("level %d removed from the default list\n", id);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        usage();
        return 2;
    }
    char database[512];
    static ServerConfig config;
    static NetKeys keys;
    bool configured = false;
    serverConfigDefaults(&config);
    memset(&keys, 0, sizeof keys);
    if (!strcmp(argv[1], "--database")) {
        snprintf(database, sizeof database, "%s", argv[2]);
    } else if (!strcmp(argv[1], "--config")) {
        char error[256];
        if (!serverConfigLoad(argv[2], &config, &keys, error, sizeof error)) {
            fprintf(stderr, "haulbeck-admin: %s\n", error);
            return 1;
        }
        // Of the keys only the check word's values are used (level-add).
        CheckWordParams check = keys.check;
        memset(&keys, 0, sizeof keys);
        keys.check = check;
        serverFindVerifier(&config);
        configured = true;
        snprintf(database, sizeof database, "%s", config.databasePath);
    } else {
        usage();
        return 2;
    }
    const char* command = argv[3];
    char** args = argv + 4;
    int count = argc - 4;
    struct {
        const char* name;
        int args;
    } const commands[] = {{"vehicle-add", 4}, {"vehicle-list", 0}, {"vehicle-remove", 1},
                          {"image-add", 2},   {"image-list", 0},   {"image-remove", 1},
                          {"level-add", 2},   {"level-list", 0},   {"level-remove", 1}};
    int which = -1;
    for (int i = 0; i < 9; i++)
        if (!strcmp(command, commands[i].name)) which = i;
    if (which < 0 || count != commands[which].args) {
        usage();
        return 2;
    }
    if (which == 6 && !configured) {
        fprintf(stderr, "haulbeck-admin: level-add needs --config: the check word and the verifier come from it\n");
        return 2;
    }
    char error[256];
    Store* store = storeOpen(database, error, sizeof error);
    if (!store) {
        fprintf(stderr, "haulbeck-admin: %s\n", error);
        return 1;
    }
    int result = 0;
    switch (which) {
    case 0: result = vehicleAdd(store, args); break;
    case 1: result = vehicleList(store); break;
    case 2: result = removeEntry(store, args[0], true); break;
    case 3: result = imageAdd(store, args); break;
    case 4: result = imageList(store); break;
    case 5: result = removeEntry(store, args[0], false); break;
    case 6: result = levelAdd(store, config, keys, args); break;
    case 7: result = levelList(store); break;
    default: result = levelRemove(store, args[0]); break;
    }
    storeClose(store);
    return result;
}
