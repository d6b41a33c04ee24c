// The microphone's echo stage across a default-output switch, on the real sound server
// (scripts/with-services): both meeting tracks run through their track threads with
// the shipped canceller, and the far side, played on the default output, leaks into the
// microphone through a path of the room's own (a loopback from each output's monitor
// into the microphone's feed). After the system track has followed the default to the
// second output, the far side left in the microphone is as far below the far side as it
// was before the switch, and the lag the stage pairs the tracks by has followed the
// second path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/base/lmdb/test_support.h"
#include "core/base/log_capture.h"
#include "core/capture/second_output_test_support.h"
#include "core/meeting/echo/echo.h"
#include "core/meeting/tracks/boundaries.h"
#include "core/meeting/tracks/fan.h"
#include "core/meeting/tracks/live_tracks_test_support.h"

namespace dravo::meeting {
namespace {

using namespace std::chrono_literals;
using testing::wait_for;

// The stage the microphone's track thread runs, with what it paired the tracks by noted
// after every block: the lag in force and whether its tracker was locked.
struct Pairing {
  uint64_t at_sample;
  int64_t lag_in_force;
  bool locked;
};
struct PairingLog {
  std::mutex mu;
  std::vector<Pairing> seen;
};
class WatchedStage : public EchoStage {
 public:
  WatchedStage(std::unique_ptr<MicEchoStage> stage, std::shared_ptr<PairingLog> log)
      : stage_(std::move(stage)), log_(std::move(log)) {}
  std::vector<capture::StampedChunk> set_time_base(uint64_t mono_ms) override { return stage_->set_time_base(mono_ms); }
  std::vector<capture::StampedChunk> take(capture::StampedChunk block) override {
    const uint64_t at = block.start_sample;
    auto out = stage_->take(std::move(block));
    std::lock_guard lock(log_->mu);
    log_->seen.push_back({at, stage_->tracker().lag_in_force(), stage_->tracker().locked()});
    return out;
  }
  std::vector<capture::StampedChunk> flush() override { return stage_->flush(); }
  bool processed(uint64_t start_sample) const override { return stage_->processed(start_sample); }
  EchoStageTrace summary(std::optional<uint64_t> thread_cpu_ms) override { return stage_->summary(thread_cpu_ms); }

 private:
  std::unique_ptr<MicEchoStage> stage_;
  std::shared_ptr<PairingLog> log_;
};

double rms_over(const std::vector<float>& s, size_t from, size_t to) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = from; i < std::min(to, s.size()); ++i, ++n) sum += double(s[i]) * s[i];
  return n ? std::sqrt(sum / double(n)) : 0.0;
}

// The stretches in which `s` sounds (10 ms blocks), pauses under a second bridged (a
// loaded machine may hold a turn up that long).
std::vector<std::pair<size_t, size_t>> sounding(const std::vector<float>& s) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t at = 0; at + 160 <= s.size(); at += 160) {
    if (rms_over(s, at, at + 160) <= 0.001) continue;
    if (!out.empty() && at <= out.back().second + 16'000) out.back().second = at + 160;
    else out.emplace_back(at, at + 160);
  }
  return out;
}

TEST(EchoSwitchServices, AfterADefaultOutputSwitchTheLeakIsRemovedAsBeforeAndTheLagFollows) {
  if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  capture::testing::SecondOutput other;
  ASSERT_TRUE(other.loaded());
  const char* feed_env = std::getenv("DRAVO_TEST_MIC_FEED");
  const std::string feed = feed_env ? feed_env : "dravo_mic_feed";
  // The room: each output reaches the microphone, the second by a longer path.
  capture::testing::LeakPath near_path(feed, "dravo_speakers", 40), far_path(feed, "dravo_other", 120);
  ASSERT_TRUE(near_path.loaded() && far_path.loaded());
  lmdb::testing::TempDir dir;
  const std::string far = (dir.path() / "far.wav").string();
  ASSERT_EQ(std::system(("espeak-ng -s 150 -w '" + far +
                         "' 'I will send the quarterly figures to the whole team on Thursday morning'")
                            .c_str()),
            0);

  log::ScopedCapture logs(log::Level::Info);
  testing::LiveTracks live;
  auto opened = MicEchoStage::open([] { return capture::DtlnAec::make(); });
  auto pairings = std::make_shared<PairingLog>();
  ASSERT_EQ(live.start(std::make_unique<WatchedStage>(std::move(opened.stage), pairings), std::move(opened.sender)),
            "");
  testing::LiveTrack& mic = live.mic();
  testing::LiveTrack& sys = live.sys();
  // Room tone first, as a meeting starts; then the far side on the first output.
  ASSERT_TRUE(wait_for(30s, [&] { return mic.end() > 24'000 && sys.end() > 24'000; }));
  ASSERT_EQ(std::system(("paplay -d dravo_speakers '" + far + "'").c_str()), 0);
  std::this_thread::sleep_for(1000ms);
  const uint64_t switched_at = sys.end();
  ASSERT_EQ(std::system("pactl set-default-sink dravo_other"), 0);
  std::this_thread::sleep_for(3000ms);  // the system track follows the default
  ASSERT_EQ(std::system(("paplay -d dravo_other '" + far + "'").c_str()), 0);
  std::this_thread::sleep_for(1000ms);
  // The far side's second turn has come through both tracks before they stop.
  const uint64_t played_to = sys.end();
  ASSERT_TRUE(wait_for(30s, [&] { return mic.end() >= played_to; }));

  auto stopped = live.stop();
  ASSERT_TRUE(stopped);
  const auto& reports = *stopped;
  const auto system = sys.audio(), microphone = mic.audio();
  const auto turns = sounding(system);
  std::string account = "far side at";
  for (const auto& [from, to] : turns) account += " " + std::to_string(from) + ".." + std::to_string(to);
  account += "; switched at " + std::to_string(switched_at) + "\n";
  if (reports[0].echo) {
    const auto& e = *reports[0].echo;
    account += "echo: removed " + (e.echo_removed_db ? std::to_string(*e.echo_removed_db) : std::string("-")) +
               " dB, jumps " + std::to_string(e.index_jumps) + ", resets " + std::to_string(e.resets) + ", underruns " +
               std::to_string(e.reference_underruns) + ", stale " + std::to_string(e.reference_stale_ms) + " ms, dry " +
               std::to_string(e.dry_ms) + " ms, skew " + std::to_string(e.max_skew_ms) + " ms\n";
  }
  for (const auto& line : logs->lines())
    if (line.find("echo") != std::string::npos || line.find("anchor") != std::string::npos ||
        line.find("moved") != std::string::npos || line.find("dropped") != std::string::npos)
      account += line.substr(0, 300) + "\n";
  ASSERT_TRUE(reports[0].echo) << account;
  EXPECT_FALSE(reports[0].echo->bypass) << account;
  ASSERT_EQ(turns.size(), 2u) << account;
  ASSERT_GT(turns[0].first, 0u);
  ASSERT_LT(turns[0].second, switched_at + 16'000) << account;

  // What the stage paired the tracks by, and where it changed.
  std::vector<Pairing> seen;
  {
    std::lock_guard lock(pairings->mu);
    seen = pairings->seen;
  }
  auto lag_at = [&](uint64_t sample) {
    int64_t lag = 0;
    for (const auto& p : seen)
      if (p.at_sample <= sample) lag = p.lag_in_force;
    return lag;
  };
  for (size_t i = 0; i < seen.size(); ++i)
    if (i == 0 || seen[i].lag_in_force != seen[i - 1].lag_in_force || seen[i].locked != seen[i - 1].locked)
      account += "  from " + std::to_string(seen[i].at_sample) + ": lag in force " +
                 std::to_string(seen[i].lag_in_force / 16) + " ms" + (seen[i].locked ? ", locked\n" : "\n");
  // The far side left in the microphone over each turn from its second second on (the
  // canceller's first second of a turn is its own): the median of its half seconds, so
  // that a hiccup of a loaded machine does not count as the switch's.
  double below[2];
  for (size_t i = 0; i < 2; ++i) {
    const size_t from = turns[i].first + 16'000, to = turns[i].second;
    ASSERT_LT(from + 8'000, to) << account;
    std::vector<double> halves;
    for (size_t at = from; at + 8'000 <= to; at += 8'000)
      halves.push_back(
          20 * std::log10(rms_over(system, at, at + 8'000) / std::max(rms_over(microphone, at, at + 8'000), 1e-9)));
    account += "turn " + std::to_string(i) + ": the far side left, by half seconds (dB down):";
    for (double d : halves) account += " " + std::to_string(int(d));
    std::sort(halves.begin(), halves.end());
    below[i] = halves[halves.size() / 2];
    account += "; median " + std::to_string(below[i]) + "\n";
  }
  // As far below after the switch as before it, within what two turns on two paths
  // differ by (measured: 34-40 dB before, 33-37 dB after).
  EXPECT_GE(below[0], 20.0) << account;
  EXPECT_GE(below[1], 25.0) << account;
  EXPECT_GE(below[1], below[0] - 8.0) << account;
  // The second path is 80 ms longer: within the first 1.25 s of the far side's turn on
  // the second output, the lag in force has followed it. (A loaded machine's stall may
  // move the tracks against each other as well, so only the least is asked.)
  const int64_t moved_ms = (lag_at(turns[1].first + 20'000) - lag_at(turns[0].second)) / 16;
  EXPECT_GE(moved_ms, 55) << account;
}

}  // namespace
}  // namespace dravo::meeting
