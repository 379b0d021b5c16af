/*
 * Checks the growing array pelvector, the fixed-capacity pelfixed and the raw fill and copy
 * helpers, looking at capacities, spare slots and byte counts as well as elements. Owner checks
 * ownership: its allocations and releases move the shared counter `live`, which both tests using
 * it must bring back to 0. Fatal misuse runs in child processes started from a scratch folder.
 */
#include "foundation/pelvector.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

#include "foundation/mathtypes.h"

namespace {

struct Rec16 {
    int32_t a, b, c, d;
};

// An element that owns memory; `live` counts its allocations still held.
int live = 0;
struct Owner {
    int* p = nullptr;
    int tag = 0;
    Owner() = default;
    // p is null before the body runs, so the release() inside own() has nothing to free.
    Owner(const Owner& o) : tag(o.tag) { copyFrom(o); }
    Owner& operator=(const Owner& o) {
        // Self-assignment would free the value before copyFrom() could read it.
        if (this != &o) {
            release();
            tag = o.tag;
            copyFrom(o);
        }
        return *this;
    }
    ~Owner() { release(); }
    void own(int v) {
        release();
        p = (int*)malloc(sizeof(int));
        *p = v;
        live++;
    }
    void copyFrom(const Owner& o) {
        if (o.p) own(*o.p);
    }
    void release() {
        if (p) live--;
        free(p);
        p = nullptr;
    }
};

}  // namespace

// Has to stand outside the unnamed namespace and before the first pelvector<Owner>. Owner holds no
// pointer into itself, so its bytes stay valid at another address.
template <>
struct pelRelocatable<Owner> {
    static constexpr bool value = true;
};

namespace {

class PelDeath : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/hb_pelvector_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override {
        if (chdir("/tmp") == 0) std::filesystem::remove_all(dir);
    }
    std::string dir;
};

TEST(PelVector, GrowthAndPrototype) {
    pelvector<Rec16> v;
    v.proto = Rec16{7, 7, 7, 7};
    std::vector<int> caps;
    for (int i = 0; i < 30; i++) {
        v.push_back(Rec16{i, 0, 0, 0});
        if (caps.empty() || caps.back() != v.capacity()) caps.push_back(v.capacity());
    }
    // Each growth gives twice the size plus 2: 0 gives 2, then 6, 14 and 30, so the 31st element
    // below forces 62.
    EXPECT_EQ(caps, (std::vector<int>{2, 6, 14, 30}));
    for (int i = 0; i < 30; i++) EXPECT_EQ(v[i].a, i);
    Rec16& fresh = v.push_back();
    EXPECT_EQ(fresh.a, 7);
    EXPECT_EQ(v.capacity(), 2 * 30 + 2);
    // Spare slots hold the prototype.
    for (int i = v.size(); i < v.capacity(); i++) EXPECT_EQ(v.first[i].b, 7);

    pelvector<Rec16> r;
    r.proto = Rec16{5, 5, 5, 5};
    r.resize(5);
    EXPECT_EQ(r.size(), 5);
    EXPECT_EQ(r.capacity(), 12);
    for (int i = 0; i < 12; i++) EXPECT_EQ(r.first[i].c, 5) << i;
    r[3].c = 99;
    // Shrinking and growing again must put the prototype back over the 99.
    r.resize(2);
    r.resize(5);
    EXPECT_EQ(r[3].c, 5);
    EXPECT_EQ(r.capacity(), 12);
}

TEST(PelVector, PushBackOfOwnElementWhileGrowing) {
    pelvector<vec3> v;
    v.push_back(vec3(1, 2, 3));
    v.push_back(vec3(4, 5, 6));
    ASSERT_EQ(v.size(), v.capacity());
    // The argument refers into the storage being replaced, so its value must outlast the old
    // block.
    v.push_back(v[0]);
    EXPECT_EQ(v[2], vec3(1, 2, 3));
}

TEST(PelVector, InsertAndAssign) {
    pelvector<vec3> v;
    for (int i = 0; i < 6; i++) v.push_back(vec3((float)i, 0, 0));
    ASSERT_EQ(v.size(), v.capacity());
    // The full array grows here. The order becomes 0 1 9 2 3 4 5, then 8 goes in front and 7 at
    // the end.
    v.insert(2, vec3(9, 9, 9));
    v.insert(0, vec3(8, 8, 8));
    v.insert(v.size(), vec3(7, 7, 7));
    const float want[] = {8, 0, 1, 9, 2, 3, 4, 5, 7};
    ASSERT_EQ(v.size(), 9);
    for (int i = 0; i < 9; i++) EXPECT_EQ(v[i].x, want[i]) << i;

    pelvector<vec3> w;
    w = v;
    EXPECT_NE(w.first, v.first);
    for (int i = 0; i < 9; i++) EXPECT_EQ(w[i], v[i]);
    pelvector<vec3> copy(v);
    v[0].x = -1;
    EXPECT_EQ(copy[0].x, 8);
}

TEST(PelVector, OwningElementsAreDestroyed) {
    {
        pelvector<Owner> v;
        for (int i = 0; i < 20; i++) {
            Owner o;
            o.own(i);
            v.push_back(o);
        }
        // Every local o has released its own copy, so 20 counts the array's elements alone.
        EXPECT_EQ(live, 20);
        for (int i = 0; i < 20; i++) EXPECT_EQ(*v[i].p, i);
        v.resize(5);
        EXPECT_EQ(live, 5);
        // The three new elements own nothing, so live stays 5 and the assignment to w adds five.
        v.resize(8);
        EXPECT_EQ(v[6].p, nullptr);
        pelvector<Owner> w;
        w = v;
        EXPECT_EQ(live, 10);
        EXPECT_NE(w[2].p, v[2].p);
    }
    EXPECT_EQ(live, 0);
}

TEST(PelFixed, CountsBytesAndKeepsPrototype) {
    static pelfixed<Rec16, 1024> f;
    EXPECT_EQ(f.size(), 0);
    f.proto = Rec16{3, 3, 3, 3};
    for (int i = 0; i < 1024; i++) f.push_back().a = i;
    EXPECT_EQ(f._size, 16384u);
    EXPECT_EQ(f.size(), 1024);
    f.pop_back();
    EXPECT_EQ(f._size, 16384u - 16);
    f.push_back(Rec16{1, 2, 3, 4});
    EXPECT_EQ(f[1023].d, 4);
    f.resize(10);
    f.resize(12);
    EXPECT_EQ(f[11].a, 3);
    f.clear();
    EXPECT_EQ(f.size(), 0);
    // Slot 500 is past the size but inside the fixed storage; its b came from the prototype, as
    // the loop above wrote only a.
    EXPECT_EQ(f[500].b, 3);
}

TEST(PelFixed, OwningSlotsFreedOnReuse) {
    {
        static pelfixed<Owner, 8> f;
        f.push_back().own(1);
        f.push_back().own(2);
        f.pop_back();
        EXPECT_EQ(live, 2);
        // Reusing the popped slot destroys what it still held.
        f.push_back();
        EXPECT_EQ(live, 1);
        f.push_back().own(3);
        f.resize(1);
        EXPECT_EQ(live, 1);
        // pop_back() leaves the element's memory held, so clear() has to release slots past the
        // size too. The static array's destructor would run too late for the check.
        f.pop_back();
        f.clear();
        EXPECT_EQ(live, 0);
    }
}

void overflowFixed(int which) {
    static pelfixed<Rec16, 4> f;
    if (which == 2) f.pop_back();
    if (which == 3) f.resize(5);
    for (int i = 0; i < 5; i++) {
        if (which == 1)
            f.push_back(Rec16{});
        else
            f.push_back();
    }
}

TEST_F(PelDeath, FixedOverflowAndUnderflowAreFatal) {
    struct Case {
        int which;
        const char* text;
    } cases[] = {
        {0, "pelvector: line 197: _size < maxSize\\*sizeof\\(TYPE\\) = 16,-1"},
        {1, "pelvector: line 207: _size < maxSize\\*sizeof\\(TYPE\\) = 16,-2"},
        {2, "pelvector: line 75: 0 = 0,0"},
        {3, "pelvector: line 197: _size < maxSize\\*sizeof\\(TYPE\\) = 16,5"},
    };
    // EXPECT_EXIT runs the call in a child process, so each case finds the static array in
    // overflowFixed() empty.
    for (const Case& c : cases) {
        EXPECT_EXIT(overflowFixed(c.which),
            ::testing::ExitedWithCode(ASSERT_EXIT_CODE), c.text);
    }
}

TEST(Memory, FillAndCopyTable) {
    for (size_t n : {0, 1, 6, 7, 8, 13}) {
        unsigned char buf[20];
        memset(buf, 0x11, sizeof buf);
        // The untouched bytes on both sides of the range reveal a write that goes one too far.
        fillMemory(buf + 1, 0xAB, n);
        EXPECT_EQ(buf[0], 0x11);
        for (size_t i = 0; i < n; i++) EXPECT_EQ(buf[1 + i], 0xAB) << n << " at " << i;
        EXPECT_EQ(buf[1 + n], 0x11) << n;

        unsigned char src[20], dst[20];
        for (int i = 0; i < 20; i++) src[i] = (unsigned char)(i * 37 + 1);
        memset(dst, 0xEE, sizeof dst);
        EXPECT_EQ(copyMemory(dst + 3, src, n), n);
        EXPECT_EQ(dst[2], 0xEE);
        EXPECT_EQ(memcmp(dst + 3, src, n), 0) << n;
        EXPECT_EQ(dst[3 + n], 0xEE) << n;
    }
}

}  // namespace
