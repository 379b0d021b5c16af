#include "render/lruorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Static, like the game's own instances (the arrays are never freed).
LruOrder lru, all, c;
LruOrder models[4];

TEST(LruOrder, FollowsTheUseOrder)
{
    EXPECT_FALSE(lru.ready());
    lru.init(6);
    EXPECT_TRUE(lru.ready());
    EXPECT_EQ(lru.oldest(), 5);
    lru.touch(5);
    EXPECT_EQ(lru.oldest(), 4);
    lru.touch(5); // the most recent again
    EXPECT_EQ(lru.oldest(), 4);

    // Touching every slot in order 0 .. N-1 leaves slot 0 the oldest.
    all.init(6);
    for (int s = 0; s < 6; s++)
        all.touch(s);
    EXPECT_EQ(all.oldest(), 0);

    // N + 1 touches compact once and keep the order.
    c.init(4);
    const int seq[] = {2, 0, 3, 1, 2};
    for (int s : seq)
        c.touch(s);
    EXPECT_EQ(c.oldest(), 0);
    c.touch(0);
    EXPECT_EQ(c.oldest(), 3);
}

// A plain list, most recent first, as the reference.
TEST(LruOrder, AgreesWithAReferenceListOverRandomTouches)
{
    const int sizes[4] = {1, 2, 6, 1000};
    for (int m = 0; m < 4; m++) {
        const int n = sizes[m];
        LruOrder& lru = models[m];
        lru.init(n);
        std::vector<int32_t> ref;
        for (int i = 0; i < n; i++)
            ref.push_back(i);
        std::mt19937 rng(1234 + n);
        for (int step = 0; step < 10000; step++) {
            // Favour recent slots now and then, so that repeats at the front are exercised.
            int32_t s = (rng() % 4 == 0) ? ref[rng() % std::min(n, 3)] : (int32_t)(rng() % n);
            lru.touch(s);
            ref.erase(std::find(ref.begin(), ref.end(), s));
            ref.insert(ref.begin(), s);
            ASSERT_EQ(lru.oldest(), ref.back()) << "n " << n << " step " << step;
            ASSERT_EQ(lru.order[lru.pos[s]], s);
        }
        // The whole order, read front to back, is the reference.
        std::vector<int32_t> seen;
        for (int i = 0; i < 2 * n; i++)
            if (lru.order[i] != -1)
                seen.push_back(lru.order[i]);
        EXPECT_EQ(seen, ref) << n;
    }
}

} // namespace
