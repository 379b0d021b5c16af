/*
 * Derives a machine id from the system's id text or a network adapter address, and mixes it with
 * the connect time and the server's nonce into the session key that opens personal blocks. A seed
 * from the server goes through scoreKeyMaker into a second key, kept here until the next seed or
 * resetSession. computeMachineId has to run before a session key is asked for, as the key takes
 * machineId as it stands. The login name sits behind a mutex and the nonce is atomic, but the
 * score key has no lock.
 */
#include "online/identity.h"

#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "foundation/sha256.h"
#include "online/fingerprint/fingerprint.h"
#include "online/netconnection.h"
#include "online/protocol/cipher.h"
#include "online/protocol/protocol.h"
#include "online/sendpath.h"

uint64_t machineId = 0;
std::atomic<uint32_t> serverNonce{0};
bool (*scoreKeyMaker)(uint32_t seed, uint32_t out[4]) = physicsFingerprint;

static std::mutex loginNameLock;
static char loginName[17];
static unsigned char scoreKey[16];
static bool scoreKeyValid = false;

// At most 128 bytes are looked at and no terminator is written: a file with "ab" and a line end
// gives two bytes and true. An empty first line gives false and leaves text as it was.
bool readMachineIdFile(const char* path, char text[128]) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    char line[130];
    size_t n = fread(line, 1, 128, f);
    fclose(f);
    // First line only, without its line end.
    size_t len = 0;
    while (len < n && line[len] != '\n' && line[len] != '\r') len++;
    memcpy(text, line, len);
    return len > 0;
}

static bool systemMachineGuidText(char text[128]) {
    return readMachineIdFile("/etc/machine-id", text) || readMachineIdFile("/var/lib/dbus/machine-id", text);
}

static int systemAdapterAddresses(unsigned char (*addresses)[8], int max) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    int count = 0;
    for (ifaddrs* a = list; a && count < max; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
        // Only interfaces that also carry an IPv4 address, as the address list of IPv4
        // adapters would give them.
        bool hasIpv4 = false;
        for (ifaddrs* b = list; b; b = b->ifa_next)
            if (b->ifa_addr && b->ifa_addr->sa_family == AF_INET && strcmp(b->ifa_name, a->ifa_name) == 0) hasIpv4 = true;
        if (!hasIpv4) continue;
        const sockaddr_ll* ll = (const sockaddr_ll*)a->ifa_addr;
        // Shorter addresses are padded with zeros because digestId hashes all 8 bytes; a 6-byte
        // Ethernet address leaves the last two zero.
        memset(addresses[count], 0, 8);
        int len = ll->sll_halen < 8 ? ll->sll_halen : 8;
        memcpy(addresses[count], ll->sll_addr, (size_t)len);
        count++;
    }
    freeifaddrs(list);
    return count;
}

IdentitySource identitySource = {systemMachineGuidText, systemAdapterAddresses};

void useSystemIdentitySource() {
    identitySource.machineGuidText = systemMachineGuidText;
    identitySource.adapterAddresses = systemAdapterAddresses;
}

static uint64_t digestId(const void* bytes, uint32_t n) {
    uint8_t digest[32];
    sha256(bytes, n, digest);
    return (uint64_t)readU32(digest) | ((uint64_t)readU32(digest + 4) << 32);
}

uint64_t machineIdFrom(const char text[128], const unsigned char (*addresses)[8], int count) {
    bool any = false;
    for (int i = 0; i < 128; i++) any = any || text[i] != 0;
    if (any) return digestId(text, 128);
    unsigned char zero[8] = {0};
    uint64_t id = digestId(zero, 8);
    // Each pass overwrites id, so the pass that ends the loop decides: for a zero address followed
    // by A and B the result is the digest of A, and B is not read.
    for (int i = 0; i < count; i++) {
        id = digestId(addresses[i], 8);
        bool nonZero = false;
        for (int k = 0; k < 8; k++) nonZero = nonZero || addresses[i][k] != 0;
        if (nonZero) break;
    }
    return id;
}

void computeMachineId() {
    char text[128];
    memset(text, 0, sizeof text);
    // The return value is not needed: text left all zero is what sends machineIdFrom on to the
    // addresses.
    if (identitySource.machineGuidText) identitySource.machineGuidText(text);
    static unsigned char addresses[64][8];
    int count = identitySource.adapterAddresses ? identitySource.adapterAddresses(addresses, 64) : 0;
    machineId = machineIdFrom(text, addresses, count);
}

void getLoginName(char out[17]) {
    std::lock_guard<std::mutex> hold(loginNameLock);
    memcpy(out, loginName, 17);
}

void clearLoginName() {
    std::lock_guard<std::mutex> hold(loginNameLock);
    memset(loginName, 0, sizeof loginName);
}

void resetSession() {
    clearLoginName();
    serverNonce.store(0);
    memset(scoreKey, 0, sizeof scoreKey);
    scoreKeyValid = false;
}

void queuePlayerInfo(const char name[16], const char* systemText) {
    if (!sendClaim()) return;
    composeLogin(outMessage, name, systemText ? systemText : "");
    sendPublish(SendComposed);
}

void applyLoginReply(const unsigned char name[16]) {
    {
        std::lock_guard<std::mutex> hold(loginNameLock);
        memcpy(loginName, name, 16);
        loginName[16] = 0;
    }
    // Stored with release order after the name is in place, so a thread that reads 1 with acquire
    // order also finds the new name.
    loggedIn.store(1, std::memory_order_release);
}

void applyNonce(uint32_t nonce) { serverNonce.store(nonce, std::memory_order_release); }

void applyScoreSeed(uint32_t seed) {
    uint32_t words[4] = {0, 0, 0, 0};
    scoreKeyValid = scoreKeyMaker && scoreKeyMaker(seed, words);
    // A maker that fails may already have filled some words, so they are cleared before they
    // become the key.
    if (!scoreKeyValid) memset(words, 0, sizeof words);
    for (int i = 0; i < 4; i++) writeU32(scoreKey + 4 * i, words[i]);
}

bool scoreKeyAvailable() { return scoreKeyValid; }

void currentSessionKey(unsigned char key[16]) {
    // Made anew on each call, so a later nonce changes the next key. The acquire pairs with the
    // release in applyNonce.
    makeSessionKey(machineId, connectTimestamp, serverNonce.load(std::memory_order_acquire), key);
}

void currentScoreKey(unsigned char key[16]) { memcpy(key, scoreKey, 16); }

void decryptPersonalBlock(unsigned char block[16]) {
    unsigned char key[16];
    currentSessionKey(key);
    aesDecryptBlocks(key, block, 1);
}

void decryptScoreBlock(unsigned char block[16]) { aesDecryptBlocks(scoreKey, block, 1); }
