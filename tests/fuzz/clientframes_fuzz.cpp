// Bytes from a client as the server reads them: the real server runs in-process on loopback
// with generated keys and a store that already holds shared levels, a level with a stored run,
// a vehicle package and an image. Each input is one connection that says a proper hello and
// then sends, by the first byte of the input:
//   'S'  a level share the way the editor makes one: the harness seals the 68-byte level start
//        that follows, adds the package (u16 length, bytes) and stamps the check word; the rest
//        is the demo run message;
//   'U'  a run upload of the run message that follows;
//   else the input itself as the stream.
// The input is done when the server has closed the connection after our end of stream; a
// server that does not close it within 10 s has hung, which is a find.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <ftw.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "fuzzfile.h"
#include "foundation/compress.h"
#include "foundation/fixedbuffer.h"
#include "gameplay/runrecord.h"
#include "levels/levelfile.h"
#include "online/runtransfer.h"
#include "online/protocol/cipher.h"
#include "online/protocol/keygen.h"
#include "online/protocol/keys.h"
#include "online/protocol/protocol.h"
#include "online/protocol/seal.h"
#include "server/levelstore.h"
#include "server/server.h"
#include "server/store.h"
#include "vehicles/cardesc.h"
#include "vehicles/truckstream.h"

typedef std::vector<unsigned char> Bytes;

static const uint64_t Player = 0x0123456789abcdefull;
static const uint64_t Author = 0x1111222233334444ull;
static const int32_t SeededLevel = 42;

static Server* server;
static int port;
static NetKeys keys;

static const char* workDir;
static int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
// The harness's own folder goes when the run ends; a long run leaves megabytes of store in it.
static void removeWorkDir() { nftw(workDir, removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

static bool testKeyMaker(uint32_t seed, uint32_t out[4])
{
    for (int i = 0; i < 4; i++)
        out[i] = (seed ^ 0x9E3779B9u) * 2654435761u + (uint32_t)i;
    return true;
}

static Bytes fileBytes(const char* path)
{
    Bytes b;
    FILE* f = fopen(path, "rb");
    if (!f)
        return b;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        b.insert(b.end(), buf, buf + n);
    fclose(f);
    return b;
}

// The information payload of a shared level as the store keeps it: u16 m, block, u16 n.
static Bytes sharedInfo(int32_t id, const char* name)
{
    Bytes plain(104, 0);
    writeU32(plain.data() + 20, 25);
    for (int i = 0; i < 64; i++)
        plain.push_back((unsigned char)(id + i));
    CompressSession session;
    if (!session.compress(plain.data(), (int)plain.size()))
        abort();
    Bytes block(LevelInfoOffPackage, 0);
    writeU32(block.data() + 5, (uint32_t)id);
    LevelStart start{};
    start.version = 25;
    strncpy(start.name, name, 16);
    memcpy(block.data() + LevelInfoOffLevelStart, &start, sizeof start);
    block.insert(block.end(), session.output.data(), session.output.data() + session.output.size());
    Bytes p(2);
    writeU16(p.data(), (uint16_t)block.size());
    p.insert(p.end(), block.begin(), block.end());
    p.push_back(0);
    p.push_back(0);
    return p;
}

// A stored run on the seeded level, so that replay requests and score tables find one.
static Bytes storedRunMessage()
{
    runrecord run;
    run.reset(SeededLevel, 0);
    for (int i = 0; i < 70; i++) {
        InputSample in = {{255, 0, 0, 0, 0, 0, 0, 0}};
        run.inputs.push_back(in);
        run.cameras.push_back(CameraSample{});
        run.checksums.push_back((uint32_t)i);
    }
    run.completionTick = 65;
    static FixedBuffer msg;
    msg.clear();
    composeUpload(run, msg);
    return Bytes(msg.data, msg.data + msg.length);
}

static void stopServer() { serverStop(server); }

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static char dir[128];
    if (!fuzzTempDir(dir, sizeof dir, "server"))
        abort();
    workDir = dir;
    atexit(removeWorkDir);
    if (!generateNetKeys(&keys))
        abort();
    ServerConfig config;
    serverConfigDefaults(&config);
    config.ports[0] = 0;
    config.portCount = 1;
    snprintf(config.databasePath, sizeof config.databasePath, "%s/scores.db", dir);
    // Limits out of the way, so that every input reaches the handlers.
    config.maxSessionsPerAddress = 64;
    config.framesPerSecond = 1000000;
    config.frameBurst = 1000000;
    config.textReportsPerMinute = 1000000;
    config.uploadsPerMinute = 1000000;
    config.maxProtocolErrors = 1000000;
    config.scoreKeyMaker = testKeyMaker;

    char error[256] = "";
    Store* store = storeOpen(config.databasePath, error, sizeof error);
    if (!store) {
        fprintf(stderr, "store: %s\n", error);
        abort();
    }
    char name[16] = "builder";
    storeTouchPlayer(store, Author, 500);
    storeSetPlayerInfo(store, Author, name, "");
    storeTouchPlayer(store, Player, 500);
    for (int i = 0; i < 5; i++) {
        char levelName[17];
        snprintf(levelName, sizeof levelName, "level %02d", i);
        Bytes info = sharedInfo(100 + i, levelName);
        storeShareLevel(store, 100 + i, i == 3 ? Player : Author, info.data(), (int)info.size(), i < 2, 1000 + i);
    }
    const unsigned char jpegish[6] = {0xFF, 0xD8, 1, 2, 3, 4};
    storePutImage(store, 5, jpegish, 6);
    Bytes vehicle(32 + CarDescBytes, 0);
    makeDefaultCarDesc();
    defaultCarDesc.toBytes(vehicle.data() + 32);
    vehicle.insert(vehicle.end(), builtinTruckStream, builtinTruckStream + sizeof builtinTruckStream);
    storePutVehiclePackage(store, 2, vehicle.data(), (int)vehicle.size());
    storeSetVehicleName(store, 2, "hauler");
    Bytes run = storedRunMessage();
    StoredRun stored = {SeededLevel, 0, 0, 65};
    uint32_t runId = 0;
    storeAddRun(store, Author, stored, run.data(), (int)run.size(), 900, &runId);
    storeClose(store);

    server = serverCreate(config, keys);
    if (!serverStart(server, error, sizeof error)) {
        fprintf(stderr, "server: %s\n", error);
        abort();
    }
    Bytes level = fileBytes(HB_SOURCE_DIR "/levels/parking.trk");
    if (level.empty() || !serverSeedLevel(server, SeededLevel, level.data(), (int)level.size()))
        abort();
    port = serverPort(server, 0);
    // The server's threads end before the folder with its store goes (exit handlers run in
    // reverse order): a store removed under a running server crashed a thread at exit.
    atexit(stopServer);
    return 0;
}

static bool sendAll(int fd, const uint8_t* p, size_t n)
{
    while (n) {
        ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        p += k;
        n -= (size_t)k;
    }
    return true;
}

// The player of this connection. Shares come each from a new player, since a player may share
// one level per 12 hours.
static uint64_t connectionPlayer = Player;

// The frames a share or an upload makes of the input; false when the input cannot make one.
static bool composeFromInput(const uint8_t* data, size_t size, FixedBuffer& out)
{
    out.clear();
    static unsigned char run[FixedBuffer::LIMIT];
    if (size >= 1 && data[0] == 'U') {
        // The check word as the game stamps it, under this server's parameters.
        int n = (int)size - 1;
        if (n > FixedBuffer::LIMIT)
            return false;
        memcpy(run, data + 1, (size_t)n);
        stampRunCheckWord(keys.check, run, n);
        if (!composeRunUpload(out, run, n))
            return false;
        finishFrame(out);
        return true;
    }
    if (size < 1 + 68 + 2)
        return false;
    static unsigned char block[FixedBuffer::LIMIT];
    const uint8_t* p = data + 1;
    int packageBytes = p[68] | p[69] << 8;
    if ((size_t)(1 + 70 + packageBytes) > size || LevelInfoOffPackage + packageBytes > FixedBuffer::LIMIT ||
        size - (size_t)(1 + 70 + packageBytes) > (size_t)FixedBuffer::LIMIT)
        return false;
    memset(block, 0, LevelInfoOffPackage);
    block[0] = 8;
    writeU32(block + 5, 0xFFFFFFFFu);
    unsigned char* ls = block + LevelInfoOffLevelStart;
    memcpy(ls, p, 68);
    if (!sealLevelStart(keys, ls))
        return false;
    static uint64_t sharers;
    connectionPlayer = 0x5000000000000000ull + ++sharers;
    writeU32(ls + 52, (uint32_t)connectionPlayer);
    writeU32(ls + 56, (uint32_t)(connectionPlayer >> 32));
    writeU32(block + LevelInfoOffOwnerWord, (uint32_t)connectionPlayer);
    memcpy(block + LevelInfoOffPackage, p + 70, (size_t)packageBytes);
    int m = LevelInfoOffPackage + packageBytes;
    stampLevelInfoCheckWord(keys.check, block, m);
    int n = (int)(size - (size_t)(1 + 70 + packageBytes));
    memcpy(run, p + 70 + packageBytes, (size_t)n);
    stampRunCheckWord(keys.check, run, n);
    if (!composeLevelShare(out, block, m, run, n))
        return false;
    finishFrame(out);
    return true;
}

static int64_t nowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 17)
        return 0;
    static FixedBuffer composed;
    const uint8_t* stream = data;
    size_t streamBytes = size;
    connectionPlayer = Player;
    if (size >= 1 && (data[0] == 'S' || data[0] == 'U')) {
        if (!composeFromInput(data, size, composed))
            return 0;
        stream = composed.data;
        streamBytes = (size_t)composed.length;
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        // The fuzzer's timer signal can interrupt the connect; it then completes on its own.
        int err = errno;
        if (err == EINTR) {
            pollfd w = {fd, POLLOUT, 0};
            while (poll(&w, 1, 1000) < 0 && errno == EINTR) {
            }
            socklen_t len = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        }
        if (err != EINTR && err != 0) {
            fprintf(stderr, "connect: %s\n", strerror(err));
            abort();
        }
    }
    static FixedBuffer hello;
    hello.clear();
    composeHello(hello, connectionPlayer, 1000);
    finishFrame(hello);
    if (sendAll(fd, hello.data, (size_t)hello.length))
        sendAll(fd, stream, streamBytes);
    shutdown(fd, SHUT_WR);
    // The server handles the stream and closes its end; past 10 s it has hung.
    uint8_t sink[4096];
    bool closed = false;
    int64_t deadline = nowMs() + 10000;
    while (!closed && nowMs() < deadline) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        ssize_t r = recv(fd, sink, sizeof sink, 0);
        if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN))
            closed = true;
    }
    if (!closed) {
        fprintf(stderr, "the server did not close the connection within 10 s\n");
        abort();
    }
    // Reset rather than linger: a million short connections must not use up the local ports.
    linger off = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    close(fd);
    return 0;
}
