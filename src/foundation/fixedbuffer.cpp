/*
 * Appends bytes, text and integers to fixed arrays, testing the room before each copy so that
 * length stays within LIMIT. Length has no initial value of its own, so a buffer needs clear() or
 * zeroed storage before its first append.
 */
#include "foundation/fixedbuffer.h"

#include <cstring>

namespace {

// Shared by both sizes: all-or-nothing text append.
bool appendText(int32_t& length, unsigned char* data, int limit, const char* text)
{
    size_t n = strlen(text);
    // The length is range-checked first, so the subtraction cannot go negative and turn into a
    // huge size_t.
    if (length < 0 || length > limit || n > (size_t)(limit - length))
        return false;
    memcpy(data + length, text, n);
    length += (int32_t)n;
    return true;
}

} // namespace

void FixedBuffer::clear()
{
    length = 0;
    data[0] = 0;
    generation++;
}

bool FixedBuffer::putBytes(const void* bytes, int n)
{
    if (n <= 0)
        return n == 0;
    int room = LIMIT - length;
    if (room < 0)
        room = 0;
    // At length 65530, ten bytes are cut to six and the result is false.
    int take = n < room ? n : room;
    memcpy(data + length, bytes, take);
    length += take;
    return take == n;
}

bool FixedBuffer::putString(const char* text)
{
    return appendText(length, data, LIMIT, text);
}

bool FixedBuffer::putByte(unsigned char b)
{
    if (length >= LIMIT)
        return false;
    data[length++] = b;
    return true;
}

bool FixedBuffer::putInt32(int32_t v)
{
    if (length > LIMIT - 4)
        return false;
    uint32_t u = (uint32_t)v;
    for (int i = 0; i < 4; i++)
        data[length + i] = (unsigned char)(u >> (8 * i));
    length += 4;
    return true;
}

bool FixedBuffer::putInt64(int64_t v)
{
    // Testing for all eight bytes first means neither putInt32 below can fail halfway.
    if (length > LIMIT - 8)
        return false;
    uint64_t u = (uint64_t)v;
    putInt32((int32_t)(uint32_t)u);
    putInt32((int32_t)(uint32_t)(u >> 32));
    return true;
}

const char* FixedBuffer::terminate()
{
    // Length does not advance, so the next append overwrites this zero.
    data[length] = 0;
    return (const char*)data;
}

void FixedBuffer8k::clear()
{
    length = 0;
    data[0] = 0;
    generation++;
}

bool FixedBuffer8k::putString(const char* text)
{
    return appendText(length, data, LIMIT, text);
}

const char* FixedBuffer8k::terminate()
{
    data[length] = 0;
    return (const char*)data;
}
