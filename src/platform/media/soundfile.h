// Sound files: WAV with the canonical 44-byte header (16-bit PCM, mono or stereo) and Ogg
// Vorbis decoded whole to 16-bit PCM.
#pragma once

#include <cstddef>
#include <cstdint>

struct PcmData {
  int16_t* samples;  // malloc'ed; the caller frees it
  int bytes;
  int channels;
  int rate;
};

// 0, or -2 when the header is not 1 or 2 channels of 16 bits (or is cut short). The data size
// of the header is trusted only as far as the file goes.
int parseWav(const uint8_t* bytes, size_t n, PcmData* out);
// 0, -1 when the file cannot be read, -2 as parseWav.
int loadWavFile(const char* path, PcmData* out);
// False when the file cannot be opened or gives no samples.
bool decodeOggFile(const char* path, PcmData* out);
