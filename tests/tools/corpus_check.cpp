// The recorded-run corpus (tests/corpus) against the game itself: hb-headless plays every run
// with the game's loops and judge and must give the stored checksum stream, brake tick and
// verdict; hb-corpus (the core-only replay every build of the determinism check runs) must
// give the same streams and the stored score keys; and the verifier must pass exactly the
// runs whose verdict is complete.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/fixedbuffer.h"
#include "gameplay/runrecord.h"
#include "online/onlinesettings.h"
#include "online/runtransfer.h"

namespace {

// Drives three command-line programs over the runs listed in runs.txt and compares what they print
// or return with stored files. manifest supplies the list, playHeadless runs one entry and parses
// its checksum and trace output, and readRecording loads the recording that run leaves behind for
// the verifier test. Output goes to a temporary folder that lives as long as the test. The order
// of runs.txt matters, because the core replay's output is read with one cursor that moves through
// the runs in that order.
const std::string Corpus = std::string(HB_SOURCE_DIR) + "/tests/corpus";
const std::string Tools = std::string(HB_BINARY_DIR) + "/tools";

// One "run" line of runs.txt, fields in the order manifest reads them. The last two are optional
// on the line and keep the defaults given here when absent.
struct CorpusRun {
    std::string name, level, input, verdict;
    int ticks = 0, brakeFrom = -1, completion = 0;
    std::string start = "level", vehicle = "-";  // a test drive; the opened vehicle package
    // hb-headless's start options for the run.
    std::string startArgs() const {
        // Each option brings its own leading space, so the result can be appended straight after
        // the level path. A plain run gives an empty string, since "-" stands for no vehicle
        // package.
        return std::string(start == "test" ? " --test-drive" : "") + (vehicle != "-" ? " --vehicle " + Corpus + "/" + vehicle : "");
    }
};

// Owns one fresh folder and deletes it with its contents on destruction. If the folder can't be
// made, path is empty, and each test asserts on that before it writes. Pass it by reference: a
// copy would delete the folder a second time, and too early.
struct TempDir {
    char path[64];
    TempDir() {
        snprintf(path, sizeof path, "/tmp/hbcorpusXXXXXX");
        if (!mkdtemp(path)) path[0] = 0;
    }
    ~TempDir() {
        std::string cmd = std::string("rm -rf ") + path;
        if (path[0] && system(cmd.c_str())) {
        }
    }
    std::string file(const std::string& name) const { return std::string(path) + "/" + name; }
};

// A file that can't be opened gives an empty list, not an error, so callers check the size or
// compare the contents.
std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<CorpusRun> manifest() {
    std::vector<CorpusRun> runs;
    for (std::string line : readLines(Corpus + "/runs.txt")) {
        // Without a '#', find returns npos and substr keeps the whole line. A line that is only a
        // comment becomes empty and is skipped by the kind test below.
        line = line.substr(0, line.find('#'));
        std::istringstream in(line);
        std::string kind;
        if (!(in >> kind) || kind != "run") continue;
        CorpusRun r;
        in >> r.name >> r.level >> r.input >> r.ticks >> r.brakeFrom >> r.verdict >> r.completion;
        EXPECT_FALSE(in.fail()) << line;
        // At the end of the line this read fails and leaves start as "level". Once a start word is
        // present the vehicle word is required too, so a test drive without a package is written
        // "test -".
        if (in >> r.start) {
            in >> r.vehicle;
            EXPECT_FALSE(in.fail()) << line;
            EXPECT_TRUE(r.start == "level" || r.start == "test") << line;
        }
        runs.push_back(r);
    }
    return runs;
}

std::vector<std::string> storedStream(const CorpusRun& r) { return readLines(Corpus + "/" + r.name + ".sums"); }

// Runs a command line; its exit status, -1 when it did not exit.
int run(const std::string& cmd) {
    int status = system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first tick whose checksums differ, -1 when the streams are equal.
int firstDifference(const std::vector<std::string>& want, const std::vector<std::string>& got) {
    // A missing line counts as a difference: three wanted lines against two equal ones give 2. The
    // size tests come first so that neither list is indexed past its end.
    for (size_t i = 0; i < want.size() || i < got.size(); i++)
        if (i >= want.size() || i >= got.size() || want[i] != got[i]) return (int)i;
    return -1;
}

struct HeadlessResult {
    std::vector<std::string> stream;
    int brakeFrom = -1;
    std::string verdict;
    int completion = -1;
    int leftDriving = -1;  // first traced tick whose step count fell behind
};

// Plays the run in hb-headless, tracing the judge every tick and recording the run.
HeadlessResult playHeadless(const CorpusRun& r, const TempDir& dir) {
    HeadlessResult out;
    std::string sums = dir.file(r.name + ".txt"), trace = dir.file(r.name + ".trace");
    std::string cmd = Tools + "/hb-headless --level " + Corpus + "/" + r.level + r.startArgs() + " --input " + Corpus + "/" + r.input +
                      " --ticks " + std::to_string(r.ticks) + " --trace 1 --checksums " + sums + " --record " +
                      dir.file(r.name + ".rep") + " > " + trace + " 2>&1";
    // A failure is recorded but parsing goes on, since gtest's fatal asserts can't be used in a
    // function that returns a value.
    EXPECT_EQ(run(cmd), 0) << cmd;
    for (const std::string& line : readLines(sums)) {
        std::istringstream in(line);
        int tick;
        std::string sum;
        in >> tick >> sum;
        out.stream.push_back(sum);
    }
    for (const std::string& line : readLines(trace)) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "tick") {
            // "tick T step S ... state X counter C ...": the judge's state after tick T - 1
            // decides the brake of tick T.
            int tick = 0, step = 0, state = 0, counter = 0;
            std::string w;
            in >> tick >> w >> step;
            // Walks the rest of the line word by word, so other name and value pairs may come and
            // go without breaking the parse.
            while (in >> w) {
                if (w == "state") in >> state;
                else if (w == "counter") in >> counter;
            }
            if (step != tick && out.leftDriving < 0) out.leftDriving = tick;
            // Keeps the first tick only. State 1 brakes at once, while states 2 and 3 brake when
            // the counter passes 140, so 140 does not count and 141 does.
            if (out.brakeFrom < 0 && (state == 1 || ((state == 2 || state == 3) && counter > 140))) out.brakeFrom = tick;
        } else if (word == "verdict:") {
            std::string rest = line.substr(strlen("verdict: "));
            // rfind with position 0 is a prefix test. The short forms hold no spaces because the
            // manifest reads the verdict as one word; an unknown verdict is kept whole so that the
            // failed comparison shows it.
            out.verdict = rest.rfind("complete", 0) == 0               ? "complete"
                          : rest.rfind("running", 0) == 0              ? "running"
                          : rest.rfind("failed (PCB broken)", 0) == 0  ? "failed-board"
                          : rest.rfind("failed (crashed)", 0) == 0     ? "failed-crash"
                                                                       : rest;
            size_t at = rest.find("completion ");
            if (at != std::string::npos) out.completion = atoi(rest.c_str() + at + strlen("completion "));
        }
    }
    return out;
}

// Reads four bytes, lowest first: 01 02 00 00 gives 513. When fewer remain it clears ok, returns 0
// and leaves the position alone. It does not set ok back to true, so one check after several reads
// covers them all.
uint32_t readU32(const std::vector<unsigned char>& b, size_t& at, bool& ok) {
    if (at + 4 > b.size()) {
        ok = false;
        return 0;
    }
    uint32_t v = b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
    at += 4;
    return v;
}

// Reads a recording hb-headless wrote into the run record.
bool readRecording(const std::string& path, runrecord& r) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    bool ok = true;
    // The declarators are evaluated from left to right, which makes the reads follow the file's
    // order. As arguments of one call their order would be unspecified.
    int level = (int)readU32(b, at, ok), vehicle = (int)readU32(b, at, ok), version = (int)readU32(b, at, ok);
    r.reset(level, vehicle);
    r.version = version;
    uint32_t n = readU32(b, at, ok);
    // The count comes from the file, so each entry's 8 bytes are checked before the copy and the
    // loop stops at the first one that is cut off. The 15-byte camera entries below work the same
    // way.
    for (uint32_t i = 0; ok && i < n; i++, at += 8)
        if ((ok = at + 8 <= b.size())) memcpy(r.inputs.push_back().b, &b[at], 8);
    n = readU32(b, at, ok);
    for (uint32_t i = 0; ok && i < n; i++, at += 15)
        if ((ok = at + 15 <= b.size())) memcpy(r.cameras.push_back().b, &b[at], 15);
    n = readU32(b, at, ok);
    for (uint32_t i = 0; ok && i < n; i++) r.checksums.push_back(readU32(b, at, ok));
    // Bytes left over also fail, which catches a layout that has grown since this reader was
    // written.
    return ok && at == b.size();
}

TEST(Corpus, TheGamePlaysEveryRunToItsStoredStreamBrakeAndVerdict) {
    std::vector<CorpusRun> runs = manifest();
    ASSERT_FALSE(runs.empty());
    TempDir dir;
    ASSERT_NE(dir.path[0], 0);
    for (const CorpusRun& r : runs) {
        SCOPED_TRACE("run " + r.name);
        std::vector<std::string> stored = storedStream(r);
        ASSERT_EQ((int)stored.size(), r.ticks);
        HeadlessResult got = playHeadless(r, dir);
        EXPECT_EQ(firstDifference(stored, got.stream), -1) << "first differing tick";
        EXPECT_EQ(got.brakeFrom, r.brakeFrom);
        EXPECT_EQ(got.verdict, r.verdict);
        EXPECT_EQ(got.completion, r.completion);
        // The whole run stays on the driving screen, where the core replay can follow it.
        EXPECT_EQ(got.leftDriving, -1);
    }
}

TEST(Corpus, TheCoreReplayGivesTheStoredStreamsAndScoreKeys) {
    std::vector<CorpusRun> runs = manifest();
    ASSERT_FALSE(runs.empty());
    TempDir dir;
    ASSERT_NE(dir.path[0], 0);
    std::string outPath = dir.file("corpus.txt");
    ASSERT_EQ(run(Tools + "/hb-corpus " + Corpus + " > " + outPath), 0);
    std::vector<std::string> lines = readLines(outPath);
    size_t at = 0;
    for (const CorpusRun& r : runs) {
        SCOPED_TRACE("run " + r.name);
        std::vector<std::string> got;
        // The space after the name keeps run "a1" from also taking the lines of "a10". Lines out
        // of manifest order stay unread and then upset the fingerprint count below.
        for (; at < lines.size() && lines[at].rfind(r.name + " ", 0) == 0; at++) {
            std::istringstream in(lines[at]);
            std::string name, sum;
            int tick;
            in >> name >> tick >> sum;
            EXPECT_EQ(tick, (int)got.size());
            got.push_back(sum);
        }
        EXPECT_EQ(firstDifference(storedStream(r), got), -1) << "first differing tick";
    }
    std::vector<std::string> keys = readLines(Corpus + "/fingerprints.sums");
    ASSERT_FALSE(keys.empty());
    std::vector<std::string> gotKeys(lines.begin() + (long)at, lines.end());
    ASSERT_EQ(gotKeys.size(), keys.size());
    for (size_t k = 0; k < keys.size(); k++) EXPECT_EQ(gotKeys[k], "fingerprint " + keys[k]);
}

TEST(Corpus, TheVerifierPassesExactlyTheCompletedRuns) {
    onlineSettingsDefaults(&onlineSettings);
    std::vector<CorpusRun> runs = manifest();
    TempDir dir;
    ASSERT_NE(dir.path[0], 0);
    bool anyComplete = false, anyOther = false;
    for (const CorpusRun& r : runs) {
        SCOPED_TRACE("run " + r.name);
        playHeadless(r, dir);
        // Shared by all runs, so it relies on the reset call in readRecording to drop the previous
        // run's entries. The message buffer is emptied by hand for the same reason.
        static runrecord recorded;
        ASSERT_TRUE(readRecording(dir.file(r.name + ".rep"), recorded));
        // The upload claims the stored completion step (0 for a run that did not complete).
        recorded.completionTick = r.completion;
        recorded.resultPending = 1;
        static FixedBuffer message;
        message.length = 0;
        ASSERT_TRUE(composeUpload(recorded, message));
        std::string upload = dir.file(r.name + ".run");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the verifier opens it.
        std::ofstream(upload, std::ios::binary).write((const char*)message.data, message.length);
        std::string vehicle = r.vehicle != "-" ? " " + Corpus + "/" + r.vehicle : "";
        int status = run(std::string(HB_BINARY_DIR) + "/src/server/haulbeck-verify " + Corpus + "/" + r.level + " " +
                         upload + vehicle + " > /dev/null 2>&1");
        bool complete = r.verdict == "complete";
        (complete ? anyComplete : anyOther) = true;
        // A refusal must be exactly 1, so a verifier that crashed or could not be started does not
        // pass for one that refused the run.
        EXPECT_EQ(status, complete ? 0 : 1);
    }
    EXPECT_TRUE(anyComplete && anyOther) << "the corpus holds completed and other runs";
}

}  // namespace
