#pragma once
// The slots of a cache in the order of their last use. Touching is constant time apart from an
// occasional compaction.
//
// Invariants: every slot stands in order exactly once (the other entries are holes, -1);
// pos[s] is its index there; entries nearer the front are more recent; order[back] is the
// least recently used slot and nothing but holes lies behind it.

#include "foundation/pelvector.h"

#include <cstdint>

struct LruOrder {
    pelvector<int32_t> order; // 2N entries
    pelvector<int32_t> pos;   // N entries
    int32_t N;
    int32_t front; // where the next touched slot goes
    int32_t back;  // index of the least recently used slot

    void init(int32_t n);
    bool ready() const;
    int32_t oldest() const;
    void touch(int32_t s);
    void compact();
};
