/*
 * Generates two RSA-style key pairs and random check-word parameters, then prints such a set as
 * settings lines. Each modulus is steered into a narrow range by picking one prime at random and
 * deriving the other from a target product. The key texts land directly in the caller's structure,
 * so its contents count only when generation returns true.
 */
#include "online/protocol/keygen.h"

#include <openssl/bn.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>

static bool toDecimal(const BIGNUM* v, char* out, int cap) {
    // BN_bn2dec allocates the text, so it has to be released with OPENSSL_free on both outcomes.
    char* text = BN_bn2dec(v);
    if (!text) return false;
    // Strictly less leaves room for the terminator.
    bool ok = strlen(text) < (size_t)cap;
    if (ok) memcpy(out, text, strlen(text) + 1);
    OPENSSL_free(text);
    return ok;
}

// n = p * q, p a random prime of pBits bits, q the first prime at or above ceil(target / p),
// so that n lands just above target; d = e^-1 mod (p - 1)(q - 1). Retries until e is usable
// and n lies in [low, high).
static bool makeKey(int pBits, const BIGNUM* target, const BIGNUM* low, const BIGNUM* high, unsigned long e,
                    char* modulusText, int modulusCap, char* privateText, int privateCap) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *p = BN_new(), *q = BN_new(), *n = BN_new(), *phi = BN_new(), *d = BN_new(), *be = BN_new();
    BIGNUM *p1 = BN_new(), *q1 = BN_new(), *rem = BN_new(), *g = BN_new();
    bool ok = false;
    BN_set_word(be, e);
    // A candidate that fails a test costs one attempt, while a failure of the prime generator
    // itself ends the loop at once.
    for (int attempt = 0; attempt < 200 && !ok; attempt++) {
        if (!BN_generate_prime_ex(p, pBits, 0, nullptr, nullptr, nullptr)) break;
        // q := ceil(target / p), then up to the next prime.
        BN_div(q, rem, target, p, ctx);
        // With target 100 and p = 7, the quotient 14 leaves 2, so q starts at 15 and moves up to
        // the prime 17, giving n = 119.
        if (!BN_is_zero(rem)) BN_add_word(q, 1);
        while (BN_check_prime(q, ctx, nullptr) != 1) BN_add_word(q, 1);
        // For equal primes (p - 1)(q - 1) is not the totient of n, and the private exponent would
        // not undo the public one.
        if (BN_cmp(p, q) == 0) continue;
        BN_mul(n, p, q, ctx);
        // Each step of q adds p to n. For the share key p is below 2^64, so a window of 2^76
        // leaves room for about 4096 steps.
        if (BN_cmp(n, low) < 0 || BN_cmp(n, high) >= 0) continue;
        BN_copy(p1, p);
        BN_sub_word(p1, 1);
        BN_copy(q1, q);
        BN_sub_word(q1, 1);
        BN_mul(phi, p1, q1, ctx);
        BN_gcd(g, be, phi, ctx);
        // Without a common factor of 1 there is no inverse d; e = 17 fails whenever p - 1 or q - 1
        // is a multiple of 17.
        if (!BN_is_one(g)) continue;
        if (!BN_mod_inverse(d, be, phi, ctx)) continue;
        ok = toDecimal(n, modulusText, modulusCap) && toDecimal(d, privateText, privateCap);
    }
    BN_free(p);
    BN_free(q);
    BN_free(n);
    BN_free(phi);
    BN_free(d);
    BN_free(be);
    BN_free(p1);
    BN_free(q1);
    BN_free(rem);
    BN_free(g);
    BN_CTX_free(ctx);
    return ok;
}

bool generateNetKeys(NetKeys* keys) {
    memset(keys, 0, sizeof *keys);
    BIGNUM *target = BN_new(), *low = BN_new(), *high = BN_new();
    bool ok = target && low && high;
    // Share key: 2^128 < n < 2^128 + 2^76, so a sealed 16-byte block practically never needs
    // the retry limb.
    ok = ok && BN_set_word(target, 1) && BN_lshift(target, target, 128) && BN_copy(low, target);
    // target still holds 2^128 here, so low becomes 2^128 + 1 and high 2^128 + 2^76.
    ok = ok && BN_add_word(low, 1) && BN_set_word(high, 1) && BN_lshift(high, high, 76) && BN_add(high, high, target);
    ok = ok && makeKey(64, target, low, high, 257, keys->shareModulus, sizeof keys->shareModulus, keys->sharePrivate,
                       sizeof keys->sharePrivate);
    // Vehicle key: 20 digits and below 2^64: 1.8e19 <= n < 2^64.
    ok = ok && BN_dec2bn(&low, "18000000000000000000") && BN_set_word(high, 1) && BN_lshift(high, high, 64);
    BIGNUM* vtarget = BN_new();
    // The target sits above low, so n can miss the range only at the top, 2^64.
    ok = ok && vtarget && BN_dec2bn(&vtarget, "18100000000000000000");
    ok = ok && makeKey(32, vtarget, low, high, 17, keys->vehicleModulus, sizeof keys->vehicleModulus,
                       keys->vehiclePrivate, sizeof keys->vehiclePrivate);
    // BN_free accepts null, so this clean-up also serves the paths where an allocation failed.
    BN_free(vtarget);
    BN_free(target);
    BN_free(low);
    BN_free(high);
    if (!ok) return false;
    // These texts must match the exponents 257 and 17 given to makeKey, or the private exponents
    // no longer belong to them.
    snprintf(keys->shareExponent, sizeof keys->shareExponent, "257");
    snprintf(keys->vehicleExponent, sizeof keys->vehicleExponent, "17");
    uint32_t words[2];
    if (RAND_bytes((unsigned char*)words, sizeof words) != 1) return false;
    keys->check.seed = words[0];
    keys->check.multiplier = words[1] | 1u;  // odd, so every byte still moves the word
    keys->spawnOffsetX = 4096.0f;
    keys->spawnOffsetY = 4096.0f;
    return true;
}

int formatNetKeys(const NetKeys& k, bool withPrivate, char* out, int cap) {
    int n = snprintf(out, (size_t)cap,
                     "share_modulus = %s\nshare_exponent = %s\nvehicle_modulus = %s\nvehicle_exponent = %s\n"
                     "check_seed = %u\ncheck_multiplier = %u\nspawn_offset_x = %.1f\nspawn_offset_y = %.1f\n",
                     k.shareModulus, k.shareExponent, k.vehicleModulus, k.vehicleExponent, k.check.seed,
                     k.check.multiplier, (double)k.spawnOffsetX, (double)k.spawnOffsetY);
    // snprintf returns the length it needed, so n >= cap means the text was cut. out may then hold
    // a partial text although 0 is returned.
    if (n < 0 || n >= cap) return 0;
    if (withPrivate) {
        // Starting at out + n overwrites the first part's terminator, which joins the two parts
        // into one text.
        int m = snprintf(out + n, (size_t)(cap - n), "share_private = %s\nvehicle_private = %s\n", k.sharePrivate,
                         k.vehiclePrivate);
        if (m < 0 || m >= cap - n) return 0;
        n += m;
    }
    return n;
}
