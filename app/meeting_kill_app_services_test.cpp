// dravo-app killed while a meeting records a tone on both tracks (scripts/with-services,
// PulseAudio and PipeWire): the audio on disk reaches to within the spool's last flush of
// the kill on each track, so a crash loses a moment of the meeting, not seconds.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <thread>

#include "core/base/time.h"
#include "core/meeting/spool/spool.h"

// Last: it brings the X11 headers.
#include "app/testing/meeting_run_test_support.h"

namespace dravo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dravo::meeting::SpoolReader;
using dravo::meeting::SpoolTrack;
using testing::file_text;
using testing::MeetingRun;
using testing::PageEvent;
using testing::services_and_models;
using testing::size_or_zero;
using testing::wait_for;

TEST(MeetingKilled, TheAudioOnDiskReachesTheKill) {
  if (!services_and_models()) GTEST_SKIP() << "needs scripts/with-services and the generated models";
  testing::DrivenRun driven;
  MeetingRun& run = driven.run;
  const std::string tone = (run.root / "tone.wav").string();
  ASSERT_EQ(std::system(("sox -n -r 48000 -c 1 -b 16 " + tone + " synth 12 sine 440 vol 0.3").c_str()), 0);
  ASSERT_TRUE(driven.start()) << file_text(run.log);
  std::vector<PageEvent> seen;
  const std::string id = driven.start_meeting(seen);
  ASSERT_FALSE(id.empty()) << file_text(run.log);
  std::thread mic([&] { std::system(("paplay --latency-msec=1000 -d dravo_mic_feed " + tone).c_str()); });
  std::thread system([&] { std::system(("paplay --latency-msec=1000 -d dravo_speakers " + tone).c_str()); });
  struct Joined {
    std::thread &a, &b;
    ~Joined() {
      a.join();
      b.join();
    }
  } joined{mic, system};

  // Two seconds of both tracks on disk, the tone still playing.
  const fs::path folder = run.data / "meetings" / id;
  ASSERT_TRUE(wait_for(30s, [&] {
    return size_or_zero(folder / "mic.pcm16") >= 64'000 && size_or_zero(folder / "system.pcm16") >= 64'000;
  })) << file_text(run.log);

  // How far before `at_ms` each track's audio on disk ends, by the host time the writer's
  // last checkpoint gives its sample count: the file goes on from there at 16 samples a
  // millisecond.
  const SpoolTrack tracks[] = {SpoolTrack::Microphone, SpoolTrack::System};
  auto behind = [&](uint64_t at_ms) {
    std::array<int64_t, 2> ms{};
    const SpoolReader spool = SpoolReader::open(folder);
    for (size_t t = 0; t < 2; ++t) {
      const auto* entry = spool.manifest() ? spool.manifest()->track(tracks[t]) : nullptr;
      auto samples = spool.samples(tracks[t]);
      if (!entry || !samples || *samples < entry->samples) return std::optional<std::array<int64_t, 2>>();
      ms[t] = static_cast<int64_t>(at_ms) - static_cast<int64_t>(entry->host_ms + (*samples - entry->samples) / 16);
    }
    return std::optional(ms);
  };
  // A kill may come at any moment: for two and a half seconds, what one then would lose.
  std::array<int64_t, 2> worst{INT64_MIN, INT64_MIN};
  for (const auto until = std::chrono::steady_clock::now() + 2500ms; std::chrono::steady_clock::now() < until;) {
    auto now = behind(unix_ms_now());
    ASSERT_TRUE(now) << file_text(folder / "manifest.json");
    for (size_t t = 0; t < 2; ++t) worst[t] = std::max(worst[t], (*now)[t]);
    std::this_thread::sleep_for(10ms);
  }
  const uint64_t killed_at = unix_ms_now();
  run.kill_hard();
  auto lost = behind(killed_at);
  ASSERT_TRUE(lost) << file_text(folder / "manifest.json");
  for (size_t t = 0; t < 2; ++t) {
    // The spool's flush, the capture's buffers and, on the microphone, the echo stage's
    // wait for the far side's audio ahead of it (200 ms): 46-229 ms measured.
    EXPECT_LE(worst[t], 300) << "track " << t;
    EXPECT_LE((*lost)[t], 300) << "track " << t;
    EXPECT_GE((*lost)[t], -50) << "track " << t;  // no audio from after the kill
  }
  run.stop();
}

}  // namespace
}  // namespace dravo::app
