/*
 * The compressor walks the input once, using a hash table of recent positions to find earlier
 * copies of the next three bytes, and emits literal runs and back-references; the decompressor
 * replays them. The top three bits of an instruction's first byte are 0 for a literal run and
 * otherwise give the match length, with 7 announcing extra length bytes. Distances are stored
 * minus one, and the decoder adds the one back.
 */
#include "foundation/fastlz.h"

#include <cstring>

namespace {

const int MaxLiteralRun = 32;
const int MinMatch = 3;
// 9 plus the 255 that a single extra length byte can hold.
const int Level1MaxMatch = 264;
const int NearDistance = 8191; // distance codes below this fit the two-byte form
const int Level1MaxDistance = 8192;
// The largest far distance: the marker 8191, a 16-bit extra of 65535, and the one subtracted when
// storing.
const int Level2MaxDistance = 8191 + 65535 + 1;
const int HashBits = 14;
const int HashSize = 1 << HashBits;

// Keeps the top 14 bits of the product. Different triples can share a slot, so a hit must still be
// compared byte by byte.
inline uint32_t hashAt(const uint8_t* p)
{
    uint32_t v = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
    return (v * 2654435761u) >> (32 - HashBits);
}

struct Writer {
    uint8_t* out;
    int pos;

    void byte(int b) { out[pos++] = (uint8_t)b; }
};

// The control byte holds run - 1 in five bits. 70 literals become runs of 32, 32 and 6 with
// control bytes 31, 31 and 5; a count of 0 writes nothing.
void emitLiterals(Writer& w, const uint8_t* src, int count)
{
    while (count > 0) {
        int run = count < MaxLiteralRun ? count : MaxLiteralRun;
        w.byte(run - 1);
        memcpy(w.out + w.pos, src, run);
        w.pos += run;
        src += run;
        count -= run;
    }
}

// length >= 3; distance within the level's range.
void emitMatch(Writer& w, int level, int length, int distance)
{
    int d = distance - 1;
    if (level == 1) {
        if (length < 9) {
            // Length 5 at distance 300 gives d = 299, so the bytes are (3 << 5) | 1 = 97 and 43.
            // The smallest length, 3, puts 1 in the top bits, leaving 0 free for literals.
            w.byte(((length - 2) << 5) | (d >> 8));
        } else {
            w.byte((7 << 5) | (d >> 8));
            w.byte(length - 9);
        }
        w.byte(d & 255);
        return;
    }
    // The code 8191 is reserved as the far marker, so d = 8191 itself already takes the long form.
    // Distance 10000 has d = 9999 and extra 1808, written as 7 and 16.
    bool far = d >= NearDistance;
    int code = far ? NearDistance : d;
    if (length < 9) {
        w.byte(((length - 2) << 5) | (code >> 8));
    } else {
        w.byte((7 << 5) | (code >> 8));
        int rest = length - 9;
        // A byte of 255 means another follows, so the list must end with a smaller one: length 300
        // writes 255 and 36, length 264 writes 255 and 0.
        while (rest >= 255) {
            w.byte(255);
            rest -= 255;
        }
        w.byte(rest);
    }
    w.byte(code & 255);
    if (far) {
        int extra = d - NearDistance;
        w.byte(extra >> 8);
        w.byte(extra & 255);
    }
}

} // namespace

int fastlzCompressBound(int n)
{
    if (n < 0)
        return 0;
    // Worst case is all literals: one control byte per 32 input bytes.
    return n + n / 32 + 66;
}

int fastlzCompress(const void* input, int n, void* output, int capacity, int level)
{
    // Writer has no bounds checks, so the worst-case capacity is demanded before anything is
    // written.
    if ((level != 1 && level != 2) || n < 0 || capacity < fastlzCompressBound(n))
        return -1;
    if (n == 0)
        return 0;
    const uint8_t* in = (const uint8_t*)input;
    Writer w{(uint8_t*)output, 0};
    const int maxDistance = level == 1 ? Level1MaxDistance : Level2MaxDistance;

    if (n >= 4) {
        int32_t table[HashSize];
        for (int i = 0; i < HashSize; i++)
            table[i] = -1;
        int literalStart = 0;
        int ip = 0;
        // A match needs three bytes to hash; the last few bytes always go out as literals.
        while (ip + MinMatch <= n) {
            uint32_t h = hashAt(in + ip);
            int ref = table[h];
            // Stored before the candidate is judged, so the slot holds the newest position even
            // when no match follows.
            table[h] = ip;
            int distance = ip - ref;
            if (ref < 0 || distance > maxDistance || memcmp(in + ref, in + ip, MinMatch) != 0) {
                ip++;
                continue;
            }
            int maxLength = n - ip;
            if (level == 1 && maxLength > Level1MaxMatch)
                maxLength = Level1MaxMatch;
            int length = MinMatch;
            // The match may run past ip into the bytes it describes. In eight equal bytes, the
            // first is a literal and the rest one match of length 7 at distance 1.
            while (length < maxLength && in[ref + length] == in[ip + length])
                length++;
            // Far references cost two more bytes; keep only those that still pay.
            if (level == 2 && distance - 1 >= NearDistance && length < 5) {
                ip++;
                continue;
            }
            // The first instruction must be a literal run, and ip > 0 here since ref < ip.
            emitLiterals(w, in + literalStart, ip - literalStart);
            emitMatch(w, level, length, distance);
            int end = ip + length;
            // Positions inside the match are indexed too, so later data can refer to them.
            for (int p = ip + 1; p + MinMatch <= end && p + MinMatch <= n; p++)
                table[hashAt(in + p)] = p;
            ip = end;
            literalStart = ip;
        }
        emitLiterals(w, in + literalStart, n - literalStart);
    } else {
        emitLiterals(w, in, n);
    }
    // The first instruction is a literal run, so its top three bits are free; level 2 sets 0x20.
    w.out[0] |= (uint8_t)((level - 1) << 5);
    return w.pos;
}

int fastlzDecompress(const void* input, int n, void* output, int capacity)
{
    if (n <= 0 || capacity < 0)
        return 0;
    const uint8_t* ip = (const uint8_t*)input;
    const uint8_t* ipEnd = ip + n;
    uint8_t* out = (uint8_t*)output;
    int op = 0;
    int level = (ip[0] >> 5) + 1;
    if (level != 1 && level != 2)
        return 0;

    bool first = true;
    while (ip < ipEnd) {
        int c = *ip++;
        if (first) {
            // Removes the level bits, which would otherwise read as a match length.
            c &= 31;
            first = false;
        }
        int t = c >> 5;
        if (t == 0) {
            int run = (c & 31) + 1;
            // Comparing with the space left avoids forming a pointer or sum past the end.
            if (ipEnd - ip < run || capacity - op < run)
                return 0;
            memcpy(out + op, ip, run);
            ip += run;
            op += run;
            continue;
        }
        int64_t length = t + 2;
        int64_t distance;
        if (level == 1) {
            if (t == 7) {
                if (ip >= ipEnd)
                    return 0;
                length = *ip++ + 9;
            }
            if (ip >= ipEnd)
                return 0;
            distance = ((int64_t)(c & 31) << 8) + *ip++ + 1;
        } else {
            if (t == 7) {
                int b;
                do {
                    if (ip >= ipEnd)
                        return 0;
                    b = *ip++;
                    length += b;
                    // Stops a long chain of 255s early; the room actually left is tested below.
                    if (length > capacity)
                        return 0;
                } while (b == 255);
            }
            if (ip >= ipEnd)
                return 0;
            distance = ((int64_t)(c & 31) << 8) + *ip++;
            // All 13 bits set is the far marker, so two more bytes, high then low, extend the
            // distance.
            if (distance == NearDistance) {
                if (ipEnd - ip < 2)
                    return 0;
                distance += ((int64_t)ip[0] << 8) + ip[1];
                ip += 2;
            }
            distance += 1;
        }
        if (distance > op || length > capacity - op)
            return 0;
        // Byte by byte: the source may overlap the bytes being written.
        uint8_t* dst = out + op;
        const uint8_t* src = dst - distance;
        for (int64_t i = 0; i < length; i++)
            dst[i] = src[i];
        op += (int)length;
    }
    return op;
}
