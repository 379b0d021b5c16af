// Sound: loaded samples that play through up to 16 voices each (so an effect can overlap
// itself), 3-D effects with a little pitch variation, the engine and contact loops and the
// music. Calls may come from the tick's thread and the main thread; one leaf lock serialises
// them (nothing else is taken while it is held).
#pragma once

#include <cstdint>

#include "foundation/mathtypes.h"

constexpr int MaxVoices = 16;

struct Voice {
  int source;  // the device's source; 0 none
  int playId;
};

struct SoundSample {
  Voice voices[MaxVoices];
  int voiceCount;
  int rate;
  int bytes;
  int16_t* data;
  bool stereo;
  bool spatial;  // the next voice made gets 3-D control
  int buffer;    // the device's copy of the data

  // 0, -1 no file, -2 not 1 or 2 channels of 16 bits.
  int loadWav(const char* file);
  // Play ids, or -1 for an empty sample.
  int play(int frequency, int volume, bool loop);
  int play3D(float x, float y, float z, float pitch, float volume, bool loop);
  // The first voice that played the id, or voice 0 when the id is -1.
  void setVolume(int playId, int volume);
};

struct EffectInfo {
  const char* file;
  float volume;
};
constexpr int EffectCount = 12;
extern const EffectInfo effectTable[EffectCount];

extern SoundSample engineIdle[2], engineLoad[2], skidLoop, frictionLoop, music, effects[EffectCount];
extern int engineType;
extern const float engineVolume[2];
extern float globalPitch;
extern bool musicPlaying;
// Where the sound files are read ("" the working directory).
extern char soundDirectory[1024];

// Hundredths of a decibel for an amplitude factor: 1000 x log2(g), -9999 below 0.001.
int amplitudeToVolume(float gain);

// Start-up: opens the device (the null device when asked, for tests) and loads the sounds; a
// failure leaves the game silent (soundSetting 0).
void initSound(bool nullDevice = false);
// Closes the device and frees every sample: the state before initSound (the directory kept).
void resetSound();
void loadSounds();
void playEffect(int effect, float gain);
void playEffect3D(int effect, const vec3& position, float gain);
void setListenerFrame(const frame& f);
// The tick's loop-sound update: skid and friction levels of the scene, the listener at the
// tick's camera (viewMatrix).
void updateLoopSoundLevels();
void selectEngine(int type);
void updateEngineSound(float load, float pitch);
void muteLoops();
void startMusic();
void stopMusic();
