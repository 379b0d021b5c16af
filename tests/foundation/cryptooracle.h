/*
 * Collects libcrypto's SHA-256 and BIGNUM functions as function pointers in one object, with
 * opaque types in place of the library's own. The pointers start out null, so load() has to run
 * before any of them is called.
 */
#pragma once
// Test-only reference: the system's libcrypto, to check our digest and big-number arithmetic
// against.

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstddef>

struct CryptoOracle {
    struct Bn;
    struct BnCtx;

    unsigned char* (*SHA256)(const unsigned char*, size_t, unsigned char*) = nullptr;
    Bn* (*BN_new)() = nullptr;
    void (*BN_free)(Bn*) = nullptr;
    BnCtx* (*BN_CTX_new)() = nullptr;
    void (*BN_CTX_free)(BnCtx*) = nullptr;
    int (*BN_hex2bn)(Bn**, const char*) = nullptr;
    char* (*BN_bn2hex)(const Bn*) = nullptr;
    int (*BN_add)(Bn*, const Bn*, const Bn*) = nullptr;
    int (*BN_sub)(Bn*, const Bn*, const Bn*) = nullptr;
    int (*BN_mul)(Bn*, const Bn*, const Bn*, BnCtx*) = nullptr;
    // The quotient comes first and the remainder second, followed by the dividend and the divisor.
    int (*BN_div)(Bn*, Bn*, const Bn*, const Bn*, BnCtx*) = nullptr;
    int (*BN_mod_exp)(Bn*, const Bn*, const Bn*, const Bn*, BnCtx*) = nullptr;
    int (*BN_lshift)(Bn*, const Bn*, int) = nullptr;
    // Releases the string that BN_bn2hex allocates; the last two arguments are a source file name
    // and line.
    void (*CRYPTO_free)(void*, const char*, int) = nullptr;

    // Bn and BnCtx stand for BIGNUM and BN_CTX; the casts only rename the pointer types.
    template <typename F, typename G> static void bind(F& f, G g) { f = reinterpret_cast<F>(g); }

    bool load()
    {
        // The leading :: is needed because the member of the same name hides the library function
        // inside the struct.
        bind(SHA256, &::SHA256);
        bind(BN_new, &::BN_new);
        bind(BN_free, &::BN_free);
        bind(BN_CTX_new, &::BN_CTX_new);
        bind(BN_CTX_free, &::BN_CTX_free);
        bind(BN_hex2bn, &::BN_hex2bn);
        bind(BN_bn2hex, &::BN_bn2hex);
        bind(BN_add, &::BN_add);
        bind(BN_sub, &::BN_sub);
        bind(BN_mul, &::BN_mul);
        bind(BN_div, &::BN_div);
        bind(BN_mod_exp, &::BN_mod_exp);
        bind(BN_lshift, &::BN_lshift);
        bind(CRYPTO_free, &::CRYPTO_free);
        return true;
    }
};
