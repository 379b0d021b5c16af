/*
 * Loads WAV and Ogg files into samples and plays them through device voices, flat or placed in
 * space. A play takes the lock, picks or makes a voice, sets its frequency and volume, and returns
 * an id that can later address its volume. The device must be open before the samples load,
 * because loading already starts the engine loops, the music and the silent contact loops. Later
 * updates then change the pitch and volume of those running loops. The mutex is not recursive, so
 * code that holds it calls the Locked helpers, not the public play and setVolume.
 */
#include "shell/sound.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "foundation/detmath.h"
#include "foundation/ranmar.h"
#include "gameplay/flycamera.h"
#include "physics/scene.h"
#include "platform/media/audio.h"
#include "platform/media/soundfile.h"
#include "shell/settings.h"

// The row number is the effect number, and effects[] is loaded in the same order, so moving a row
// changes what callers hear. The volume is an amplitude factor multiplied with the caller's gain.
const EffectInfo effectTable[EffectCount] = {
    {"mission_failed.wav", 0.5f}, {"win.wav", 1.0f},       {"crack.wav", 1.0f},    {"front.wav", 1.0f},
    {"back.wav", 1.0f},           {"wheelbreakoff.wav", 1.0f}, {"truckfart.wav", 0.6f}, {"woodbreak.wav", 1.0f},
    {"smallwood.wav", 0.7f},      {"breaksign.wav", 1.0f}, {"activator.wav", 1.0f}, {"fallapart.wav", 0.7f},
};

SoundSample engineIdle[2], engineLoad[2], skidLoop, frictionLoop, music, effects[EffectCount];
int engineType = 1;
const float engineVolume[2] = {1.0f, 0.6f};
float globalPitch = 1.0f;
bool musicPlaying = false;
char soundDirectory[1024];

namespace {

std::mutex soundLock;
int nextPlayId = 1;
ranmar soundRandom;  // only for the pitch of 3-D effects

// WAV samples in load order, where a voice to free is looked for.
SoundSample* wavSamples[32];
int wavSampleCount = 0;

// The last voice moves into the freed slot, so indices change, but a play id moves along with its
// voice.
void releaseVoice(SoundSample& s, int i) {
  audio::stop(s.voices[i].source);
  audio::deleteSource(s.voices[i].source);
  s.voices[i] = s.voices[s.voiceCount - 1];
  s.voiceCount--;
}

// Frees one voice of some sample so that a new one can be made; false when none can go.
bool freeOneVoice() {
  // Idle voices go first. Index 0 is kept because the running loops are addressed as voice 0.
  for (int k = 0; k < wavSampleCount; k++) {
    SoundSample& s = *wavSamples[k];
    for (int i = s.voiceCount - 1; i >= 1; i--)
      if (!audio::playing(s.voices[i].source)) {
        releaseVoice(s, i);
        return true;
      }
  }
  // With nothing idle, a playing voice is cut from the sample that has the most; on a tie the
  // earlier loaded one loses. Counts of 3, 5 and 5 take voice 1 of the second sample.
  SoundSample* most = nullptr;
  for (int k = 0; k < wavSampleCount; k++)
    if (wavSamples[k]->voiceCount > 1 && (!most || wavSamples[k]->voiceCount > most->voiceCount)) most = wavSamples[k];
  if (!most) return false;
  releaseVoice(*most, 1);
  return true;
}

// The caller must have checked that voiceCount is below MaxVoices. The device buffer is made with
// the first voice and shared by later ones.
bool addVoice(SoundSample& s) {
  if (!s.buffer) s.buffer = audio::createBuffer(s.data, s.bytes, s.stereo ? 2 : 1, s.rate);
  if (!s.buffer) return false;
  // Ends because each retry has removed one voice, until no listed sample has more than one. The
  // freed voice may belong to this same sample, so voiceCount is read afresh when the source is
  // stored.
  for (;;) {
    int source = audio::createSource(s.buffer);
    if (source) {
      s.voices[s.voiceCount++] = {source, 0};
      return true;
    }
    if (!freeOneVoice()) return false;
  }
}

// The voice a new play uses: the first idle one, else a new one, else voice 0. -1: none.
int findVoice(SoundSample& s) {
  for (int i = 0; i < s.voiceCount; i++)
    if (!audio::playing(s.voices[i].source)) return i;
  if (s.voiceCount < MaxVoices && addVoice(s)) return s.voiceCount - 1;
  return s.voiceCount > 0 ? 0 : -1;
}

int clampVolume(int v) { return v < -10000 ? -10000 : v > 0 ? 0 : v; }

void soundPath(char* out, size_t n, const char* file) {
  if (soundDirectory[0])
    snprintf(out, n, "%s/%s", soundDirectory, file);
  else
    snprintf(out, n, "%s", file);
}

void loadWavSample(SoundSample& s, const char* file) {
  s.loadWav(file);
  if (wavSampleCount < (int)(sizeof wavSamples / sizeof wavSamples[0])) wavSamples[wavSampleCount++] = &s;
}

void stopVoice0(SoundSample& s) {
  if (s.voiceCount > 0) audio::stop(s.voices[0].source);
}

// The caller holds soundLock. A frequency of 0 means the sample's own rate. An unloaded sample
// returns before any device call, so a silent game can still call this.
int playLocked(SoundSample& s, int frequency, int volume, bool loop) {
  if (!s.data) return -1;
  volume = clampVolume(volume);
  s.spatial = false;
  int v = findVoice(s);
  if (v < 0) return -1;
  Voice& voice = s.voices[v];
  // The voice may have last played in 3-D, so it is made flat again.
  audio::setFlat(voice.source);
  audio::setFrequency(voice.source, roundToInt((double)(frequency ? frequency : s.rate) * globalPitch));
  audio::setVolume(voice.source, volume);
  audio::play(voice.source, loop);
  voice.playId = nextPlayId++;
  return voice.playId;
}

// An id of -1 matches at the first voice, so it sets voice 0 and no other; an id that no voice
// holds changes nothing.
void setVolumeLocked(SoundSample& s, int playId, int volume) {
  for (int i = 0; i < s.voiceCount; i++)
    if (playId == -1 || s.voices[i].playId == playId) {
      audio::setVolume(s.voices[i].source, clampVolume(volume));
      return;
    }
}

void startEngine(int type) {
  engineType = type;
  playLocked(engineIdle[type], 0, amplitudeToVolume(0.02f), true);
  playLocked(engineLoad[type], 0, amplitudeToVolume(0.02f), true);
}

}  // namespace

int SoundSample::loadWav(const char* file) {
  char path[2048];
  soundPath(path, sizeof path, file);
  PcmData pcm;
  int r = loadWavFile(path, &pcm);
  if (r != 0 || pcm.bytes == 0) {
    free(pcm.samples);
    return r;
  }
  data = pcm.samples;
  bytes = pcm.bytes;
  rate = pcm.rate;
  stereo = pcm.channels == 2;
  return 0;
}

int SoundSample::play(int frequency, int volume, bool loop) {
  std::lock_guard<std::mutex> hold(soundLock);
  return playLocked(*this, frequency, volume, loop);
}

int SoundSample::play3D(float x, float y, float z, float pitch, float volume, bool loop) {
  std::lock_guard<std::mutex> hold(soundLock);
  if (!data) return -1;
  volume = volume < -10000.0f ? -10000.0f : volume > 0.0f ? 0.0f : volume;
  spatial = true;
  int v = findVoice(*this);
  if (v < 0) return -1;
  Voice& voice = voices[v];
  audio::setFrequency(voice.source, roundToInt((double)rate * (pitch != 0.0f ? pitch : 1.0f) * globalPitch));
  audio::setVolume(voice.source, (int)volume);
  audio::setSpatial(voice.source, x, y, z);
  audio::play(voice.source, loop);
  voice.playId = nextPlayId++;
  return voice.playId;
}

void SoundSample::setVolume(int playId, int volume) {
  std::lock_guard<std::mutex> hold(soundLock);
  setVolumeLocked(*this, playId, volume);
}

int amplitudeToVolume(float gain) {
  // The negated test also sends NaN to -9999. Otherwise 1 gives 0, 0.5 gives -1000 and 0.25 gives
  // -2000; factors above 1 give positive values, which the play calls clamp to 0.
  if (!(gain >= 0.001f)) return -9999;
  int v = roundToInt(1000.0 * log2((double)gain));
  return v <= -10000 ? -9999 : v;
}

void initSound(bool nullDevice) {
  if (soundSetting == 0) return;
  if (!audio::open(nullDevice)) {
    soundSetting = 0;
    return;
  }
  float position[3] = {0, 0, 0}, front[3] = {1, 0, 0}, top[3] = {0, 0, 1};
  audio::setListener(position, front, top);
  loadSounds();
}

void resetSound() {
  std::lock_guard<std::mutex> hold(soundLock);
  // Clearing a sample below also drops its buffer and source numbers, which belonged to the device
  // closed here.
  audio::close();
  for (SoundSample* s : {&engineIdle[0], &engineIdle[1], &engineLoad[0], &engineLoad[1], &skidLoop, &frictionLoop, &music})
    free(s->data), *s = {};
  for (SoundSample& s : effects) free(s.data), s = {};
  wavSampleCount = 0;
  engineType = 1;
  globalPitch = 1.0f;
  musicPlaying = false;
  nextPlayId = 1;
  soundRandom = ranmar();
}

void loadSounds() {
  loadWavSample(engineIdle[0], "engine_idle.wav");
  loadWavSample(engineLoad[0], "engine_accelerate.wav");
  loadWavSample(engineIdle[1], "engine4_idle.wav");
  loadWavSample(engineLoad[1], "engine4_accelerate.wav");
  for (int i = 0; i < EffectCount; i++) loadWavSample(effects[i], effectTable[i].file);
  // Starts playing at once, so the engine samples must be loaded by now.
  selectEngine(1);
  if (soundSetting == 2) {
    char path[2048];
    soundPath(path, sizeof path, "music.ogg");
    PcmData pcm;
    if (decodeOggFile(path, &pcm)) {
      music.data = pcm.samples;
      music.bytes = pcm.bytes;
      music.rate = pcm.rate;
      music.stereo = pcm.channels == 2;
    }
    startMusic();
  }
  loadWavSample(skidLoop, "skid.wav");
  loadWavSample(frictionLoop, "friction.wav");
  // The contact loops run silently from here on, and updateLoopSoundLevels just moves their
  // volume.
  if (skidLoop.data) skidLoop.play(0, -9999, true);
  if (frictionLoop.data) frictionLoop.play(0, -9999, true);
}

void playEffect(int effect, float gain) {
  if (effect < 0 || effect >= EffectCount) return;
  effects[effect].play(0, amplitudeToVolume((float)((double)gain * effectTable[effect].volume)), false);
}

void playEffect3D(int effect, const vec3& position, float gain) {
  if (effect < 0 || effect >= EffectCount) return;
  float pitch;
  {
    // The lock covers the draw alone, since play3D takes it again and would deadlock. Draws from 0
    // to 1 give pitches from 0.98 to 1.02.
    std::lock_guard<std::mutex> hold(soundLock);
    pitch = (float)(1.0 + 0.04 * soundRandom.next() - 0.02);
  }
  effects[effect].play3D(position.x, position.y, position.z, pitch,
                         (float)amplitudeToVolume((float)((double)gain * effectTable[effect].volume)), false);
}

void setListenerFrame(const frame& f) {
  std::lock_guard<std::mutex> hold(soundLock);
  vec3 top = f.rotation.row(1), front = f.rotation.row(2);
  float p[3] = {f.position.x, f.position.y, f.position.z}, fr[3] = {front.x, front.y, front.z}, t[3] = {top.x, top.y, top.z};
  audio::setListener(p, fr, t);
}

void updateLoopSoundLevels() {
  if (mainScene) {
    skidLoop.setVolume(-1, amplitudeToVolume(mainScene->soundLevels[0]));
    frictionLoop.setVolume(-1, amplitudeToVolume(mainScene->soundLevels[2]));
  }
  // The tick's own camera: the renderer rewrites its stored camera for every view it builds,
  // mirrors included, and does so on another thread.
  setListenerFrame(viewMatrix);
}

void selectEngine(int type) {
  std::lock_guard<std::mutex> hold(soundLock);
  // The old pair stops before startEngine changes engineType, which names the pair to stop. The
  // type indexes two-element arrays, so it must be 0 or 1.
  stopVoice0(engineIdle[engineType]);
  stopVoice0(engineLoad[engineType]);
  startEngine(type);
}

void updateEngineSound(float load, float pitch) {
  std::lock_guard<std::mutex> hold(soundLock);
  SoundSample& idle = engineIdle[engineType];
  SoundSample& loaded = engineLoad[engineType];
  for (SoundSample* s : {&idle, &loaded})
    if (s->voiceCount > 0)
      audio::setFrequency(s->voices[0].source, roundToInt((double)globalPitch * pitch * s->rate));
  // Load fades between the two loops. With engine 1 and load 0.5 the amplitudes are 0.5 x 0.6 x
  // 0.4 = 0.12 idle and 0.5 x 0.6 x 0.6 = 0.18 loaded. Load and pitch both 0 silence the pair.
  double v = engineVolume[engineType];
  setVolumeLocked(idle, -1, pitch == 0.0f ? -9999 : amplitudeToVolume((float)((1.0 - load) * v * 0.4)));
  setVolumeLocked(loaded, -1, amplitudeToVolume((float)((double)load * v * 0.6)));
}

void muteLoops() {
  std::lock_guard<std::mutex> hold(soundLock);
  for (SoundSample* s : {&engineIdle[engineType], &engineLoad[engineType], &skidLoop, &frictionLoop})
    setVolumeLocked(*s, -1, -9999);
}

void startMusic() {
  std::lock_guard<std::mutex> hold(soundLock);
  if (soundSetting != 2 || musicPlaying) return;
  playLocked(music, 0, amplitudeToVolume(0.5f), true);
  musicPlaying = true;
}

void stopMusic() {
  std::lock_guard<std::mutex> hold(soundLock);
  if (soundSetting != 2 || !musicPlaying) return;
  stopVoice0(music);
  musicPlaying = false;
}
