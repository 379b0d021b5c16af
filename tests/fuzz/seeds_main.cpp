// Writes the seed corpora of the harnesses into <dir>/<harness>/: frames the protocol
// composers make, a run message, a vehicle package body, a small picture, compressed blocks.
// Level harness seeds are the sample levels themselves (levels/*.trk).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
#include <vorbis/vorbisenc.h>

#include "foundation/compress.h"
#include "foundation/fastlz.h"
#include "foundation/fixedbuffer.h"
#include "foundation/buffer.h"
#include "gameplay/runrecord.h"
#include "editor/editor.h"
#include "levels/leveledits.h"
#include "levels/levelfile.h"
#include "levels/levelops.h"
#include "physics/scene.h"
#include "online/protocol/keygen.h"
#include "online/protocol/protocol.h"
#include "online/runtransfer.h"
#include "vehicles/cardesc.h"
#include "vehicles/truckstream.h"
#include "shell/settings.h"

// Builds sample inputs in memory and writes each one as a numbered file in the folder of the
// harness that reads it. Everything goes through put(), which creates the folder and stops the
// program when a file cannot be written. main() works in a fixed order because later seeds reuse
// earlier pieces: the truck's bytes go into the vehicle package, the run message into server
// frames, client frames and level information. Server frames also collect in serverStream, which
// is written once the last of them has been added.
typedef std::vector<uint8_t> Bytes;

static std::string root;
// Counts over all harnesses, so numbers within one folder have gaps: the first fastlz seeds are
// 000 and 001, bzip gets 002, and fastlz goes on with 003.
static int written;

static void put(const char* harness, const Bytes& b)
{
    std::string dir = root + "/" + harness;
    // The result is not checked because the folder usually exists from an earlier seed; if it
    // really could not be made, the fopen below fails and the program exits.
    mkdir(dir.c_str(), 0755);
    char name[64];
    snprintf(name, sizeof name, "/seed%03d", written++);
    FILE* f = fopen((dir + name).c_str(), "wb");
    if (!f || fwrite(b.data(), 1, b.size(), f) != b.size()) {
        fprintf(stderr, "cannot write %s%s\n", dir.c_str(), name);
        exit(1);
    }
    fclose(f);
}

// Copies the bytes out, which lets callers clear and refill their one static buffer for the next
// frame.
static Bytes bytesOf(const FixedBuffer& b) { return Bytes(b.data, b.data + b.length); }

static Bytes withKind(int kind, const Bytes& b);

// Server frames go to the frame harness one by one (mode byte 0) and together as a stream.
static Bytes serverStream;
static void putServerFrame(const Bytes& frame)
{
    Bytes b(1, 0);
    b.insert(b.end(), frame.begin(), frame.end());
    put("serverframes", b);
    // The stream takes the frame without the mode byte, so that frames follow each other directly;
    // main() puts a single mode byte before the whole.
    serverStream.insert(serverStream.end(), frame.begin(), frame.end());
}

static Bytes frameOf(int kind, const Bytes& payload)
{
    static FixedBuffer out;
    out.clear();
    appendFrame(out, kind, payload.data(), (int)payload.size());
    return bytesOf(out);
}

static Bytes pictureJpeg()
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    // The library allocates the memory and sets mem and memSize when the compression finishes, so
    // neither is used before jpeg_finish_compress, and the caller has to free mem.
    jpeg_mem_dest(&c, &mem, &memSize);
    c.image_width = 16;
    c.image_height = 8;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    unsigned char row[16 * 3];
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop after 8 rows.
    while (c.next_scanline < c.image_height) {
        // The 48 bytes are 16 pixels of three colours. Values wrap at 256: the last byte of the
        // last row is 47 * 5 + 7 * 30 = 445, stored as 189.
        for (int i = 0; i < 48; i++)
            row[i] = (unsigned char)(i * 5 + c.next_scanline * 30);
        JSAMPROW r = row;
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    Bytes b(mem, mem + memSize);
    jpeg_destroy_compress(&c);
    free(mem);
    return b;
}

// A quarter second of a mono tone as Ogg Vorbis.
static Bytes toneOgg()
{
    Bytes out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    // An encoder that refuses these settings gives an empty result, and the sound seed is then
    // just its kind byte.
    if (vorbis_encode_init_vbr(&vi, 1, 8000, 0.1f) != 0)
        return out;
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 0x48424D55);
    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    ogg_page page;
    // A page only points into the stream's own memory, so its header and body are copied out
    // before the next call on the stream.
    auto emit = [&] {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    };
    // Flushing ends the page after the three header packets, since Ogg Vorbis requires audio to
    // begin on a fresh page.
    while (ogg_stream_flush(&os, &page))
        emit();
    float** buffer = vorbis_analysis_buffer(&vd, 2000);
    // A ramp from -0.5 to 0.475 that repeats every 40 samples, which at 8000 samples a second is
    // 200 Hz; 2000 samples make the quarter second.
    for (int i = 0; i < 2000; i++)
        buffer[0][i] = (float)((i % 40) - 20) / 40.0f;
    vorbis_analysis_wrote(&vd, 2000);
    // Writing zero samples marks the end of the input, so the encoder hands out its last blocks
    // and flags the final packet as the end of the stream.
    vorbis_analysis_wrote(&vd, 0);
    // Each block is analysed, passed to the bitrate manager and taken back as packets; the packets
    // fill pages, and only full enough pages come out here.
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
        vorbis_analysis(&vb, nullptr);
        vorbis_bitrate_addblock(&vb);
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&vd, &packet)) {
            ogg_stream_packetin(&os, &packet);
            while (ogg_stream_pageout(&os, &page))
                emit();
        }
    }
    // Whatever is left in a page that never filled up comes out now; without this the end of the
    // tone would be missing.
    while (ogg_stream_flush(&os, &page))
        emit();
    // Cleared in the reverse order of set-up: the block refers to the encoder state, and that
    // state refers to vi, which therefore goes last.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

// A canonical 44-byte header and a few samples.
static Bytes wav(int channels, int rate, int frames)
{
    // Samples are 16 bits, two bytes for each channel in each frame: 1 channel and 100 frames give
    // 44 + 200 = 244 bytes.
    Bytes b(44 + 2 * channels * frames);
    auto u16 = [&](int at, uint32_t v) { b[at] = (uint8_t)v; b[at + 1] = (uint8_t)(v >> 8); };
    // Low half first, and u16 writes its low byte first, so the whole value is little-endian as
    // RIFF requires.
    auto u32 = [&](int at, uint32_t v) { u16(at, v & 0xFFFF); u16(at + 2, v >> 16); };
    memcpy(b.data(), "RIFF", 4);
    // The RIFF size leaves out the tag and the size field themselves: a 244-byte file says 236
    // here and 200 in its data chunk.
    u32(4, (uint32_t)b.size() - 8);
    memcpy(b.data() + 8, "WAVEfmt ", 8);
    u32(16, 16);
    u16(20, 1);
    u16(22, (uint32_t)channels);
    u32(24, (uint32_t)rate);
    u32(28, (uint32_t)(rate * channels * 2));
    u16(32, (uint32_t)channels * 2);
    u16(34, 16);
    memcpy(b.data() + 36, "data", 4);
    u32(40, (uint32_t)(2 * channels * frames));
    for (size_t i = 44; i < b.size(); i++)
        b[i] = (uint8_t)(i * 37);
    return b;
}

// The terminating zero is left out, as a text file on disk has none.
static Bytes textOf(const char* t) { return Bytes(t, t + strlen(t)); }

static Bytes withKind(int kind, const Bytes& b)
{
    Bytes out(1, (uint8_t)kind);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Files the game, the server and its tools read: sounds, settings, caches, runs.
static void fileSeeds(const runrecord& run, const Bytes& levelInfoPayload, const Bytes& listPayload)
{
    put("sound", withKind(0, wav(1, 22050, 100)));
    put("sound", withKind(0, wav(2, 44100, 30)));
    put("sound", withKind(1, toneOgg()));

    ConfigRecord r;
    // Zeroing first gives padding and unset fields a fixed value, since the record is written
    // below as raw memory.
    memset(&r, 0, sizeof r);
    r.width = 1280;
    r.height = 720;
    r.bitsPerPixel = 32;
    r.detail = 3;
    r.sound = 2;
    r.windowed = 1;
    memcpy(r.name, "driver", 6);
    r.controller = 1;
    put("settings", Bytes((uint8_t*)&r, (uint8_t*)&r + sizeof r));
    // The same record cut after 8 bytes, for a settings file that ends early.
    put("settings", Bytes((uint8_t*)&r, (uint8_t*)&r + 8));

    NetKeys keys;
    static char text[4096];
    // The game's file takes the keys formatted with false and the server's key file below takes
    // them with true: the harness aborts when a game file yields private halves.
    int n = generateNetKeys(&keys) ? formatNetKeys(keys, false, text, sizeof text) : 0;
    std::string online = "host = 127.0.0.1\nport1 = 23000\nport2 = 23001\ndata_dir = .\ndump_received = 0\n";
    online.append(text, (size_t)n);
    put("configfiles", withKind(0, textOf(online.c_str())));
    // keys.cfg is the file the harness generates for itself at start, in the folder it changes to,
    // so this relative name finds a real key file.
    put("configfiles", withKind(1, textOf("listen_address = 127.0.0.1\nport1 = 0\nport2 = 0\ndatabase = scores.db\n"
                                          "key_file = keys.cfg\nnews = Welcome\nmax_sessions = 64\nworkers = 2\n"
                                          "verify_seconds = 5\n")));
    // text is used again here; the earlier form has already been copied into online.
    n = formatNetKeys(keys, true, text, sizeof text);
    put("configfiles", withKind(2, Bytes(text, text + n)));

    // A level cache record and a list's page 0 file: version, length, payload.
    auto record = [](const Bytes& payload) {
        // Both numbers are little-endian: a payload of 300 bytes gives 44, 1, 0, 0 in bytes 4 to
        // 7.
        Bytes b(8);
        for (int i = 0; i < 4; i++) {
            b[i] = (uint8_t)(25u >> (8 * i));
            b[4 + i] = (uint8_t)(payload.size() >> (8 * i));
        }
        b.insert(b.end(), payload.begin(), payload.end());
        return b;
    };
    put("cachefiles", withKind(8, record(levelInfoPayload)));
    put("cachefiles", withKind(0, record(listPayload)));

    // An array and not a pointer to a literal, because mkstemp writes the chosen name over the X
    // characters.
    char path[] = "/tmp/hb_fuzz_seed_XXXXXX";
    int fd = mkstemp(path);
    // saveFile writes to a path, so the run goes through a temporary file and is read back. If
    // saving fails there is no replay seed, but the file is still closed and removed below.
    if (fd >= 0 && run.saveFile(path)) {
        FILE* f = fopen(path, "rb");
        // The buffer is the most that is read; resizing to fread's count keeps only the bytes the
        // file had.
        Bytes b(1 << 16);
        b.resize(fread(b.data(), 1, b.size(), f));
        fclose(f);
        put("replayfile", b);
    }
    if (fd >= 0) {
        close(fd);
        remove(path);
    }
}

// A level share as the client harness takes it: 'S', the level start in the clear, the
// package (u16 length, bytes) and the demo run message, from a sample level.
static void shareSeed(const Bytes& run)
{
    // The same preparation as the level harness makes before its first load: the hooks, then a
    // scene if none exists yet.
    installLevelEditHooks();
    if (!mainScene)
        mainScene = new Scene;
    if (!loadLevelFile(HB_SOURCE_DIR "/levels/road.trk") || !serializeLevel()) {
        fprintf(stderr, "fuzz_seeds: no share seed (the sample level does not load)\n");
        // Only this seed is skipped; the caller carries on with the level seeds.
        return;
    }
    frame overview;
    overview.setIdentity();
    overview.position = vec3(0, 20, -30);
    Buffer package;
    // The package length is written below in two bytes, so a package over 65535 bytes cannot be
    // described and is refused.
    if (!buildLevelPackage("fuzz level", overview, package) || package.size() > 65535) {
        fprintf(stderr, "fuzz_seeds: no share seed (no package)\n");
        return;
    }
    // A copy, so the loaded level's own start keeps its name. The whole field is cleared first,
    // leaving zeros after the ten characters instead of the rest of a longer old name.
    LevelStart start = levelStart;
    memset(start.name, 0, sizeof start.name);
    memcpy(start.name, "fuzz level", 10);
    Bytes b(1, 'S');
    b.insert(b.end(), (uint8_t*)&start, (uint8_t*)&start + sizeof start);
    // Low byte first: a package of 1000 bytes gives 232 and then 3.
    b.push_back((uint8_t)package.size());
    b.push_back((uint8_t)(package.size() >> 8));
    b.insert(b.end(), package.data.data(), package.data.data() + package.size());
    b.insert(b.end(), run.begin(), run.end());
    put("clientframes", b);
}

// Level logs on the version 25 scene (ground 0, truck 1-12, course 13-28, lot 29): one op of
// every kind after the header, alone and all together.
static void levelSeeds()
{
    RoadRecord road;
    // Each dot gets one shape and one bumps entry, so the three lists stay the same length. The
    // dots run from (10, 1, 3) to (25, 2.5, 3).
    for (int i = 0; i < 4; i++) {
        road.dots.push_back(vec3(10.0f + 5 * i, 1.0f + 0.5f * i, 3));
        road.shape.push_back(vec3(3, 0.5f, 0));
        road.bumps.push_back(vec3(0.1f, 0.2f, 0.1f));
    }
    std::vector<Buffer> ops;
    // The reference points into ops and may dangle once another op is added, so each block below
    // finishes writing its op before the next one begins.
    auto op = [&](uint32_t code) -> Buffer& {
        ops.emplace_back();
        ops.back().writeU32(code);
        return ops.back();
    };
    // The list's length goes before its ids: {13, 28} is written as 2, 13, 28.
    auto ids = [](Buffer& b, std::initializer_list<int32_t> list) {
        b.writeU32((uint32_t)list.size());
        for (int32_t id : list)
            b.writeU32((uint32_t)id);
    };
    { Buffer& b = op(OpTranslateList); b.writeVec3(vec3(1, 0, 2)); ids(b, {13, roadDotId(0, 1)}); }
    { Buffer& b = op(OpScaleList); b.writeVec3(vec3(1.5f, 1, 1)); ids(b, {14}); }
    { Buffer& b = op(OpTransformList); b.writeVec3(vec3(0, 0, 1)); b.writeVec3(vec3(0, 1, 0));
      b.writeVec3(vec3(-1, 0, 0)); b.writeVec3(vec3(5, 2, 5)); ids(b, {15}); }
    { Buffer& b = op(OpDuplicate); b.writeU32(16); }
    { Buffer& b = op(OpRemove); b.writeU32(17); }
    { Buffer& b = op(OpClearTemplate); b.writeU32(18); }
    { Buffer& b = op(OpDuplicateList); ids(b, {19, 2}); }
    { Buffer& b = op(OpRemoveList); ids(b, {20}); }
    { Buffer& b = op(OpSubtract); b.writeU32(21); ids(b, {22, 21}); }
    { Buffer& b = op(OpMerge); b.writeU32(23); b.writeU32(24); }
    { Buffer& b = op(OpMoveFace); b.writeU32(25); b.writeU32(0); b.writeU32(0); b.writeFloat(0.25f); }
    { Buffer& b = op(OpDensity); b.writeU32(26); b.writeFloat(2.0f); }
    { Buffer& b = op(OpSetMaterial); b.writeU32(MatWood); ids(b, {27}); }
    { Buffer& b = op(OpRoadRaw); b.writeU32(0); writeRoadRecord(b, RoadRaw, road); }
    { Buffer& b = op(OpRoadOldRaw); b.writeU32(1); writeRoadRecord(b, RoadOldRaw, road); }
    { Buffer& b = op(OpRoadsDelta); b.writeU32(2); writeRoadRecord(b, RoadDelta, road); writeRoadRecord(b, RoadDelta, road); }
    { Buffer& b = op(OpRoadsOldDelta); b.writeU32(1); writeRoadRecord(b, RoadOldDelta, road); }
    { Buffer& b = op(OpNewRoad); b.writeVec3(vec3(0, 1, 20)); }
    { Buffer& b = op(OpMoveSelection); b.writeVec3(vec3(0, 1, 0)); ids(b, {13, 28}); }
    { Buffer& b = op(OpRotateSelection); b.writeVec3(vec3(0, 0.3f, 0)); ids(b, {28, roadDotId(0, 0)}); }
    { Buffer& b = op(OpMovePending); b.writeU32(13); b.writeVec3(vec3(0, 0, 1)); }
    { Buffer& b = op(OpScalePending); b.writeU32(14); b.writeVec3(vec3(2, 2, 2)); }
    { Buffer& b = op(OpRotateGroup); b.writeU32(1); b.writeVec3(vec3(0, 0.5f, 0)); }
    // From here on the ops are their code alone, with nothing after it.
    op(OpMirrorX);
    op(OpExtendedSet);
    op(OpResetTruck);
    op(OpScatterTruck);
    op(OpSecondTruck);
    op(OpNothing);
    Buffer all;
    // The joined log has 0 as the third word of its header and the single ones have
    // LevelNoDefaultCargo, so both values are seeded.
    all.writeU32(OpHeader); all.writeU32(LevelVersion); all.writeU32(0);
    for (Buffer& b : ops) {
        Buffer one;
        one.writeU32(OpHeader); one.writeU32(LevelVersion); one.writeU32(LevelNoDefaultCargo);
        one.appendBuffer(b, b.size());
        put("levelops", Bytes(one.data.data(), one.data.data() + one.size()));
        // Appended in the order of ops, so an op in the joined log meets the scene as the ops
        // before it left it.
        all.appendBuffer(b, b.size());
    }
    put("levelops", Bytes(all.data.data(), all.data.data() + all.size()));
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_seeds <corpus dir>\n");
        return 2;
    }
    root = argv[1];
    mkdir(root.c_str(), 0755);

    Bytes text;
    // The phrase is 30 characters long, so the text holds it ten times over and gives the
    // compressors plenty to match.
    for (int i = 0; i < 300; i++)
        text.push_back((uint8_t)("haul the load over the bridge "[i % 30]));
    Bytes truck(builtinTruckStream, builtinTruckStream + sizeof builtinTruckStream);

    // Compressed blocks of both kinds.
    for (const Bytes* src : {&text, &truck}) {
        for (int level = 1; level <= 2; level++) {
            // The block starts at the largest size the compressor may need, which is also passed
            // as its capacity, and is then cut to the size it returned.
            Bytes block(fastlzCompressBound((int)src->size()));
            block.resize(fastlzCompress(src->data(), (int)src->size(), block.data(), (int)block.size(), level));
            put("fastlz", block);
        }
        CompressSession c;
        c.compress(src->data(), (int)src->size());
        put("bzip", Bytes(c.output.data(), c.output.data() + c.output.size()));
    }

    // The built-in truck as a package body after its 32-byte head.
    makeDefaultCarDesc();
    Bytes vehicle(CarDescBytes);
    defaultCarDesc.toBytes(vehicle.data());
    vehicle.insert(vehicle.end(), truck.begin(), truck.end());
    // The package body: spawn x, y (in the clear; the harness seals them), z, turn, kind and
    // slot, then the description and the mesh stream.
    Bytes body(32, 0);
    // Six floats fill bytes 0 to 23. The four 0xFF bytes after them make -1 as a 32-bit integer,
    // byte 28 is 3, and the rest of the head stays zero.
    const float spawn[6] = {10.0f, 2.0f, -3.0f, 0, 0.5f, 0};
    memcpy(body.data(), spawn, sizeof spawn);
    body[24] = 0xFF, body[25] = 0xFF, body[26] = 0xFF, body[27] = 0xFF;
    body[28] = 3;
    body.insert(body.end(), vehicle.begin(), vehicle.end());
    put("vehicle", body);
    // Kept under its own name for the compressed vehicle answer further down.
    Bytes vehicleBody = body;

    put("jpeg", pictureJpeg());
    // The operator's files: a picture, and a description with its mesh stream.
    put("admin", withKind(0, pictureJpeg()));
    // One byte of value 1, the counterpart of the picture's 0 above; then the description's
    // length, low byte first, which tells where the mesh stream begins.
    Bytes adminVehicle(1, 1);
    adminVehicle.push_back((uint8_t)CarDescBytes);
    adminVehicle.push_back((uint8_t)(CarDescBytes >> 8));
    adminVehicle.insert(adminVehicle.end(), vehicle.begin(), vehicle.end());
    put("admin", adminVehicle);

    // A run message, on its own and as the server sends it.
    runrecord run;
    run.reset(42, 3);
    // Every tick adds one input, one camera and one checksum, so the three lists stay the same
    // length. Byte 0 alternates between 0 and 1, and byte 4 changes from 0 to 1 at tick 31.
    for (int i = 0; i < 70; i++) {
        InputSample in = {{(uint8_t)(i & 1), 0, 0, 0, (uint8_t)(i > 30), 0, 0, 0}};
        run.inputs.push_back(in);
        CameraSample cam;
        memset(&cam, 0, sizeof cam);
        run.cameras.push_back(cam);
        // The product wraps at 32 bits, so tick 2 gives 1013904226. The multiplier is odd, which
        // makes the 70 values all different.
        run.checksums.push_back((uint32_t)(i * 2654435761u));
    }
    // Inside the 70 recorded ticks, so the run finishes before its samples end.
    run.completionTick = 65;
    run.version = 25;
    static FixedBuffer msg;
    msg.clear();
    composeUpload(run, msg);
    Bytes message = bytesOf(msg);
    put("rundownload", message);
    // The message begins with its kind byte and frameOf is given the kind separately, so that byte
    // is left out of the payload.
    putServerFrame(frameOf(SK_RunDownload, Bytes(message.begin() + 1, message.end())));

    // Server frames of the other kinds, as the server composes them.
    static FixedBuffer out;
    const char name16[16] = "driver";
    const int words[] = {SK_RatingGrant, SK_SessionNonce, SK_ScoreSeed};
    for (int kind : words) {
        out.clear();
        serverWord(out, kind, 0x01020304);
        putServerFrame(bytesOf(out));
    }
    const char news[] = "Welcome \xFC\x05\x00\x00\x00 driver";
    const int texts[] = {SK_News, SK_Kicked, SK_DiagnosticDump};
    for (int kind : texts) {
        out.clear();
        // The text has zero bytes inside, so its length comes from the array: 21 minus the
        // terminator is 20, where strlen would stop at 10.
        serverText(out, kind, news, (int)sizeof news - 1);
        putServerFrame(bytesOf(out));
    }
    out.clear();
    serverLoginReply(out, name16);
    putServerFrame(bytesOf(out));
    const int bodies[] = {SK_LevelInfo, SK_UsersOnline, SK_ScoreTable, SK_VehicleData, SK_VehicleNames,
                          SK_LevelListPage, SK_ServerImage};
    Bytes levelInfoPayload, listPayload;
    for (int kind : bodies) {
        // One plain payload serves all these kinds: 8 bytes, of which the first is 1, and then the
        // compressed text.
        Bytes payload(8, 0);
        payload[0] = 1;
        Bytes block(fastlzCompressBound((int)text.size()));
        block.resize(fastlzCompress(text.data(), (int)text.size(), block.data(), (int)block.size(), 1));
        payload.insert(payload.end(), block.begin(), block.end());
        putServerFrame(frameOf(kind, payload));
        if (kind == SK_LevelInfo)
            levelInfoPayload = payload;
        // The list payload goes on from here to the cache file seeds; the level information kept
        // above is replaced by a fuller one below.
        if (kind == SK_LevelListPage)
            listPayload = payload;
    }
    // Level information as the server sends it (u16 m, the block with its package, u16 n, the
    // demo run), and a vehicle answer (the compressed package body), both in the clear.
    {
        // 104 bytes of head and 64 more with the values 7 to 70, so 168 bytes are compressed.
        Bytes plain(104, 0);
        plain[20] = 25;
        for (int i = 0; i < 64; i++)
            plain.push_back((uint8_t)(7 + i));
        CompressSession session;
        session.compress(plain.data(), (int)plain.size());
        Bytes block(LevelInfoOffPackage, 0);
        block[0] = 8;
        block[5] = 100;
        block[LevelInfoOffLevelStart] = 25;
        memcpy(block.data() + LevelInfoOffLevelStart + 28, "seed level", 10);
        block.insert(block.end(), session.output.data(), session.output.data() + session.output.size());
        Bytes info(2);
        info[0] = (uint8_t)block.size();
        info[1] = (uint8_t)(block.size() >> 8);
        info.insert(info.end(), block.begin(), block.end());
        // The length is one less than the message because the run is copied without its kind byte;
        // the two must agree or a reader would look past the end.
        info.push_back((uint8_t)(message.size() - 1));
        info.push_back((uint8_t)((message.size() - 1) >> 8));
        info.insert(info.end(), message.begin() + 1, message.end());
        putServerFrame(frameOf(SK_LevelInfo, info));
        levelInfoPayload = info;
        Bytes body = vehicleBody;
        Bytes packed(fastlzCompressBound((int)body.size()));
        packed.resize(fastlzCompress(body.data(), (int)body.size(), packed.data(), (int)packed.size(), 1));
        putServerFrame(frameOf(SK_VehicleData, packed));
    }
    // Called once both payloads are filled, and before the run is lengthened below, so the replay
    // seed holds the 70-tick run.
    fileSeeds(run, levelInfoPayload, listPayload);
    // The same frames as one connection's stream, as the network thread receives them.
    put("serverframes", withKind(1, serverStream));

    // Client frames, as the game composes them.
    const char name[16] = "driver";
    const float pos[3] = {1, 2, 3}, rot[3] = {0, 0.5f, 0};
    const int32_t ids[3] = {4, 5, 6};
    const unsigned char sealed[16] = {1, 2, 3};
    // One buffer serves all the client frames: it is cleared before each, the frame is completed
    // by finishFrame, and only then is it copied out by put.
    out.clear(); composeHello(out, 0x1122334455667788ull, 1234); finishFrame(out); put("clientframes", bytesOf(out));
    out.clear(); composeLogin(out, name, "linux"); finishFrame(out); put("clientframes", bytesOf(out));
    out.clear(); composeKeepAlive(out); finishFrame(out); put("clientframes", bytesOf(out));
    out.clear(); composeTextReport(out, "a report"); finishFrame(out); put("clientframes", bytesOf(out));
    out.clear(); composeReplayRequest(out, 77); finishFrame(out); put("clientframes", bytesOf(out));
    out.clear(); composeRating(out, 9, 4); finishFrame(out); put("clientframes", bytesOf(out));
    out.clear(); composeScoreTableRequest(out, 5, 1); finishFrame(out); put("clientframes", bytesOf(out));
    out.clear(); composePosePackage(out, 2, pos, rot); finishFrame(out); put("clientframes", bytesOf(out));
    out.clear(); composeDeleteLevel(out, 5, sealed); finishFrame(out); put("clientframes", bytesOf(out));
    out.clear(); composeLevelInfoBatch(out, ids, 3); finishFrame(out); put("clientframes", bytesOf(out));
    out.clear(); composeLevelListPage(out, 1, 0); finishFrame(out); put("clientframes", bytesOf(out));
    // A copy is handed over, so message is still as composed for the 'U' seed after it.
    Bytes upload = message;
    out.clear(); composeRunUpload(out, upload.data(), (int)upload.size()); finishFrame(out); put("clientframes", bytesOf(out));
    put("clientframes", withKind('U', message));
    // The verifier's pair: a sample level and a run on it.
    {
        FILE* f = fopen(HB_SOURCE_DIR "/levels/parking.trk", "rb");
        Bytes level(65536);
        // A level that cannot be opened leaves this empty, and the pair then says length 0 and
        // goes straight on to the run.
        level.resize(f ? fread(level.data(), 1, level.size(), f) : 0);
        if (f)
            fclose(f);
        Bytes pair(2);
        pair[0] = (uint8_t)level.size();
        pair[1] = (uint8_t)(level.size() >> 8);
        pair.insert(pair.end(), level.begin(), level.end());
        runrecord drive;
        drive.reset(7, 0);
        // Byte 0 is 255 throughout, and byte 4 goes from 0 to 120 at tick 201. Finishing at 380
        // stays inside the 400 ticks.
        for (int i = 0; i < 400; i++) {
            InputSample in = {{255, 0, 0, 0, (uint8_t)(i > 200 ? 120 : 0), 0, 0, 0}};
            drive.inputs.push_back(in);
            drive.cameras.push_back(CameraSample{});
            drive.checksums.push_back(0);
        }
        drive.completionTick = 380;
        msg.clear();
        composeUpload(drive, msg);
        // Here the message keeps its kind byte, unlike in the frames above.
        pair.insert(pair.end(), msg.data, msg.data + msg.length);
        put("verify", pair);
    }
    // A share's demo run is on the level being shared (no id yet) with the built-in truck.
    run.levelId = -1;
    run.vehicle = 0;
    // Adds to the 70 ticks already there until there are 760, again one entry to each list per
    // tick, so that the completion at 750 lies inside the run.
    while (run.inputs.size() < 760) {
        InputSample in = {{255, 0, 0, 0, 0, 0, 0, 0}};
        run.inputs.push_back(in);
        run.cameras.push_back(CameraSample{});
        run.checksums.push_back(0);
    }
    run.completionTick = 750;
    msg.clear();
    composeUpload(run, msg);
    // This comes after every other use of run, because its level, vehicle and length have just
    // been changed.
    shareSeed(bytesOf(msg));
    levelSeeds();
    printf("%d seeds in %s\n", written, root.c_str());
    return 0;
}
