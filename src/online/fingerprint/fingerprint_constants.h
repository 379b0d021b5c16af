#pragma once
// The fixed values of the physics fingerprint. They are part of the contract with the
// high-score server: changing any of them changes every score key, so both programs compile
// this one header.

namespace fingerprint {

// Ground: a wide box whose top face is the plane y = 0.
constexpr float GroundHalfWidth = 20.0f;
constexpr float GroundHalfHeight = 1.0f;
constexpr int GroundMaterial = 1;

// Test body: a small flat box dropped from a short height, heavy and fragile enough to
// shatter on landing so that the scene's generator takes part in the run.
constexpr float BodyHalfX = 0.6f;
constexpr float BodyHalfY = 0.08f;
constexpr float BodyHalfZ = 0.4f;
constexpr float BodyHeight = 1.5f;
constexpr int BodyMaterial = 2;
constexpr float BodyDensityScale = 40.0f;
constexpr float BodyShatterThreshold = 0.05f;
constexpr int BodyBreakSoundId = 0;

// Angular velocity per unit of each seed byte (radians per step).
constexpr float SpinPerSeedUnit = 0.0004f;

// Steps of the run, and the steps whose checksums become the four words.
constexpr int Steps = 160;
constexpr int WordStep[4] = {40, 80, 120, 160};

}  // namespace fingerprint
