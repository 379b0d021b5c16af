#pragma once
// The vehicle mesh stream: the bodies' meshes, the axle anchors and the coupling anchors of one
// vehicle, as a u32 length word followed by that many bytes:
//
//   body list   per body an i32 part count n (0 ends the list, n < 0 a body without parts);
//               per part: f32 density, i32 vertex count v, v vec3 vertices (world coordinates
//               of the pose the stream was made for), i32 face word count f, f i16 packed
//               face words (count, then that many vertex indices)
//   axles       u32 wheelPairCount, then one vec3 anchor per axle in vehicle axes
//   spare       one u32, read and ignored
//   couplings   one vec3 per joint record of the description, world coordinates
//
// Buffer reads past the end return sentinels that the stream's loops would take for data, so a
// stream is parsed whole, with byte counts, before anything is built from it.

#include <cstdint>

struct CarDesc;

constexpr int MaxStreamBytes = 32768;  // a vehicle package holds at most this much
constexpr int MaxStreamBodies = 64;    // bodies in the list, the description's and extra ones
constexpr int MaxStreamParts = 512;    // parts of all bodies together
constexpr int MaxStreamFaces = 2048;   // faces of one part (the pair test's plane heap)

enum MeshStreamError : int32_t {
    StreamOk = 0,
    StreamShort,          // a count, a value or the length word runs past the stream
    StreamTooLarge,       // length, body, part or vertex count beyond the capacities
    StreamEmptyBody,      // a described body without parts
    StreamBadDensity,     // a density not finite or not positive
    StreamBadVertex,      // a coordinate not finite or of absurd size
    StreamBadFaces,       // a face with fewer than 3 corners, an index outside the vertices,
                          // faces that do not fill their words, an open or non-manifold mesh
    StreamNoVolume,       // a part whose volume is not positive
    StreamFewBodies,      // fewer bodies than the description declares
    StreamFewAxles,       // fewer wheel pairs than the description's wheelCount
    StreamBadAnchor,      // an axle or coupling anchor not finite
};

// What the parse found; the builder walks the stream again with these counts.
struct MeshStreamLayout {
    int32_t length;                      // the length word: bytes after it
    int32_t bytesRead;                   // bytes of the stream the vehicle uses
    int32_t bodyCount;                   // bodies in the list
    int32_t partCount[MaxStreamBodies];  // per body; negative for a body without parts
    int32_t wheelPairCount;
    int32_t spareWord;
};

// Parses the stream at `stream` (its length word first), of which `available` bytes exist,
// against the description it will be built with (validated before). StreamOk fills `layout`;
// any other result means nothing may be built from the stream.
MeshStreamError parseMeshStream(const uint8_t* stream, int available, const CarDesc& desc,
                                MeshStreamLayout* layout);

// Scene objects the stream adds for the description: its bodies, then two wheels per axle.
int streamObjectsNeeded(const MeshStreamLayout& layout, const CarDesc& desc);
