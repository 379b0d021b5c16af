// The built haulbeck-server and haulbeck-keygen programs: a fresh installation's keys, a
// configuration, a hello answered over loopback, and a clean stop on SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "../online/scripted_peer.h"
#include "online/protocol/protocol.h"
#include "testfiles.h"

namespace {

// Runs the built key generator and server as real processes and talks to the server as a scripted
// peer. The helper here starts a program with two arguments and returns its exit code once it has
// ended, which suits the key generator. The test forks the server itself, because that child has
// to keep running while the peer speaks to it. The server's redirected stderr is a log file, and
// the port is read from there.
int runProgram(const std::string& path, const char* a, const char* b) {
    pid_t child = fork();
    if (child == 0) {
        execl(path.c_str(), path.c_str(), a, b, (char*)nullptr);
        // Reached only when execl fails. _exit leaves without running the test process's exit
        // handlers in the forked copy.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal gives -1, which can't be mistaken for exit code 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ServerBinary, FreshInstallationAnswersHello) {
    char dir[] = "/tmp/hbbinXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string d = dir;
    std::string keygen = std::string(HB_BINARY_DIR) + "/tools/haulbeck-keygen";
    std::string server = std::string(HB_BINARY_DIR) + "/src/server/haulbeck-server";
    ASSERT_EQ(runProgram(keygen, (d + "/online.cfg").c_str(), (d + "/keys.cfg").c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat((d + "/keys.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The tool never overwrites an installation's keys.
    EXPECT_NE(runProgram(keygen, (d + "/online2.cfg").c_str(), (d + "/keys.cfg").c_str()), 0);

    FILE* f = fopen((d + "/server.cfg").c_str(), "wb");
    ASSERT_TRUE(f);
    // A small key pool: the default one costs seconds of CPU at start, beside other tests. The
    // system chooses the port; the server's log says which.
    fprintf(f,
            "listen_address = 127.0.0.1\nport1 = 0\nport2 = 0\ndatabase = %s/scores.db\nkey_file = %s/keys.cfg\n"
            "workers = 2\nseed_pool = 16\n",
            dir, dir);
    fclose(f);

    std::string log = d + "/server.log";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string config = d + "/server.cfg";
        if (!freopen(log.c_str(), "w", stderr)) _exit(127);
        execl(server.c_str(), server.c_str(), config.c_str(), (char*)nullptr);
        _exit(127);
    }
    int port = 0;
    bool listening = waitFor([&] { return (port = loggedPort(readText(log))) > 0; }, SlowMs);
    ScriptedPeer peer;
    bool connected = listening && peer.connectTo(port);
    if (connected) {
        // The size 0x0011 is 17 and counts what follows it: kind 1, id 8, version 4, timestamp 4.
        // The whole frame is 19 bytes.
        std::vector<unsigned char> hello = {0x11, 0x00, CK_Hello, 1, 2, 3, 4, 5, 6, 7, 8, 25, 0, 0, 0, 9, 9, 9, 9};
        ASSERT_TRUE(peer.send(hello));
        std::vector<unsigned char> nonce = peer.readFrame(SlowMs);
        ASSERT_EQ(nonce.size(), 7u);
        EXPECT_EQ(nonce[2], SK_SessionNonce);
        std::vector<unsigned char> seed = peer.readFrame(SlowMs);
        ASSERT_EQ(seed.size(), 7u);
        EXPECT_EQ(seed[2], SK_ScoreSeed);
        std::vector<unsigned char> login = peer.readFrame(SlowMs);
        ASSERT_EQ(login.size(), 19u);
        EXPECT_EQ(login[2], SK_LoginReply);
    }
    // Sent even when no connection came, so the child is reaped before the failure is reported.
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(connected) << readText(log);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string cleanup = "rm -rf " + d;
    if (system(cleanup.c_str())) {
    }
}

}  // namespace
