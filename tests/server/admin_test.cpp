// haulbeck-admin: vehicle packages and server images go into the database only when the game
// could use them, are listed, and removed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "online/protocol/protocol.h"
#include "server/levelstore.h"
#include "server/store.h"
#include "vehicles/cardesc.h"
#include "vehicles/truckstream.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Gives each test a directory of its own for the database, the input files and the tool's output.
// Tests run the real tool as a separate process and then open the same database through the store
// functions to see what it wrote.
struct AdminTool : ::testing::Test {
    char dir[64] = "/tmp/hb_admin_XXXXXX";
    std::string db;

    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so dir has to be a writable array,
        // and db can only be put together afterwards.
        ASSERT_NE(mkdtemp(dir), nullptr);
        db = std::string(dir) + "/scores.db";
    }
    void TearDown() override {
        std::string cmd = std::string("rm -rf ") + dir;
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    std::string file(const char* name, const Bytes& bytes) {
        std::string path = std::string(dir) + "/" + name;
        FILE* f = fopen(path.c_str(), "wb");
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one. The path is returned even if the file could not be opened.
        EXPECT_NE(f, nullptr);
        if (f) {
            fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
        return path;
    }
    // Runs the tool on the test's database; its exit code, its output in out.
    int admin(std::vector<std::string> args, std::string* out = nullptr) {
        std::string outPath = std::string(dir) + "/out.txt";
        std::string cmd = std::string(HB_BINARY_DIR) + "/src/server/haulbeck-admin --database " + db;
        // The single quotes keep a name with spaces as one argument. An argument must not itself
        // contain a single quote.
        for (const std::string& a : args) cmd += " '" + a + "'";
        // Error output goes into the same file, so out also holds the tool's messages when it
        // refuses something. Each run overwrites the file.
        cmd += " > " + outPath + " 2>&1";
        int status = system(cmd.c_str());
        if (out) {
            out->clear();
            FILE* f = fopen(outPath.c_str(), "rb");
            char buf[4096];
            size_t n;
            while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
            if (f) fclose(f);
        }
        // system returns a wait status, not the exit code, so the code has to be extracted. -1
        // stands for a shell that did not exit normally.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The caller closes the store with storeClose. The tests close it before they run the tool
    // again.
    Store* open() {
        char error[256];
        Store* s = storeOpen(db.c_str(), error, sizeof error);
        EXPECT_NE(s, nullptr) << error;
        return s;
    }
};

Bytes carDescBytes() {
    // The shared default description has to be filled before it is turned into bytes.
    makeDefaultCarDesc();
    Bytes b(CarDescBytes);
    defaultCarDesc.toBytes(b.data());
    return b;
}

Bytes truckStream() { return Bytes(builtinTruckStream, builtinTruckStream + sizeof builtinTruckStream); }

// A small picture, encoded with the system's JPEG library.
Bytes jpegImage(int width, int height, bool gray) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // libjpeg needs the error handler in place before jpeg_create_compress, which may already
    // report through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = (JDIMENSION)width;
    info.image_height = (JDIMENSION)height;
    info.input_components = gray ? 1 : 3;
    info.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on the input colour space, so that is set first.
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    // Three bytes per pixel are enough for either format; for a gray picture the encoder reads
    // only the first width bytes of the row.
    std::vector<JSAMPLE> row((size_t)width * 3);
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < width * 3; x++) row[(size_t)x] = (JSAMPLE)(x * 7 + info.next_scanline * 3);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    // jpeg_finish_compress flushes the last data and sets the final pointer and size, so the bytes
    // are copied after it. The buffer comes from malloc inside the library and is left to the
    // caller to free.
    Bytes b(out, out + size);
    jpeg_destroy_compress(&info);
    free(out);
    return b;
}

TEST_F(AdminTool, VehiclePackagesAreCheckedStoredListedAndRemoved) {
    std::string desc = file("truck.desc", carDescBytes());
    std::string stream = file("truck.mesh", truckStream());
    std::string out;
    ASSERT_EQ(admin({"vehicle-add", "1", "Hauler", desc, stream}, &out), 0) << out;

    Store* s = open();
    static unsigned char body[MaxVehicleDataBytes];
    int n = storeVehiclePackage(s, 1, body, sizeof body);
    // A stored package is 32 leading bytes, then the description, then the mesh stream, as the two
    // comparisons below confirm.
    ASSERT_EQ(n, 32 + CarDescBytes + (int)sizeof builtinTruckStream);
    Bytes expectDesc = carDescBytes();
    EXPECT_EQ(0, memcmp(body + 32, expectDesc.data(), CarDescBytes));
    EXPECT_EQ(0, memcmp(body + 32 + CarDescBytes, builtinTruckStream, sizeof builtinTruckStream));
    EXPECT_TRUE(vehiclePackageValid(body, n));
    char names[32][20];
    // The array index is the slot. The built-in truck takes slot 0, so a single added vehicle
    // gives two names.
    ASSERT_EQ(storeVehicleNames(s, names, 32), 2);
    EXPECT_STREQ(names[1], "Hauler");
    storeClose(s);
    ASSERT_EQ(admin({"vehicle-list"}, &out), 0);
    EXPECT_NE(out.find("1\tHauler"), std::string::npos) << out;

    // What the game could not build is refused and leaves slot 2 empty.
    Bytes badDesc = carDescBytes();
    CarDesc broken;
    broken.fromBytes(badDesc.data());
    // The unchanged bytes are shown to be valid first, so the failure below comes from the
    // overwritten counts alone.
    ASSERT_TRUE(validateCarDesc(broken));
    memset(badDesc.data(), 0xFF, 64);  // counts far beyond the capacities
    broken.fromBytes(badDesc.data());
    ASSERT_FALSE(validateCarDesc(broken));
    Bytes cutStream = truckStream();
    cutStream.resize(cutStream.size() / 2);
    Bytes shortDesc = carDescBytes();
    shortDesc.pop_back();
    // Each case spoils one thing in a command that is otherwise accepted. Slots 0 and 32 lie just
    // outside the usable 1 to 31. The long name has exactly 20 characters, which leaves no room
    // for the terminator in a name field of 20.
    struct {
        const char* what;
        std::vector<std::string> args;
    } refused[] = {
        {"broken description", {"vehicle-add", "2", "Bad", file("bad.desc", badDesc), stream}},
        {"short description", {"vehicle-add", "2", "Bad", file("short.desc", shortDesc), stream}},
        {"cut stream", {"vehicle-add", "2", "Bad", desc, file("cut.mesh", cutStream)}},
        {"slot 0 is the built-in truck", {"vehicle-add", "0", "Bad", desc, stream}},
        {"slot 32", {"vehicle-add", "32", "Bad", desc, stream}},
        {"name too long", {"vehicle-add", "2", "A name of twenty chs", desc, stream}},
        {"missing file", {"vehicle-add", "2", "Bad", desc, std::string(dir) + "/none"}},
    };
    for (auto& r : refused) EXPECT_NE(admin(r.args, &out), 0) << r.what;
    s = open();
    // -1 means the slot is empty, and the unchanged name count shows that none of the refused
    // commands left an entry.
    EXPECT_EQ(storeVehiclePackage(s, 2, body, sizeof body), -1);
    EXPECT_EQ(storeVehicleNames(s, names, 32), 2);
    storeClose(s);

    ASSERT_EQ(admin({"vehicle-remove", "1"}), 0);
    // The slot is already empty, so the second removal reports failure with exit code 1.
    EXPECT_EQ(admin({"vehicle-remove", "1"}), 1);
    s = open();
    EXPECT_EQ(storeVehiclePackage(s, 1, body, sizeof body), -1);
    EXPECT_EQ(storeVehicleNames(s, names, 32), 1);  // the built-in truck stays
    storeClose(s);
}

TEST_F(AdminTool, ServerImagesMustDecodeWhole) {
    Bytes colour = jpegImage(40, 24, false), gray = jpegImage(16, 16, true);
    std::string out;
    ASSERT_EQ(admin({"image-add", "7", file("a.jpg", colour)}, &out), 0) << out;
    ASSERT_EQ(admin({"image-add", "1023", file("g.jpg", gray)}, &out), 0) << out;

    // The first two thirds of a good picture: it begins as a JPEG but its data ends early.
    Bytes cut(colour.begin(), colour.begin() + (long)colour.size() * 2 / 3);
    Bytes text = {'h', 'e', 'l', 'l', 'o'};
    // The index cases are the neighbours of the range 0 to 1023, whose upper end was accepted
    // above. The others aim at index 8, so one lookup afterwards shows that none got in.
    struct {
        const char* what;
        std::vector<std::string> args;
    } refused[] = {
        {"cut short", {"image-add", "8", file("cut.jpg", cut)}},
        {"not a JPEG", {"image-add", "8", file("t.jpg", text)}},
        {"too large to send", {"image-add", "8", file("big.jpg", Bytes(70000, 0xFF))}},
        {"index 1024", {"image-add", "1024", file("b.jpg", colour)}},
        {"index -1", {"image-add", "-1", file("c.jpg", colour)}},
        {"too many pixels", {"image-add", "8", file("wide.jpg", jpegImage(4000, 8, false))}},
    };
    for (auto& r : refused) EXPECT_NE(admin(r.args, &out), 0) << r.what;

    Store* s = open();
    static unsigned char data[MaxFrameBytes];
    // The size and the bytes equal the file's, so the picture is stored as it came and not encoded
    // again.
    ASSERT_EQ(storeImage(s, 7, data, sizeof data), (int)colour.size());
    EXPECT_EQ(0, memcmp(data, colour.data(), colour.size()));
    EXPECT_EQ(storeImage(s, 8, data, sizeof data), -1);
    storeClose(s);
    ASSERT_EQ(admin({"image-list"}, &out), 0);
    EXPECT_NE(out.find("7\t" + std::to_string(colour.size()) + " bytes"), std::string::npos) << out;
    EXPECT_NE(out.find("1023\t"), std::string::npos) << out;

    ASSERT_EQ(admin({"image-remove", "7"}), 0);
    EXPECT_EQ(admin({"image-remove", "7"}), 1);
    s = open();
    EXPECT_EQ(storeImage(s, 7, data, sizeof data), -1);
    // Removing image 7 must leave the other one in place.
    EXPECT_GT(storeImage(s, 1023, data, sizeof data), 0);
    storeClose(s);
}

}  // namespace
