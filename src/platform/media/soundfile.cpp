/*
 * Loads sound files into malloc'ed 16-bit samples described by a PcmData. loadWavFile reads a
 * whole file and hands it to parseWav, which copies the samples out, while decodeOggFile decodes
 * straight into the buffer it returns. Each of them clears the result first and leaves samples
 * null on failure.
 */
#include "platform/media/soundfile.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vorbis/vorbisfile.h>

namespace {

// Little-endian whatever the host: bytes 0x44, 0xAC give 44100.
uint32_t u16(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
uint32_t u32(const uint8_t* p) { return u16(p) | u16(p + 2) << 16; }

constexpr size_t HeaderBytes = 44;
constexpr int MaxWavBytes = 64 << 20;

}  // namespace

int parseWav(const uint8_t* bytes, size_t n, PcmData* out) {
  *out = {};
  if (n < HeaderBytes) return -2;
  uint32_t channels = u16(bytes + 22), rate = u32(bytes + 24), bits = u16(bytes + 34), size = u32(bytes + 40);
  if ((channels != 1 && channels != 2) || bits != 16 || rate == 0 || rate > 384000) return -2;
  size_t present = n - HeaderBytes;
  if (size > present) size = (uint32_t)present;
  if (size > (uint32_t)MaxWavBytes) return -2;
  // Keeps whole frames only: 1003 bytes of stereo, at 4 bytes a frame, become 1000.
  size -= size % (2 * channels);
  out->channels = (int)channels;
  out->rate = (int)rate;
  out->bytes = (int)size;
  // A file without samples is a success with samples null, so callers must check bytes.
  if (size == 0) return 0;
  out->samples = (int16_t*)malloc(size);
  if (!out->samples) {
    *out = {};
    return -2;
  }
  memcpy(out->samples, bytes + HeaderBytes, size);
  return 0;
}

int loadWavFile(const char* path, PcmData* out) {
  *out = {};
  FILE* f = fopen(path, "rb");
  if (!f) return -1;
  uint8_t* data = nullptr;
  size_t n = 0, cap = 0;
  for (;;) {
    if (n == cap) {
      if (cap >= (size_t)MaxWavBytes + HeaderBytes) break;
      // Doubles from 64 KiB, which keeps the number of copies small.
      cap = cap ? cap * 2 : 65536;
      uint8_t* grown = (uint8_t*)realloc(data, cap);
      if (!grown) break;
      data = grown;
    }
    size_t r = fread(data + n, 1, cap - n, f);
    if (r == 0) break;
    n += r;
  }
  fclose(f);
  int result = parseWav(data, n, out);
  free(data);
  return result;
}

bool decodeOggFile(const char* path, PcmData* out) {
  *out = {};
  OggVorbis_File vf;
  if (ov_fopen(path, &vf) != 0) return false;
  vorbis_info* info = ov_info(&vf, -1);
  if (!info || (info->channels != 1 && info->channels != 2)) {
    ov_clear(&vf);
    return false;
  }
  char* data = nullptr;
  size_t n = 0, cap = 0;
  int section = 0;
  bool ok = true;
  for (;;) {
    if (cap - n < 4096) {
      if (cap >= (size_t)MaxWavBytes * 4) break;
      cap = cap ? cap * 2 : 1 << 20;
      char* grown = (char*)realloc(data, cap);
      if (!grown) {
        ok = false;
        break;
      }
      data = grown;
    }
    long r = ov_read(&vf, data + n, (int)(cap - n), 0, 2, 1, &section);
    if (r == OV_HOLE) continue;
    if (r <= 0) break;
    n += (size_t)r;
  }
  // Read before ov_clear, which frees what info points to.
  out->channels = info->channels;
  out->rate = (int)info->rate;
  ov_clear(&vf);
  n -= n % (2 * (size_t)out->channels);
  if (!ok || n == 0) {
    free(data);
    *out = {};
    return false;
  }
  // The buffer passes to the caller without a copy.
  out->samples = (int16_t*)data;
  out->bytes = (int)n;
  return true;
}
