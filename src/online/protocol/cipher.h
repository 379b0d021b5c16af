#pragma once
// The enciphered 16-byte blocks of server messages, and the check word of uploads.
//
// None of this is security: the session key is built from values that travel in the clear and
// the public-key moduli are small enough to factor. The format is fixed by the peers, so the
// blocks stay as they are, as obfuscation; real protection would need a transport change.

#include <cstdint>

// Single AES-128 blocks, each by itself (no chaining), in place. False when the library fails.
bool aesDecryptBlocks(const unsigned char key[16], unsigned char* data, int blocks);
bool aesEncryptBlocks(const unsigned char key[16], unsigned char* data, int blocks);

// The session key: the words {low word of machineId, connect timestamp, nonce, 0}.
void makeSessionKey(uint64_t machineId, uint32_t connectTimestamp, uint32_t nonce, unsigned char key[16]);

// Where each message is enciphered. Each helper deciphers (encrypt false) or enciphers the
// declared blocks and nothing else; false when the region does not fit.
// Score table body of n bytes: byte 0 plain, then floor((n - 1) / 16) blocks with the score key.
bool cipherScoreBody(unsigned char* body, int n, const unsigned char scoreKey[16], bool encrypt);
// Vehicle message payload of s - 1 bytes: bytes 0..15 with the session key, then from byte 45
// floor((s - 46) / 16) blocks with the score key.
bool cipherVehiclePayload(unsigned char* payload, int s, const unsigned char sessionKey[16],
                          const unsigned char scoreKey[16], bool encrypt);
// Level-information block of m bytes: block offsets 78..93 with the session key.
bool cipherLevelInfoBlock(unsigned char* block, int m, const unsigned char sessionKey[16], bool encrypt);

// The rolling check word h = h * multiplier + byte (mod 2^32) from seed. Both values are
// settings shared with the server.
struct CheckWordParams {
    uint32_t seed;
    uint32_t multiplier;
};
uint32_t checkWord(const CheckWordParams& params, const unsigned char* bytes, int n);
// Stamps a RunMessage (from its kind byte, n bytes): the word at 17 over the whole message with
// that word set to 0xFFFFFFFF while it is computed.
void stampRunCheckWord(const CheckWordParams& params, unsigned char* run, int n);
bool runCheckWordValid(const CheckWordParams& params, const unsigned char* run, int n);
// Stamps an upload-form LevelInfoBlock of m bytes: the word at 1 over block offsets 9..m - 1.
void stampLevelInfoCheckWord(const CheckWordParams& params, unsigned char* block, int m);
bool levelInfoCheckWordValid(const CheckWordParams& params, const unsigned char* block, int m);
