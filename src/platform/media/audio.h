// The sound device: PCM buffers, sources that play them (several sources may share one
// buffer) and the listener, over OpenAL Soft, or a null device that only keeps the state, for
// tests and machines without sound. Not locked: the sound code above serialises its calls.
#pragma once

#include <cstdint>

namespace audio {

// Opens the default output device, or the null device. False when the device cannot be made.
bool open(bool nullDevice);
bool isOpen();
bool isNullDevice();
// Stops and frees every source and buffer and closes the device: the state before the first
// open (the null device's source limit back at its default).
void close();

// A buffer of 16-bit PCM; 0 when it cannot be made.
int createBuffer(const int16_t* pcm, int bytes, int channels, int rate);
// A source on the buffer; 0 when no more sources can be made.
int createSource(int buffer);
void deleteSource(int source);

bool playing(int source);
// Plays from the start.
void play(int source, bool loop);
void stop(int source);
// Volume in hundredths of a decibel (0 full, -10000 silent).
void setVolume(int source, int hundredthsDb);
// Playback rate in Hz; the buffer's own rate plays it unchanged.
void setFrequency(int source, int hz);
// A spatial source sits at the point (game axes); a flat one plays at the listener.
void setFlat(int source);
void setSpatial(int source, float x, float y, float z);
void setListener(const float position[3], const float front[3], const float top[3]);

// ---- the null device, for tests ----
struct NullSource {
  int buffer;
  bool alive, playing, loop, spatial;
  int volume, frequency;
  float position[3];
  int plays;
};
struct NullBuffer {
  int bytes, channels, rate;
};
const NullSource* nullSource(int source);
const NullBuffer* nullBuffer(int buffer);
// A one-shot source reaches its end.
void nullFinish(int source);
// At most this many sources exist at once (creation fails beyond); default 256.
void nullSetSourceLimit(int limit);
extern float nullListener[9];  // position, front, top

}  // namespace audio
