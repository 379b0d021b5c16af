#pragma once
// A small signed arbitrary-precision integer and the public-key transform y = x^e mod n that
// seals a few short blocks exchanged with the server. Numbers stay below about 200 bits, so
// the quadratic algorithms and the bit-by-bit division are plenty.
//
// Invariants: limbs are least significant first with no leading zero limb; zero has no limbs
// and sign +1. Arithmetic works on 16-bit halves so every partial product and carry fits in
// 32 bits.

#include <cstdint>

#include "foundation/pelvector.h"

struct BigNumber {
    pelvector<uint32_t> limbs;
    int32_t sign = 1;

    BigNumber() = default;
    explicit BigNumber(int v);
    // Digits are read from the last character to the first; characters outside the first
    // `base` symbols of the alphabet are skipped. length 0 reads up to the terminating zero;
    // a null alphabet means decimal digits.
    explicit BigNumber(const char* text, int length = 0, const char* alphabet = nullptr, int base = 10);
    BigNumber(const BigNumber&) = default;
    BigNumber& operator=(const BigNumber&) = default;

    void trim();
    void extend(int k);
    void pushLimb(uint32_t limb);

    BigNumber& operator++();
    // o must not be this number itself.
    BigNumber& operator+=(const BigNumber& o);
    BigNumber& operator-=(const BigNumber& o);
    BigNumber operator-(const BigNumber& o) const;
    bool operator==(const BigNumber& o) const;
    BigNumber operator*(const BigNumber& o) const;
    BigNumber operator<<(int bits) const;
    BigNumber operator%(const BigNumber& b) const;

    // div := a / b for a >= 0, b > 0 (restoring division, one bit at a time).
    static void divide(const BigNumber& a, const BigNumber& b, BigNumber& div);
    // this := base^exponent mod modulus; an empty exponent gives 1, unreduced.
    void modPow(const BigNumber& base, const BigNumber& exponent, const BigNumber& modulus);

    bool isZero() const { return limbs.size() == 0; }
    int bitLength() const;
};

struct KeyPair {
    BigNumber modulus;
    BigNumber exponent;

    KeyPair(BigNumber m, BigNumber e) : modulus(m), exponent(e) {}
    KeyPair(const KeyPair&) = default;
};

// Applies key to the byteCount / 4 little-endian 32-bit words at words, in place. When the
// result needs a fifth limb and the exponent's lowest limb is above 100, the block is
// transformed again as x + 2^(32 * words), which the holder of the private exponent undoes by
// dropping that bit. Returns false, leaving the words untouched, when byteCount is not a
// positive multiple of 4, the modulus is not positive, or the result does not fit the block
// (also when the retried value is not below the modulus, so it could not be undone).
bool publicKeyTransform(void* words, int byteCount, const KeyPair& key);
