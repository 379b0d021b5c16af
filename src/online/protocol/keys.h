#pragma once
// The values client and server must share: the two public keys (decimal texts), the check-word
// parameters and the offsets of the sealed spawn position. None is built into the program: the
// client reads the public halves from its online settings, the server reads them together with
// the private exponents from its key file (kept mode 0600, never logged).

#include <cstdint>

#include "online/protocol/cipher.h"

struct NetKeys {
    char shareModulus[96];     // about 39 digits, just above 2^128
    char shareExponent[16];    // above 100, so the sealing's retry rule applies
    char vehicleModulus[48];   // 20 digits, below 2^64
    char vehicleExponent[16];  // at most 100
    CheckWordParams check;
    float spawnOffsetX;
    float spawnOffsetY;
    // Server only; empty on the client.
    char sharePrivate[96];
    char vehiclePrivate[48];
};

// True when the public key texts are present (shares, deletes and vehicle packages need them).
bool netKeysUsable(const NetKeys& keys);

// Reads the shared values from settings text of "name = value" lines (see settingsfile.h).
// Missing values stay empty or zero; false when the public keys are not all present.
struct SettingsFile;
bool netKeysFromSettings(const SettingsFile& settings, NetKeys* keys);

// Server-side inverses of the client's sealing, with the private exponents.
// The share key: z = y^d mod n; a value of 2^128 or more had its retry limb added and loses it.
bool unsealShareBlock(const NetKeys& keys, unsigned char block[16]);
// The vehicle key seals one 8-byte value with the private exponent: y = x^d mod n. x must be
// below the modulus (the caller offsets the y float to keep it so); false otherwise.
bool sealVehicleBlock(const NetKeys& keys, unsigned char block[8]);
// The same modular power with any exponent text, for tests and the key tool's self-check.
bool modPowBlock(const char* modulusText, const char* exponentText, unsigned char* block, int bytes);
