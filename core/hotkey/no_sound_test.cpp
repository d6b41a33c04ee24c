#include "core/hotkey/no_sound.h"

#include <gtest/gtest.h>

namespace dravo::hotkey {
namespace {

using namespace std::chrono_literals;

TEST(NoSoundMonitor, DeadMicrophoneCountsDownAndExpires) {
  const auto t0 = Clock::now();
  NoSoundMonitor m(t0);
  auto no_audio = [&](Clock::duration at) { return InputSignal{at, false}; };
  EXPECT_EQ(m.tick(t0 + 7750ms, no_audio(7750ms)), NoSoundTick(NoSoundNothing{}));
  EXPECT_EQ(m.tick(t0 + 8s, no_audio(8s)), NoSoundTick(NoSoundRunning{30s, NoSoundReason::NoSignal}));
  EXPECT_EQ(m.tick(t0 + 20s, no_audio(20s)), NoSoundTick(NoSoundNothing{}));
  // Audio arrives but stays silent: the reason changes, the deadline stays.
  EXPECT_EQ(m.tick(t0 + 31s, InputSignal{0s, true}), NoSoundTick(NoSoundRunning{7s, NoSoundReason::Silence}));
  EXPECT_EQ(m.tick(t0 + 38s, InputSignal{0s, true}), NoSoundTick(NoSoundExpired{NoSoundReason::Silence}));
  EXPECT_TRUE(m.done());
  EXPECT_EQ(m.tick(t0 + 40s, no_audio(40s)), NoSoundTick(NoSoundNothing{}));
}

TEST(NoSoundMonitor, SilenceWaitsThirtySecondsAndSoundClearsIt) {
  const auto t0 = Clock::now();
  NoSoundMonitor m(t0);
  const InputSignal silent{0s, true};
  EXPECT_EQ(m.tick(t0 + 29s, silent), NoSoundTick(NoSoundNothing{}));
  EXPECT_EQ(m.tick(t0 + 30s, silent), NoSoundTick(NoSoundRunning{30s, NoSoundReason::Silence}));
  EXPECT_EQ(m.tick(t0 + 35s, InputSignal{0s, false}), NoSoundTick(NoSoundCleared{}));
  // A new countdown needs the full wait again, counted from the clearing.
  EXPECT_EQ(m.tick(t0 + 64s, silent), NoSoundTick(NoSoundNothing{}));
  EXPECT_EQ(m.tick(t0 + 65s, silent), NoSoundTick(NoSoundRunning{30s, NoSoundReason::Silence}));
  m.keep(t0 + 70s);
  EXPECT_FALSE(m.running());
  EXPECT_EQ(m.tick(t0 + 71s, silent), NoSoundTick(NoSoundNothing{}));
  // A clock reading earlier than the reset counts as zero elapsed.
  EXPECT_EQ(m.tick(t0, InputSignal{60s, false}), NoSoundTick(NoSoundNothing{}));
}

}  // namespace
}  // namespace dravo::hotkey
