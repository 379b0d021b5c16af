// Each section of the determinism battery must keep its exact bits. A changed hash means the
// simulation's arithmetic changed: old recordings and the server's fingerprints would break.
#define HB_GOLDEN_NO_MAIN
#include "../../tools/golden_main.cpp"
#include "../../tools/golden_physics.cpp"
#include "../../tools/golden_fpu.cpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

// Runs each section of the battery and compares its hash and line count with the stored table,
// then repeats the sections on a second thread and compares the two sets of hashes. Both tests set
// up the floating-point unit first, because the sections' results depend on its mode.
struct Expected {
    const char* section;
    uint64_t hash;
    int lines;
};

const Expected expected[] = {
    {"detmath", 0x7be6b11fe811095dull, 3541},
    {"vectors", 0x15dc779af17bc0a2ull, 5200},
    {"matrices", 0x816861a2b3e9e28eull, 12603},
    {"frames", 0x595c048e30b4a66bull, 7400},
    {"buffer", 0x3c5048e07f1678bfull, 301},
    {"physics", 0x7ada96d22b52d50dull, 1260},
    {"fingerprint", 0x47fafb80be90657cull, 40},
    {"fpu", 0x04ada490cbfa4b53ull, 46},
    {"fpuModes", 0xcd5f9a2a131c2e44ull, 109},
};

GoldenOut runSection(const GoldenSection& s) {
    GoldenOut out;
    out.section = s.name;
    s.run(out);
    return out;
}

TEST(Golden, EverySectionKeepsItsBits) {
    plat::setupSimulationFpu();
    for (const GoldenSection& s : goldenSections) {
        const Expected* e = nullptr;
        for (const Expected& x : expected)
            if (strcmp(x.section, s.name) == 0) e = &x;
        // A section added to the battery stops the test here until its hash is stored in the
        // table.
        ASSERT_NE(e, nullptr) << "no stored hash for section " << s.name;
        GoldenOut out = runSection(s);
        EXPECT_EQ(out.hash, e->hash) << s.name << std::hex << " hash 0x" << out.hash << std::dec << ", " << out.lines << " lines";
        // The line count tells a section that gained or lost output from one whose values changed.
        EXPECT_EQ(out.lines, e->lines) << s.name;
    }
}

TEST(Golden, SameBitsOnAnotherThread) {
    plat::setupSimulationFpu();
    uint64_t here[sizeof goldenSections / sizeof goldenSections[0]];
    uint64_t there[sizeof goldenSections / sizeof goldenSections[0]];
    int n = 0;
    for (const GoldenSection& s : goldenSections) here[n++] = runSection(s).hash;
    std::thread t([&] {
        // Floating-point control state belongs to a thread, so the new thread sets its own instead
        // of relying on what it started with.
        plat::setupSimulationFpu();
        int k = 0;
        for (const GoldenSection& s : goldenSections) there[k++] = runSection(s).hash;
    });
    // The join must come before the comparison, as the thread fills there without a lock.
    t.join();
    for (int k = 0; k < n; k++) EXPECT_EQ(here[k], there[k]) << goldenSections[k].name;
}

}  // namespace
