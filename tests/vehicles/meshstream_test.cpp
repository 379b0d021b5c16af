// The mesh stream parse: the built-in stream whole, cut at every byte and corrupted.

#include <gtest/gtest.h>

#include <limits>

#include "truckfixture.h"
#include "vehicles/fullcarbuild.h"
#include "vehicles/meshstream.h"

namespace {

// Checks that a truck's mesh stream is accepted whole and refused for the right reason when cut or
// damaged. A copy of the built-in stream is spoiled at known offsets and given to parseMeshStream,
// which fills a layout or returns an error; buildFullCar gets the same bytes and must return null,
// leaving only the ground in the scene. Each test calls makeDefaultCarDesc before reading
// defaultCarDesc, so none relies on another having run. The last test keeps the bytes and changes
// the description instead.
TEST(MeshStream, BuiltInStreamReadsWhole)
{
    makeDefaultCarDesc();
    std::vector<uint8_t> s = builtinStream();
    ASSERT_EQ(4u + 4190u, s.size());
    EXPECT_EQ(4190u, getU32(s, 0));
    // Confirms the offset BodyListEnd, 4 + 4190 - 84 = 4110, which later corruptions rely on: a
    // zero where a part count would stand ends the bodies.
    EXPECT_EQ(0u, getU32(s, BodyListEnd));

    MeshStreamLayout layout;
    ASSERT_EQ(StreamOk, parseMeshStream(s.data(), (int)s.size(), defaultCarDesc, &layout));
    EXPECT_EQ(4190, layout.bytesRead);
    EXPECT_EQ(2, layout.bodyCount);
    EXPECT_EQ(12, layout.partCount[0]);
    EXPECT_EQ(9, layout.partCount[1]);
    EXPECT_EQ(5, layout.wheelPairCount);
    EXPECT_EQ(1, layout.spareWord);
    EXPECT_EQ(2 + 2 * 5, streamObjectsNeeded(layout, defaultCarDesc));
}

// Tries every payload length from 0 to 4189 in two ways, so that the length word and the reads
// behind it are each tested as a guard against running out of bytes.
TEST(MeshStream, EveryCutIsRefusedAndBuildsNothing)
{
    makeDefaultCarDesc();
    const std::vector<uint8_t> whole = builtinStream();
    auto scene = groundScene();
    MeshStreamLayout layout;
    for (int cut = 0; cut < BuiltinTruckStreamBytes; cut++) {
        // A consistent length word over fewer bytes, and the full length word over a cut buffer.
        std::vector<uint8_t> s(whole.begin(), whole.begin() + 4 + cut);
        // With the word matching the shorter buffer, the cut has to be found while the content is
        // read; the old word alone would give it away.
        fixLength(s);
        ASSERT_EQ(StreamShort, parseMeshStream(s.data(), (int)s.size(), defaultCarDesc, &layout)) << cut;
        ASSERT_EQ(nullptr, buildFullCar(*scene, frame(), s.data(), (int)s.size(), defaultCarDesc, -1)) << cut;
        ASSERT_EQ(StreamShort, parseMeshStream(whole.data(), 4 + cut, defaultCarDesc, &layout)) << cut;
    }
    for (int cut = 0; cut < 4; cut++)
        EXPECT_EQ(StreamShort, parseMeshStream(whole.data(), cut, defaultCarDesc, &layout));
    // One scene serves all the cuts, so an object left behind by any refused build would be
    // counted here.
    EXPECT_EQ(1, scene->objectCount());
    EXPECT_EQ(0, scene->cars.size());
}

// Spoils a fresh copy for each case and expects parser and builder to name the same reason. Most
// cases overwrite values in place; the last one removes bytes and so has to correct the length
// word.
TEST(MeshStream, CorruptionsAreRefusedForTheirReason)
{
    makeDefaultCarDesc();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        MeshStreamError expected;
        // A plain function pointer accepts only lambdas that capture nothing, so the NaN comes in
        // as an argument.
        void (*spoil)(std::vector<uint8_t>& s, float nan);
    } cases[] = {
        {"huge part count", StreamTooLarge, [](std::vector<uint8_t>& s, float) { putU32(s, TractorPartCount, 0x7fffffff); }},
        // One part too many reads the trailer's count as a density and its density as a count.
        {"part count into the next body", StreamTooLarge, [](std::vector<uint8_t>& s, float) { putU32(s, TractorPartCount, 13); }},
        {"body 0 without parts", StreamEmptyBody, [](std::vector<uint8_t>& s, float) { putU32(s, TractorPartCount, 0xffffffff); }},
        {"huge vertex count", StreamTooLarge, [](std::vector<uint8_t>& s, float) { putU32(s, CabVertexCount, 0x7fff0000); }},
        {"negative vertex count", StreamTooLarge, [](std::vector<uint8_t>& s, float) { putU32(s, CabVertexCount, 0xffffffff); }},
        {"vertex count over the bytes", StreamShort, [](std::vector<uint8_t>& s, float) { putU32(s, CabVertexCount, 2000); }},
        {"three vertices", StreamBadFaces, [](std::vector<uint8_t>& s, float) { putU32(s, CabVertexCount, 3); }},
        {"huge face word count", StreamTooLarge, [](std::vector<uint8_t>& s, float) { putU32(s, CabFaceWords, 0x80000000); }},
        {"face words over the bytes", StreamShort, [](std::vector<uint8_t>& s, float) { putU32(s, CabFaceWords, 30000); }},
        {"face words cut inside a face", StreamBadFaces, [](std::vector<uint8_t>& s, float) { putU32(s, CabFaceWords, 36); }},
        {"face of two corners", StreamBadFaces, [](std::vector<uint8_t>& s, float) { putI16(s, CabFaces, 2); }},
        {"face index = vertex count", StreamBadFaces, [](std::vector<uint8_t>& s, float) { putI16(s, CabFaces + 2, 10); }},
        {"negative face index", StreamBadFaces, [](std::vector<uint8_t>& s, float) { putI16(s, CabFaces + 2, -1); }},
        {"face turned inside out", StreamBadFaces,
         [](std::vector<uint8_t>& s, float) {
             int16_t a, b;
             memcpy(&a, &s[CabFaces + 2], 2);
             memcpy(&b, &s[CabFaces + 4], 2);
             // Exchanging the first two corners reverses the turn of the pentagon's first three,
             // while every index stays in range.
             putI16(s, CabFaces + 2, b);
             putI16(s, CabFaces + 4, a);
         }},
        {"mirrored part", StreamNoVolume,
         [](std::vector<uint8_t>& s, float) {
             for (int v = 0; v < 10; v++) {
                 float x;
                 memcpy(&x, &s[CabVertices + 12 * v], 4);
                 // Replacing x by 3 - x (0.5 becomes 2.5) mirrors all ten vertices and turns every
                 // face inward alike: the faces still agree with each other, but the signed volume
                 // is negative.
                 putF32(s, CabVertices + 12 * v, 3.0f - x);
             }
         }},
        {"flattened part", StreamNoVolume,
         [](std::vector<uint8_t>& s, float) {
             for (int v = 0; v < 10; v++) putF32(s, CabVertices + 12 * v, 0.5f);
         }},
        {"NaN vertex", StreamBadVertex, [](std::vector<uint8_t>& s, float nan) { putF32(s, CabVertices + 16, nan); }},
        {"absurd vertex", StreamBadVertex, [](std::vector<uint8_t>& s, float) { putF32(s, CabVertices + 4, 3e7f); }},
        {"zero density", StreamBadDensity, [](std::vector<uint8_t>& s, float) { putF32(s, CabDensity, 0.0f); }},
        {"NaN density", StreamBadDensity, [](std::vector<uint8_t>& s, float nan) { putF32(s, CabDensity, nan); }},
        {"fewer wheel pairs than axles", StreamFewAxles, [](std::vector<uint8_t>& s, float) { putU32(s, WheelPairWord, 4); }},
        {"wheel pairs past the end", StreamShort, [](std::vector<uint8_t>& s, float) { putU32(s, WheelPairWord, 0xffffffff); }},
        {"NaN axle anchor", StreamBadAnchor, [](std::vector<uint8_t>& s, float nan) { putF32(s, WheelPairWord + 8, nan); }},
        {"NaN coupling anchor", StreamBadAnchor, [](std::vector<uint8_t>& s, float nan) { putF32(s, (int)s.size() - 4, nan); }},
        {"length word past the bytes", StreamShort, [](std::vector<uint8_t>& s, float) { putU32(s, 0, 4191); }},
        {"length word over the package size", StreamTooLarge, [](std::vector<uint8_t>& s, float) { putU32(s, 0, 40000); }},
        {"one body of two", StreamFewBodies,
         [](std::vector<uint8_t>& s, float) {
             // End the list after the tractor and keep the axles behind it.
             std::vector<uint8_t> tail(s.begin() + BodyListEnd, s.end());
             int trailer = 0;
             {
                 // The tractor's 12 parts: walk them to find where the trailer starts.
                 int at = TractorPartCount + 4;
                 // Each part is a density, a vertex count with 12 bytes a vertex, and a face word
                 // count with 2 bytes a word. For the cab, at goes from 8 to 12, by 4 + 120 to
                 // 136, and by 4 + 74 to 214, where the next part starts.
                 for (int p = 0; p < 12; p++) {
                     at += 4;
                     at += 4 + 12 * (int)getU32(s, at);
                     at += 4 + 2 * (int)getU32(s, at);
                 }
                 trailer = at;
             }
             // The tail had to be copied before this drops it. It begins with the zero that ends
             // the list, so the tractor is now the only body.
             s.resize(trailer);
             s.insert(s.end(), tail.begin(), tail.end());
             // Otherwise the old length word would promise more bytes than are left, which is the
             // StreamShort case.
             fixLength(s);
         }},
    };
    MeshStreamLayout layout;
    auto scene = groundScene();
    for (const Case& c : cases) {
        std::vector<uint8_t> s = builtinStream();
        c.spoil(s, nan);
        EXPECT_EQ(c.expected, parseMeshStream(s.data(), (int)s.size(), defaultCarDesc, &layout)) << c.what;
        // No case expects StreamOk, so a builder that returns null without setting the reason
        // fails the second check.
        MeshStreamError e = StreamOk;
        EXPECT_EQ(nullptr, buildFullCar(*scene, frame(), s.data(), (int)s.size(), defaultCarDesc, -1, &e)) << c.what;
        EXPECT_EQ(c.expected, e) << c.what;
    }
    EXPECT_EQ(1, scene->objectCount());
    EXPECT_EQ(0, scene->cars.size());
}

TEST(MeshStream, DescriptionDecidesWhatIsRead)
{
    makeDefaultCarDesc();
    std::vector<uint8_t> s = builtinStream();
    MeshStreamLayout layout;

    // Three axles described: the other two anchors are read and ignored.
    CarDesc fewer = defaultCarDesc;
    // The stream's own count says how many anchors to pass over, so all 4190 bytes are read
    // although two anchors go unused.
    fewer.wheelCount = 3;
    ASSERT_EQ(StreamOk, parseMeshStream(s.data(), (int)s.size(), fewer, &layout));
    EXPECT_EQ(5, layout.wheelPairCount);
    EXPECT_EQ(4190, layout.bytesRead);

    // No coupling described: the coupling anchor is left over.
    CarDesc single = defaultCarDesc;
    single.bodyCount = 1;
    single.jointCount = 0;
    single.wheelCount = 3;
    ASSERT_EQ(StreamOk, parseMeshStream(s.data(), (int)s.size(), single, &layout));
    EXPECT_EQ(4190 - 12, layout.bytesRead);
    // The total falls from 12 to 8: two axles fewer, at two objects each.
    EXPECT_EQ(1 + 1 + 2 * 3, streamObjectsNeeded(layout, single));

    // Two couplings described where the stream has one anchor.
    CarDesc more = defaultCarDesc;
    more.bodyCount = 3;
    more.jointCount = 2;
    // The third body and the second anchor are both absent; the expected reason shows that the
    // body count is judged first.
    EXPECT_EQ(StreamFewBodies, parseMeshStream(s.data(), (int)s.size(), more, &layout));
}

} // namespace
