#pragma once
// The client's sealing with the public keys, through the game's own public-key transform.

#include "online/protocol/keys.h"

// Seals a LevelStart's first 48 bytes with the share key as three 16-byte blocks, in the order
// bytes 32..47, 16..31, 0..15. False (bytes unchanged) without a usable key or when a block
// cannot be sealed.
bool sealLevelStart(const NetKeys& keys, unsigned char levelStart[48]);
// Seals one 16-byte block (a level name for a delete request).
bool sealShareBlock(const NetKeys& keys, unsigned char block[16]);
// Opens the sealed spawn x, y of a vehicle package and removes the offsets.
bool unsealVehicleSpawn(const NetKeys& keys, unsigned char spawn[8], float* x, float* y);
