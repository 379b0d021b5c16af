// Whole steps of small scenes: boxes falling on a static floor, stacks, slopes, piles.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "fixture.h"

static uint32_t bitsOf(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

static SceneObject* addFloor(Scene& s)
{
    return addBox(s, vec3(0, -0.5f, 0), vec3(20, 0.5f, 20), true);
}

TEST(World, DroppedBoxFallsExactlyThenRestsAndSleeps)
{
    auto s = newScene();
    addFloor(*s);
    SceneObject* box = addBox(*s, vec3(0, 0.6f, 0), vec3(0.5f, 0.5f, 0.5f));
    s->rebuildPairSchedule();
    // A small box never shares the wheel with the floor: it meets it through the cell cache.
    for (const PairBucket& b : s->pairBuckets)
        EXPECT_EQ(b.size(), 0);

    double g = StepGravity;
    float y = box->frame.position.y, vy = 0;
    int firstContact = -1;
    for (int i = 0; i < 200 && firstContact < 0; i++) {
        s->step();
        vy = (float)(g * (double)0.01f + vy);
        y = (float)((double)y + vy);
        vy = (float)(g * (double)0.99f + vy);
        if (s->rowCount() > 0)
            firstContact = i;
        ASSERT_EQ(bitsOf(box->frame.position.y), bitsOf(y)) << i;
    }
    ASSERT_GT(firstContact, 5);

    int asleepAt = -1;
    for (int i = 0; i < 1200 && asleepAt < 0; i++) {
        s->step();
        if (box->isAsleep())
            asleepAt = i;
    }
    ASSERT_GE(asleepAt, 0) << "the box never came to rest";
    EXPECT_NEAR(box->frame.position.y, 0.5f, 0.02f);
    EXPECT_NEAR(box->frame.position.x, 0.0f, 0.01f);
    EXPECT_NEAR(box->frame.rotation.m[4], 1.0f, 1e-3);

    // Asleep: not integrated and not tested, so the state and its checksum stay put.
    ::frame rest = box->frame;
    uint32_t sum = s->stateChecksum;
    for (int i = 0; i < 300; i++) {
        s->step();
        ASSERT_EQ(box->frame, rest) << i;
        ASSERT_EQ(s->stateChecksum, sum) << i;
        ASSERT_EQ(s->rowCount(), 0) << i;
    }

    // A second box dropped on it wakes it.
    SceneObject* second = addBox(*s, vec3(0, 1.6f, 0), vec3(0.5f, 0.5f, 0.5f));
    s->scheduleAgainstAll(second);
    box = &s->objs[1];
    bool woke = false;
    for (int i = 0; i < 120 && !woke; i++) {
        s->step();
        woke = !box->isAsleep();
    }
    EXPECT_TRUE(woke);
}

// A scene of falling and colliding boxes of several sizes; returns its checksum stream.
static std::vector<uint32_t> checksumStream(int steps)
{
    auto s = newScene();
    addFloor(*s);
    // A static ramp the boxes slide off.
    SceneObject* ramp = s->addObject();
    frame at;
    at.setIdentity();
    at.rotation.rotateX(0.3);
    pmesh& part = ramp->parts.push_back();
    part.makeBox(3, 0.25f, 2, at);
    part.finalize();
    ramp->frame.position = vec3(4, 1, 0);
    ramp->finalize(nullptr, true, false);
    float sizes[] = {0.3f, 0.5f, 0.7f, 0.4f, 0.6f};
    for (int i = 0; i < 20; i++) {
        float h = sizes[i % 5];
        vec3 p((float)(i % 4) * 1.3f + 2.0f, 1.5f + (float)i * 0.9f, (float)(i % 3) * 0.8f - 0.8f);
        SceneObject* o = addBox(*s, p, vec3(h, h * 0.8f, h * 1.2f));
        o->angularVelocity = vec3(0.01f * (float)(i % 3), 0.0f, -0.005f * (float)(i % 2));
    }
    s->rebuildPairSchedule();
    std::vector<uint32_t> out;
    for (int i = 0; i < steps; i++) {
        s->step();
        out.push_back(s->stateChecksum);
    }
    return out;
}

static const uint64_t PinnedStreamHash = 0xe93d9f11ad7a130bull;

TEST(World, ChecksumStreamReproducesAcrossThreadsAndProcesses)
{
    const int steps = 2400; // 20 simulated seconds
    std::vector<uint32_t> here = checksumStream(steps);

    std::vector<uint32_t> threaded;
    std::thread t([&] { threaded = checksumStream(steps); });
    t.join();
    EXPECT_TRUE(here == threaded);

    int fd[2];
    ASSERT_EQ(pipe(fd), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fd[0]);
        std::vector<uint32_t> other = checksumStream(steps);
        size_t bytes = other.size() * 4;
        const char* p = (const char*)other.data();
        while (bytes > 0) {
            ssize_t n = write(fd[1], p, bytes);
            if (n <= 0)
                _exit(1);
            p += n;
            bytes -= (size_t)n;
        }
        _exit(0);
    }
    close(fd[1]);
    std::vector<uint32_t> other(steps);
    size_t want = other.size() * 4, got = 0;
    while (got < want) {
        ssize_t n = read(fd[0], (char*)other.data() + got, want - got);
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    close(fd[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(got, want);
    EXPECT_TRUE(here == other);

    // The boxes move and then settle: the stream changes early and stops changing late.
    EXPECT_NE(here[10], here[200]);
    EXPECT_EQ(here[steps - 2], here[steps - 1]);

    // Every build (any optimisation level, the sanitizers) must give this very stream. Only
    // an intended change of the simulation's results may update the value.
    uint64_t h = 14695981039346656037ull;
    for (uint32_t v : here)
        for (int b = 0; b < 4; b++)
            h = (h ^ ((v >> (8 * b)) & 0xff)) * 1099511628211ull;
    EXPECT_EQ(h, PinnedStreamHash) << "stream hash 0x" << std::hex << h;
}

TEST(World, StackOfFiveBoxesStands)
{
    auto s = newScene();
    addFloor(*s);
    std::vector<SceneObject*> stack;
    for (int i = 0; i < 5; i++)
        stack.push_back(addBox(*s, vec3(0, 0.5f + (float)i * 1.0f, 0), vec3(0.5f, 0.5f, 0.5f)));
    s->rebuildPairSchedule();
    for (int i = 0; i < 1200; i++)
        s->step();
    for (int i = 0; i < 5; i++) {
        const vec3& p = stack[i]->frame.position;
        EXPECT_NEAR(p.x, 0.0f, 0.05f) << i;
        EXPECT_NEAR(p.z, 0.0f, 0.05f) << i;
        EXPECT_NEAR(p.y, 0.5f + (float)i, 0.1f) << i;
        EXPECT_NEAR(stack[i]->frame.rotation.m[4], 1.0f, 0.01f) << i;
    }
}

TEST(World, BoxSlidingOnASlopeStopsByFriction)
{
    auto s = newScene();
    SceneObject* slope = s->addObject();
    frame at;
    at.setIdentity();
    const double angle = 0.2; // about 11 degrees, well below the friction angle
    at.rotation.rotateX(angle);
    pmesh& part = slope->parts.push_back();
    part.makeBox(10, 0.5f, 10, at);
    part.finalize();
    slope->finalize(nullptr, true, false);
    // A box resting on the slope, pushed down it.
    SceneObject* box = s->addObject();
    pmesh& bp = box->parts.push_back();
    at.position = vec3();
    bp.makeBox(0.4f, 0.4f, 0.4f, at);
    bp.finalize();
    vec3 up = slope->parts[0].wplanes.size() ? vec3(0, 1, 0) : vec3(0, 1, 0);
    up = at.rotation.row(1);
    box->frame.rotation = at.rotation;
    box->frame.position = up * 0.905f;
    box->finalize(nullptr, false, true);
    vec3 downhill = at.rotation.row(2) * (at.rotation.row(2).y > 0 ? -1.0f : 1.0f);
    box->velocity = downhill * 0.02f;
    s->rebuildPairSchedule();
    vec3 start = box->frame.position;
    for (int i = 0; i < 600; i++)
        s->step();
    EXPECT_LT(box->velocity.length(), 1e-3f);
    float travelled = (box->frame.position - start).length();
    EXPECT_GT(travelled, 0.01f); // it did slide
    EXPECT_LT(travelled, 2.0f);  // and stopped
    // Still on the slope, not sunk into it.
    EXPECT_GT((box->frame.position.dot(up)), 0.85);
}

TEST(World, PileBeyondTheRowCapacityKeepsStepping)
{
    auto s = newScene();
    addFloor(*s);
    // Boxes packed into each other: far more touching corners than there are rows.
    for (int i = 0; i < 400; i++) {
        vec3 p((float)(i % 10) * 0.6f - 3.0f, 0.45f + (float)(i / 100) * 0.6f, (float)((i / 10) % 10) * 0.6f - 3.0f);
        ASSERT_NE(addBox(*s, p, vec3(0.4f, 0.4f, 0.4f)), nullptr);
    }
    s->rebuildPairSchedule();
    int most = 0;
    for (int i = 0; i < 20; i++) {
        s->step();
        int rows = s->rowCount();
        most = rows > most ? rows : most;
        ASSERT_LE(rows, LastWritableContact);
        ASSERT_LE(s->pushingforcecursor - s->pushingforces, MaxPushingForces - 1);
    }
    EXPECT_EQ(most, LastWritableContact);
    for (int i = 0; i < s->objs.size(); i++) {
        ASSERT_TRUE(std::isfinite(s->objs[i].frame.position.y)) << i;
        ASSERT_TRUE(std::isfinite(s->objs[i].velocity.x)) << i;
    }
}
