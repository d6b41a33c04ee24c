// Both meeting tracks recorded at once from the real sound server (scripts/with-services):
// the null sink's monitor as system audio and the virtual microphone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "core/capture/track_source.h"

namespace dravo::capture {
namespace {

using namespace std::chrono_literals;

struct Recorded {
  std::vector<StampedChunk> chunks;
  CaptureResult<TrackReport> report = Err(CaptureError::device("not finished"));
};

// The session's side of one track: receive until the channel closes, then finish.
void collect(TrackControl& track, Receiver<StampedChunk>& rx, Recorded& out) {
  for (;;) {
    std::optional<StampedChunk> c;
    auto st = rx.recv_for(25ms, c);
    if (st == RecvStatus::Closed) break;
    if (c) out.chunks.push_back(std::move(*c));
  }
  out.report = track.finish(5s);
}

TEST(TrackServices, BothTracksRecordAGapFreeTimelineWithLossesListed) {
  if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  std::string dir = ::testing::TempDir();
  std::string wav = dir + "/track_tone.wav";
  ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 -b 16 " + wav + " synth 4 sine 440 vol 0.4").c_str()), 0);

  struct Open {
    std::unique_ptr<TrackHandle> handle;
    Receiver<StampedChunk> rx;
    Recorded got;
  };
  std::vector<Open> tracks;
  for (TrackKind kind : {TrackKind::Microphone, TrackKind::System}) {
    auto [tx, rx] = make_channel<StampedChunk>(4096);
    TrackSelection sel{kind, std::make_shared<ResolvedInputSlot>(), default_input_device_order()};
    CaptureFailureWatch watch(nullptr, nullptr, [](std::string t) { ADD_FAILURE() << t; });
    auto h = start_track(TrackSpec{std::nullopt, 0, kind}, sel, std::move(tx), [] {}, watch);
    ASSERT_TRUE(h) << h.error().to_string();
    tracks.push_back(Open{std::move(*h), std::move(rx), {}});
  }
  auto t0 = Clock::now();
  std::thread mic_player([&] { std::system(("paplay --latency-msec=20 -d dravo_mic_feed " + wav).c_str()); });
  std::thread sys_player([&] { std::system(("paplay --latency-msec=20 -d dravo_speakers " + wav).c_str()); });
  std::vector<std::thread> sessions;
  for (auto& t : tracks) sessions.emplace_back([&t] { collect(*t.handle, t.rx, t.got); });
  mic_player.join();
  sys_player.join();
  std::this_thread::sleep_for(500ms);
  for (auto& t : tracks) t.handle->request_stop();
  auto stopped_at = millis_between(t0, Clock::now());
  for (auto& s : sessions) s.join();

  for (auto& t : tracks) {
    ASSERT_TRUE(t.got.report) << t.got.report.error().to_string();
    const auto& r = *t.got.report;
    EXPECT_EQ(r.end.kind, TrackEnd::Kind::Finished);
    uint64_t at = 0, synthesized = 0, loud = 0;
    for (const auto& c : t.got.chunks) {
      EXPECT_EQ(c.start_sample, at);
      at += c.samples.size();
      if (c.synthesized) synthesized += c.samples.size();
      for (float s : c.samples) loud += std::abs(s) > 0.05f;
    }
    EXPECT_EQ(at, r.end_sample);
    uint64_t listed = 0;
    for (const auto& l : r.losses) listed += l.end_sample - l.start_sample;
    EXPECT_EQ(listed, synthesized);
    // Level with real time: late starts and stalls were filled, not skipped.
    EXPECT_GT(r.end_sample, (stopped_at - 400) * 16);
    EXPECT_LT(r.end_sample, (stopped_at + 400) * 16);
    EXPECT_GT(loud, 16000u) << "the tone did not reach the track";
  }
}

}  // namespace
}  // namespace dravo::capture
