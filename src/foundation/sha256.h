#pragma once
// SHA-256 (FIPS 180-4): 64-byte blocks, big-endian words and digest.

#include <cstdint>

struct sha256Context {
    uint32_t total[2]; // bytes absorbed, low word first
    uint32_t state[8];
    uint8_t buffer[64]; // unprocessed tail of the input
};

void sha256Start(sha256Context* ctx);
void sha256Update(sha256Context* ctx, const void* data, uint32_t n);
void sha256Block(sha256Context* ctx, const uint8_t block[64]);
void sha256Finish(sha256Context* ctx, uint8_t digest[32]);

// One-call digest of a byte range.
void sha256(const void* data, uint32_t n, uint8_t digest[32]);
