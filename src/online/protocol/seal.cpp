/*
 * Runs blocks through the public-key transform in place, sealing with the share key and opening
 * vehicle spawns with the vehicle key. An empty modulus or exponent string fails before the block
 * is touched.
 */
#include "online/protocol/seal.h"

#include <cstring>

#include "foundation/bignumber.h"

bool sealShareBlock(const NetKeys& keys, unsigned char block[16]) {
    if (!keys.shareModulus[0] || !keys.shareExponent[0]) return false;
    KeyPair key{BigNumber(keys.shareModulus), BigNumber(keys.shareExponent)};
    return publicKeyTransform(block, 16, key);
}

bool sealLevelStart(const NetKeys& keys, unsigned char levelStart[48]) {
    // Works on a copy, so a failure at the second or third block does not leave levelStart half
    // sealed.
    unsigned char sealed[48];
    memcpy(sealed, levelStart, 48);
    static const int order[3] = {32, 16, 0};
    for (int i = 0; i < 3; i++)
        if (!sealShareBlock(keys, sealed + order[i])) return false;
    memcpy(levelStart, sealed, 48);
    return true;
}

bool unsealVehicleSpawn(const NetKeys& keys, unsigned char spawn[8], float* x, float* y) {
    if (!keys.vehicleModulus[0] || !keys.vehicleExponent[0]) return false;
    KeyPair key{BigNumber(keys.vehicleModulus), BigNumber(keys.vehicleExponent)};
    if (!publicKeyTransform(spawn, 8, key)) return false;
    float v[2];
    memcpy(v, spawn, 8);
    *x = (float)((double)v[0] - (double)keys.spawnOffsetX);
    *y = (float)((double)v[1] - (double)keys.spawnOffsetY);
    return true;
}
