/*
 * Computes SHA-256 in one call or as a stream: Start sets the state, Update takes the input in
 * pieces, and Finish pads it and writes the digest. Whole blocks go straight from the caller's
 * memory to sha256Block, while a tail shorter than 64 bytes waits in buffer until later input or
 * the padding completes it. Finish mixes the padding into the state, so a context needs Start
 * again before it is reused.
 */
#include "foundation/sha256.h"

#include <cstring>

namespace {

const uint32_t roundK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must lie in 1..31: with 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint32_t bigSigma0(uint32_t x) { return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22); }
inline uint32_t bigSigma1(uint32_t x) { return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25); }
inline uint32_t smallSigma0(uint32_t x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }
inline uint32_t smallSigma1(uint32_t x) { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); }
// Takes the bit of f where e is 1 and the bit of g where e is 0; in the first case the two g terms
// cancel.
inline uint32_t choose(uint32_t e, uint32_t f, uint32_t g) { return g ^ (e & (f ^ g)); }
inline uint32_t majority(uint32_t a, uint32_t b, uint32_t c) { return (a & b) | (c & (a | b)); }

inline uint32_t loadBig(const uint8_t* p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

inline void storeBig(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

} // namespace

void sha256Start(sha256Context* ctx)
{
    ctx->total[0] = 0;
    ctx->total[1] = 0;
    ctx->state[0] = 0x6a09e667;
    ctx->state[1] = 0xbb67ae85;
    ctx->state[2] = 0x3c6ef372;
    ctx->state[3] = 0xa54ff53a;
    ctx->state[4] = 0x510e527f;
    ctx->state[5] = 0x9b05688c;
    ctx->state[6] = 0x1f83d9ab;
    ctx->state[7] = 0x5be0cd19;
}

void sha256Block(sha256Context* ctx, const uint8_t block[64])
{
    uint32_t w[64];
    for (int t = 0; t < 16; t++)
        w[t] = loadBig(block + 4 * t);
    // Each later word mixes four earlier ones, so the loop has to run upwards. The sums wrap
    // modulo 2^32, as the algorithm requires.
    for (int t = 16; t < 64; t++)
        w[t] = smallSigma1(w[t - 2]) + w[t - 7] + smallSigma0(w[t - 15]) + w[t - 16];

    uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
    uint32_t e = ctx->state[4], f = ctx->state[5], g = ctx->state[6], h = ctx->state[7];

    // Eight rounds per pass with the working variables renamed instead of shifted.
#define HB_SHA_ROUND(a, b, c, d, e, f, g, h, t)                                     \
    do {                                                                          \
        uint32_t t1 = h + bigSigma1(e) + choose(e, f, g) + roundK[t] + w[t];      \
        uint32_t t2 = bigSigma0(a) + majority(a, b, c);                           \
        d += t1;                                                                  \
        h = t1 + t2;                                                              \
    } while (0)
    for (int t = 0; t < 64; t += 8) {
        // The names move on by one place per line, so after eight lines each is back where it
        // began and the next pass can start the same way.
        HB_SHA_ROUND(a, b, c, d, e, f, g, h, t + 0);
        HB_SHA_ROUND(h, a, b, c, d, e, f, g, t + 1);
        HB_SHA_ROUND(g, h, a, b, c, d, e, f, t + 2);
        HB_SHA_ROUND(f, g, h, a, b, c, d, e, t + 3);
        HB_SHA_ROUND(e, f, g, h, a, b, c, d, t + 4);
        HB_SHA_ROUND(d, e, f, g, h, a, b, c, t + 5);
        HB_SHA_ROUND(c, d, e, f, g, h, a, b, t + 6);
        HB_SHA_ROUND(b, c, d, e, f, g, h, a, t + 7);
    }
#undef HB_SHA_ROUND

    ctx->state[0] += a;
    ctx->state[1] += b;
    ctx->state[2] += c;
    ctx->state[3] += d;
    ctx->state[4] += e;
    ctx->state[5] += f;
    ctx->state[6] += g;
    ctx->state[7] += h;
}

void sha256Update(sha256Context* ctx, const void* data, uint32_t n)
{
    // Returns before data is looked at, so an empty range may come with a null pointer.
    if (n == 0)
        return;
    const uint8_t* p = (const uint8_t*)data;
    // The fill of buffer follows from the byte count, so it must be read before n is added: 70
    // bytes absorbed leave 6 waiting.
    uint32_t used = ctx->total[0] & 63;
    uint32_t low = ctx->total[0] + n;
    // A wrapped sum is smaller than the old count: 0xFFFFFFF0 + 0x20 gives 0x10, and the carry
    // goes to the high word.
    if (low < ctx->total[0])
        ctx->total[1]++;
    ctx->total[0] = low;

    if (used != 0) {
        uint32_t fill = 64 - used;
        if (n < fill) {
            memcpy(ctx->buffer + used, p, n);
            return;
        }
        memcpy(ctx->buffer + used, p, fill);
        sha256Block(ctx, ctx->buffer);
        p += fill;
        n -= fill;
    }
    while (n >= 64) {
        sha256Block(ctx, p);
        p += 64;
        n -= 64;
    }
    if (n > 0)
        memcpy(ctx->buffer, p, n);
}

void sha256Finish(sha256Context* ctx, uint8_t digest[32])
{
    // Length in bits, taken before the padding is absorbed.
    uint32_t high = (ctx->total[1] << 3) | (ctx->total[0] >> 29);
    uint32_t low = ctx->total[0] << 3;
    uint8_t lengthBytes[8];
    storeBig(lengthBytes, high);
    storeBig(lengthBytes + 4, low);

    static const uint8_t padding[64] = {0x80};
    uint32_t used = ctx->total[0] & 63;
    // Pads up to 56 bytes modulo 64, leaving room for the 8 length bytes. With 3 bytes waiting it
    // adds 53; with 60 the length no longer fits, so it adds 60 and spills into one more block.
    // The count stays within 1..64, so the table is long enough and its 0x80 marker goes in each
    // time.
    uint32_t padCount = used < 56 ? 56 - used : 120 - used;
    sha256Update(ctx, padding, padCount);
    sha256Update(ctx, lengthBytes, 8);

    for (int i = 0; i < 8; i++)
        storeBig(digest + 4 * i, ctx->state[i]);
}

void sha256(const void* data, uint32_t n, uint8_t digest[32])
{
    sha256Context ctx;
    sha256Start(&ctx);
    sha256Update(&ctx, data, n);
    sha256Finish(&ctx, digest);
}
