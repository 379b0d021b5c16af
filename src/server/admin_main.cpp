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
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <setjmp.h>
#include <sqlite3.h>

#include "online/protocol/keys.h"
#include "online/protocol/protocol.h"
#include "server/levelstore.h"
#include "server/server.h"
#include "server/store.h"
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
            "  image-remove INDEX\n");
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        usage();
        return 2;
    }
    char database[512];
    if (!strcmp(argv[1], "--database")) {
        snprintf(database, sizeof database, "%s", argv[2]);
    } else if (!strcmp(argv[1], "--config")) {
        static ServerConfig config;
        static NetKeys keys;
        char error[256];
        serverConfigDefaults(&config);
        if (!serverConfigLoad(argv[2], &config, &keys, error, sizeof error)) {
            fprintf(stderr, "haulbeck-admin: %s\n", error);
            return 1;
        }
        memset(&keys, 0, sizeof keys);  // the keys are not needed here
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
                          {"image-add", 2},   {"image-list", 0},   {"image-remove", 1}};
    int which = -1;
    for (int i = 0; i < 6; i++)
        if (!strcmp(command, commands[i].name)) which = i;
    if (which < 0 || count != commands[which].args) {
        usage();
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
    default: result = removeEntry(store, args[0], false); break;
    }
    storeClose(store);
    return result;
}
