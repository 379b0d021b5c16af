// haulbeck-server CONFIG: runs the high-score server until SIGINT or SIGTERM.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "online/fingerprint/fingerprint.h"
#include "server/server.h"

// The handler only sets this flag, since little else is allowed inside a signal handler; volatile
// makes the wait loop in main read it afresh after each wake-up.
static volatile sig_atomic_t stopSignal = 0;

static void onSignal(int) { stopSignal = 1; }

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: haulbeck-server CONFIG\n");
        return 2;
    }
    // With the default action, writing to a connection the peer has closed would end the whole
    // process; ignored, the write fails with EPIPE instead.
    signal(SIGPIPE, SIG_IGN);
    // Every session is a descriptor: as many as the system lets this process have.
    rlimit files;
    // Raises the soft limit to the hard one, which needs no privilege. If either call fails, the
    // server simply runs with the limit it has.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    static ServerConfig config;
    static NetKeys keys;
    char error[512];
    if (!serverConfigLoad(argv[1], &config, &keys, error, sizeof error)) {
        fprintf(stderr, "haulbeck-server: %s\n", error);
        return 1;
    }
    config.scoreKeyMaker = serverScoreKeyMaker();
    serverFindVerifier(&config);
    Server* server = serverCreate(config, keys);
    if (!serverStart(server, error, sizeof error)) {
        fprintf(stderr, "haulbeck-server: %s\n", error);
        return 1;
    }
    // Asks for the bound port, so a configured port 0 is logged as the real one.
    for (int i = 0; i < config.portCount; i++) fprintf(stderr, "haulbeck-server: listening on %s:%d\n", config.listenAddress, serverPort(server, i));
    fprintf(stderr, "haulbeck-server: uploads %s\n", config.verifierPath[0] ? "verified by replay" : "not replayed");
    while (!stopSignal) pause();
    serverStop(server);
    serverDestroy(server);
    return 0;
}
