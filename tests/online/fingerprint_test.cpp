// The score key's physics run: reproducible, independent of the seed's top byte, and without
// side effects on the game's own scene.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

#include "online/fingerprint/fingerprint.h"
#include "physics/scene.h"

namespace {

struct Key {
    uint32_t w[4];
    bool operator==(const Key& o) const { return memcmp(w, o.w, sizeof w) == 0; }
};

Key keyOf(uint32_t seed) {
    Key k;
    EXPECT_TRUE(physicsFingerprint(seed, k.w));
    return k;
}

TEST(Fingerprint, SameSeedSameKeyHereAndInAnotherProcess) {
    Key a = keyOf(0x00123456);
    EXPECT_TRUE(a == keyOf(0x00123456));
    EXPECT_TRUE(a == keyOf(0xAB123456));  // the top byte is not used
    EXPECT_FALSE(a == keyOf(0x00123457));
    EXPECT_FALSE(keyOf(0) == keyOf(0x00010101));

    int fd[2];
    ASSERT_EQ(pipe(fd), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fd[0]);
        Key k;
        physicsFingerprint(0x00123456, k.w);
        ssize_t n = write(fd[1], k.w, sizeof k.w);
        _exit(n == (ssize_t)sizeof k.w ? 0 : 1);
    }
    close(fd[1]);
    Key other;
    ssize_t got = read(fd[0], other.w, sizeof other.w);
    close(fd[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(got, (ssize_t)sizeof other.w);
    EXPECT_TRUE(a == other);
}

TEST(Fingerprint, RestoresPhysicsVersion) {
    for (int version : {25, 7}) {
        physicsVersion = version;
        keyOf(42);
        EXPECT_EQ(physicsVersion, version);
    }
}

// Collision scratch is per thread: keys made on many threads at once are the keys made one at
// a time, and the caller's physicsVersion is back once the last one ends.
TEST(Fingerprint, KeysOnManyThreadsAtOnceMatchKeysOneAtATime) {
    const int Seeds = 24, Threads = 8;
    std::vector<Key> alone(Seeds);
    for (int i = 0; i < Seeds; i++) alone[i] = keyOf(0x00010203u * (uint32_t)(i + 1));
    physicsVersion = 25;
    std::vector<std::vector<Key>> got(Threads, std::vector<Key>(Seeds));
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; t++)
        threads.emplace_back([t, &got] {
            // Each thread walks the seeds from a different start, so different scenes overlap.
            for (int j = 0; j < Seeds; j++) {
                int i = (j + t * 3) % Seeds;
                physicsFingerprint(0x00010203u * (uint32_t)(i + 1), got[t][i].w);
            }
        });
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < Threads; t++)
        for (int i = 0; i < Seeds; i++) EXPECT_TRUE(got[t][i] == alone[i]) << "thread " << t << " seed " << i;
    EXPECT_EQ(physicsVersion, 25);
}

std::vector<uint32_t> boxDrop(int steps, int fingerprintAt) {
    std::unique_ptr<Scene> s(new Scene());
    s->reset();
    s->physicsVersion = 25;
    physicsVersion = 25;
    auto addBox = [&](vec3 p, vec3 h, bool isStatic) {
        SceneObject* o = s->addObject();
        frame at;
        at.setIdentity();
        pmesh& part = o->parts.push_back();
        part.makeBox(h.x, h.y, h.z, at);
        part.finalize();
        o->frame.position = p;
        o->finalize(nullptr, isStatic, true);
    };
    addBox(vec3(0, -0.5f, 0), vec3(20, 0.5f, 20), true);
    addBox(vec3(0.2f, 2.0f, 0), vec3(0.5f, 0.3f, 0.4f), false);
    s->object(1).angularVelocity = vec3(0.01f, 0.02f, 0.0f);
    s->rebuildPairSchedule();
    s->resetCellCacheAndTransforms();
    std::vector<uint32_t> sums;
    for (int i = 0; i < steps; i++) {
        if (i == fingerprintAt) keyOf(0x00777777);
        s->step();
        sums.push_back(s->stateChecksum);
    }
    return sums;
}

TEST(Fingerprint, LeavesTheGamesSceneAlone) {
    EXPECT_EQ(boxDrop(200, -1), boxDrop(200, 100));
}

}  // namespace
