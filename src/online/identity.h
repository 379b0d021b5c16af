#pragma once
// The machine identity, the login message and reply, and the two AES keys of server answers.

#include <atomic>
#include <cstdint>

// Where the identity comes from. The defaults read the system; tests give each client its own.
struct IdentitySource {
    // Fills text (128 bytes, zeroed by the caller) with the machine's id text; false when none.
    bool (*machineGuidText)(char text[128]);
    // Fills up to max 8-byte hardware addresses in list order; returns how many.
    int (*adapterAddresses)(unsigned char (*addresses)[8], int max);
};
extern IdentitySource identitySource;
void useSystemIdentitySource();
// Reads the first line of an id file (line end stripped, at most 128 bytes) into text.
bool readMachineIdFile(const char* path, char text[128]);

extern uint64_t machineId;
// Computes machineId once, before the network thread starts.
void computeMachineId();
// The identity rule on given inputs: the digest of the 128-byte text when any byte is set,
// else of the first non-zero adapter address (else the last one seen, else 8 zero bytes).
uint64_t machineIdFrom(const char text[128], const unsigned char (*addresses)[8], int count);

// The name from the last login reply, terminated; empty until one arrives.
void getLoginName(char out[17]);
void clearLoginName();
extern std::atomic<uint32_t> serverNonce;
// No login name, no nonce and no score key: a session before its first reply.
void resetSession();

// Composes client kind 5 when the send path is idle at this moment; otherwise nothing, and no
// login message is sent in this process. name: the first 16 bytes of the player's name.
void queuePlayerInfo(const char name[16], const char* systemText);

// Network thread: a login reply's 16 name bytes (loggedIn becomes 1 last), and a nonce.
void applyLoginReply(const unsigned char name[16]);
void applyNonce(uint32_t nonce);

// Tick thread: a new score-key seed replaces the score key. The key maker is the physics
// fingerprint; with none, or when it fails, the key is all zero and the blocks stay noise.
extern bool (*scoreKeyMaker)(uint32_t seed, uint32_t out[4]);
void applyScoreSeed(uint32_t seed);
bool scoreKeyAvailable();

void currentSessionKey(unsigned char key[16]);
void currentScoreKey(unsigned char key[16]);
void decryptPersonalBlock(unsigned char block[16]);
void decryptScoreBlock(unsigned char block[16]);
