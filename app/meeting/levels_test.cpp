/*
 * Feeds hand-made level ticks through the classifier, the JSON writer, the pump, the tap opener
 * and the level test, with fake tracks in place of capture devices. Pump tests queue their ticks
 * in the bounded taps before the pump starts, then read back the payloads an `EventRecorder`
 * collected. Stopping the pump joins its thread, and the payloads are read only after that,
 * because the inactive events are sent last. The same join keeps locals that the callbacks capture
 * by reference alive for as long as the pump thread can use them.
 */
#include "app/meeting/levels.h"

#include <gtest/gtest.h>

#include <future>

#include "app/meeting/event_recorder_test_support.h"
#include "app/meeting/stepped_clock_test_support.h"

namespace dravo::app::meeting {
namespace {

using testing::EventRecorder;
using testing::SteppedClock;
using Tick = capture::LevelTick;

TEST(LevelClassify, EdgesOfEachTrack) {
  struct Case {
    const char* name;
    MeetingTrack track;
    Tick tick;
    LevelState want;
  };
  // Rows sit in pairs around each threshold, and the threshold itself belongs to the good zone:
  // -35.0 is good and -35.1 is quiet. The first microphone row has an RMS of -80, which the system
  // rule would call quiet, so it also shows that only the peak counts there.
  const Case cases[] = {
      {"mic peak at -35.0", MeetingTrack::Microphone, {-35.0, -80.0, false}, LevelState::Good},
      {"mic peak at -35.1", MeetingTrack::Microphone, {-35.1, -80.0, false}, LevelState::Quiet},
      {"mic never loud", MeetingTrack::Microphone, {0.0, 0.0, false}, LevelState::Good},
      {"system rms at -3.0", MeetingTrack::System, {-1.0, -3.0, false}, LevelState::Good},
      {"system rms at -2.9", MeetingTrack::System, {-1.0, -2.9, false}, LevelState::Loud},
      {"system rms at -45.0", MeetingTrack::System, {-10.0, -45.0, false}, LevelState::Good},
      {"system rms at -45.1", MeetingTrack::System, {-10.0, -45.1, false}, LevelState::Quiet},
      {"silent flag beats loud levels", MeetingTrack::System, {0.0, 0.0, true}, LevelState::Silent},
      {"silent flag on the mic", MeetingTrack::Microphone, {-1.0, -1.0, true}, LevelState::Silent},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_level(c.track, c.tick), c.want) << c.name;
}

TEST(LevelView, PayloadKeysInOrderAndNonFiniteAsNull) {
  // JSON has no infinity, so the RMS of minus infinity must come out as null while the finite peak
  // stays a number. The comparison is on the whole text, so a reordered key fails it too.
  LevelView v{MeetingTrack::System, true, -1.5, -std::numeric_limits<double>::infinity(), false,
              LevelState::Loud,     true, -30};
  EXPECT_EQ(level_view_json(v),
            R"({"track":"loopback","active":true,"peakDbfs":-1.5,"rmsDbfs":null,"isSilent":false,"state":"loud",)"
            R"("heard":true,"zoneLowDbfs":-30.0})");
}

// Both ends of the two taps. Nothing reads a tap until its pump starts, so a test can queue at
// most `kLevelTapTicks` (8) ticks per track; the longest script here uses 5.
struct Taps {
  LevelTapSender mic, sys;
  LevelTapReceiver mic_rx, sys_rx;
  Taps() {
    std::tie(mic, mic_rx) = capture::make_channel<Tick>(kLevelTapTicks);
    std::tie(sys, sys_rx) = capture::make_channel<Tick>(kLevelTapTicks);
  }
};

// Runs a pump over ticks queued before it starts, until its deadline has passed.
std::vector<json::Value> pump_once(Taps taps, std::function<std::optional<std::string>(MeetingTrack)> device_key = {}) {
  // Only the receivers move into the pump. The sending ends stay in the `taps` parameter until
  // this function returns, so the channels keep a sender while the pump runs.
  EventRecorder events;
  SteppedClock clock;
  LevelPumpSpec spec;
  spec.sink = events.sink();
  spec.taps.emplace_back(MeetingTrack::Microphone, std::move(taps.mic_rx));
  spec.taps.emplace_back(MeetingTrack::System, std::move(taps.sys_rx));
  spec.deadline = clock.at(1);
  spec.device_key = std::move(device_key);
  spec.clock = clock.clock();
  std::promise<void> passed;
  // Runs on the pump thread and sets a local promise, which is valid because `pump.stop()` joins
  // that thread before the promise goes out of scope.
  spec.on_deadline = [&](auto&) { passed.set_value(); };
  auto pump = LevelPump::start(std::move(spec));
  // Waiting for the deadline before calling `stop()` makes the deadline end the loop, not the stop
  // flag, so the queued ticks are not cut short by an early stop.
  passed.get_future().wait();
  pump.stop();  // the thread is past its loop: this only joins it
  // The inactive events follow `on_deadline`, so the list is complete only after the join above.
  return events.payloads("meeting-levels");
}

TEST(LevelPump, SendsEachTickThenOneInactiveEventPerReportedTrack) {
  Taps taps;
  // The system tick is queued before the microphone's, so the order checked below can come only
  // from the order of the taps in the spec, not from the order of sending.
  ASSERT_EQ(taps.sys.try_send(Tick{-5.0, -20.0, false}), capture::SendResult::Sent);
  ASSERT_EQ(taps.mic.try_send(Tick{-20.0, -30.0, false}), capture::SendResult::Sent);
  ASSERT_EQ(taps.mic.try_send(Tick{-50.0, -60.0, false}), capture::SendResult::Sent);
  auto sent = pump_once(std::move(taps));
  // Three ticks plus one inactive event for each of the two tracks.
  ASSERT_EQ(sent.size(), 5u);
  // Taps are read in their order: the microphone's ticks come first, and so does its inactive event.
  std::vector<std::pair<std::string, bool>> order;
  for (auto& v : sent) order.emplace_back(*v.find("track")->as_string(), *v.find("active")->as_bool());
  EXPECT_EQ(
      order,
      (std::vector<std::pair<std::string, bool>>{
          {"microphone", true}, {"microphone", true}, {"loopback", true}, {"microphone", false}, {"loopback", false}}));
  // The microphone's second tick peaks at -50, below its -35 edge, so it is quiet.
  EXPECT_EQ(*sent[1].find("state")->as_string(), "quiet");
  EXPECT_EQ(*sent[1].find("heard")->as_bool(), true);  // heard stays after the good tick
  EXPECT_EQ(*sent[2].find("zoneLowDbfs")->as_f64(), -30.0);
  // The inactive event carries no leftovers: levels are 0, the state is silent and `heard` is
  // false again, although the last active event had it true. Only the track and its zone edge
  // remain. The parsed payload is written out again so that both sides compare as text.
  EXPECT_EQ(level_view_json(LevelView{MeetingTrack::Microphone, false, 0, 0, true, LevelState::Silent, false, -35}),
            [&] {
              json::Writer w;
              w.value(sent[3]);
              return w.text();
            }());
}

TEST(LevelPump, TrackThatSendsNothingGetsNoInactiveEvent) {
  Taps taps;
  ASSERT_EQ(taps.sys.try_send(Tick{-5.0, -20.0, false}), capture::SendResult::Sent);
  auto sent = pump_once(std::move(taps));
  // One tick and one inactive event, both from the system track; the microphone tap stayed empty
  // and was never reported.
  ASSERT_EQ(sent.size(), 2u);
  for (auto& v : sent) EXPECT_EQ(*v.find("track")->as_string(), "loopback");
}

TEST(LevelPump, HeardFollowsTheDevice) {
  Taps taps;
  const std::vector<std::pair<Tick, std::string>> script = {
      {{-20.0, -30.0, false}, "A"},  // good: heard
      {{-90.0, -90.0, true}, "A"},   // silent does not clear heard
      {{-50.0, -60.0, false}, "B"},  // device changed: not heard
      {{-50.0, -60.0, false}, ""},   // no key: unchanged
      {{-20.0, -30.0, false}, "B"},  // good from the new device
  };
  for (auto& [tick, _] : script) ASSERT_EQ(taps.mic.try_send(tick), capture::SendResult::Sent);
  // Pairs the n-th key lookup with the n-th tick, so the test expects one lookup per tick and none
  // for the inactive event; a sixth call would make `script.at` throw. The counter needs no lock,
  // since only the pump thread touches it while the pump runs.
  size_t call = 0;
  auto sent = pump_once(std::move(taps), [&](MeetingTrack) -> std::optional<std::string> {
    const auto& key = script.at(call++).second;
    if (key.empty()) return std::nullopt;
    return key;
  });
  ASSERT_EQ(sent.size(), script.size() + 1);
  std::vector<bool> heard;
  for (size_t i = 0; i < script.size(); ++i) heard.push_back(*sent[i].find("heard")->as_bool());
  // Peak -20 is good and sets `heard`; the silent tick keeps it; the change from A to B clears it
  // and -50 is too quiet to set it again; the tick without a key changes nothing; -20 on B sets it
  // once more.
  EXPECT_EQ(heard, (std::vector<bool>{true, true, false, false, true}));
  EXPECT_EQ(*sent[1].find("isSilent")->as_bool(), true);
}

// No deadline is set here, so the stop flag is what has to end the loop.
TEST(LevelPump, StopIsReadAfterTheSleep) {
  EventRecorder events;
  Taps taps;
  ASSERT_EQ(taps.mic.try_send(Tick{-20.0, -30.0, false}), capture::SendResult::Sent);
  LevelPumpSpec spec;
  spec.sink = events.sink();
  spec.taps.emplace_back(MeetingTrack::Microphone, std::move(taps.mic_rx));
  // Stop from inside the first sleep: the flag is read after it, so the round's tick and
  // the inactive event still go out.
  std::shared_ptr<LevelPump> pump;
  std::promise<void> slept;
  auto slept_future = slept.get_future();
  // Real time; its sleeps report the first and yield.
  struct SleepSignal final : Clock {
    std::promise<void>& slept;
    mutable bool first = true;
    explicit SleepSignal(std::promise<void>& p) : slept(p) {}
    time_point now() const override { return Clock::system().now(); }
    uint64_t unix_ms() const override { return Clock::system().unix_ms(); }
    void sleep_for(std::chrono::nanoseconds) const override {
      // A promise can be set only once and a second `set_value` throws, hence the guard. It is
      // `mutable` because `sleep_for` is const, and needs no lock because only the pump thread
      // sleeps on this clock.
      if (first) slept.set_value();
      first = false;
      std::this_thread::yield();
    }
  };
  spec.clock = std::make_shared<SleepSignal>(slept);
  auto running = LevelPump::start(std::move(spec));
  // Returns once the pump thread is inside its first sleep, so `stop()` meets a running loop and
  // not a thread that has yet to begin.
  slept_future.wait();
  running.stop();
  auto sent = events.payloads("meeting-levels");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(*sent[1].find("active")->as_bool());
  running.stop();  // a second stop does nothing
  EXPECT_EQ(events.payloads("meeting-levels").size(), 2u);
}

TEST(TappedTrackOpener, GivesEachTrackItsOwnTap) {
  // Records each request and fails every open: the test looks only at the request the wrapper
  // passes on, so no track is needed.
  struct Inner : dravo::meeting::TrackOpener {
    std::vector<dravo::meeting::TrackRequest> requests;
    capture::CaptureResult<std::unique_ptr<capture::TrackControl>> open(dravo::meeting::TrackRequest r,
                                                                        capture::Sender<capture::StampedChunk>,
                                                                        dravo::meeting::TrackSignal,
                                                                        capture::CaptureFailureWatch) override {
      requests.push_back(std::move(r));
      return Err(capture::CaptureError::no_input_device());
    }
    std::optional<capture::ResolvedInput> resolved_input() const override {
      return capture::ResolvedInput{"in", "Mic"};
    }
    std::optional<capture::ResolvedInput> resolved_output() const override { return std::nullopt; }
  };
  auto inner = std::make_shared<Inner>();
  Taps taps;
  // The microphone sender is copied in and the system tap is left absent. The two requests below
  // are the reverse: the microphone's arrives without a tap and the system's with one.
  TappedTrackOpener opener(TrackLevelTaps{taps.mic, std::nullopt}, inner);
  auto [chunks, _rx] = capture::make_channel<capture::StampedChunk>();
  capture::CaptureFailureWatch watch(std::make_shared<std::atomic<uint64_t>>(0),
                                     std::make_shared<std::atomic<bool>>(false), [](std::string) {});
  dravo::meeting::TrackSignal ended(std::make_shared<std::atomic<bool>>(false));
  (void)opener.open({dravo::meeting::SpoolTrack::Microphone, 0, std::nullopt}, chunks, ended, watch);
  (void)opener.open({dravo::meeting::SpoolTrack::System, 0, taps.sys}, chunks, ended, watch);
  ASSERT_EQ(inner->requests.size(), 2u);
  ASSERT_TRUE(inner->requests[0].level_tap);
  EXPECT_FALSE(inner->requests[1].level_tap);  // no system tap: the one already there is replaced by none
  // Sending through the forwarded tap and reading from `mic_rx` shows that it is the microphone's
  // own channel and not just some sender.
  ASSERT_EQ(inner->requests[0].level_tap->try_send(Tick{-1, -2, false}), capture::SendResult::Sent);
  EXPECT_TRUE(taps.mic_rx.try_recv());
  // `ResolvedInput` lists the id before the name, while the key puts the name first.
  EXPECT_EQ(opened_device(*opener.resolved_input()), std::string("Mic\x1f"
                                                                 "in"));
}

// A capture track that sends one level tick when it opens and records its stop.
struct FakeTrack : capture::TrackControl {
  std::shared_ptr<std::promise<void>> stopped;
  std::shared_ptr<std::atomic<int>> stops;
  void request_stop() override {
    // A track may be asked to stop more than once, by the pump at the deadline and again by
    // `LevelTest::stop`. `fetch_add` returns the old count, so only the first request sets the
    // promise.
    if (stops->fetch_add(1) == 0) stopped->set_value();
  }
  capture::CaptureResult<capture::TrackReport> finish(std::chrono::nanoseconds) override {
    return Err(capture::CaptureError::no_input_device());
  }
};

TEST(LevelTest, DeadlineClosesTheTracksAndTheTestStaysUntilStopped) {
  EventRecorder events;
  SteppedClock clock;
  auto stops = std::make_shared<std::atomic<int>>(0);
  std::vector<std::future<void>> stopped;
  std::vector<std::shared_ptr<std::promise<void>>> promises;
  for (int i = 0; i < 2; ++i) {
    promises.push_back(std::make_shared<std::promise<void>>());
    // The futures are taken before the promises are handed to the tracks. The i-th track opened
    // gets the i-th promise, and a third open would throw in `promises.at`.
    stopped.push_back(promises.back()->get_future());
  }
  std::atomic<size_t> opened{0};
  LevelTestSpec spec;
  spec.sink = events.sink();
  spec.clock = clock.clock();
  spec.start_track =
      [&](capture::TrackSpec s, capture::TrackSelection sel, capture::Sender<capture::StampedChunk>,
          capture::CaptureFailureWatch) -> capture::CaptureResult<std::unique_ptr<capture::TrackControl>> {
    // The track spec and the device selection must name the same track.
    EXPECT_EQ(s.kind, sel.kind);
    (void)s.level_tap->try_send(Tick{-10.0, -20.0, false});
    auto t = std::make_unique<FakeTrack>();
    t->stopped = promises.at(opened++);
    t->stops = std::make_shared<std::atomic<int>>(0);
    return std::unique_ptr<capture::TrackControl>(std::move(t));
  };
  auto test = LevelTest::start(std::move(spec));
  // Both waits come before `test.stop()`, so only the deadline can have asked the tracks to stop.
  for (auto& f : stopped) f.wait();  // asked to stop by the pump at 120 s on the test clock
  EXPECT_GE(clock.ms->load(), 120'000);
  // The count is of tracks the test still holds, not of tracks still capturing, so it stays at 2
  // after the deadline and drops to 0 only on `stop()`.
  EXPECT_EQ(test.open_tracks(), 2u);
  test.stop();
  EXPECT_EQ(test.open_tracks(), 0u);
  auto sent = events.payloads("meeting-levels");
  // One active event per track from the tick sent at opening, then one inactive event each.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_FALSE(*sent[2].find("active")->as_bool());
  EXPECT_FALSE(*sent[3].find("active")->as_bool());
}

TEST(LevelTest, TrackThatFailsToOpenIsLeftOut) {
  EventRecorder events;
  SteppedClock clock;
  LevelTestSpec spec;
  spec.sink = events.sink();
  spec.clock = clock.clock();
  spec.start_track =
      [](capture::TrackSpec s, capture::TrackSelection, capture::Sender<capture::StampedChunk>,
         capture::CaptureFailureWatch) -> capture::CaptureResult<std::unique_ptr<capture::TrackControl>> {
    // A failed microphone must not end the test: the system track still opens and counts as the
    // only one.
    if (s.kind == capture::TrackKind::Microphone) return Err(capture::CaptureError::no_input_device());
    auto t = std::make_unique<FakeTrack>();
    t->stopped = std::make_shared<std::promise<void>>();
    t->stops = std::make_shared<std::atomic<int>>(0);
    return std::unique_ptr<capture::TrackControl>(std::move(t));
  };
  auto test = LevelTest::start(std::move(spec));
  EXPECT_EQ(test.open_tracks(), 1u);
  test.stop();
  // This starter sends no tick, so no track was reported and stopping adds no inactive event.
  EXPECT_TRUE(events.payloads("meeting-levels").empty());
}

}  // namespace
}  // namespace dravo::app::meeting
