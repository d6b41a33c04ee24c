// A meeting's microphone whose source holds its first audio back (scripts/with-services,
// PulseAudio and PipeWire): a pipe source the test writes, as a server that starts a
// stream late hands the audio of that wait over at once. The track puts that audio where
// it was recorded, level with the system track beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/base/process_test_support.h"
#include "core/capture/live_track_test_support.h"
#include "core/capture/track_source.h"

namespace dravo::capture {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kRate = 48000;
constexpr double kHeldS = 1.5;   // what the source holds back before its first buffer
constexpr double kTotalS = 4.0;  // what the test writes; the tracks stop when it is written

// The tones, in seconds of the written signal: the first sentence right at the start
// (all of it inside the held audio) and the last one ending 0.3 s before the stop.
struct Tone {
  double from, to;
};
constexpr Tone kTones[] = {{0.2, 0.6}, {kTotalS - 0.8, kTotalS - 0.3}};

float signal_at(size_t frame) {
  const double t = static_cast<double>(frame) / kRate;
  for (const auto& tone : kTones)
    if (t >= tone.from && t < tone.to) return 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * t));
  return 0.0f;
}

std::string pactl(const std::string& args) {
  std::string out;
  if (FILE* p = ::popen(("pactl " + args + " 2>/dev/null").c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(TrackTiming, AudioASourceHeldBackTakesItsPlaceBesideTheSystemTrack) {
  if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  const std::string fifo = ::testing::TempDir() + "/held_mic.fifo";
  ::unlink(fifo.c_str());
  const std::string module = pactl("load-module module-pipe-source source_name=held_mic file=" + fifo +
                                   " format=float32le rate=48000 channels=2");
  ASSERT_FALSE(module.empty()) << "the sound server has no pipe source";
  const std::string previous = pactl("get-default-source");
  ASSERT_TRUE(
      test_support::wait_until(10s, [] { return pactl("list short sources").find("held_mic") != std::string::npos; }));
  ASSERT_FALSE(pactl("set-default-source held_mic").find("Failure") != std::string::npos);
  // The writer opens the pipe before the streams exist: what it writes is recorded then.
  const int fd = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);

  auto t0 = Clock::now();
  const auto fails = [](std::string t) { ADD_FAILURE() << t; };
  testing::LiveTrack mic(TrackKind::Microphone, 0, fails), sys(TrackKind::System, 0, fails);
  // The source is silent until the test's signal starts; it holds the first 1.5 s of it
  // back and hands it over at once, then the rest as it is recorded.
  std::vector<float> frame_buf;
  auto write_frames = [&](size_t from, size_t to) {
    frame_buf.clear();
    for (size_t f = from; f < to; ++f) frame_buf.insert(frame_buf.end(), 2, signal_at(f));
    const char* p = reinterpret_cast<const char*>(frame_buf.data());
    size_t left = frame_buf.size() * sizeof(float);
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n <= 0) return false;
      p += n;
      left -= static_cast<size_t>(n);
    }
    return true;
  };
  const auto signal_start = t0;
  std::this_thread::sleep_until(signal_start + std::chrono::duration<double>(kHeldS));
  const size_t held = static_cast<size_t>(kHeldS * kRate);
  ASSERT_TRUE(write_frames(0, held));
  const size_t total = static_cast<size_t>(kTotalS * kRate);
  for (size_t f = held; f < total; f += 960) {  // 20 ms pieces, each once it is recorded
    const size_t to = std::min(f + 960, total);
    std::this_thread::sleep_until(signal_start + std::chrono::duration<double>(static_cast<double>(to) / kRate));
    ASSERT_TRUE(write_frames(f, to));
  }
  mic.handle->request_stop();
  sys.handle->request_stop();
  mic.stop();
  sys.stop();
  ::close(fd);
  (void)pactl("set-default-source " + previous);
  (void)pactl("unload-module " + module);

  ASSERT_TRUE(mic.report) << mic.report.error().to_string();
  ASSERT_TRUE(sys.report) << sys.report.error().to_string();
  // The signal's instant s lies at position s x 16 on a timeline that starts with t0;
  // each track started within a few ms after it. PipeWire's pipe source plays what the
  // pipe holds at its own pace (the test's writes wait for it), so there the held audio
  // is recorded, for every client alike, once it plays: the hold later.
  const int64_t offset_ms = std::getenv("DRAVO_TEST_PIPEWIRE") ? static_cast<int64_t>(kHeldS * 1000) : 0;
  auto runs = testing::loud_runs(mic.chunks);
  std::string seen;
  for (const auto& [a, b] : runs) seen += " " + std::to_string(a / 16) + ".." + std::to_string(b / 16) + " ms";
  ASSERT_EQ(runs.size(), std::size(kTones)) << "loud on the microphone track at" << seen;
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i == 0 ? "the first sentence" : "the last sentence before the stop");
    // Where it was recorded, within 20 ms, and whole.
    EXPECT_NEAR(static_cast<int64_t>(runs[i].first / 16), offset_ms + static_cast<int64_t>(kTones[i].from * 1000), 20)
        << seen;
    EXPECT_NEAR(static_cast<int64_t>(runs[i].second / 16), offset_ms + static_cast<int64_t>(kTones[i].to * 1000), 20)
        << seen;
  }
  // Both timelines end where the stop was (each capture sees the stop within its 50 ms
  // poll): the microphone's does not run on past it.
  EXPECT_NEAR(static_cast<int64_t>(mic.report->end_sample / 16), static_cast<int64_t>(sys.report->end_sample / 16),
              100);
  // Only what no audio covers is filled: the wait before the source's first buffer, not
  // the audio it held.
  for (const auto& l : mic.report->losses)
    EXPECT_LE(l.end_sample / 16, static_cast<uint64_t>(offset_ms + kTones[0].from * 1000))
        << "a fill at " << l.start_sample / 16 << ".." << l.end_sample / 16 << " ms";
}

}  // namespace
}  // namespace dravo::capture
