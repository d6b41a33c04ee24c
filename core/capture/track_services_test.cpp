// Both meeting tracks recorded at once from the real sound server (scripts/with-services):
// the null sink's monitor as system audio and the virtual microphone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "core/capture/live_track_test_support.h"
#include "core/capture/second_output_test_support.h"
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
    auto h = start_track(
        TrackSpec{std::nullopt, 0, kind}, sel, std::move(tx), [] {}, watch);
    ASSERT_TRUE(h) << h.error().to_string();
    tracks.push_back(Open{std::move(*h), std::move(rx), {}});
  }
  auto t0 = Clock::now();
  // The tone plays once both recording streams are on the server, however slow it is.
  for (int i = 0; i < 1000 && std::system("test \"$(pactl list source-outputs short | wc -l)\" -ge 2") != 0; ++i)
    std::this_thread::sleep_for(10ms);
  int mic_played = -1, sys_played = -1;
  std::thread mic_player(
      [&] { mic_played = std::system(("paplay --latency-msec=20 -d dravo_mic_feed " + wav).c_str()); });
  std::thread sys_player(
      [&] { sys_played = std::system(("paplay --latency-msec=20 -d dravo_speakers " + wav).c_str()); });
  std::vector<std::thread> sessions;
  for (auto& t : tracks) sessions.emplace_back([&t] { collect(*t.handle, t.rx, t.got); });
  mic_player.join();
  sys_player.join();
  std::this_thread::sleep_for(500ms);
  for (auto& t : tracks) t.handle->request_stop();
  auto stopped_at = millis_between(t0, Clock::now());
  for (auto& s : sessions) s.join();
  EXPECT_EQ(mic_played, 0) << "the microphone's player failed";
  EXPECT_EQ(sys_played, 0) << "the speakers' player failed";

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
    // Level with real time: late starts and stalls were filled, not skipped. A first
    // device buffer that came within the worker's 250 ms stall limit is not preceded by
    // a fill, so the time before it (its delivery less its own length) is not on the
    // timeline.
    uint64_t unfilled_ms = 0;
    if (!t.got.chunks.empty() && !t.got.chunks.front().synthesized) {
      const auto& first = t.got.chunks.front();
      const uint64_t own_ms = first.samples.size() / 16;
      unfilled_ms = first.at_ms > own_ms ? first.at_ms - own_ms : 0;
    }
    EXPECT_LE(unfilled_ms, 400u) << "the first device buffer came late and nothing filled the wait";
    EXPECT_GT(r.end_sample + unfilled_ms * 16, (stopped_at - 400) * 16)
        << "first real chunk after " << unfilled_ms << " ms";
    EXPECT_LT(r.end_sample, (stopped_at + 400) * 16);
    EXPECT_GT(loud, 16000u) << "the tone did not reach the track";
  }
}

struct TrackServer : ::testing::Test {
  void SetUp() override {
    if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
    wav = ::testing::TempDir() + "/follow_tone.wav";
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 -b 16 " + wav + " synth 1.5 sine 440 vol 0.4").c_str()), 0);
  }
  // The player's buffer holds the whole tone, so a loaded machine delays it but cuts
  // none of it (a player that runs dry loses what it writes late).
  void play(const std::string& sink) {
    ASSERT_EQ(std::system(("paplay --latency-msec=2000 -d " + sink + " " + wav).c_str()), 0);
  }
  // The tone into the microphone's feed and into `sink` at once.
  void play_both(const std::string& sink) {
    std::thread mic([&] { play("dravo_mic_feed"); });
    play(sink);
    mic.join();
  }
  // Both tracks' streams record from their devices: one on the microphone, one on the
  // monitor of `speakers` (within 10 s).
  static bool both_streams_linked(const std::string& speakers = "dravo_speakers") {
    const std::string check =
        "l=$(pactl list short sources); o=$(pactl list short source-outputs); "
        "m=$(echo \"$l\" | awk '$2==\"dravo_mic\"{print $1}'); "
        "s=$(echo \"$l\" | awk '$2==\"" +
        speakers +
        ".monitor\"{print $1}'); "
        "[ -n \"$m\" ] && [ -n \"$s\" ] && echo \"$o\" | awk -v m=\"$m\" '$2==m{f=1} END{exit !f}' && "
        "echo \"$o\" | awk -v s=\"$s\" '$2==s{f=1} END{exit !f}'";
    for (auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(10ms))
      if (std::system(check.c_str()) == 0) return true;
    return false;
  }
  // Waits (30 s at most) for `done`, however far behind real time the tracks run.
  static bool wait_for(const std::function<bool()>& done) {
    for (auto until = Clock::now() + 30s; Clock::now() < until; std::this_thread::sleep_for(20ms))
      if (done()) return true;
    return done();
  }
  static int sound_server(const char* verb) {
    const char* script = std::getenv("DRAVO_TEST_SOUND_SERVER");
    if (!script) return -1;
    return std::system((std::string(script) + " " + verb).c_str());
  }
  std::string wav;
};

TEST_F(TrackServer, SystemTrackOnTheDefaultFollowsADefaultOutputChange) {
  testing::SecondOutput other;
  ASSERT_TRUE(other.loaded());
  testing::LiveTrack mic(TrackKind::Microphone, 0), sys(TrackKind::System, 0);
  ASSERT_TRUE(mic.handle && sys.handle);
  ASSERT_TRUE(both_streams_linked());
  play_both("dravo_speakers");
  // The first tone has come through both tracks before the switch, so what follows the
  // marks below is the second tone's alone.
  ASSERT_TRUE(wait_for([&] { return mic.quiet_at_end() && sys.quiet_at_end(); }));
  ASSERT_EQ(std::system("pactl set-default-sink dravo_other"), 0);
  ASSERT_TRUE(both_streams_linked("dravo_other")) << "the system track never moved to the new default";
  size_t mic_at = mic.received(), sys_at = sys.received();
  play_both("dravo_other");
  // A loaded machine delivers the tone's last blocks well after it played.
  EXPECT_TRUE(wait_for([&] { return mic.loud_from(mic_at) > 12000u && sys.loud_from(sys_at) > 12000u; }));
  mic.stop();
  sys.stop();

  for (auto* t : {&mic, &sys}) {
    SCOPED_TRACE(track_short_name(t->kind));
    ASSERT_TRUE(t->report) << t->report.error().to_string();
    EXPECT_EQ(t->report->end.kind, TrackEnd::Kind::Finished);
    EXPECT_EQ(t->contiguous_from(0), t->report->end_sample);
    EXPECT_GT(t->loud_from(0), 16000u);
  }
  // The system track went on recording on the new default: the second tone reached it.
  EXPECT_GT(sys.loud_from(sys_at), 12000u) << sys.account(sys_at);
  EXPECT_GT(mic.loud_from(mic_at), 12000u) << mic.account(mic_at);
}

TEST_F(TrackServer, ReopenAfterASoundServerRestartWaitsForTheServerAndASecondRestartEndsTheReopened) {
  struct ServerBack {  // the tests after this one find the server running
    bool away = false;
    ~ServerBack() {
      if (away) (void)sound_server("start");
    }
  } server;
  std::unique_ptr<testing::LiveTrack> mic = std::make_unique<testing::LiveTrack>(TrackKind::Microphone, 0);
  std::unique_ptr<testing::LiveTrack> sys = std::make_unique<testing::LiveTrack>(TrackKind::System, 0);
  ASSERT_TRUE(mic->handle && sys->handle);
  play_both("dravo_speakers");
  server.away = true;
  ASSERT_EQ(sound_server("stop"), 0);
  mic->ended();
  sys->ended();
  // Each track's one reopen starts at once, while the server is still away.
  uint64_t mic_from = mic->report ? mic->report->end_sample : 0;
  uint64_t sys_from = sys->report ? sys->report->end_sample : 0;
  EXPECT_GT(mic_from, 16000u);
  EXPECT_GT(sys_from, 16000u);
  testing::LiveTrack mic2(TrackKind::Microphone, mic_from), sys2(TrackKind::System, sys_from);
  ASSERT_TRUE(mic2.handle && sys2.handle);
  ASSERT_EQ(sound_server("start"), 0);
  server.away = false;
  for (auto* t : {&mic2, &sys2})
    for (int i = 0; i < 1000 && !t->handle->open()->first_buffer(); ++i) std::this_thread::sleep_for(10ms);
  // A stream on a server that has just come back gets buffers before the session manager
  // has linked it to its device: the tone plays once both streams record their devices.
  EXPECT_TRUE(both_streams_linked()) << "the reopened streams were never linked to their devices";
  play_both("dravo_speakers");
  std::this_thread::sleep_for(300ms);
  // The server goes once more: the reopened captures end by themselves as the first ones
  // did, which the meeting takes as the end of each track.
  server.away = true;
  ASSERT_EQ(sound_server("stop"), 0);
  mic2.ended();
  sys2.ended();
  ASSERT_EQ(sound_server("start"), 0);
  server.away = false;
  for (auto* t : {&mic2, &sys2}) {
    SCOPED_TRACE(track_short_name(t->kind));
    ASSERT_TRUE(t->report) << t->report.error().to_string();
    EXPECT_EQ(t->contiguous_from(t->kind == TrackKind::Microphone ? mic_from : sys_from), t->report->end_sample);
    EXPECT_GT(t->loud_from(0), 12000u) << "the tone after the restart did not reach the track";
  }
}

}  // namespace
}  // namespace dravo::capture
