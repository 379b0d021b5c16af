/*
 * Drives bzip2's streaming interface against an output array that grows on demand. compress
 * appends behind whatever output already holds, so repeated calls build the concatenated streams
 * that decompress can walk through; decompress clears output first. The compressor's bz_stream is
 * kept in state between calls, while each decoded stream gets a fresh one on the stack.
 */
#include "foundation/compress.h"

#include <bzlib.h>

#include <cstdlib>
#include <cstring>

namespace {

const int BlockSize100k = 3;
const int WorkFactor = 30;
const int MinGrowth = 65536;

enum StreamResult { StreamWhole, StreamBroken, StreamTooLarge };

} // namespace

// Only the struct itself is freed here; what the library allocated inside it is released by
// BZ2_bzCompressEnd within each compress call.
CompressSession::~CompressSession() { free(state); }

bool CompressSession::compress(const void* bytes, int n)
{
    if (n < 0)
        return false;
    if (!state) {
        state = calloc(1, sizeof(bz_stream));
        if (!state)
            return false;
    }
    bz_stream* z = (bz_stream*)state;
    // Null allocator fields make bzip2 use its default malloc and free.
    memset(z, 0, sizeof *z);
    if (BZ2_bzCompressInit(z, BlockSize100k, 0, WorkFactor) != BZ_OK)
        return false;

    z->next_in = (char*)bytes;
    z->avail_in = (unsigned)n;
    int written = output.size();
    // The documented worst case of a stream is 1% above the input plus 600 bytes.
    output.resize((size_t)written + (size_t)n + (size_t)n / 100 + 600);
    bool ok = false;
    for (;;) {
        if (written == output.size())
            output.resize((size_t)written + MinGrowth);
        z->next_out = (char*)output.data() + written;
        z->avail_out = (unsigned)(output.size() - written);
        // BZ_FINISH is repeated until the stream ends; BZ_FINISH_OK means that more output room is
        // needed.
        int rc = BZ2_bzCompress(z, BZ_FINISH);
        written = output.size() - (int)z->avail_out;
        if (rc == BZ_STREAM_END) {
            ok = true;
            break;
        }
        if (rc != BZ_FINISH_OK)
            break;
    }
    BZ2_bzCompressEnd(z);
    // Trims the unused tail, after a failure too.
    output.resize(written);
    return ok;
}

bool CompressSession::decompress(const void* bytes, int n, int maxOutput)
{
    output.resize(0);
    if (maxOutput < 0)
        maxOutput = 0;
    inputPos = (const uint8_t*)bytes;
    inputEnd = inputPos + (n > 0 ? n : 0);
    int wholeEnd = 0; // output size after the last whole stream
    int streams = 0;

    do {
        bz_stream s;
        memset(&s, 0, sizeof s);
        StreamResult result = StreamBroken;
        if (BZ2_bzDecompressInit(&s, 0, 0) == BZ_OK) {
            s.next_in = (char*)inputPos;
            s.avail_in = (unsigned)(inputEnd - inputPos);
            // Starting at wholeEnd reuses the spare room left by the previous stream.
            int written = wholeEnd;
            for (;;) {
                if (written == output.size()) {
                    // One byte beyond the bound shows a stream that would pass it.
                    if (written > maxOutput) {
                        result = StreamTooLarge;
                        break;
                    }
                    // Room doubles, grows by at least 65536 and stops at maxOutput + 1. With
                    // maxOutput 100000 the sizes are 65536, then 100001; filling the last byte
                    // proves the data too large.
                    int64_t next = (int64_t)written * 2;
                    if (next < written + MinGrowth)
                        next = written + MinGrowth;
                    if (next > (int64_t)maxOutput + 1)
                        next = (int64_t)maxOutput + 1;
                    output.resize((size_t)next);
                }
                s.next_out = (char*)output.data() + written;
                s.avail_out = (unsigned)(output.size() - written);
                int rc = BZ2_bzDecompress(&s);
                written = output.size() - (int)s.avail_out;
                if (rc == BZ_STREAM_END) {
                    result = written > maxOutput ? StreamTooLarge : StreamWhole;
                    break;
                }
                if (rc != BZ_OK)
                    break;
                // The decoder still had room to write but no input left, so the stream has no end.
                if (s.avail_in == 0 && s.avail_out > 0)
                    break; // cut short
            }
            // next_in stands just behind the stream's last byte, where the next stream begins.
            inputPos = (const uint8_t*)s.next_in;
            if (result == StreamWhole)
                wholeEnd = written;
            // Released before the result is judged, so the early returns below leak nothing.
            BZ2_bzDecompressEnd(&s);
        }
        if (result == StreamTooLarge) {
            output.resize(0);
            return false;
        }
        if (result == StreamBroken) {
            output.resize(wholeEnd);
            return streams > 0;
        }
        streams++;
    } while (inputPos < inputEnd);
    output.resize(wholeEnd);
    return true;
}
