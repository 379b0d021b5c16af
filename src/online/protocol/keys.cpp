/*
 * Loads the shared key values from parsed settings and runs the modular powers that seal and
 * unseal small blocks. Keys stay as decimal text and are turned into big numbers on each call, so
 * a missing key shows up as a failed operation. One routine does the arithmetic; its callers
 * choose the modulus, exponent, block width and treatment of an oversized result.
 */
#include "online/protocol/keys.h"

#include <openssl/bn.h>

#include <cstdio>
#include <cstring>

#include "online/protocol/settingsfile.h"

static void copyText(char* dst, int cap, const char* src) {
    size_t n = strlen(src);
    if (n >= (size_t)cap) n = 0;  // an overlong key text is not a key
    memcpy(dst, src, n);
    dst[n] = 0;
}

bool netKeysUsable(const NetKeys& keys) {
    // This tests presence, not whether the texts are valid numbers; the private exponents are left
    // out because a client has none.
    return keys.shareModulus[0] && keys.shareExponent[0] && keys.vehicleModulus[0] && keys.vehicleExponent[0];
}

bool netKeysFromSettings(const SettingsFile& s, NetKeys* keys) {
    // Clearing first leaves no earlier key text behind. The remaining values are filled in even
    // when the result is false.
    memset(keys, 0, sizeof *keys);
    copyText(keys->shareModulus, sizeof keys->shareModulus, settingsGet(s, "share_modulus", ""));
    copyText(keys->shareExponent, sizeof keys->shareExponent, settingsGet(s, "share_exponent", ""));
    copyText(keys->vehicleModulus, sizeof keys->vehicleModulus, settingsGet(s, "vehicle_modulus", ""));
    copyText(keys->vehicleExponent, sizeof keys->vehicleExponent, settingsGet(s, "vehicle_exponent", ""));
    copyText(keys->sharePrivate, sizeof keys->sharePrivate, settingsGet(s, "share_private", ""));
    copyText(keys->vehiclePrivate, sizeof keys->vehiclePrivate, settingsGet(s, "vehicle_private", ""));
    keys->check.seed = (uint32_t)settingsGetInt(s, "check_seed", 0);
    keys->check.multiplier = (uint32_t)settingsGetInt(s, "check_multiplier", 0);
    keys->spawnOffsetX = (float)settingsGetFloat(s, "spawn_offset_x", 0.0);
    keys->spawnOffsetY = (float)settingsGetFloat(s, "spawn_offset_y", 0.0);
    return netKeysUsable(*keys);
}

// Little-endian bytes to and from an OpenSSL number.
static BIGNUM* fromLittle(const unsigned char* bytes, int n) { return BN_lebin2bn(bytes, n, nullptr); }

static bool decimal(const char* text, BIGNUM** out) {
    *out = nullptr;
    if (!text || !*text) return false;
    // The null set above makes BN_dec2bn allocate the number, which the caller then frees, also
    // after a failure.
    return BN_dec2bn(out, text) > 0 && *out;
}

// result := block^exponent mod modulus, written back as `bytes` little-endian bytes; when
// dropTopLimb, a result of 2^(8*bytes) or more first loses that bit (the sealing's retry limb).
static bool modPow(const char* modulusText, const char* exponentText, unsigned char* block, int bytes, bool dropTopLimb) {
    BIGNUM *n = nullptr, *e = nullptr;
    BIGNUM* x = fromLittle(block, bytes);
    BIGNUM* y = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    bool ok = x && y && ctx && decimal(modulusText, &n) && decimal(exponentText, &e) && !BN_is_zero(n);
    // Values at or above n are refused because they cannot be recovered: modulo 15, both 2 and 17
    // give the same power.
    ok = ok && BN_cmp(x, n) < 0 && BN_mod_exp(y, x, e, n, ctx) == 1;
    // The share modulus is just above 2^128, so a result can need 129 bits. Clearing bit 128 turns
    // 2^128 + 5 into 5, which fits 16 bytes.
    if (ok && dropTopLimb && BN_num_bits(y) > bytes * 8) ok = BN_clear_bit(y, bytes * 8) == 1;
    // Small results are padded with zeros to the full width. This is the first write to block, so
    // the earlier failures leave it as it was.
    ok = ok && BN_num_bits(y) <= bytes * 8 && BN_bn2lebinpad(y, block, bytes) == bytes;
    BN_free(n);
    BN_free(e);
    BN_free(x);
    BN_free(y);
    BN_CTX_free(ctx);
    return ok;
}

bool unsealShareBlock(const NetKeys& keys, unsigned char block[16]) {
    return modPow(keys.shareModulus, keys.sharePrivate, block, 16, true);
}

bool sealVehicleBlock(const NetKeys& keys, unsigned char block[8]) {
    // The vehicle modulus is below 2^64, so the result fits 8 bytes and has no extra bit to drop.
    return modPow(keys.vehicleModulus, keys.vehiclePrivate, block, 8, false);
}

bool modPowBlock(const char* modulusText, const char* exponentText, unsigned char* block, int bytes) {
    // Nothing is dropped here: with the share modulus and 16 bytes, a result of 2^128 or more
    // returns false.
    return modPow(modulusText, exponentText, block, bytes, false);
}
