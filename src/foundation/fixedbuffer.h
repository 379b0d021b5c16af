#pragma once
// Fixed-size byte buffers for composed messages and page texts. Appends never let the length
// pass the limit; the few spare bytes behind the limit leave room for a terminating zero so a
// full page can still be drawn as a string.

#include <cstdint>

struct FixedBuffer {
    static constexpr int LIMIT = 65536;
    int32_t length;
    unsigned char data[LIMIT + 4];
    // Bumped by clear(); lets readers that scan the buffer incrementally notice a restart.
    uint32_t generation;

    void clear();
    // Copies what fits; false when the bytes had to be cut.
    bool putBytes(const void* bytes, int n);
    // All or nothing: false (length unchanged) when the text does not fit. No terminator.
    bool putString(const char* text);
    bool putByte(unsigned char b);
    // Little-endian; refused (false, length unchanged) when it would pass the limit.
    bool putInt32(int32_t v);
    // Low word, then high word; all or nothing.
    bool putInt64(int64_t v);
    // Writes a zero at the length (inside the spare bytes) and returns the text.
    const char* terminate();
};

struct FixedBuffer8k {
    static constexpr int LIMIT = 8192;
    int32_t length;
    unsigned char data[LIMIT + 4];
    uint32_t generation;

    void clear();
    bool putString(const char* text);
    const char* terminate();
};
