#pragma once
// Makes a fresh set of shared values for an installation: the share key (a modulus just above
// 2^128, exponent 257), the vehicle key (a modulus below 2^64, exponent 17), both with their
// private exponents, random check-word parameters and the spawn offsets.

#include "online/protocol/keys.h"

bool generateNetKeys(NetKeys* keys);

// Writes the values as settings lines: the public ones always, the private exponents only
// when withPrivate. Returns the number of bytes written into out (0 when it does not fit).
int formatNetKeys(const NetKeys& keys, bool withPrivate, char* out, int cap);
