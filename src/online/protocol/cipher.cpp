/*
 * Transforms fixed regions of messages in place with AES-128 and computes the check words stored
 * inside uploads. The region helpers differ in offset, block count and key, and all end in one
 * shared block routine. Encrypting and decrypting use the same offsets, so a region treated one
 * way is restored by the opposite call with the same keys. Stamping and checking must likewise see
 * the same bytes.
 */
#include "online/protocol/cipher.h"

#include <openssl/evp.h>

#include "online/protocol/protocol.h"

static bool aesBlocks(const unsigned char key[16], unsigned char* data, int blocks, int encrypt) {
    // Zero blocks is a success with nothing to do; a negative count fails.
    if (blocks <= 0) return blocks == 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt) == 1;
    // With padding on, decryption would hold back the last block and encryption would expect an
    // extra one at the end, so outLen could not be relied on to match.
    ok = ok && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    // ECB over whole blocks is exactly one independent transform per block.
    int outLen = 0;
    ok = ok && EVP_CipherUpdate(ctx, data, &outLen, data, blocks * 16) == 1 && outLen == blocks * 16;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

bool aesDecryptBlocks(const unsigned char key[16], unsigned char* data, int blocks) {
    return aesBlocks(key, data, blocks, 0);
}

bool aesEncryptBlocks(const unsigned char key[16], unsigned char* data, int blocks) {
    return aesBlocks(key, data, blocks, 1);
}

void makeSessionKey(uint64_t machineId, uint32_t connectTimestamp, uint32_t nonce, unsigned char key[16]) {
    writeU32(key, (uint32_t)machineId);
    writeU32(key + 4, connectTimestamp);
    writeU32(key + 8, nonce);
    writeU32(key + 12, 0);
}

bool cipherScoreBody(unsigned char* body, int n, const unsigned char scoreKey[16], bool encrypt) {
    // For n = 40, bytes 1..32 form two blocks and the last 7 bytes stay plain.
    if (n < 1) return n == 0;
    return aesBlocks(scoreKey, body + 1, (n - 1) / 16, encrypt);
}

bool cipherVehiclePayload(unsigned char* payload, int s, const unsigned char sessionKey[16],
                          const unsigned char scoreKey[16], bool encrypt) {
    // The payload has s - 1 bytes, so s = 46 just reaches offset 45 with no score block. With s =
    // 78, bytes 45..76 make (78 - 46) / 16 = 2 blocks.
    if (s < 46) return false;
    if (!aesBlocks(sessionKey, payload, 1, encrypt)) return false;
    return aesBlocks(scoreKey, payload + 45, (s - 46) / 16, encrypt);
}

bool cipherLevelInfoBlock(unsigned char* block, int m, const unsigned char sessionKey[16], bool encrypt) {
    if (m < LevelInfoMinBytes) return false;
    return aesBlocks(sessionKey, block + LevelInfoCipherOffset, 1, encrypt);
}

uint32_t checkWord(const CheckWordParams& params, const unsigned char* bytes, int n) {
    uint32_t h = params.seed;
    // With seed 1, multiplier 3 and bytes 2, 4 the word goes 1, 5, 19.
    for (int i = 0; i < n; i++) h = h * params.multiplier + bytes[i];
    return h;
}

void stampRunCheckWord(const CheckWordParams& params, unsigned char* run, int n) {
    if (n < RunOffCheckWord + 4) return;
    // The field lies inside the summed range, so it needs a fixed value before the sum is taken.
    writeU32(run + RunOffCheckWord, 0xFFFFFFFFu);
    writeU32(run + RunOffCheckWord, checkWord(params, run, n));
}

bool runCheckWordValid(const CheckWordParams& params, const unsigned char* run, int n) {
    if (n < RunOffCheckWord + 4) return false;
    uint32_t stored = readU32(run + RunOffCheckWord);
    // Same rolling sum with the field read as 0xFFFFFFFF, without copying the message.
    uint32_t h = params.seed;
    for (int i = 0; i < n; i++) {
        unsigned char b = (i >= RunOffCheckWord && i < RunOffCheckWord + 4) ? 0xFF : run[i];
        h = h * params.multiplier + b;
    }
    return h == stored;
}

void stampLevelInfoCheckWord(const CheckWordParams& params, unsigned char* block, int m) {
    if (m < LevelInfoOffLevelStart) return;
    // The word at 1..4 lies before the summed range and needs no placeholder. The range does
    // include the enciphered block at 78..93, so the check must run with that block in the same
    // state as here.
    writeU32(block + 1, checkWord(params, block + LevelInfoOffLevelStart, m - LevelInfoOffLevelStart));
}

bool levelInfoCheckWordValid(const CheckWordParams& params, const unsigned char* block, int m) {
    if (m < LevelInfoOffLevelStart) return false;
    return readU32(block + 1) == checkWord(params, block + LevelInfoOffLevelStart, m - LevelInfoOffLevelStart);
}
