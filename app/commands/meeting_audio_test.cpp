#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "app/commands/meeting_support.h"
#include "app/commands/meeting_test_support.h"
#include "app/meeting/stepped_clock_test_support.h"
#include "core/capture/capture.h"

namespace dravo::commands::testing {
namespace {

namespace am = dravo::app::meeting;

TEST(MeetingAudioTest, ARunningCaptureIsFinishedFirst) {
  MeetingRig rig;
  const Answer busy = err_text("Finish the meeting or dictation first.");
  for (auto* flag : {&capture::MEETING_ACTIVE, &capture::DICTATION_ACTIVE}) {
    flag->store(1);
    EXPECT_EQ(rig.call("test_meeting_audio"), busy);
    flag->store(0);
  }
}

// A track that counts the requests to stop it and notes whether its audio channel was
// still open when asked (a real track finds a closed one and warns).
struct CountedTrack : capture::TrackControl {
  std::shared_ptr<std::atomic<int>> stops;
  std::shared_ptr<std::atomic<int>> open_at_stop;
  capture::Sender<capture::StampedChunk> audio;
  void request_stop() override {
    if (audio.try_send(capture::StampedChunk{}) == capture::SendResult::Sent) open_at_stop->fetch_add(1);
    stops->fetch_add(1);
  }
  capture::CaptureResult<capture::TrackReport> finish(std::chrono::nanoseconds) override {
    return Err(capture::CaptureError::no_input_device());
  }
};

// The level test's tracks: each opening sends one reading (microphone peak -40, system
// audio RMS -40) and is counted; `mic_fails` leaves the microphone unopened; `gate`, when
// set, holds the first opening until it is released.
struct LevelRig : MeetingRig {
  std::atomic<int> opened{0};
  std::shared_ptr<std::atomic<int>> stops = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> open_at_stop = std::make_shared<std::atomic<int>>(0);
  std::vector<capture::Sender<capture::StampedChunk>> audio;  // a copy of each track's channel
  bool mic_fails = false;
  std::shared_future<void> gate;

  explicit LevelRig(std::shared_ptr<const Clock> clock = nullptr) {
    auto tracks = std::make_shared<LevelTestTracks>();
    tracks->start_track =
        [this](capture::TrackSpec spec, capture::TrackSelection, capture::Sender<capture::StampedChunk> out,
               capture::CaptureFailureWatch) -> capture::CaptureResult<std::unique_ptr<capture::TrackControl>> {
      const bool mic = spec.kind == capture::TrackKind::Microphone;
      if (mic && gate.valid() && opened.load() == 0) gate.wait();
      if (mic && mic_fails) return Err(capture::CaptureError::no_input_device());
      (void)spec.level_tap->try_send(mic ? capture::LevelTick{-40.0, -50.0, false}
                                         : capture::LevelTick{-20.0, -40.0, false});
      opened.fetch_add(1);
      auto t = std::make_unique<CountedTrack>();
      t->stops = stops;
      t->open_at_stop = open_at_stop;
      audio.push_back(out);
      t->audio = std::move(out);
      return std::unique_ptr<capture::TrackControl>(std::move(t));
    };
    if (clock) tracks->clock = std::move(clock);
    states->manage(tracks);
  }
  // The test sends to the rig's host: none may outlive it.
  ~LevelRig() { meeting_state->take_level_test(); }

  std::vector<std::string> levels() const {
    std::vector<std::string> out;
    for (auto& [name, payload] : events())
      if (name == "meeting-levels") out.push_back(payload);
    return out;
  }
  // Waits (at most 10 s) until `n` level events have been sent.
  bool wait_levels(size_t n) const {
    for (int i = 0; i < 10'000 && levels().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return levels().size() >= n;
  }
};

constexpr std::string_view kMicClosed =
    R"({"track":"microphone","active":false,"peakDbfs":0.0,"rmsDbfs":0.0,"isSilent":true,"state":"silent","heard":false,"zoneLowDbfs":-35.0})";
constexpr std::string_view kLoopbackClosed =
    R"({"track":"loopback","active":false,"peakDbfs":0.0,"rmsDbfs":0.0,"isSilent":true,"state":"silent","heard":false,"zoneLowDbfs":-30.0})";

TEST(MeetingLevelTest, TwoCallsStartThenStopTheTestWithItsClosingEvents) {
  LevelRig rig;
  EXPECT_EQ(rig.call("test_meeting_levels"), ok("null"));
  EXPECT_EQ(rig.opened.load(), 2);
  ASSERT_TRUE(rig.wait_levels(2));
  EXPECT_EQ(rig.call("test_meeting_levels"), ok("null"));
  EXPECT_EQ(rig.opened.load(), 2) << "the second call starts nothing";
  EXPECT_EQ(rig.stops->load(), 2);
  auto sent = rig.levels();
  ASSERT_EQ(sent.size(), 4u);
  // Microphone peak -40 is quiet and not heard; system audio RMS -40 is good and heard.
  std::sort(sent.begin(), sent.begin() + 2);
  EXPECT_EQ(
      sent[0],
      R"({"track":"loopback","active":true,"peakDbfs":-20.0,"rmsDbfs":-40.0,"isSilent":false,"state":"good","heard":true,"zoneLowDbfs":-30.0})");
  EXPECT_EQ(
      sent[1],
      R"({"track":"microphone","active":true,"peakDbfs":-40.0,"rmsDbfs":-50.0,"isSilent":false,"state":"quiet","heard":false,"zoneLowDbfs":-35.0})");
  EXPECT_EQ(sent[2], kMicClosed);
  EXPECT_EQ(sent[3], kLoopbackClosed);
  EXPECT_EQ(rig.meeting_state->take_level_test(), nullptr);
}

TEST(MeetingLevelTest, WithoutAMicrophoneOnlyTheSystemAudioIsTested) {
  LevelRig rig;
  rig.mic_fails = true;
  EXPECT_EQ(rig.call("test_meeting_levels"), ok("null"));
  ASSERT_TRUE(rig.wait_levels(1));
  EXPECT_EQ(rig.call("test_meeting_levels"), ok("null"));
  auto sent = rig.levels();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].find(R"("track":"loopback")"), std::string::npos);
  EXPECT_EQ(sent[1], kLoopbackClosed);
}

TEST(MeetingLevelTest, RefusalsLeaveNoTrackOpen) {
  {
    RouterRig bare;
    EXPECT_EQ(bare.call("test_meeting_levels"), err_text("Meetings are not available this session."));
  }
  LevelRig rig;
  for (auto* flag : {&capture::MEETING_ACTIVE, &capture::DICTATION_ACTIVE}) {
    flag->store(1);
    EXPECT_EQ(rig.call("test_meeting_levels"), err_text("A recording is in progress. Try again in a moment."));
    flag->store(0);
  }
  EXPECT_EQ(rig.opened.load(), 0);
  EXPECT_EQ(rig.meeting_state->take_level_test(), nullptr);
}

TEST(MeetingLevelTest, PastTheDeadlineTheTracksAreClosedAndTheNextCallOnlyStops) {
  // A clock that moves only when the pump sleeps: the 120 s pass at once.
  am::testing::SteppedClock stepped;
  auto ms = stepped.ms;
  LevelRig rig(stepped.clock());
  EXPECT_EQ(rig.call("test_meeting_levels"), ok("null"));
  ASSERT_TRUE(rig.wait_levels(4)) << "two readings, then the deadline's closing events";
  for (int i = 0; i < 10'000 && rig.stops->load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(rig.stops->load(), 2) << "both tracks asked to stop at the deadline";
  EXPECT_EQ(rig.open_at_stop->load(), 2) << "with their audio channels open";
  EXPECT_GE(ms->load(), 120'000);
  // The ended test still holds the channels, so the stopping tracks can still deliver.
  for (auto& out : rig.audio) EXPECT_EQ(out.try_send(capture::StampedChunk{}), capture::SendResult::Sent);
  EXPECT_EQ(rig.call("test_meeting_levels"), ok("null"));
  for (auto& out : rig.audio) EXPECT_EQ(out.try_send(capture::StampedChunk{}), capture::SendResult::Closed);
  EXPECT_EQ(rig.opened.load(), 2) << "stopping the ended test starts no new one";
  EXPECT_EQ(rig.levels().size(), 4u) << "its closing events were sent once";
  EXPECT_EQ(rig.meeting_state->take_level_test(), nullptr);
}

TEST(MeetingLevelTest, TwoQuickCallsStartAndStopOneTest) {
  LevelRig rig;
  std::promise<void> release;
  rig.gate = release.get_future().share();
  auto first = rig.call_async("test_meeting_levels");
  auto second = rig.call_async("test_meeting_levels");
  // The second call waits for the first to install its test (it has not answered
  // while the first still opens its tracks).
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(first.get(), ok("null"));
  EXPECT_EQ(second.get(), ok("null"));
  EXPECT_EQ(rig.opened.load(), 2) << "one test was started";
  EXPECT_EQ(rig.stops->load(), 2) << "and stopped";
  EXPECT_EQ(rig.meeting_state->take_level_test(), nullptr);
}

}  // namespace
}  // namespace dravo::commands::testing
