// Composers produce the exact bytes of each kind; validators refuse malformed frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "online/protocol/protocol.h"

namespace {

// The first byte has no leading space, so the text matches the tables below exactly. A space, two
// digits and the terminator fill the four bytes of b.
std::string hex(const unsigned char* p, int n) {
    std::string s;
    char b[4];
    for (int i = 0; i < n; i++) {
        snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

// All composer tests share this buffer. The table test composes message after message with no
// reset in between and expects just the newest one, so each composer has to start the buffer
// afresh.
FixedBuffer out;

// finishFrame must run before the bytes are read, as it completes the header. It belongs once
// after a composer that builds a single frame, and not after the pre-framed batch.
std::string composed() {
    finishFrame(out);
    return hex(out.data, out.length);
}

TEST(ProtocolComposers, ExactBytesPerKind) {
    const float pos[3] = {1.0f, -2.0f, 0.5f};
    const float rot[3] = {0.0f, 0.25f, 0.0f};
    const unsigned char sealed[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    struct Case {
        const char* what;
        bool (*compose)();
        const char* bytes;
    };
    // The lambdas become plain function pointers, so they cannot capture locals. They can name
    // static variables, which is why the arrays are reached through these pointers.
    static const float* P = pos;
    static const float* R = rot;
    static const unsigned char* S = sealed;
    // Each frame opens with a 16-bit little-endian size and the kind byte. The size counts the
    // kind and the payload but not itself: hello has 1 + 16 = 17, written 11 00, and a bare
    // request has 01 00. Some payload bytes come from the composer and not from the arguments,
    // such as the 02 after the level id in delete. The id -1 goes out as FF FF FF FF.
    const Case cases[] = {
        {"hello", [] { return composeHello(out, 0x1122334455667788ull, 0x01020304u); },
         "11 00 23 88 77 66 55 44 33 22 11 19 00 00 00 04 03 02 01"},
        {"keep-alive", [] { return composeKeepAlive(out); }, "01 00 11"},
        {"users online", [] { return composeUsersOnlineRequest(out); }, "01 00 10"},
        {"score table", [] { return composeScoreTableRequest(out, 7, 0); }, "09 00 19 07 00 00 00 00 00 00 00"},
        {"refresh", [] { return composeLevelInfoRefresh(out, 300, 2); }, "09 00 18 2C 01 00 00 02 00 00 00"},
        {"replay", [] { return composeReplayRequest(out, 0xA0B0C0D0u); }, "05 00 03 D0 C0 B0 A0"},
        {"image", [] { return composeImageRequest(out, 17); }, "05 00 1C 11 00 00 00"},
        {"rating", [] { return composeRating(out, 42, 9); }, "06 00 14 2A 00 00 00 09"},
        {"vehicle data", [] { return composeLevelVehicleData(out, 3, 42); }, "07 00 15 01 03 2A 00 00 00"},
        {"add favourite", [] { return composeFavourite(out, CK_AddFavourite, -1); }, "05 00 24 FF FF FF FF"},
        {"player levels", [] { return composePlayerLevels(out, 0x0102030405060708ull, 4); },
         "0A 00 27 08 07 06 05 04 03 02 01 04"},
        {"list page", [] { return composeLevelListPage(out, 6, 1); }, "09 00 28 06 00 00 00 01 00 00 00"},
        {"text report", [] { return composeTextReport(out, "hi"); }, "04 00 12 68 69 00"},
        {"delete", [] { return composeDeleteLevel(out, 5, S); },
         "16 00 0D 05 00 00 00 02 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"},
        {"pose package", [] { return composePosePackage(out, 1, P, R); },
         "1A 00 1D 01 00 00 80 3F 00 00 00 C0 00 00 00 3F 00 00 00 00 00 00 80 3E 00 00 00 00"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.compose()) << c.what;
        EXPECT_EQ(composed(), c.bytes) << c.what;
        // The validator gets no length and reads the size from the header, so it has to come after
        // composed() has finished the frame.
        EXPECT_TRUE(clientFrameValid(out.data)) << c.what;
    }
}

// Each id becomes a complete frame of 9 bytes, size included, so two ids give 18 bytes that can go
// out as they are. That is why the bytes are read without finishFrame. An empty batch and one of
// six ids are refused.
TEST(ProtocolComposers, LevelInfoBatchIsPreFramed) {
    const int32_t ids[2] = {42, 43};
    ASSERT_TRUE(composeLevelInfoBatch(out, ids, 2));
    EXPECT_EQ(hex(out.data, out.length), "06 00 0A 01 2A 00 00 00 06 00 0A 01 2B 00 00 00");
    EXPECT_FALSE(composeLevelInfoBatch(out, ids, 0));
    int32_t six[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(composeLevelInfoBatch(out, six, 6));
}

TEST(ProtocolComposers, LoginSystemTextLimit) {
    const char name[16] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'};
    std::string text128(128, 'x'), text129(129, 'x');
    ASSERT_TRUE(composeLogin(out, name, text128.c_str()));
    // The three header bytes are counted in length even before finishFrame, so the payload is 16 +
    // 128 = 144 and the text has no terminator.
    EXPECT_EQ(out.length - 3, 144);
    // The name fills its 16 bytes with no terminator.
    EXPECT_EQ(std::string((const char*)out.data + 3, 17), std::string("ABCDEFGHIJKLMNOPx"));
    ASSERT_TRUE(composeLogin(out, name, text129.c_str()));
    // A text of 129 characters is left out whole instead of being cut to 128. The login still
    // succeeds with the name alone.
    EXPECT_EQ(out.length - 3, 16);
}

TEST(ProtocolComposers, TextReportDropsTerminatorWhenFull) {
    std::string big(70000, 'a');
    composeTextReport(out, big.c_str());
    // A text that is too long is cut at the buffer limit, and the last byte is still text. The
    // short report "hi" in the table above does end with 00, so a reader must go by the frame size
    // and not look for a terminator.
    EXPECT_EQ(out.length, FixedBuffer::LIMIT);
    EXPECT_EQ(out.data[out.length - 1], 'a');
}

TEST(ProtocolComposers, LevelShareNeverCutShort) {
    std::vector<unsigned char> block(100, 7), run(40, 1);
    ASSERT_TRUE(composeLevelShare(out, block.data(), 100, run.data(), 40));
    finishFrame(out);
    // The layout is the header, a 16-bit length, the block, a second length and the run: 3 + 2 +
    // 100 + 2 + 40 = 147. The second length therefore sits at 3 + 2 + 100 = 105.
    EXPECT_EQ(out.length, 3 + 2 + 100 + 2 + 40);
    EXPECT_EQ(readU16(out.data + 3), 100);
    EXPECT_EQ(readU16(out.data + 105), 40);
    std::vector<unsigned char> huge(65000, 7);
    // Kind, lengths and data would need 1 + 2 + 65000 + 2 + 600 = 65605 bytes, more than a 16-bit
    // size can state. The run vector holds only 40 bytes, so the sizes must be checked before any
    // run byte is copied. The length of 0 afterwards means no partial frame is left to send.
    EXPECT_FALSE(composeLevelShare(out, huge.data(), 65000, run.data(), 600));
    EXPECT_EQ(out.length, 0);
}

// ---- validators

std::vector<unsigned char> frame(int kind, std::vector<unsigned char> payload) {
    std::vector<unsigned char> f(3);
    writeU16(f.data(), (uint16_t)(payload.size() + 1));
    f[2] = (unsigned char)kind;
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

std::vector<unsigned char> words(std::initializer_list<uint32_t> ws, size_t padTo = 0) {
    std::vector<unsigned char> p;
    for (uint32_t w : ws) {
        unsigned char b[4];
        writeU32(b, w);
        p.insert(p.end(), b, b + 4);
    }
    // Padding only lengthens the payload with zeros; words that already reach padTo are kept in
    // full.
    if (p.size() < padTo) p.resize(padTo, 0);
    return p;
}

// Builds a 16-bit m, m bytes of block, a 16-bit n and then n + extra bytes of run. The stated n
// does not include extra, so levelInfo(94, 37, 3) says 37 but carries 40, and a negative extra
// would leave the run short.
std::vector<unsigned char> levelInfo(int m, int n, int extra) {
    std::vector<unsigned char> p(2);
    writeU16(p.data(), (uint16_t)m);
    p.resize(2 + (size_t)(m > 0 ? m : 0), 8);
    unsigned char nb[2];
    writeU16(nb, (uint16_t)n);
    p.insert(p.end(), nb, nb + 2);
    p.resize(p.size() + (size_t)(n + extra > 0 ? n + extra : 0), 1);
    return p;
}

std::vector<unsigned char> runMessage(uint32_t vehicle, int32_t version) {
    // The run offsets and the header size count from the kind byte. This vector holds only the
    // payload, which starts one byte later, hence each - 1.
    std::vector<unsigned char> r(RunMessageHeaderBytes - 1, 0);
    writeU32(r.data() + RunOffVehicle - 1, vehicle);
    writeU32(r.data() + RunOffVersion - 1, (uint32_t)version);
    return r;
}

TEST(ProtocolValidation, ServerFrameTable) {
    struct Case {
        const char* what;
        std::vector<unsigned char> f;
        bool valid;
    };
    // The second word is the slot, where 32 is already too high, and the fifth is the row count,
    // limited to 500. The 500 rows pass with only 40 bytes after these words, so the count is held
    // to its limit and not compared with the bytes present.
    std::vector<unsigned char> scoreHeader = words({1, 0, 0, 0, 500}, 60);
    std::vector<unsigned char> scoreSlot32 = words({1, 32, 0, 0, 0}, 60);
    std::vector<unsigned char> scoreRows501 = words({1, 0, 0, 0, 501}, 60);
    std::vector<unsigned char> shortScore(59, 0);
    // An s in a name is the frame size, one more than the payload. A user row takes 24 bytes, and
    // 0x0AAAAAAB x 24 is 2^32 + 8, which wraps to 8 in 32 bits and would seem to fit the 48 bytes
    // present; the count must be checked without that wrap. For level info, offset 96 = 2 + 94 is
    // where n is stored, so writing 11 there claims one run byte more than exists.
    std::vector<Case> cases = {
        {"login reply 17", frame(SK_LoginReply, std::vector<unsigned char>(16, 'a')), true},
        {"login reply 16", frame(SK_LoginReply, std::vector<unsigned char>(15, 'a')), false},
        {"login reply 18", frame(SK_LoginReply, std::vector<unsigned char>(17, 'a')), false},
        {"nonce", frame(SK_SessionNonce, words({5})), true},
        {"nonce s=2", frame(SK_SessionNonce, {1}), false},
        {"seed s=4", frame(SK_ScoreSeed, {1, 2, 3}), false},
        {"grant s=4", frame(SK_RatingGrant, {1, 2, 3}), false},
        {"news empty", frame(SK_News, {}), true},
        {"unknown kind", frame(99, {1, 2, 3}), false},
        {"score table", frame(SK_ScoreTable, scoreHeader), true},
        {"score table s=60", frame(SK_ScoreTable, shortScore), false},
        {"score slot 32", frame(SK_ScoreTable, scoreSlot32), false},
        {"score rows 501", frame(SK_ScoreTable, scoreRows501), false},
        {"vehicle s=46", frame(SK_VehicleData, std::vector<unsigned char>(45, 0)), true},
        {"vehicle s=45", frame(SK_VehicleData, std::vector<unsigned char>(44, 0)), false},
        {"users 2 rows", frame(SK_UsersOnline, [] { auto p = words({2}); p.resize(4 + 48); return p; }()), true},
        {"users count overflow", frame(SK_UsersOnline, [] { auto p = words({0x0AAAAAABu}); p.resize(4 + 48); return p; }()), false},
        {"image", frame(SK_ServerImage, words({3, 2}, 10)), true},
        {"image length beyond bytes", frame(SK_ServerImage, words({3, 3}, 10)), false},
        {"image index 5000", frame(SK_ServerImage, words({5000, 0})), false},
        {"image index 1024", frame(SK_ServerImage, words({1024, 0})), false},
        {"level info", frame(SK_LevelInfo, levelInfo(94, 0, 0)), true},
        {"level info with run", frame(SK_LevelInfo, levelInfo(100, 50, 0)), true},
        {"level info m < 94", frame(SK_LevelInfo, levelInfo(93, 0, 0)), false},
        {"level info m > frame", frame(SK_LevelInfo, [] { auto p = levelInfo(94, 0, 0); writeU16(p.data(), 200); return p; }()), false},
        {"level info n > frame", frame(SK_LevelInfo, [] { auto p = levelInfo(94, 10, 0); writeU16(p.data() + 96, 11); return p; }()), false},
        {"run download", frame(SK_RunDownload, runMessage(31, 25)), true},
        {"run download version -1", frame(SK_RunDownload, runMessage(0, -1)), true},
        {"run download slot 32", frame(SK_RunDownload, runMessage(32, 25)), false},
        {"run download version 26", frame(SK_RunDownload, runMessage(0, 26)), false},
        {"run download short", frame(SK_RunDownload, std::vector<unsigned char>(35, 0)), false},
        {"kicked", frame(SK_Kicked, {'b', 'y', 'e'}), true},
    };
    for (const Case& c : cases) EXPECT_EQ(serverFrameValid(c.f.data()), c.valid) << c.what;

    // Size 0 and frames beyond the mailbox are refused whatever their kind.
    unsigned char zero[3] = {0, 0, SK_News};
    EXPECT_FALSE(serverFrameValid(zero));
    // 65535 + 2 bytes back the largest size the header can state, so reading the whole frame stays
    // inside the vector. The limit is one lower: 65534 passes.
    std::vector<unsigned char> oversize(65537, 0);
    writeU16(oversize.data(), 65535);
    oversize[2] = SK_News;
    EXPECT_FALSE(serverFrameValid(oversize.data()));
    writeU16(oversize.data(), 65534);
    EXPECT_TRUE(serverFrameValid(oversize.data()));
}

TEST(ProtocolValidation, ClientFrameTable) {
    struct Case {
        const char* what;
        std::vector<unsigned char> f;
        bool valid;
    };
    // Most cases sit one step past a limit: hello takes exactly 16 payload bytes, login 16 to 144,
    // and ratings 0 and 11 are both refused. A share has to end where its run ends, so three extra
    // bytes fail it. Run uploads need version 25, while a run download may also carry -1.
    std::vector<Case> cases = {
        {"hello short", frame(CK_Hello, std::vector<unsigned char>(15, 0)), false},
        {"hello long", frame(CK_Hello, std::vector<unsigned char>(17, 0)), false},
        {"keep-alive with payload", frame(CK_KeepAlive, {0}), false},
        {"rating 0", frame(CK_Rating, {1, 0, 0, 0, 0}), false},
        {"rating 11", frame(CK_Rating, {1, 0, 0, 0, 11}), false},
        {"vehicle data slot 32", frame(CK_LevelVehicleData, {1, 32, 0, 0, 0, 0}), false},
        {"score slot 32", frame(CK_ScoreTableRequest, words({1, 32})), false},
        {"list 8", frame(CK_LevelListPage, words({8, 0})), false},
        {"login name only", frame(CK_Login, std::vector<unsigned char>(16, 'a')), true},
        {"login short", frame(CK_Login, std::vector<unsigned char>(15, 'a')), false},
        {"login long", frame(CK_Login, std::vector<unsigned char>(145, 'a')), false},
        {"share exact", frame(CK_LevelShare, levelInfo(94, 37, 0)), true},
        {"share trailing bytes", frame(CK_LevelShare, levelInfo(94, 37, 3)), false},
        {"run upload old version", frame(CK_RunUpload, runMessage(0, 24)), false},
        {"run upload", frame(CK_RunUpload, runMessage(0, 25)), true},
        {"empty text report", frame(CK_TextReport, {}), false},
        {"unknown", frame(2, {}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(clientFrameValid(c.f.data()), c.valid) << c.what;
}

TEST(ProtocolValidation, LevelInfoLayoutPointsInsidePayload) {
    std::vector<unsigned char> p = levelInfo(120, 30, 0);
    LevelInfoLayout l;
    ASSERT_TRUE(levelInfoLayout(p.data(), (int)p.size(), &l));
    EXPECT_EQ(l.m, 120);
    EXPECT_EQ(l.n, 30);
    // The layout points into the payload and copies nothing, so it is usable only while p exists
    // and is not resized.
    EXPECT_EQ(l.block, p.data() + 2);
    EXPECT_EQ(l.run + l.n, p.data() + p.size());
    // The full payload is 2 + 120 + 2 + 30 = 154 bytes. Each shorter length has to fail, including
    // 0 and 1, where not even m can be read.
    for (int cut = 0; cut < (int)p.size(); cut++) EXPECT_FALSE(levelInfoLayout(p.data(), cut, &l)) << cut;
}

}  // namespace

namespace {

TEST(ProtocolValidation, DecompressedBodies) {
    // The list is a 32-bit count followed by 20 bytes per name, so two names need 4 + 40 = 44
    // bytes.
    std::vector<unsigned char> names = words({2}, 4 + 40);
    EXPECT_TRUE(vehicleNamesValid(names.data(), 44));
    EXPECT_FALSE(vehicleNamesValid(names.data(), 43));
    names = words({0}, 4);
    EXPECT_FALSE(vehicleNamesValid(names.data(), 4));  // the built-in truck must stay
    // All 664 bytes are present for 33 names, so the refusal comes from the count and not from a
    // short buffer.
    names = words({33}, 4 + 33 * 20);
    EXPECT_FALSE(vehicleNamesValid(names.data(), (int)names.size()));

    // A page has 24 header bytes and 436 per row, with the row count in the first word and the
    // list number in the second. List 7 is accepted and 8 is refused, as in the client's page
    // request.
    std::vector<unsigned char> page = words({2, 7, 0, 0, 0, 3}, 24 + 2 * 436);
    EXPECT_TRUE(listPageValid(page.data(), (int)page.size()));
    EXPECT_FALSE(listPageValid(page.data(), (int)page.size() - 1));
    writeU32(page.data() + 4, 8);
    EXPECT_FALSE(listPageValid(page.data(), (int)page.size()));
    // 0x00964FDB x 436 is 2^32 + 252. Cut to 32 bits it would be 252, which fits the 872 row
    // bytes, so a check on the wrapped product would accept a count of almost ten million.
    page = words({0x00964FDBu, 0}, 24 + 2 * 436);  // count x 436 wraps in 32 bits
    EXPECT_FALSE(listPageValid(page.data(), (int)page.size()));

    std::vector<unsigned char> package(2236 + 10, 0);
    // The last word of the 2236-byte fixed part states how many bytes follow, here exactly the 10
    // present.
    writeU32(package.data() + 2232, 10);
    EXPECT_TRUE(vehiclePackageValid(package.data(), (int)package.size()));
    writeU32(package.data() + 2232, 11);
    EXPECT_FALSE(vehiclePackageValid(package.data(), (int)package.size()));
    // Added to 2236 in 32 bits this wraps to 2235, less than the buffer size, and read as signed
    // it is -1. The length must be refused in either reading.
    writeU32(package.data() + 2232, 0xFFFFFFFFu);
    EXPECT_FALSE(vehiclePackageValid(package.data(), (int)package.size()));
    // The length goes back to a value within the buffer, so the test turns to the word at offset
    // 28, where 32 is out of range.
    writeU32(package.data() + 2232, 0);
    writeU32(package.data() + 28, 32);
    EXPECT_FALSE(vehiclePackageValid(package.data(), (int)package.size()));
    EXPECT_FALSE(vehiclePackageValid(package.data(), 2235));

    std::vector<unsigned char> block(100, 0);
    // This is the start of a bzip2 stream: BZh and a block size digit from 1 to 9. Offset 84 holds
    // the digit, so replacing it with x breaks the mark.
    memcpy(block.data() + 81, "BZh3", 4);
    EXPECT_TRUE(levelPackageLooksValid(block.data(), 100));
    block[84] = 'x';
    EXPECT_FALSE(levelPackageLooksValid(block.data(), 100));
    EXPECT_FALSE(levelPackageLooksValid(block.data(), 93));
}

}  // namespace

namespace {

TEST(ProtocolValidation, ImageCodesInServerTexts) {
    auto code = [](int32_t c) {
        std::vector<unsigned char> v = {TextImageCode, 0, 0, 0, 0};
        writeU32(v.data() + 1, (uint32_t)c);
        return v;
    };
    struct Case {
        int32_t c;
        bool kept;
    };
    // Two ranges are kept, 0 to 999 and 16384 to 16384 + 1023 = 17407, and the cases stand on both
    // sides of each edge. The value -1 is written as FF FF FF FF and must fall outside both.
    const Case cases[] = {{0, true}, {999, true}, {1000, false}, {16383, false}, {16384, true},
                          {16384 + 1023, true}, {16384 + 1024, false}, {-1, false}};
    for (const Case& k : cases) {
        std::vector<unsigned char> text = {'a'};
        std::vector<unsigned char> c = code(k.c);
        text.insert(text.end(), c.begin(), c.end());
        text.push_back('b');
        int n = stripBadImageCodes(text.data(), (int)text.size());
        // A code takes 5 bytes, the marker and a 32-bit number, so a kept text has 1 + 5 + 1 = 7
        // bytes and a stripped one 2. The text is edited in place and the vector keeps its old
        // size, so only the returned length tells where it ends. Finding b last shows that the
        // tail was moved up.
        EXPECT_EQ(n, k.kept ? 7 : 2) << k.c;
        EXPECT_EQ(text[n - 1], 'b') << k.c;
    }
    // The text ends two bytes into the number. The incomplete code is dropped with its marker,
    // which leaves the x alone.
    std::vector<unsigned char> cut = {'x', TextImageCode, 1, 0};
    EXPECT_EQ(stripBadImageCodes(cut.data(), 4), 1);
}

}  // namespace
