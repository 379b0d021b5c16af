// Buffer: the one serialisation primitive. A growable byte array with a read cursor; every
// multi-byte value is little-endian and unaligned, and the buffer adds no header of its own.
// Reads past the end never fail: they return a sentinel (-1 or 0.0) and leave the cursor, which
// stream parsers use as their end-of-data signal.
#pragma once

#include <cstdint>

#include "foundation/mathtypes.h"
#include "foundation/pelvector.h"

struct BufferChunk {
    uint32_t start;
    uint32_t tag;
};

struct Buffer {
    pelvector<uint8_t> data;
    uint32_t readPos = 0;
    // Must be empty whenever the buffer is saved; nothing pushes onto it.
    pelvector<BufferChunk> chunkStack;

    Buffer();

    int size() const { return data.size(); }
    // Bytes left behind the cursor (0 when the cursor sits at or past the end).
    int remaining() const { return readPos < (uint32_t)data.size() ? data.size() - (int)readPos : 0; }

    void writeU32(uint32_t v);
    void writeFloat(float f);
    void writeVec3(const vec3& v);
    // Each component as bytes 1-3 of its bit pattern (the low mantissa byte is dropped): 9 bytes.
    void writeVec3Float24(const vec3& v);
    void writeBytes(const void* src, int n);
    // Bytes [offset, offset + count) of other; count < 0 or past the end means up to the end;
    // nothing when offset is negative or at or past other's end.
    void appendRange(const Buffer& other, int offset, int count);
    void appendBuffer(const Buffer& other, int count);

    // All bits set when fewer than 4 bytes remain (cursor unchanged).
    uint32_t readU32();
    // 0.0 when fewer than 4 bytes remain (cursor unchanged).
    float readFloat();
    vec3 readVec3();
    // 0.0 when fewer than 3 bytes remain (cursor unchanged).
    float readFloat24();
    vec3 readVec3Float24();
    // Copies min(n, remaining) bytes and returns that count.
    int readBytes(void* dst, int n);
    // The byte at the cursor, for parsing in place: check remaining() first.
    uint8_t* readPointer() { return data.first + readPos; }

    void resize(int n) { data.resize((size_t)n); }
    // Resize to n and copy n bytes to the start; the cursor stays.
    void assign(const void* src, int n);
    // Replaces the contents with the file's bytes and returns their count; 0 (contents
    // unchanged) when the file cannot be opened or is absurdly large. The cursor stays.
    int load(const char* path);
    // Writes all bytes to path through a temporary file renamed over it, so a failed save
    // leaves the old file intact. False when anything failed.
    bool save(const char* path) const;
};
