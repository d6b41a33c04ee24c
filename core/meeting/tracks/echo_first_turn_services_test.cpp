// The microphone's echo stage over the far side's first turn, on the real sound server
// (scripts/with-services, PulseAudio or PipeWire): both meeting tracks run through their
// track threads with the shipped canceller, and the far side, played on the default
// output, leaks into the microphone as from a laptop's speakers (10 dB down, 30 ms
// late). The stage has not measured the far side's path before its first turn; it still
// removes that turn's leak as much as the later turns', whether the far side speaks
// first or only after five of the user's turns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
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

// The microphone as captured (before the stage) and as the stage released it.
struct Sides {
  std::mutex mu;
  std::vector<capture::StampedChunk> raw, out;
};

template <typename Chunk>
std::vector<float> joined(const std::vector<Chunk>& chunks) {
  std::vector<float> s;
  for (const auto& c : chunks) {
    if (s.size() < c.start_sample) s.resize(c.start_sample, 0.0f);
    s.resize(c.start_sample);
    s.insert(s.end(), c.samples.begin(), c.samples.end());
  }
  return s;
}

class WatchedStage : public EchoStage {
 public:
  WatchedStage(std::unique_ptr<MicEchoStage> stage, std::shared_ptr<Sides> sides)
      : stage_(std::move(stage)), sides_(std::move(sides)) {}
  std::vector<capture::StampedChunk> set_time_base(uint64_t mono_ms) override {
    return kept(stage_->set_time_base(mono_ms));
  }
  std::vector<capture::StampedChunk> take(capture::StampedChunk block) override {
    {
      std::lock_guard lock(sides_->mu);
      sides_->raw.push_back(block);
    }
    return kept(stage_->take(std::move(block)));
  }
  std::vector<capture::StampedChunk> flush() override { return kept(stage_->flush()); }
  bool processed(uint64_t start_sample) const override { return stage_->processed(start_sample); }
  EchoStageTrace summary(std::optional<uint64_t> thread_cpu_ms) override { return stage_->summary(thread_cpu_ms); }

 private:
  std::vector<capture::StampedChunk> kept(std::vector<capture::StampedChunk> out) {
    std::lock_guard lock(sides_->mu);
    sides_->out.insert(sides_->out.end(), out.begin(), out.end());
    return out;
  }
  std::unique_ptr<MicEchoStage> stage_;
  std::shared_ptr<Sides> sides_;
};

double energy(const std::vector<float>& s, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < std::min(to, s.size()); ++i) sum += double(s[i]) * s[i];
  return sum;
}

// The stretches in which `s` sounds (10 ms blocks), pauses under a second bridged.
std::vector<std::pair<size_t, size_t>> sounding(const std::vector<float>& s) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t at = 0; at + 160 <= s.size(); at += 160) {
    if (energy(s, at, at + 160) <= 160 * 1e-6) continue;
    if (!out.empty() && at <= out.back().second + 16'000) out.back().second = at + 160;
    else out.emplace_back(at, at + 160);
  }
  return out;
}

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// The ids of the streams of `kind` ("sink-inputs", "source-outputs") a loopback owns.
std::vector<std::string> loopback_streams(const std::string& kind) {
  std::istringstream listing(command_output("pactl list " + kind));
  std::vector<std::pair<std::string, std::string>> streams;  // id, its lines
  for (std::string line; std::getline(listing, line);) {
    if (line.find(" #") != std::string::npos && line.find(' ') != 0 && line.find('\t') != 0)
      streams.emplace_back(line.substr(line.find('#') + 1), "");
    else if (!streams.empty()) streams.back().second += line + "\n";
  }
  std::vector<std::string> ids;
  for (const auto& [id, lines] : streams)
    if (lines.find("oopback") != std::string::npos) ids.push_back(id);
  return ids;
}

// The leak 10 dB below the far side: the loopback's stream into the microphone's feed
// turned down, its capture of the speakers at full level (a sound server may restore a
// stream's volume from an earlier run).
bool turn_down_leak() {
  const auto inputs = loopback_streams("sink-inputs");
  if (inputs.empty()) return false;
  for (const auto& id : inputs)
    if (std::system(("pactl set-sink-input-volume " + id + " -10dB").c_str()) != 0) return false;
  for (const auto& id : loopback_streams("source-outputs"))
    if (std::system(("pactl set-source-output-volume " + id + " 0dB").c_str()) != 0) return false;
  return true;
}

struct Script {
  const char* name;
  int near_turns_first;  // the user's turns before the far side's first
};

void PrintTo(const Script& s, std::ostream* os) { *os << s.name; }

class EchoFirstTurnServices : public ::testing::TestWithParam<Script> {};

TEST_P(EchoFirstTurnServices, TheFarSidesFirstTurnLeaksNoMoreThanItsLaterTurns) {
  if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  const Script script = GetParam();
  const char* feed_env = std::getenv("DRAVO_TEST_MIC_FEED");
  const std::string feed = feed_env ? feed_env : "dravo_mic_feed";
  capture::testing::LeakPath leak(feed, "dravo_speakers", 30);
  ASSERT_TRUE(leak.loaded());
  ASSERT_TRUE(wait_for(10s, turn_down_leak)) << command_output("pactl list sink-inputs");

  lmdb::testing::TempDir dir;
  const char* const far_lines[] = {"I will send the quarterly figures to the whole team on Thursday morning",
                                   "The budget review moves to the week after next",
                                   "Then we meet again in two weeks and settle the plan"};
  const char* const near_lines[] = {"Please send the report before Friday",
                                    "That works for me",
                                    "Can we talk about the hiring plan",
                                    "I have the numbers here",
                                    "Let me share my screen",
                                    "Sounds good to me"};
  // The turns in order: the user's first ones, then the far side and the user in turn.
  std::vector<std::pair<bool, std::string>> turns;  // far side?, wav
  size_t near = 0, spoken = 0;
  auto say = [&](bool far, const char* text) {
    const std::string wav = (dir.path() / ("turn" + std::to_string(spoken++) + ".wav")).string();
    const std::string voice = far ? "en-us" : "en+f3";
    ASSERT_EQ(std::system(("espeak-ng -v " + voice + " -s 150 -w '" + wav + "' '" + text + "'").c_str()), 0);
    turns.emplace_back(far, wav);
  };
  for (int i = 0; i < script.near_turns_first; ++i) say(false, near_lines[near++ % std::size(near_lines)]);
  for (size_t i = 0; i < std::size(far_lines); ++i) {
    say(true, far_lines[i]);
    if (i + 1 < std::size(far_lines)) say(false, near_lines[near++ % std::size(near_lines)]);
  }

  log::ScopedCapture logs(log::Level::Info);
  testing::LiveTracks live;
  auto opened = MicEchoStage::open([] { return capture::DtlnAec::make(); });
  auto sides = std::make_shared<Sides>();
  ASSERT_EQ(live.start(std::make_unique<WatchedStage>(std::move(opened.stage), sides), std::move(opened.sender)), "");
  testing::LiveTrack& mic = live.mic();
  testing::LiveTrack& sys = live.sys();
  // Room tone first, as a meeting starts; then the turns with a pause between them.
  ASSERT_TRUE(wait_for(30s, [&] { return mic.end() > 24'000 && sys.end() > 24'000; }));
  for (const auto& [far, wav] : turns) {
    ASSERT_EQ(std::system(("paplay -d " + (far ? std::string("dravo_speakers") : feed) + " '" + wav + "'").c_str()), 0);
    std::this_thread::sleep_for(1200ms);
  }
  // The last turn has come through both tracks before they stop.
  const uint64_t played_to = sys.end();
  ASSERT_TRUE(wait_for(30s, [&] { return mic.end() >= played_to; }));

  auto stopped = live.stop();
  ASSERT_TRUE(stopped);
  const auto& reports = *stopped;
  const std::vector<float> system = sys.audio();
  std::vector<float> raw, out;
  {
    std::lock_guard lock(sides->mu);
    raw = joined(sides->raw);
    out = joined(sides->out);
  }
  const auto far_turns = sounding(system);
  std::string account = "far side at";
  for (const auto& [from, to] : far_turns) account += " " + std::to_string(from) + ".." + std::to_string(to);
  account += "\n";
  if (reports[0].echo) {
    const auto& e = *reports[0].echo;
    account += "echo: removed " + (e.echo_removed_db ? std::to_string(*e.echo_removed_db) : std::string("-")) +
               " dB, lag " + (e.lag ? std::to_string(e.lag->p50_ms) : std::string("-")) + " ms, jumps " +
               std::to_string(e.index_jumps) + ", resets " + std::to_string(e.resets) + ", underruns " +
               std::to_string(e.reference_underruns) + ", dry " + std::to_string(e.dry_ms) + " ms\n";
  }
  for (const auto& line : logs->lines())
    if (line.find("echo") != std::string::npos || line.find("anchor") != std::string::npos)
      account += line.substr(0, 300) + "\n";
  ASSERT_TRUE(reports[0].echo) << account;
  EXPECT_FALSE(reports[0].echo->bypass) << account;
  ASSERT_EQ(far_turns.size(), std::size(far_lines)) << account;
  // Every microphone sample came back once, in its place.
  ASSERT_EQ(raw.size(), out.size()) << account;

  // The leak removed over each far turn, from its first sample to its echo's end (the
  // user is silent meanwhile): the microphone's energy before the stage over what the
  // stage passed on; and over its worst half second.
  auto removed_db = [&](size_t from, size_t to) {
    return 10 * std::log10(energy(raw, from, to) / std::max(energy(out, from, to), 1e-12));
  };
  std::vector<double> removed, worst;
  for (const auto& [from, to] : far_turns) {
    const size_t end = to + 4'800;
    removed.push_back(removed_db(from, end));
    worst.push_back(INFINITY);
    account += "far turn " + std::to_string(from) + ".." + std::to_string(to) + ": leak removed " +
               std::to_string(removed.back()) + " dB (the leak " +
               std::to_string(10 * std::log10(energy(raw, from, end) / std::max(energy(system, from, end), 1e-12))) +
               " dB against the far side); by half seconds:";
    for (size_t at = from; at + 8'000 <= end; at += 8'000) {
      worst.back() = std::min(worst.back(), removed_db(at, at + 8'000));
      account += " " + std::to_string(int(removed_db(at, at + 8'000)));
    }
    account += "\n";
  }
  std::printf("%s", account.c_str());
  // Measured in 26 meetings on PulseAudio and 14 on PipeWire (both scripts; 10 of them
  // on two cores beside other services tests): first turns 34.7-37.7 dB, later ones
  // 20.8-26.8 dB, the first turn's worst half second 29-33 dB against the later turns'
  // 15-24; the first turn came 8.4 dB or more above the later turn with the most
  // removed, and its worst half second 7 dB or more above theirs.
  // Before, the held stretch was run again by the canceller that had run through the
  // user's turns (or the room tone) with nothing to cancel: first turns 17.8-38.2 dB,
  // their first half second 7-32 dB; that canceller's first pass over the stretch
  // removed 4-12 dB of it after the user's turns.
  EXPECT_GE(removed[0], 25.0) << account;
  EXPECT_GE(removed[0], std::max(removed[1], removed[2])) << account;
  EXPECT_GE(worst[0], std::min(worst[1], worst[2])) << account;
}

INSTANTIATE_TEST_SUITE_P(Scripts, EchoFirstTurnServices,
                         ::testing::Values(Script{"FarSideFirst", 0}, Script{"AfterFiveNearTurns", 5}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dravo::meeting
