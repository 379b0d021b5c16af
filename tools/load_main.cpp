// hb-load: many players and hostile peers against a high-score server on loopback.
//
//   hb-load --port P [--sessions N] [--addresses A] [--seconds S] [--hostile H] [--level ID]
//
// Opens N sessions from A loopback addresses (127.0.0.2 on), each says hello with an id of its
// own and, once logged in, asks for score tables of level ID and level-list pages in turn, one
// request at a time, for S seconds. H hostile connections from other addresses (127.0.1.x)
// are held open meanwhile, a quarter each silent, sending garbage, sending a hello one byte at
// a time and flooding requests; each one the server closes is opened again (50 ms later). Every
// half second a fresh player (127.0.2.1) logs in and its login time is taken.
//
// Prints the sessions held at the end, requests answered per second, the login times of the
// sessions (p50, p99, max) and of the fresh players (max), and the hostile connections open.
// Exit status 0 when every session logged in and was still held.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Protocol numbers the tool speaks (the game's own protocol).
const int KindHello = 35, KindScoreTable = 25, KindListPage = 40;
const int AnswerLogin = 5, AnswerScoreTable = 19, AnswerListPage = 26;
const uint32_t ProtocolVersion = 25;

double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

enum Role { Player, Probe, Silent, Garbage, Trickle, Flood };

struct Peer {
    Role role;
    int fd = -1;
    uint32_t address;
    uint64_t id;
    double started = 0;  // connect started
    double loginMs = -1;
    bool loggedIn = false;
    bool waiting = false;  // a request is out
    int next = 0;          // which request goes next
    int sent = 0;          // hello bytes sent (trickle)
    double due = 0;        // next hostile action
    std::vector<unsigned char> in;
};

struct Options {
    int port = 23000;
    int sessions = 1000;
    int addresses = 100;
    int seconds = 20;
    int hostile = 500;
    int32_t level = 515;
} opt;

int epollFd;
std::vector<Peer*> peers;
std::mt19937_64 rng(12345);
long answers[2];
int reconnects;
std::vector<double> probeTimes[2];  // while the sessions log in, and after
bool steady;

void usage() {
    fprintf(stderr, "usage: hb-load --port P [--sessions N] [--addresses A] [--seconds S] [--hostile H] [--level ID]\n");
    exit(2);
}

void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (unsigned char)(v >> (8 * i));
}

std::vector<unsigned char> frame(int kind, const unsigned char* payload, int n) {
    std::vector<unsigned char> f((size_t)n + 3);
    f[0] = (unsigned char)((n + 1) & 0xFF);
    f[1] = (unsigned char)((n + 1) >> 8);
    f[2] = (unsigned char)kind;
    if (n) memcpy(f.data() + 3, payload, (size_t)n);
    return f;
}

std::vector<unsigned char> helloOf(uint64_t id) {
    unsigned char p[16] = {};
    for (int i = 0; i < 8; i++) p[i] = (unsigned char)(id >> (8 * i));
    put32(p + 8, ProtocolVersion);
    put32(p + 12, 1);
    return frame(KindHello, p, 16);
}

// Best effort: what the socket does not take now is dropped (requests are small).
void sendBytes(Peer* p, const std::vector<unsigned char>& b) {
    if (p->fd >= 0 && send(p->fd, b.data(), b.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN) {
    }
}

void connectPeer(Peer* p) {
    p->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in from = {}, to = {};
    from.sin_family = to.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(p->address);
    to.sin_addr.s_addr = htonl(0x7F000001u);
    to.sin_port = htons((uint16_t)opt.port);
    int one = 1;
    setsockopt(p->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (p->fd < 0 || bind(p->fd, (sockaddr*)&from, sizeof from) != 0 ||
        (connect(p->fd, (sockaddr*)&to, sizeof to) != 0 && errno != EINPROGRESS)) {
        if (p->fd >= 0) close(p->fd);
        p->fd = -1;
        return;
    }
    p->started = nowMs();
    p->loggedIn = false;
    p->waiting = false;
    p->sent = 0;
    p->in.clear();
    epoll_event e = {};
    e.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
    e.data.ptr = p;
    epoll_ctl(epollFd, EPOLL_CTL_ADD, p->fd, &e);
}

// The connection is up: players (and floods) say hello now.
void onConnected(Peer* p) {
    if (p->role == Player || p->role == Probe || p->role == Flood) sendBytes(p, helloOf(p->id));
    epoll_event e = {};
    e.events = EPOLLIN | EPOLLRDHUP;
    e.data.ptr = p;
    epoll_ctl(epollFd, EPOLL_CTL_MOD, p->fd, &e);
}

void closePeer(Peer* p) {
    if (p->fd < 0) return;
    p->due = nowMs() + 50;
    epoll_ctl(epollFd, EPOLL_CTL_DEL, p->fd, nullptr);
    close(p->fd);
    p->fd = -1;
}

void sendRequest(Peer* p) {
    unsigned char payload[8] = {};
    if (p->next++ & 1) {
        put32(payload, 2);  // the newest levels, page 0
        sendBytes(p, frame(KindListPage, payload, 8));
    } else {
        put32(payload, (uint32_t)opt.level);
        sendBytes(p, frame(KindScoreTable, payload, 8));
    }
    p->waiting = true;
}

void onFrame(Peer* p, int kind, bool measuring) {
    if (kind == AnswerLogin && !p->loggedIn) {
        p->loggedIn = true;
        p->loginMs = nowMs() - p->started;
        if (p->role == Probe) {
            probeTimes[steady].push_back(p->loginMs);
            closePeer(p);
            return;
        }
        if (p->role == Player) sendRequest(p);
    } else if (p->role == Player && (kind == AnswerScoreTable || kind == AnswerListPage)) {
        if (measuring) answers[kind == AnswerListPage]++;
        sendRequest(p);
    }
}

void readPeer(Peer* p, bool measuring) {
    unsigned char buf[65536];
    for (;;) {
        ssize_t got = recv(p->fd, buf, sizeof buf, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN)) {
            closePeer(p);
            return;
        }
        if (got < 0) break;
        if (p->role != Player && p->role != Probe) continue;
        p->in.insert(p->in.end(), buf, buf + got);
    }
    size_t at = 0;
    while (p->in.size() - at >= 3) {
        size_t size = (size_t)(p->in[at] | (p->in[at + 1] << 8));
        if (p->in.size() - at < size + 2) break;
        int kind = p->in[at + 2];
        at += size + 2;
        onFrame(p, kind, measuring);
        if (p->fd < 0) return;
    }
    p->in.erase(p->in.begin(), p->in.begin() + (long)at);
}

// Hostile peers act on their own clock; closed ones come back.
void actHostile(Peer* p, double t) {
    if (p->fd < 0) {
        // Back 50 ms after the server closed it.
        if (p->due > t) return;
        reconnects++;
        connectPeer(p);
        p->due = t + 100;
        return;
    }
    if (t < p->due) return;
    switch (p->role) {
    case Garbage: {
        std::vector<unsigned char> junk(64);
        for (auto& b : junk) b = (unsigned char)rng();
        sendBytes(p, junk);
        p->due = t + 200;
        break;
    }
    case Trickle: {
        std::vector<unsigned char> h = helloOf(p->id);
        if (p->sent < (int)h.size()) sendBytes(p, std::vector<unsigned char>(1, h[(size_t)p->sent++]));
        p->due = t + 300;
        break;
    }
    case Flood:
        for (int i = 0; i < 20; i++) {
            unsigned char payload[8] = {};
            put32(payload, (uint32_t)opt.level);
            sendBytes(p, frame(KindScoreTable, payload, 8));
        }
        p->due = t + 10;
        break;
    default:
        break;
    }
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    size_t i = (size_t)(q * (double)(v.size() - 1) + 0.5);
    return v[i];
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        if (i + 1 >= argc) usage();
        int v = atoi(argv[i + 1]);
        if (!strcmp(argv[i], "--port")) opt.port = v;
        else if (!strcmp(argv[i], "--sessions")) opt.sessions = v;
        else if (!strcmp(argv[i], "--addresses")) opt.addresses = v;
        else if (!strcmp(argv[i], "--seconds")) opt.seconds = v;
        else if (!strcmp(argv[i], "--hostile")) opt.hostile = v;
        else if (!strcmp(argv[i], "--level")) opt.level = v;
        else usage();
        i++;
    }
    if (opt.sessions < 0 || opt.addresses < 1 || opt.addresses > 250 || opt.seconds < 1 || opt.hostile < 0) usage();
    epollFd = epoll_create1(EPOLL_CLOEXEC);
    uint64_t base = rng();
    for (int i = 0; i < opt.hostile; i++) {
        Peer* p = new Peer();
        p->role = (Role)(Silent + i % 4);
        p->address = 0x7F000100u | (uint32_t)(1 + (i / 4) % 250);
        p->id = base + 1000000 + (uint64_t)i;
        peers.push_back(p);
        connectPeer(p);
    }
    double begin = nowMs();
    for (int i = 0; i < opt.sessions; i++) {
        Peer* p = new Peer();
        p->role = Player;
        p->address = 0x7F000002u + (uint32_t)(i % opt.addresses);
        p->id = base + (uint64_t)i;
        peers.push_back(p);
        connectPeer(p);
    }
    Peer probe;
    probe.role = Probe;
    probe.address = 0x7F000201u;
    double nextProbe = begin + 500, end = begin + opt.seconds * 1000.0, measureFrom = -1;
    long hostileSamples = 0, hostileSum = 0;
    std::vector<epoll_event> events(4096);
    while (nowMs() < end) {
        int n = epoll_wait(epollFd, events.data(), (int)events.size(), 5);
        double t = nowMs();
        bool measuring = measureFrom >= 0;
        for (int k = 0; k < n; k++) {
            Peer* p = (Peer*)events[k].data.ptr;
            if (p->fd < 0) continue;
            if (events[k].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) readPeer(p, measuring);
            if (p->fd >= 0 && (events[k].events & EPOLLOUT)) onConnected(p);
        }
        if (measureFrom < 0) {
            int in = 0;
            for (Peer* p : peers)
                if (p->role == Player && p->loggedIn) in++;
            if (in == opt.sessions) {
                measureFrom = t;
                steady = true;
            }
        }
        int open = 0;
        for (Peer* p : peers) {
            if (p->role == Player) continue;
            actHostile(p, t);
            if (p->fd >= 0) open++;
        }
        hostileSum += open;
        hostileSamples++;
        if (t >= nextProbe && probe.fd < 0) {
            probe.id = rng();
            connectPeer(&probe);
            nextProbe = t + 500;
        }
    }
    double stop = nowMs();
    int held = 0, logged = 0;
    std::vector<double> logins;
    for (Peer* p : peers) {
        if (p->role != Player) continue;
        if (p->loggedIn) {
            logged++;
            logins.push_back(p->loginMs);
        }
        if (p->loggedIn && p->fd >= 0) held++;
    }
    double seconds = measureFrom >= 0 ? (stop - measureFrom) / 1000.0 : 0;
    printf("hb-load: sessions %d, logged in %d, held %d at the end\n", opt.sessions, logged, held);
    printf("hb-load: login p50 %.0f ms, p99 %.0f ms, max %.0f ms\n", percentile(logins, 0.5), percentile(logins, 0.99),
           percentile(logins, 1.0));
    printf("hb-load: requests %.0f per second over %.1f s (score tables %ld, list pages %ld)\n",
           seconds > 0 ? (double)(answers[0] + answers[1]) / seconds : 0.0, seconds, answers[0], answers[1]);
    printf("hb-load: hostile connections %d asked, %.0f open on average, %d reopened\n", opt.hostile,
           hostileSamples ? (double)hostileSum / (double)hostileSamples : 0.0, reconnects);
    printf("hb-load: fresh players logged in %zu while the sessions logged in, max %.0f ms; %zu after, max %.0f ms\n",
           probeTimes[0].size(), percentile(probeTimes[0], 1.0), probeTimes[1].size(), percentile(probeTimes[1], 1.0));
    for (Peer* p : peers) {
        closePeer(p);
        delete p;
    }
    closePeer(&probe);
    close(epollFd);
    return held == opt.sessions ? 0 : 1;
}
