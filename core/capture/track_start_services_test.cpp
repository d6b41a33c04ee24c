// A meeting's two tracks started while something plays on both (scripts/with-services,
// PulseAudio and PipeWire): the only fill is the wait before the sound server's first
// audio, and that audio is stored at the level it is played from its first moment on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include "core/base/process_test_support.h"
#include "core/capture/live_track_test_support.h"
#include "core/capture/track_source.h"

namespace dravo::capture {
namespace {

using namespace std::chrono_literals;

double rms_db(const std::vector<float>& s, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  return 10 * std::log10(std::max(sum / double(to - from), 1e-18));
}

struct Player {
  std::thread thread;
  Player(const std::string& sink, const std::string& wav)
      : thread([=] { (void)std::system(("paplay -d " + sink + " " + wav).c_str()); }) {}
  ~Player() { thread.join(); }
};

TEST(TrackStart, TheFirstAudioOfBothTracksFollowsTheWaitAtTheLevelPlayed) {
  if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  const std::string dir = ::testing::TempDir();
  // Speech on each, one sentence every 2 s, playing from before the start to after the
  // stop: the first audio can be set against the same words two seconds later.
  for (const auto& [name, words] : {std::pair{"mic", "the quick brown fox jumps over the lazy dog"},
                                    std::pair{"system", "she sells sea shells by the sea shore"}}) {
    const std::string stem = dir + "/" + name;
    ASSERT_EQ(std::system(("espeak-ng -s 170 -w " + stem + "-once.wav '" + words + "'").c_str()), 0);
    ASSERT_EQ(
        std::system(("sox " + stem + "-once.wav -r 48000 -c 1 -b 16 " + stem + ".wav pad 0 2 trim 0 2 repeat 3 vol 0.8")
                        .c_str()),
        0);
  }
  Player mic_speech("dravo_mic_feed", dir + "/mic.wav"), system_speech("dravo_speakers", dir + "/system.wav");
  // The speech is playing once the sinks' monitors carry them.
  ASSERT_TRUE(test_support::wait_until(10s, [] {
    return std::system(
               "test \"$(pactl list sink-inputs 2>/dev/null | grep -c 'application.name = \"paplay\"')\" -ge 2") == 0;
  }));
  std::this_thread::sleep_for(500ms);  // past the players' own start

  const auto fails = [](std::string t) { ADD_FAILURE() << t; };
  testing::LiveTrack mic(TrackKind::Microphone, 0, fails), sys(TrackKind::System, 0, fails);
  // Three and a half seconds of each track from its first audio on.
  auto audio_after_first = [](testing::LiveTrack& t) {
    std::lock_guard lock(t.mu);
    for (const auto& c : t.chunks)
      if (!c.synthesized) return t.chunks.back().start_sample + t.chunks.back().samples.size() - c.start_sample;
    return uint64_t{0};
  };
  ASSERT_TRUE(test_support::wait_until(
      20s, [&] { return audio_after_first(mic) >= 56'000 && audio_after_first(sys) >= 56'000; }));
  mic.stop();
  sys.stop();

  for (auto* t : {&mic, &sys}) {
    SCOPED_TRACE(track_short_name(t->kind));
    ASSERT_TRUE(t->report) << t->report.error().to_string();
    std::vector<float> all;
    uint64_t first = UINT64_MAX;
    for (const auto& c : t->chunks) {
      if (!c.synthesized && first == UINT64_MAX) first = c.start_sample;
      all.insert(all.end(), c.samples.begin(), c.samples.end());
    }
    ASSERT_NE(first, UINT64_MAX);
    ASSERT_GE(all.size(), first + 48'000);
    // The wait before the server's first audio is the only fill; nothing it handed over
    // was filled over.
    if (first > 0) {
      ASSERT_EQ(t->report->losses.size(), 1u) << t->account(0);
      EXPECT_EQ(t->report->losses[0], (TrackLoss{0, first, TrackLossKind::Silent}));
    } else {
      EXPECT_TRUE(t->report->losses.empty()) << t->account(0);
    }
    // The first second, and its first 300 ms, at the level of the same words 2 s later
    // (measured within 0.8 dB: the chain starts as it runs).
    constexpr size_t kPeriod = 32'000;
    for (size_t len : {size_t{4'800}, size_t{16'000}}) {
      const double later = rms_db(all, first + kPeriod, first + kPeriod + len);
      if (later < -45) continue;  // a pause between the sentences
      EXPECT_NEAR(rms_db(all, first, first + len), later, len < 16'000 ? 3.0 : 1.5)
          << "the first " << len / 16 << " ms";
    }
  }
}

}  // namespace
}  // namespace dravo::capture
