// Car descriptions: the built-in record word by word, the wire round trip and the validator.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/buffer.h"
#include "foundation/ranmar.h"
#include "vehicles/cardesc.h"

namespace {

// Checks the car description as raw 32-bit words, through its byte form, and then as a structure
// through the validator. The first test compares the built-in record with tables of word numbers
// and values, the next two send records through Buffer, and the last spoils one copy of the
// built-in record per case. defaultCarDesc is a global, so the tests that need it call
// makeDefaultCarDesc first and do not rely on each other's order.
uint32_t wordAt(const uint8_t* bytes, int word)
{
    uint32_t v;
    memcpy(&v, bytes + 4 * word, 4);
    return v;
}

// Floats are compared as bit patterns, which is stricter than ==: 0.0 and -0.0 differ, and a value
// one rounding step away fails.
uint32_t bits(float f)
{
    uint32_t v;
    memcpy(&v, &f, 4);
    return v;
}

// Word numbers where each part of the record starts; multiply by 4 for the byte offset. A body
// takes 20 words and an axle 27, so the 6 body slots fill 66 to 185 and the 12 axle slots fill 226
// to 549.
constexpr int Header = 0, Bodies = 66, Joints = 186, Wheels = 226;

TEST(CarDesc, BuiltInRecordWordByWord)
{
    makeDefaultCarDesc();
    uint8_t first[CarDescBytes];
    defaultCarDesc.toBytes(first);
    defaultCarDesc.wheels[2].spring = 123.0f; // a second call must rebuild everything
    makeDefaultCarDesc();
    uint8_t second[CarDescBytes];
    defaultCarDesc.toBytes(second);
    EXPECT_EQ(0, memcmp(first, second, CarDescBytes));

    // Pairs of word number and expected integer. Word w of axle k sits at Wheels + 27 * k + w, so
    // Wheels + 81 + 7 is word 7 of axle 3, which is word 314 of the record.
    const int32_t ints[][2] = {{0, 5}, {1, 2}, {2, 1}, {3, 1}, {12, 1}, {13, 2},
                               {Bodies + 0, 3}, {Bodies + 20, 4}, {Joints + 0, 0},
                               {Wheels + 7, 0}, {Wheels + 8, 2}, {Wheels + 27 + 8, 1},
                               {Wheels + 54 + 7, 0}, {Wheels + 81 + 7, 1}, {Wheels + 81 + 8, 0},
                               {Wheels + 108 + 7, 1}};
    for (const auto& c : ints)
        EXPECT_EQ((uint32_t)c[1], wordAt(first, c[0])) << "word " << c[0];

    struct {
        int word;
        float value;
    } floats[] = {
        {4, 0.1f}, {5, 0.0031f}, {6, -0.65f}, {7, 0.5f}, {9, 20.0f}, {10, 1.4f}, {11, 0.6f},
        {14, 0.15f}, {15, -0.35f}, {16, 1.55f}, {17, -0.35f}, {18, 0.148f}, {19, -1.0f},
        {20, 1.45f}, {21, 0.45f}, {22, 1.0f}, {25, 3.0159290f}, {26, 3.5123007f},
        {27, 0.18849556f}, {28, 0.18849556f}, {31, 1.9f}, {32, 0.6f}, {33, 0.3f}, {34, 1.72f},
        {35, 14.0f}, {43, 0.013f}, {44, -0.5f}, {45, -0.63f}, {46, -15.0f}, {47, 0.2f},
        {48, 0.2f}, {49, 0.02f}, {50, 0.0f},
        {Bodies + 1, 5.3f}, {Bodies + 2, 1.4f}, {Bodies + 8, 1.0f}, {Bodies + 11, 1.0f},
        {Bodies + 12, 0.0f}, {Bodies + 21, 4.0f}, {Bodies + 22, 1.0f}, {Bodies + 23, -10.0f},
        {Bodies + 24, -2.0f}, {Bodies + 28, 1.0f}, {Bodies + 31, 1.0f},
        {Joints + 1, 0.85f}, {Joints + 2, 0.034f}, {Joints + 3, 0.02f},
        // Axle 0 (front, single wheels, steered).
        {Wheels + 0, 0.2f}, {Wheels + 1, 0.46f}, {Wheels + 2, 0.46f}, {Wheels + 3, 0.05f},
        {Wheels + 4, 0.0f}, {Wheels + 5, 1.4f}, {Wheels + 6, 5.0f}, {Wheels + 9, 0.009f},
        {Wheels + 10, 0.25f}, {Wheels + 11, 1.0f}, {Wheels + 12, -0.128f}, {Wheels + 13, 0.14f},
        {Wheels + 14, 0.0f}, {Wheels + 16, 0.0009f}, {Wheels + 18, 0.06f},
        // Axle 2 (tractor, twin, driven) and axle 4 (trailer).
        {Wheels + 54 + 1, 0.4f}, {Wheels + 54 + 3, 0.0f}, {Wheels + 54 + 4, 0.2f},
        {Wheels + 54 + 5, 1.0f}, {Wheels + 54 + 11, 0.9f}, {Wheels + 54 + 14, 0.005f},
        {Wheels + 54 + 16, 0.00044f}, {Wheels + 54 + 18, 0.0f},
        {Wheels + 108 + 9, 0.014f}, {Wheels + 108 + 11, 0.45f}, {Wheels + 108 + 12, -0.085f},
        {Wheels + 108 + 14, 0.008f}, {Wheels + 108 + 16, 0.0005f},
    };
    for (const auto& c : floats)
        EXPECT_EQ(bits(c.value), wordAt(first, c.word)) << "word " << c.word;
    // The two constants whose decimal form hides most digits, as bit patterns.
    EXPECT_EQ(0x3b4b295fu, wordAt(first, 5));
    EXPECT_EQ(0x404104fbu, wordAt(first, 25));

    // Byte 144 is word 36. The 14 letters and two zero bytes fill words 36 to 39, so the padding
    // after the name is checked too, and the zero check below goes on from word 40.
    EXPECT_EQ(0, memcmp(first + 144, "18wheeler semi\0\0", 16));

    // Returns the first word in the range that is not zero, or -1 when all are zero, so a failed
    // check names the word at fault. The end of the range is not included.
    auto allZero = [&](int fromWord, int toWord) {
        for (int w = fromWord; w < toWord; w++)
            if (wordAt(first, w) != 0)
                return w;
        return -1;
    };
    EXPECT_EQ(-1, allZero(51, 66));
    EXPECT_EQ(-1, allZero(29, 31));
    EXPECT_EQ(-1, allZero(40, 43));
    EXPECT_EQ(-1, allZero(Bodies + 40, Joints));
    EXPECT_EQ(-1, allZero(Joints + 4, Wheels));
    // The five axles in use end at word 226 + 5 * 27 = 361; the seven unused slots after them must
    // be zero up to the end of the record.
    EXPECT_EQ(-1, allZero(Wheels + 5 * 27, 550));
    // Words 15, 17 and 19 to 26 are zero in all five axles in use, whatever the axle carries.
    for (int k = 0; k < 5; k++) {
        EXPECT_EQ(-1, allZero(Wheels + 27 * k + 19, Wheels + 27 * k + 27)) << "axle " << k;
        EXPECT_EQ(0u, wordAt(first, Wheels + 27 * k + 15)) << "axle " << k;
        EXPECT_EQ(0u, wordAt(first, Wheels + 27 * k + 17)) << "axle " << k;
    }
}

TEST(CarDesc, WireRoundTripKeepsEveryWord)
{
    ranmar r;
    // Fixed seeds make a failure repeatable. Random bytes also form floats that are not numbers,
    // so a field that changed its bits on the way through would show.
    r.seed(1802, 9373);
    uint8_t bytes[CarDescBytes];
    for (uint8_t& b : bytes)
        b = (uint8_t)(r.next() * 256);

    Buffer in;
    in.writeU32(77); // the record need not start the buffer
    in.writeBytes(bytes, CarDescBytes);
    in.readU32();
    CarDesc d;
    ASSERT_TRUE(d.read(in));
    // The read must take exactly one record: a shorter one would leave bytes here that belong to
    // whatever follows it in a message.
    EXPECT_EQ(0, in.remaining());

    Buffer out;
    d.write(out);
    ASSERT_EQ(CarDescBytes, out.size());
    EXPECT_EQ(0, memcmp(bytes, out.data.data(), CarDescBytes));
}

// One byte is missing, so the read must notice before it stores anything. The 7 is a marker: a
// partial read would have replaced it with the 0x41 filler. The read position must stay at 0 as
// well.
TEST(CarDesc, ShortReadChangesNothing)
{
    Buffer in;
    uint8_t bytes[CarDescBytes - 1];
    memset(bytes, 0x41, sizeof(bytes));
    in.writeBytes(bytes, sizeof(bytes));
    CarDesc d;
    d.wheelCount = 7;
    EXPECT_FALSE(d.read(in));
    EXPECT_EQ(7, d.wheelCount);
    EXPECT_EQ(0u, in.readPos);
}

TEST(CarDesc, ValidatorRefusesWhatCannotBeBuilt)
{
    makeDefaultCarDesc();
    // The unspoiled record has to pass, or the refusals below would prove nothing about the fields
    // they change.
    EXPECT_TRUE(validateCarDesc(defaultCarDesc));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        // A lambda without captures converts to a plain function pointer, so nan and inf have to
        // come in as parameters.
        void (*spoil)(CarDesc& d, float nan, float inf);
    } cases[] = {
        {"13 axles", [](CarDesc& d, float, float) { d.wheelCount = 13; }},
        {"negative axles", [](CarDesc& d, float, float) { d.wheelCount = -1; }},
        {"7 bodies", [](CarDesc& d, float, float) { d.bodyCount = 7; }},
        {"negative bodies", [](CarDesc& d, float, float) { d.bodyCount = -2; }},
        {"no body", [](CarDesc& d, float, float) { d.bodyCount = 0; d.jointCount = 0; }},
        {"6 joints", [](CarDesc& d, float, float) { d.bodyCount = 6; d.jointCount = 6; }},
        {"negative joints", [](CarDesc& d, float, float) { d.jointCount = -1; }},
        {"joints = bodies", [](CarDesc& d, float, float) { d.jointCount = 2; }},
        {"axle on body 2 of 2", [](CarDesc& d, float, float) { d.wheels[4].body = 2; }},
        {"axle on body -1", [](CarDesc& d, float, float) { d.wheels[0].body = -1; }},
        {"reference axle = axles", [](CarDesc& d, float, float) { d.referenceAxle = 5; }},
        {"reference axle negative", [](CarDesc& d, float, float) { d.referenceAxle = -1; }},
        {"no axle", [](CarDesc& d, float, float) { d.wheelCount = 0; d.referenceAxle = 0; }},
        {"length 0", [](CarDesc& d, float, float) { d.length = 0; }},
        {"length negative", [](CarDesc& d, float, float) { d.length = -14; }},
        {"length NaN", [](CarDesc& d, float nan, float) { d.length = nan; }},
        {"drive gain inf", [](CarDesc& d, float, float inf) { d.driveGain = inf; }},
        {"steering rate NaN", [](CarDesc& d, float nan, float) { d.steeringRate = nan; }},
        {"camera NaN", [](CarDesc& d, float nan, float) { d.cameraOffset.y = nan; }},
        {"target mass 0", [](CarDesc& d, float, float) { d.bodies[1].targetMass = 0; }},
        {"target mass NaN", [](CarDesc& d, float nan, float) { d.bodies[0].targetMass = nan; }},
        {"coupling stiffness inf", [](CarDesc& d, float, float inf) { d.joints[0].tiltStiffness = -inf; }},
        {"wheel radius 0", [](CarDesc& d, float, float) { d.wheels[3].radii.y = 0; }},
        {"spring NaN", [](CarDesc& d, float nan, float) { d.wheels[1].spring = nan; }},
        {"wheel density 0", [](CarDesc& d, float, float) { d.wheels[2].densityScale = 0; }},
    };
    for (const Case& c : cases) {
        // Each case starts from a new copy, so spoiled fields don't add up. The built-in car has 5
        // axles and 2 bodies, which makes reference axle 5 and body 2 the first values out of
        // range.
        CarDesc d = defaultCarDesc;
        c.spoil(d, nan, inf);
        EXPECT_FALSE(validateCarDesc(d)) << c.what;
    }

    // Words the game never reads may hold anything.
    CarDesc d = defaultCarDesc;
    d.carried51[3] = nan;
    d.wheels[7].spring = nan; // beyond wheelCount
    // Body 4 lies beyond the two in use, so even a negative mass there must not matter.
    d.bodies[4].targetMass = -1;
    EXPECT_TRUE(validateCarDesc(d));
}

} // namespace
