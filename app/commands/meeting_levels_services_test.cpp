// The meeting level test over the real tracks of scripts/with-services' PulseAudio
// server (the virtual microphone and the default sink's monitor), with the pump's clock
// moved by the test: at the 120 s deadline both recording streams close, and the test
// stays installed until the next call, which only stops it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "app/commands/meeting_support.h"
#include "app/commands/meeting_test_support.h"
#include "core/base/child_process.h"
#include "core/base/log_capture.h"

namespace dravo::commands::testing {
namespace {

namespace am = dravo::app::meeting;
using namespace std::chrono_literals;

// The recording streams this process holds on the sound server; -1 when pactl fails.
int our_recording_streams() {
  auto ran = run_child(ChildCommand{"/usr/bin/pactl", {"list", "source-outputs"}});
  if (!ran || !ran->exited_with(0)) return -1;
  const std::string ours = "application.process.id = \"" + std::to_string(::getpid()) + "\"";
  int n = 0;
  std::istringstream lines(ran->output);
  for (std::string line; std::getline(lines, line);)
    if (line.find(ours) != std::string::npos) ++n;
  return n;
}

template <typename F>
bool within(std::chrono::milliseconds limit, F done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(MeetingLevelsOnRealTracks, AtTheDeadlineBothTracksCloseAndTheTestStaysUntilTheNextCall) {
  if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  ASSERT_EQ(our_recording_streams(), 0);
  // Real time plus what the test adds: the pump sleeps for real, the deadline comes when told.
  auto ahead = std::make_shared<std::atomic<int64_t>>(0);
  auto tracks = std::make_shared<LevelTestTracks>();
  tracks->start_track = am::capture_track_starter();
  struct Ahead final : Clock {
    std::shared_ptr<std::atomic<int64_t>> ahead;
    explicit Ahead(std::shared_ptr<std::atomic<int64_t>> ms) : ahead(std::move(ms)) {}
    time_point now() const override { return Clock::system().now() + std::chrono::milliseconds(ahead->load()); }
    uint64_t unix_ms() const override { return Clock::system().unix_ms(); }
    void sleep_for(std::chrono::nanoseconds d) const override { Clock::system().sleep_for(d); }
  };
  tracks->clock = std::make_shared<Ahead>(ahead);
  MeetingRig rig;
  rig.states->manage(tracks);
  auto count = [&](std::string_view part) {
    size_t n = 0;
    for (const auto& [name, payload] : rig.events())
      n += name == "meeting-levels" && payload.find(part) != std::string::npos;
    return n;
  };
  log::ScopedCapture sink(log::Level::Info);

  ASSERT_EQ(rig.call("test_meeting_levels"), ok("null"));
  EXPECT_TRUE(within(20s, [] { return our_recording_streams() == 2; })) << "both tracks record";
  ASSERT_TRUE(within(20s, [&] {
    return count(R"("track":"microphone","active":true)") > 0 && count(R"("track":"loopback","active":true)") > 0;
  })) << "both tracks report their levels";
  EXPECT_TRUE(sink->events_with("a level test could not open its track").empty());

  ahead->store(std::chrono::duration_cast<std::chrono::milliseconds>(am::kLevelTestLength + 1s).count());
  ASSERT_TRUE(within(10s, [&] { return count(R"("active":false)") == 2; })) << "the deadline's closing events";
  EXPECT_TRUE(within(10s, [] { return our_recording_streams() == 0; })) << "no recording stream is left open";
  const size_t sent = rig.events().size();

  // Still installed: the next call stops it and starts nothing.
  ASSERT_EQ(rig.call("test_meeting_levels"), ok("null"));
  EXPECT_EQ(sink->events_with("meeting level test started").size(), 1u);
  EXPECT_EQ(sink->events_with("meeting level test stopped").size(), 1u);
  EXPECT_EQ(rig.events().size(), sent) << "no second closing events, no new readings";
  EXPECT_EQ(rig.meeting_state->take_level_test(), nullptr);
  EXPECT_EQ(our_recording_streams(), 0);
  for (const auto& e : sink->events())
    if (e.level <= log::Level::Warn) ADD_FAILURE() << e.line;
}

TEST(MeetingLevelsOnRealTracks, TheSecondCallClosesBothTracks) {
  if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  ASSERT_EQ(our_recording_streams(), 0);
  MeetingRig rig;
  auto tracks = std::make_shared<LevelTestTracks>();
  tracks->start_track = am::capture_track_starter();
  rig.states->manage(tracks);
  log::ScopedCapture sink(log::Level::Info);
  ASSERT_EQ(rig.call("test_meeting_levels"), ok("null"));
  EXPECT_TRUE(within(20s, [] { return our_recording_streams() == 2; })) << "both tracks record";
  ASSERT_EQ(rig.call("test_meeting_levels"), ok("null"));
  EXPECT_TRUE(within(10s, [] { return our_recording_streams() == 0; })) << "no recording stream is left open";
  for (const auto& e : sink->events())
    if (e.level <= log::Level::Warn) ADD_FAILURE() << e.line;
}

}  // namespace
}  // namespace dravo::commands::testing
