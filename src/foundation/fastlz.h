#pragma once
// FastLZ block codec, levels 1 and 2. A block has no header, length or checksum: it is a run
// of instructions (literal runs and back-references) whose first byte also carries the level.

#include <cstdint>

// Bytes of output that always suffice for fastlzCompress of n input bytes.
int fastlzCompressBound(int n);

// Compresses n bytes at level 1 or 2 into output, which must hold fastlzCompressBound(n)
// bytes. Returns the block's size (0 for empty input), or -1 for a bad level, size or capacity.
int fastlzCompress(const void* input, int n, void* output, int capacity, int level);

// Decodes one block into at most capacity bytes. Returns the number of bytes written, or 0
// when the block is malformed: an unknown level, an instruction cut short, a back-reference
// before the start of the output, or output that would pass capacity. Never reads past n or
// writes past capacity.
int fastlzDecompress(const void* input, int n, void* output, int capacity);
