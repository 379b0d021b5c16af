#pragma once
// The score key: a short deterministic physics run seeded by the server. Client and server
// compute the same 16 bytes only when their physics agree bit for bit.

#include <cstdint>

// Fills out with the four little-endian words of the key made from seed (its top byte unused).
// False when the private scene cannot be made; no key exists then.
bool physicsFingerprint(uint32_t seed, uint32_t out[4]);
