/*
 * Plays PCM through OpenAL, or only records what was asked when opened as the null device. Callers
 * hold plain integer ids, so 0 is free to mean failure. The state tables are filled in both modes,
 * and the OpenAL names sit in parallel tables at the same index. The calls that act on a source
 * look it up with find, do nothing for a dead id, update the table, and go on to OpenAL unless
 * nullMode is set. Buffers are only added until close, while the slot of a deleted source is used
 * again.
 */
#include "platform/media/audio.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace audio {

namespace {

constexpr int MaxSources = 1024;
constexpr int MaxBuffers = 256;

bool opened = false;
bool nullMode = false;
ALCdevice* alDevice = nullptr;
ALCcontext* alContext = nullptr;

// Our ids are indices + 1 into these tables; the null device keeps its state here too.
NullSource sources[MaxSources];
ALuint alSources[MaxSources];
NullBuffer buffers[MaxBuffers];
ALuint alBuffers[MaxBuffers];
// Both the number of buffers and the next free index; since single buffers are never freed, every
// id from 1 to bufferCount stays valid until close.
int bufferCount = 0;
int sourceLimit = 256;

// Null for an id that is out of range or whose slot is dead. A slot's next source gets the same
// id, so callers must forget an id once they delete it.
NullSource* find(int id) {
  if (!opened || id < 1 || id > MaxSources || !sources[id - 1].alive) return nullptr;
  return &sources[id - 1];
}

int liveSources() {
  int n = 0;
  for (auto& s : sources) n += s.alive;
  return n;
}

}  // namespace

float nullListener[9];

bool open(bool nullDevice) {
  // An open device keeps its mode, even if nullDevice differs now; switching takes a close first.
  if (opened) return true;
  nullMode = nullDevice;
  if (!nullDevice) {
    alDevice = alcOpenDevice(nullptr);
    if (!alDevice) return false;
    alContext = alcCreateContext(alDevice, nullptr);
    // A failure here undoes the earlier steps and leaves opened false, so open can be tried again.
    if (!alContext || !alcMakeContextCurrent(alContext)) {
      if (alContext) alcDestroyContext(alContext);
      alcCloseDevice(alDevice);
      alContext = nullptr;
      alDevice = nullptr;
      return false;
    }
    // Distance never attenuates; only direction matters.
    alDistanceModel(AL_NONE);
  }
  opened = true;
  return true;
}

void close() {
  if (opened && !nullMode) {
    // Sources go before buffers, because OpenAL refuses to delete a buffer that is still attached
    // to a source.
    for (int i = 0; i < MaxSources; i++)
      if (sources[i].alive) {
        alSourceStop(alSources[i]);
        alDeleteSources(1, &alSources[i]);
      }
    if (bufferCount > 0) alDeleteBuffers(bufferCount, alBuffers);
    // The context must stop being current before it is destroyed, and the device can close only
    // once its context is gone.
    alcMakeContextCurrent(nullptr);
    if (alContext) alcDestroyContext(alContext);
    if (alDevice) alcCloseDevice(alDevice);
  }
  alContext = nullptr;
  alDevice = nullptr;
  for (auto& s : sources) s = {};
  bufferCount = 0;
  sourceLimit = 256;
  for (float& v : nullListener) v = 0;
  nullMode = false;
  opened = false;
}

bool isOpen() { return opened; }
bool isNullDevice() { return opened && nullMode; }

int createBuffer(const int16_t* pcm, int bytes, int channels, int rate) {
  if (!opened || bufferCount >= MaxBuffers || bytes <= 0 || (channels != 1 && channels != 2) || rate <= 0) return 0;
  int i = bufferCount;
  if (!nullMode) {
    // OpenAL holds an error until it is read, so an old one is cleared here; otherwise the check
    // below would blame it on this call.
    alGetError();
    alGenBuffers(1, &alBuffers[i]);
    if (alGetError() != AL_NO_ERROR) return 0;
    alBufferData(alBuffers[i], channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, pcm, bytes, rate);
    if (alGetError() != AL_NO_ERROR) {
      alDeleteBuffers(1, &alBuffers[i]);
      return 0;
    }
  }
  // The slot counts only from here on, so a failed creation leaves the same index for the next
  // call.
  buffers[i] = {bytes, channels, rate};
  bufferCount++;
  return i + 1;
}

int createSource(int buffer) {
  if (!opened || buffer < 1 || buffer > bufferCount) return 0;
  int slot = -1;
  for (int i = 0; i < MaxSources; i++)
    if (!sources[i].alive) {
      slot = i;
      break;
    }
  if (slot < 0) return 0;
  if (nullMode) {
    // Lets a test run out of sources: with a limit of 2, the third live source gets 0. On a real
    // device alGenSources decides.
    if (liveSources() >= sourceLimit) return 0;
  } else {
    alGetError();
    alGenSources(1, &alSources[slot]);
    if (alGetError() != AL_NO_ERROR) return 0;
    alSourcei(alSources[slot], AL_BUFFER, (ALint)alBuffers[buffer - 1]);
    alSourcef(alSources[slot], AL_ROLLOFF_FACTOR, 0.0f);
    alSourcei(alSources[slot], AL_SOURCE_RELATIVE, AL_TRUE);
  }
  NullSource& s = sources[slot];
  s = {};
  s.buffer = buffer;
  s.alive = true;
  // Starting at the buffer's own rate matches OpenAL's default pitch of 1.
  s.frequency = buffers[buffer - 1].rate;
  return slot + 1;
}

void deleteSource(int source) {
  NullSource* s = find(source);
  if (!s) return;
  if (!nullMode) {
    alSourceStop(alSources[source - 1]);
    alDeleteSources(1, &alSources[source - 1]);
  }
  *s = {};
}

bool playing(int source) {
  NullSource* s = find(source);
  if (!s) return false;
  // The null device has no clock, so a source plays until stop or nullFinish. With a real device
  // the table's flag is not asked, since nothing clears it when a one-shot sound ends.
  if (nullMode) return s->playing;
  ALint state = AL_STOPPED;
  alGetSourcei(alSources[source - 1], AL_SOURCE_STATE, &state);
  return state == AL_PLAYING;
}

void play(int source, bool loop) {
  NullSource* s = find(source);
  if (!s) return;
  s->loop = loop;
  s->playing = true;
  s->plays++;
  if (nullMode) return;
  ALuint a = alSources[source - 1];
  alSourceStop(a);
  alSourcei(a, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
  alSourceRewind(a);
  alSourcePlay(a);
}

void stop(int source) {
  NullSource* s = find(source);
  if (!s) return;
  s->playing = false;
  if (!nullMode) alSourceStop(alSources[source - 1]);
}

// For example -600 gives 10^-0.3, about half the amplitude, and -2000 gives 0.1.
void setVolume(int source, int hundredthsDb) {
  NullSource* s = find(source);
  if (!s) return;
  s->volume = hundredthsDb;
  // Hundredths of a decibel as an amplitude factor: 10^(v / 2000); -10000 is silence.
  if (!nullMode)
    alSourcef(alSources[source - 1], AL_GAIN, hundredthsDb <= -10000 ? 0.0f : (float)pow(10.0, hundredthsDb / 2000.0));
}

void setFrequency(int source, int hz) {
  NullSource* s = find(source);
  if (!s) return;
  s->frequency = hz;
  if (nullMode) return;
  // Pitch is relative to the buffer's rate: 44100 Hz on a 22050 Hz buffer gives 2. OpenAL wants a
  // positive pitch, so zero or negative rates end up at the 0.01 floor.
  double pitch = (double)hz / (double)buffers[s->buffer - 1].rate;
  if (pitch < 0.01) pitch = 0.01;
  alSourcef(alSources[source - 1], AL_PITCH, (float)pitch);
}

void setFlat(int source) {
  NullSource* s = find(source);
  if (!s) return;
  s->spatial = false;
  s->position[0] = s->position[1] = s->position[2] = 0;
  if (nullMode) return;
  // Relative and at the origin means at the listener itself, so later setListener calls do not
  // shift the sound.
  alSourcei(alSources[source - 1], AL_SOURCE_RELATIVE, AL_TRUE);
  alSource3f(alSources[source - 1], AL_POSITION, 0, 0, 0);
}

void setSpatial(int source, float x, float y, float z) {
  NullSource* s = find(source);
  if (!s) return;
  s->spatial = true;
  s->position[0] = x;
  s->position[1] = y;
  s->position[2] = z;
  if (nullMode) return;
  // The game's axes are left-handed; OpenAL's are right-handed.
  alSourcei(alSources[source - 1], AL_SOURCE_RELATIVE, AL_FALSE);
  alSource3f(alSources[source - 1], AL_POSITION, x, y, -z);
  alSource3f(alSources[source - 1], AL_VELOCITY, 0, 0, 0);
}

void setListener(const float position[3], const float front[3], const float top[3]) {
  if (!opened) return;
  for (int i = 0; i < 3; i++) {
    nullListener[i] = position[i];
    nullListener[3 + i] = front[i];
    nullListener[6 + i] = top[i];
  }
  if (nullMode) return;
  // Front and top are mirrored in z just like positions; mirroring only some of them would swap
  // directions. nullListener keeps the game's own axes.
  float orientation[6] = {front[0], front[1], -front[2], top[0], top[1], -top[2]};
  alListener3f(AL_POSITION, position[0], position[1], -position[2]);
  alListener3f(AL_VELOCITY, 0, 0, 0);
  alListenerfv(AL_ORIENTATION, orientation);
}

const NullSource* nullSource(int source) { return find(source); }
const NullBuffer* nullBuffer(int buffer) {
  return buffer >= 1 && buffer <= bufferCount ? &buffers[buffer - 1] : nullptr;
}
void nullFinish(int source) {
  NullSource* s = find(source);
  if (s) s->playing = false;
}
void nullSetSourceLimit(int limit) { sourceLimit = limit; }

}  // namespace audio
