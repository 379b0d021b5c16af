/*
 * Writers append at the end of one byte array, while readers advance a separate cursor, so writing
 * never moves the read position. The scalar, vector and range writers all end in writeBytes, which
 * does the growing; the readers test remaining() before they touch memory. load and assign replace
 * the contents but leave readPos alone, so a caller that wants to parse from the start must reset
 * it.
 */
#include "foundation/buffer.h"

#include <cstdio>
#include <cstring>

namespace {

// Larger files are refused as unopenable rather than ending in the growth assertion.
constexpr long maxLoadSize = 256L * 1024 * 1024;

inline uint32_t floatBits(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

inline float bitsFloat(uint32_t u) {
    float f;
    memcpy(&f, &u, 4);
    return f;
}

}  // namespace

Buffer::Buffer() {
    data.resize(0);
    chunkStack.resize(0);
    readPos = 0;
}

void Buffer::writeU32(uint32_t v) {
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    writeBytes(b, 4);
}

void Buffer::writeFloat(float f) { writeU32(floatBits(f)); }

void Buffer::writeVec3(const vec3& v) {
    writeFloat(v.x);
    writeFloat(v.y);
    writeFloat(v.z);
}

void Buffer::writeVec3Float24(const vec3& v) {
    const float c[3] = {v.x, v.y, v.z};
    uint8_t b[9];
    for (int i = 0; i < 3; i++) {
        uint32_t u = floatBits(c[i]);
        // Dropping the low byte costs precision: 0.1f is 0x3DCCCCCD, goes out as CC CC 3D and
        // reads back as 0x3DCCCC00. 1.0f (0x3F800000) survives exactly.
        b[i * 3] = (uint8_t)(u >> 8);
        b[i * 3 + 1] = (uint8_t)(u >> 16);
        b[i * 3 + 2] = (uint8_t)(u >> 24);
    }
    writeBytes(b, 9);
}

void Buffer::writeBytes(const void* src, int n) {
    if (n <= 0) return;
    size_t at = (size_t)data.size();
    const uint8_t* s = (const uint8_t*)src;
    if (s >= data.first && s < data.last) {
        // Bytes of this buffer itself: they move when it grows.
        size_t from = (size_t)(s - data.first);
        data.resize(at + (size_t)n);
        memmove(data.first + at, data.first + from, (size_t)n);
        return;
    }
    data.resize(at + (size_t)n);
    memcpy(data.first + at, src, (size_t)n);
}

void Buffer::appendRange(const Buffer& other, int offset, int count) {
    int size = other.size();
    if (offset < 0 || offset >= size) return;
    // Comparing with size - offset avoids an overflowing offset + count. With size 10, offset 6
    // and count 20, the count becomes 4.
    if (count < 0 || count >= size - offset) count = size - offset;
    // Appending a buffer to itself works because writeBytes recognises a source inside its own
    // array.
    writeBytes(other.data.first + offset, count);
}

void Buffer::appendBuffer(const Buffer& other, int count) { appendRange(other, 0, count); }

uint32_t Buffer::readU32() {
    // A stored 0xFFFFFFFF looks the same as this sentinel; only remaining() tells them apart.
    if (remaining() < 4) return 0xFFFFFFFFu;
    const uint8_t* p = data.first + readPos;
    readPos += 4;
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

float Buffer::readFloat() {
    // Needs its own test: the sentinel of readU32 would turn into a NaN here.
    if (remaining() < 4) return 0.0f;
    return bitsFloat(readU32());
}

vec3 Buffer::readVec3() {
    vec3 v;
    // Each component checks for itself, so with 8 bytes left x and y are real and z is 0.
    v.x = readFloat();
    v.y = readFloat();
    v.z = readFloat();
    return v;
}

float Buffer::readFloat24() {
    if (remaining() < 3) return 0.0f;
    const uint8_t* p = data.first + readPos;
    readPos += 3;
    return bitsFloat((uint32_t)p[0] << 8 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 24);
}

vec3 Buffer::readVec3Float24() {
    vec3 v;
    v.x = readFloat24();
    v.y = readFloat24();
    v.z = readFloat24();
    return v;
}

int Buffer::readBytes(void* dst, int n) {
    int left = remaining();
    if (n > left) n = left;
    if (n <= 0) return 0;
    memcpy(dst, data.first + readPos, (size_t)n);
    readPos += (uint32_t)n;
    return n;
}

void Buffer::assign(const void* src, int n) {
    if (n < 0) n = 0;
    data.resize((size_t)n);
    if (n > 0) memmove(data.first, src, (size_t)n);
}

int Buffer::load(const char* path) {
    chunkStack.resize(0);
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    // A failed seek or ftell leaves size at -1 and is refused here, before data is touched.
    if (size < 0 || size > maxLoadSize || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return 0;
    }
    data.resize((size_t)size);
    size_t got = size > 0 ? fread(data.first, 1, (size_t)size, f) : 0;
    fclose(f);
    // A file that shrank while being read keeps only what was read.
    if (got < (size_t)size) data.resize(got);
    return (int)got;
}

bool Buffer::save(const char* path) const {
    if (chunkStack.size() != 0) assertFailed("chunkStack.size()==0", "buffer", 200, 0, 0);
    char tmp[4096];
    int len = snprintf(tmp, sizeof tmp, "%s.tmp", path);
    // snprintf returns the untruncated length, so a path too long for tmp is refused instead of
    // writing to a shortened name.
    if (len < 0 || len >= (int)sizeof tmp) return false;
    FILE* f = fopen(tmp, "wb");
    if (!f) return false;
    size_t n = (size_t)data.size();
    bool ok = n == 0 || fwrite(data.first, 1, n, f) == n;
    // Buffered bytes may reach the disk only at fclose, so its failure counts as a failed write
    // and must be known before the rename.
    if (fclose(f) != 0) ok = false;
    if (ok && rename(tmp, path) != 0) ok = false;
    if (!ok) remove(tmp);
    return ok;
}
