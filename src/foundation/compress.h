#pragma once
// The game's one handle on bzip2: compresses a byte range into one standard stream and
// decompresses one or more concatenated streams, always into its own output array. Declare a
// session where it is needed and read the result from `output`.

#include <cstdint>

#include "foundation/pelvector.h"

struct CompressSession {
    pelvector<uint8_t> output;
    void* state = nullptr; // the compressor's bz_stream, made by the first compress
    const uint8_t* inputPos = nullptr;
    const uint8_t* inputEnd = nullptr;

    CompressSession() = default;
    CompressSession(const CompressSession&) = delete;
    CompressSession& operator=(const CompressSession&) = delete;
    ~CompressSession();

    // Appends one bzip2 stream (block size 3, work factor 30) of the n bytes to output.
    // False when the compressor could not start or failed; output then keeps what was written.
    bool compress(const void* bytes, int n);

    // Clears output and decodes the streams in the n bytes one after another. False when the
    // first stream is not a whole valid stream, or when the decoded data would pass maxOutput
    // (output is then empty). A damaged or cut stream after a whole one ends decoding there:
    // output keeps exactly the whole streams before it and the result is true.
    bool decompress(const void* bytes, int n, int maxOutput);
};
