#include "server/server.h"

// The physics fingerprint is not part of the simulation core yet; until it is, the server
// hands out seeds whose score key is zero, which a client cannot tell from a real one and
// simply cannot read.
ScoreKeyMaker serverScoreKeyMaker() { return nullptr; }
