#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "gameplay/flycamera.h"
#include "platform/media/audio.h"
#include "platform/media/soundfile.h"
#include "shell/settings.h"
#include "shell/sound.h"
#include "render/view.h"

namespace {

std::vector<uint8_t> wavBytes(int channels, int rate, int bits, uint32_t dataSize, int actualData) {
  std::vector<uint8_t> b(44 + actualData, 0);
  auto put16 = [&](int at, uint32_t v) { b[at] = (uint8_t)v, b[at + 1] = (uint8_t)(v >> 8); };
  auto put32 = [&](int at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
  memcpy(&b[0], "RIFF", 4);
  memcpy(&b[8], "WAVEfmt ", 8);
  put16(22, channels);
  put32(24, rate);
  put16(34, bits);
  memcpy(&b[36], "data", 4);
  put32(40, dataSize);
  for (int i = 0; i < actualData; i++) b[44 + i] = (uint8_t)i;
  return b;
}

TEST(WavParse, TakesTheCanonicalHeaderAndRefusesOtherLayouts) {
  struct {
    const char* what;
    int channels, rate, bits;
    uint32_t size;
    int actual, result, bytes;
  } cases[] = {
      {"mono", 1, 22050, 16, 100, 100, 0, 100},
      {"stereo", 2, 44100, 16, 8, 8, 0, 8},
      {"size past the end", 1, 22050, 16, 1000000, 10, 0, 10},
      {"odd byte dropped", 1, 22050, 16, 11, 11, 0, 10},
      {"8 bits", 1, 22050, 8, 100, 100, -2, 0},
      {"3 channels", 3, 22050, 16, 96, 96, -2, 0},
      {"no channels", 0, 22050, 16, 96, 96, -2, 0},
      {"rate 0", 1, 0, 16, 96, 96, -2, 0},
  };
  for (auto& c : cases) {
    std::vector<uint8_t> b = wavBytes(c.channels, c.rate, c.bits, c.size, c.actual);
    PcmData pcm;
    EXPECT_EQ(parseWav(b.data(), b.size(), &pcm), c.result) << c.what;
    EXPECT_EQ(pcm.bytes, c.bytes) << c.what;
    if (c.result == 0 && c.bytes) {
      EXPECT_EQ(memcmp(pcm.samples, b.data() + 44, c.bytes), 0) << c.what;
    }
    free(pcm.samples);
  }
  std::vector<uint8_t> b = wavBytes(1, 22050, 16, 0, 0);
  PcmData pcm;
  EXPECT_EQ(parseWav(b.data(), 43, &pcm), -2);  // cut inside the header
  EXPECT_EQ(loadWavFile("/nonexistent/x.wav", &pcm), -1);
}

TEST(AmplitudeToVolume, HundredthsOfADecibel) {
  struct {
    float g;
    int v;
  } cases[] = {{1.0f, 0}, {0.5f, -1000}, {0.25f, -2000}, {0.02f, -5644}, {0.001f, -9966},
               {0.0009f, -9999}, {0.0f, -9999}, {2.0f, 1000}, {-1.0f, -9999}};
  for (auto& c : cases) EXPECT_EQ(amplitudeToVolume(c.g), c.v) << c.g;
}

// The game's sounds on the null device, from files written into a private folder.
class Sound : public ::testing::Test {
 protected:
  void SetUp() override {
    resetSound();
    char pattern[] = "/tmp/hb_sound_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    snprintf(soundDirectory, sizeof soundDirectory, "%s", pattern);
  }
  void TearDown() override {
    resetSound();
    soundDirectory[0] = 0;
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  void writeWav(const char* name, int rate = 22050) {
    std::vector<uint8_t> b = wavBytes(1, rate, 16, 200, 200);
    FILE* f = fopen((dir + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
  }
  void writeAll() {
    for (const char* n : {"engine_idle.wav", "engine_accelerate.wav", "engine4_idle.wav", "engine4_accelerate.wav",
                          "skid.wav", "friction.wav"})
      writeWav(n, 11025);
    for (const EffectInfo& e : effectTable) writeWav(e.file);
  }
  std::string dir;
};

const audio::NullSource* voice(const SoundSample& s, int i) { return audio::nullSource(s.voices[i].source); }

TEST_F(Sound, StartUpLoadsEverythingAndStartsTheLoopsSilent) {
  writeAll();
  soundSetting = 1;
  initSound(true);
  ASSERT_TRUE(audio::isNullDevice());
  for (const SoundSample* s : {&engineIdle[0], &engineLoad[0], &skidLoop, &frictionLoop, &effects[0], &effects[11]})
    EXPECT_EQ(s->bytes, 200);
  // Engine type 1 runs at 0.02; the contact loops wait at -9999; engine type 0 is not playing.
  ASSERT_EQ(engineIdle[1].voiceCount, 1);
  EXPECT_TRUE(voice(engineIdle[1], 0)->playing);
  EXPECT_TRUE(voice(engineIdle[1], 0)->loop);
  EXPECT_EQ(voice(engineIdle[1], 0)->volume, amplitudeToVolume(0.02f));
  EXPECT_EQ(engineIdle[0].voiceCount, 0);
  EXPECT_EQ(voice(skidLoop, 0)->volume, -9999);
  EXPECT_TRUE(voice(frictionLoop, 0)->loop);
  // Setting 1: the music is neither decoded nor played.
  EXPECT_EQ(music.data, nullptr);
  EXPECT_FALSE(musicPlaying);
  startMusic();
  EXPECT_FALSE(musicPlaying);

  // The seventeenth overlapping play restarts voice 0.
  int ids[17];
  for (int i = 0; i < 17; i++) ids[i] = effects[2].play(0, 0, false);
  EXPECT_EQ(effects[2].voiceCount, 16);
  EXPECT_EQ(voice(effects[2], 0)->plays, 2);
  EXPECT_EQ(effects[2].voices[0].playId, ids[16]);
  for (int i = 1; i < 16; i++) EXPECT_EQ(voice(effects[2], i)->plays, 1);
  // An idle voice is reused before a new one is made.
  audio::nullFinish(effects[2].voices[5].source);
  effects[2].play(0, 0, false);
  EXPECT_EQ(voice(effects[2], 5)->plays, 2);

  // Gain 0 still plays, inaudibly, on a voice; the effect's own factor scales the gain.
  playEffect(1, 0.0f);
  ASSERT_EQ(effects[1].voiceCount, 1);
  EXPECT_EQ(voice(effects[1], 0)->volume, -9999);
  EXPECT_TRUE(voice(effects[1], 0)->playing);
  playEffect(0, 1.0f);
  EXPECT_EQ(voice(effects[0], 0)->volume, amplitudeToVolume(0.5f));

  // Frequency 0 is the sample's own rate, times the global pitch.
  globalPitch = 1.5f;
  effects[3].play(0, 0, false);
  EXPECT_EQ(voice(effects[3], 0)->frequency, 33075);
  effects[3].play(10000, -20000, false);  // volume clamped
  EXPECT_EQ(voice(effects[3], 1)->frequency, 15000);
  EXPECT_EQ(voice(effects[3], 1)->volume, -10000);
  globalPitch = 1.0f;

  // setVolume finds the voice by play id; -1 is voice 0.
  int a = effects[4].play(0, 0, true), b = effects[4].play(0, 0, true);
  effects[4].setVolume(b, -500);
  EXPECT_EQ(voice(effects[4], 1)->volume, -500);
  EXPECT_EQ(voice(effects[4], 0)->volume, 0);
  effects[4].setVolume(-1, -700);
  EXPECT_EQ(voice(effects[4], 0)->volume, -700);
  EXPECT_NE(a, b);
}

TEST_F(Sound, EngineMixAndMuting) {
  writeAll();
  soundSetting = 1;
  initSound(true);
  updateEngineSound(1.0f, 2.0f);
  EXPECT_EQ(voice(engineIdle[1], 0)->volume, -9999);  // (1 - load) = 0
  EXPECT_EQ(voice(engineLoad[1], 0)->volume, amplitudeToVolume(0.6f * 0.6f));
  EXPECT_EQ(voice(engineLoad[1], 0)->frequency, 22050);
  updateEngineSound(0.0f, 0.0f);
  EXPECT_EQ(voice(engineIdle[1], 0)->volume, -9999);  // pitch 0
  updateEngineSound(0.25f, 1.0f);
  EXPECT_EQ(voice(engineIdle[1], 0)->volume, amplitudeToVolume(0.75f * 0.6f * 0.4f));

  selectEngine(0);
  EXPECT_FALSE(voice(engineIdle[1], 0)->playing);
  EXPECT_FALSE(voice(engineLoad[1], 0)->playing);
  EXPECT_TRUE(voice(engineIdle[0], 0)->playing);
  updateEngineSound(0.5f, 1.0f);
  EXPECT_EQ(voice(engineLoad[0], 0)->volume, amplitudeToVolume(0.5f * 1.0f * 0.6f));
  skidLoop.setVolume(-1, -100);
  muteLoops();
  for (const SoundSample* s : {&engineIdle[0], &engineLoad[0], &skidLoop, &frictionLoop})
    EXPECT_EQ(voice(*s, 0)->volume, -9999);
}

TEST_F(Sound, PositionedEffectsVaryTheirPitchAndSitWhereTheyHappen) {
  writeAll();
  soundSetting = 1;
  initSound(true);
  for (int i = 0; i < 10; i++) {
    audio::nullFinish(effects[7].voices[0].source);
    playEffect3D(7, vec3(1, 2, 3), 1.0f);
    const audio::NullSource* v = voice(effects[7], 0);
    EXPECT_TRUE(v->spatial);
    EXPECT_EQ(v->position[2], 3.0f);
    EXPECT_GE(v->frequency, 21609);  // 0.98 x 22050
    EXPECT_LE(v->frequency, 22491);  // 1.02 x 22050
  }
  // A flat play of the same sample puts the voice back at the listener.
  audio::nullFinish(effects[7].voices[0].source);
  effects[7].play(0, 0, false);
  EXPECT_FALSE(voice(effects[7], 0)->spatial);
  frame f;
  f.setIdentity();
  f.position = vec3(5, 6, 7);
  setListenerFrame(f);
  EXPECT_EQ(audio::nullListener[0], 5.0f);
  EXPECT_EQ(audio::nullListener[3 + 2], 1.0f);  // front: the third axis
  EXPECT_EQ(audio::nullListener[6 + 1], 1.0f);  // top: the second axis
}

TEST_F(Sound, TheListenerFollowsTheTicksCameraNotTheLastViewDrawn) {
  writeAll();
  soundSetting = 1;
  initSound(true);
  // The tick looks along +x from (1, 2, 3); the renderer has just built a mirror slot that
  // looks back from elsewhere.
  viewMatrix.setIdentity();
  viewMatrix.rotation = mat3(vec3(0, 0, -1), vec3(0, 1, 0), vec3(1, 0, 0));
  viewMatrix.position = vec3(1, 2, 3);
  storedCameraRotation = mat3(vec3(0, 0, 1), vec3(0, 1, 0), vec3(-1, 0, 0));
  storedEye = vec3(40, 50, 60);
  updateLoopSoundLevels();
  EXPECT_EQ(audio::nullListener[0], 1.0f);
  EXPECT_EQ(audio::nullListener[2], 3.0f);
  EXPECT_EQ(audio::nullListener[3 + 0], 1.0f);  // front: the tick camera's third axis
  EXPECT_EQ(audio::nullListener[6 + 1], 1.0f);
}

TEST_F(Sound, AFullDeviceFreesAnIdleVoiceElsewhere) {
  writeAll();
  soundSetting = 1;
  // Engine type 1 (2), skid and friction (2) start up; six more sources fit.
  audio::nullSetSourceLimit(10);
  initSound(true);
  for (int i = 0; i < 6; i++) effects[2].play(0, 0, false);
  EXPECT_EQ(effects[2].voiceCount, 6);
  // Full: the next new voice of another sample takes an idle extra voice of the first.
  audio::nullFinish(effects[2].voices[3].source);
  EXPECT_GT(effects[5].play(0, 0, false), 0);
  EXPECT_EQ(effects[2].voiceCount, 5);
  EXPECT_EQ(effects[5].voiceCount, 1);
  // Every extra voice busy: the sample with the most voices loses voice 1.
  EXPECT_GT(effects[6].play(0, 0, false), 0);
  EXPECT_EQ(effects[2].voiceCount, 4);
  // Each new voice elsewhere takes voice 1 of the sample with the most voices.
  effects[9].play(0, 0, false);
  effects[10].play(0, 0, false);
  effects[9].play(0, 0, false);
  EXPECT_EQ(effects[2].voiceCount, 1);
  EXPECT_EQ(effects[9].voiceCount, 2);
  EXPECT_EQ(effects[10].voiceCount, 1);
  effects[8].play(0, 0, false);
  EXPECT_EQ(effects[9].voiceCount, 1);
  EXPECT_EQ(effects[8].voiceCount, 1);
  // Every sample down to one busy voice: nothing can be freed and the play is skipped.
  EXPECT_EQ(effects[0].play(0, 0, false), -1);
  EXPECT_EQ(effects[0].voiceCount, 0);
  EXPECT_TRUE(voice(effects[2], 0)->playing);
}

TEST_F(Sound, SettingTwoPlaysTheMusicAndStopsIt) {
  writeAll();
  std::string ogg = std::string(HB_ASSET_DIR) + "/music.ogg";
  FILE* f = fopen(ogg.c_str(), "rb");
  if (!f) GTEST_SKIP() << "no music.ogg in the assets";
  fclose(f);
  ASSERT_EQ(system(("cp '" + ogg + "' '" + dir + "/music.ogg'").c_str()), 0);
  soundSetting = 2;
  initSound(true);
  ASSERT_NE(music.data, nullptr);
  EXPECT_GT(music.rate, 0);
  EXPECT_TRUE(musicPlaying);
  EXPECT_TRUE(voice(music, 0)->loop);
  EXPECT_EQ(voice(music, 0)->volume, amplitudeToVolume(0.5f));
  stopMusic();
  EXPECT_FALSE(musicPlaying);
  EXPECT_FALSE(voice(music, 0)->playing);
  startMusic();
  EXPECT_TRUE(voice(music, 0)->playing);
}

TEST_F(Sound, SettingZeroIsSilent) {
  writeAll();
  soundSetting = 0;
  initSound(true);
  EXPECT_FALSE(audio::isOpen());
  EXPECT_EQ(effects[0].bytes, 0);
  playEffect(0, 1.0f);
  EXPECT_EQ(effects[0].voiceCount, 0);
  EXPECT_EQ(effects[0].play(0, 0, false), -1);
}

TEST_F(Sound, MissingFilesLeaveEmptySamples) {
  writeWav("win.wav");
  std::vector<uint8_t> bad = wavBytes(1, 22050, 8, 10, 10);
  FILE* f = fopen((dir + "/crack.wav").c_str(), "wb");
  fwrite(bad.data(), 1, bad.size(), f);
  fclose(f);
  soundSetting = 1;
  initSound(true);
  EXPECT_EQ(effects[2].data, nullptr);
  EXPECT_EQ(effects[2].play(0, 0, false), -1);
  EXPECT_EQ(effects[0].play(0, 0, false), -1);
  EXPECT_GT(effects[1].play(0, 0, false), 0);
  EXPECT_EQ(skidLoop.voiceCount, 0);
}

}  // namespace
