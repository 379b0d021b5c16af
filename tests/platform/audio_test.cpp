/*
 * Exercises the audio layer through integer handles on both of its back ends, OpenAL and a null
 * device that only keeps state. Each case opens a device, makes a buffer, makes sources from it,
 * then plays, stops or deletes them. A handle above 0 is a success and 0 a refusal. The open
 * device, its handles and the source limit outlive a single call, which is why the fixture closes
 * around each case.
 */
#include <gtest/gtest.h>
#include <AL/al.h>
#include <stdlib.h>

#include <vector>

#include "platform/media/audio.h"

namespace {

// Each case starts from a closed device and leaves it closed.
class AudioDevice : public ::testing::Test {
 protected:
  void SetUp() override { audio::close(); }
  void TearDown() override { audio::close(); }
};

// The OpenAL path on OpenAL Soft's null output: sources share a buffer, loop and stop, and no
// call raises an AL error.
TEST_F(AudioDevice, OpenAlSourcesShareABufferAndLoop) {
  // OpenAL Soft reads this variable when it starts up, so it has to be set before the device is
  // opened.
  setenv("ALSOFT_DRIVERS", "null", 1);
  if (!audio::open(false)) GTEST_SKIP() << "no OpenAL device";
  EXPECT_FALSE(audio::isNullDevice());
  std::vector<int16_t> pcm(22050);
  for (size_t i = 0; i < pcm.size(); i++) pcm[i] = (int16_t)((i * 300) & 0x7FFF);
  int buffer = audio::createBuffer(pcm.data(), (int)pcm.size() * 2, 1, 22050);
  ASSERT_GT(buffer, 0);
  EXPECT_EQ(audio::createBuffer(pcm.data(), 0, 1, 22050), 0);
  EXPECT_EQ(audio::createBuffer(pcm.data(), 100, 3, 22050), 0);
  int a = audio::createSource(buffer), b = audio::createSource(buffer);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_NE(a, b);
  audio::setVolume(a, -1000);
  audio::setFrequency(a, 44100);
  audio::setSpatial(a, 1, 2, 3);
  float p[3] = {0, 0, 0}, f[3] = {1, 0, 0}, t[3] = {0, 0, 1};
  audio::setListener(p, f, t);
  // Looping keeps a from running out before it is checked: the buffer lasts one second at 22050
  // Hz, half that at 44100.
  audio::play(a, true);
  audio::setFlat(b);
  audio::play(b, false);
  // AL holds an error until it is read, so one left behind by a call above shows up here.
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
  EXPECT_TRUE(audio::playing(a));
  audio::stop(a);
  EXPECT_FALSE(audio::playing(a));
  audio::deleteSource(a);
  EXPECT_FALSE(audio::playing(a));
  EXPECT_EQ(audio::nullSource(a), nullptr);
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(AudioDevice, NullDeviceKeepsTheStateAndHonoursItsLimit) {
  ASSERT_TRUE(audio::open(true));
  ASSERT_TRUE(audio::isNullDevice());
  int16_t pcm[8] = {};
  int buffer = audio::createBuffer(pcm, 16, 2, 8000);
  ASSERT_GT(buffer, 0);
  EXPECT_EQ(audio::nullBuffer(buffer)->channels, 2);
  audio::nullSetSourceLimit(2);
  int a = audio::createSource(buffer), b = audio::createSource(buffer);
  EXPECT_GT(a, 0);
  EXPECT_GT(b, 0);
  EXPECT_EQ(audio::createSource(buffer), 0);
  // A source starts at its buffer's sample rate.
  EXPECT_EQ(audio::nullSource(a)->frequency, 8000);
  audio::play(a, false);
  EXPECT_TRUE(audio::playing(a));
  audio::nullFinish(a);
  EXPECT_FALSE(audio::playing(a));
  audio::deleteSource(b);
  EXPECT_GT(audio::createSource(buffer), 0);
  // Closing forgets every buffer and source, and the limit goes back to its default.
  audio::close();
  EXPECT_FALSE(audio::isOpen());
  EXPECT_EQ(audio::nullSource(a), nullptr);
  EXPECT_EQ(audio::nullBuffer(buffer), nullptr);
  ASSERT_TRUE(audio::open(true));
  buffer = audio::createBuffer(pcm, 16, 2, 8000);
  // Three sources are one more than the limit of 2 set before closing.
  for (int i = 0; i < 3; i++) EXPECT_GT(audio::createSource(buffer), 0);
}

}  // namespace
