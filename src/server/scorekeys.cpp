#include "online/fingerprint/fingerprint.h"
#include "server/server.h"

// The same fingerprint code and float rules as the game, or the keys would not match.
ScoreKeyMaker serverScoreKeyMaker() { return physicsFingerprint; }
