// Meeting track capture over the in-memory backend.
#include "core/capture/track_source.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/log_capture.h"
#include "core/capture/fake_audio_backend.h"

namespace dravo::capture {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh fake backend and fresh records of what the track reported. Reports can
// arrive from the track's own threads while the test body runs, hence the mutex and the atomic.
struct Track : ::testing::Test {
  std::shared_ptr<FakeAudioBackend> fake = std::make_shared<FakeAudioBackend>();
  std::mutex mu;
  std::vector<std::string> failures;
  std::atomic<int> lost{0};
  // Held by the fixture so the consumer side stays open while a track runs; resetting it is how a
  // test closes the channel.
  std::optional<Receiver<StampedChunk>> rx;

  void SetUp() override {
    set_audio_backend(fake);
    // The formats set the arithmetic of the tests: 480 mono samples from the microphone are 10 ms
    // at 48 kHz, while 3200 samples from the stereo speakers are 1600 frames, 100 ms at 16 kHz.
    fake->add_device("mic", false, "Desk Mic", InputTransport::Usb, {{1, 48000, {}}, SampleFormat::F32});
    fake->add_device("speakers", true, "Dravo Speakers", InputTransport::Virtual, {{2, 16000, {}}, SampleFormat::F32});
    fake->set_default(false, PlatformDevice{"mic", false});
    fake->set_default(true, PlatformDevice{"speakers", true});
  }
  void TearDown() override { set_audio_backend(nullptr); }

  // Track kind and selection kind are separate parameters so that a test can pass a mismatched
  // pair.
  CaptureResult<std::unique_ptr<TrackHandle>> start(TrackKind kind, TrackKind selection_kind, uint64_t origin = 0) {
    auto [tx, r] = make_channel<StampedChunk>(4096);
    // A second start in one test replaces the receiver and so closes the earlier track's channel;
    // tests that start again finish the earlier track first.
    rx.emplace(std::move(r));
    CaptureFailureWatch watch(nullptr, nullptr, [this](std::string t) {
      std::lock_guard lock(mu);
      failures.push_back(std::move(t));
    });
    TrackSelection sel{selection_kind, std::make_shared<ResolvedInputSlot>(), default_input_device_order()};
    // The selection is passed on by copy, but the copies share this slot, so the test can read
    // what the track resolved.
    selection = sel.resolved;
    return start_track(
        TrackSpec{std::nullopt, origin, kind}, sel, std::move(tx), [this] { ++lost; }, watch);
  }
  // Returns a copy taken under the lock, so assertions can examine it without holding up a
  // reporting thread.
  std::vector<std::string> failure_texts() {
    std::lock_guard lock(mu);
    return failures;
  }
  // Waits (briefly, polling) until the track's stream runs.
  std::shared_ptr<FakeStream> running_stream() { return fake->wait_for_started_stream(30s); }
  std::shared_ptr<ResolvedInputSlot> selection;
};

// System audio recorded from the system default follows the default output; a chosen
// output and the microphone stay on their device.
TEST_F(Track, OnlyTheSystemDefaultOutputIsFollowed) {
  struct Case {
    const char* name;
    TrackKind kind;
    DeviceOrder order;
    bool follows;
  };
  // The chosen output is the same device as the current default, yet it must not be followed: the
  // entry that matched decides, not the device it leads to. The remembered output matches no fake
  // device, so its order falls through to the default entry and is followed.
  const std::vector<Case> cases = {
      {"system default output", TrackKind::System, default_input_device_order(), true},
      {"remembered output gone: default",
       TrackKind::System,
       {DeviceEntry{"pulse:gone", "Old", InputTransport::Usb, 0}, InputDeviceEntry::system_default()},
       true},
      {"chosen output",
       TrackKind::System,
       {DeviceEntry{"pulse:speakers", "Dravo Speakers", InputTransport::Virtual, 0}},
       false},
      {"microphone", TrackKind::Microphone, default_input_device_order(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, r] = make_channel<StampedChunk>(4096);
    CaptureFailureWatch watch(nullptr, nullptr, [](std::string) {});
    TrackSelection sel{c.kind, std::make_shared<ResolvedInputSlot>(), c.order};
    auto h = start_track(
        TrackSpec{std::nullopt, 0, c.kind}, sel, std::move(tx), [] {}, watch);
    ASSERT_TRUE(h);
    auto stream = running_stream();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->config.follow_default_output, c.follows);
    stream.reset();
    (*h)->request_stop();
    ASSERT_TRUE((*h)->finish(5s));
  }
}

// Once a track has recorded, a sound server that is away (its default query fails) is
// waited for: the open goes on when it answers again, or ends at a stop request.
TEST_F(Track, AwaySoundServerIsWaitedForOnceItWasSeen) {
  log::ScopedCapture logs;
  // This track is finished before the waits below start, so what counts as having seen the server
  // must outlast a single track.
  auto first = start(TrackKind::System, TrackKind::System);
  ASSERT_TRUE(first);
  ASSERT_TRUE(running_stream());
  (*first)->request_stop();
  ASSERT_TRUE((*first)->finish(5s));

  auto waiting = [&] {
    return logs->contains_message("the sound server is not reachable; the meeting track waits for it to return");
  };
  auto wait_until_waiting = [&] {
    // Polls for up to 3000 x 10 ms = 30 s, then looks at the log once more for the answer.
    for (int i = 0; i < 3000 && !waiting(); ++i) std::this_thread::sleep_for(10ms);
    return waiting();
  };
  for (bool comes_back : {true, false}) {
    SCOPED_TRACE(comes_back ? "server returns" : "stopped while away");
    // Without this the message left by the first pass would satisfy the second pass before its
    // track had begun to wait.
    logs->clear();
    fake->set_default(true, std::nullopt);
    auto h = start(TrackKind::System, TrackKind::System);
    ASSERT_TRUE(h);
    // Neither the server's return nor the stop may come before the wait has begun, or the pass
    // would not exercise it.
    ASSERT_TRUE(wait_until_waiting());
    EXPECT_EQ(fake->latest_stream(), nullptr);
    if (comes_back) {
      fake->set_default(true, PlatformDevice{"speakers", true});
      auto stream = running_stream();
      ASSERT_TRUE(stream);
      stream.reset();
      (*h)->request_stop();
      auto r = (*h)->finish(5s);
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(r->end.kind, TrackEnd::Kind::Finished);
    } else {
      (*h)->request_stop();
      // A stop during the wait gives an error instead of a Finished report, since no stream was
      // ever opened.
      auto r = (*h)->finish(5s);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(),
                "audio device error: the meeting track was stopped while it waited for the sound server");
      fake->set_default(true, PlatformDevice{"speakers", true});
    }
  }
}

// The mismatch comes back from start_track itself, not through finish, and no stream is built for
// it.
TEST_F(Track, SelectionForTheOtherTrackIsRefusedAtOnce) {
  auto h = start(TrackKind::System, TrackKind::Microphone);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().to_string(),
            "audio device error: a meeting track was asked to open with a selection for the other track");
  EXPECT_EQ(fake->streams_built(), 0u);
}

TEST_F(Track, StopThenFinishGivesTheReportAndReleasesTheDevice) {
  // The origin of 48000 is 3 s at 16 kHz; the report's end and every chunk's start must lie at or
  // after it.
  auto h = start(TrackKind::System, TrackKind::System, 48000);
  ASSERT_TRUE(h);
  auto stream = running_stream();
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->config.channels, 2);
  stream->deliver_f32(std::vector<float>(3200, 0.25f));
  // The test's own reference would keep the stream alive after the track let go of it, and the
  // check for a released device could not pass.
  stream.reset();
  (*h)->request_stop();
  (*h)->request_stop();
  auto r = (*h)->finish(5s);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->end.kind, TrackEnd::Kind::Finished);
  EXPECT_GE(r->end_sample, 48000u);
  EXPECT_EQ(fake->latest_stream(), nullptr);
  auto resolved = selection->get();
  ASSERT_TRUE(resolved);
  // The key names the entry of the order that matched, while the name is that of the device it led
  // to.
  EXPECT_EQ(resolved->key, "system_default");
  EXPECT_EQ(resolved->name, "Dravo Speakers");
  // The worker ended: the consumer's channel is closed once drained.
  std::optional<StampedChunk> c;
  while (rx->recv_for(0ms, c) == RecvStatus::Value) EXPECT_GE(c->start_sample, 48000u);
  // The loop above stops on any status but Value; asking again tells a closed channel from one
  // that is merely empty.
  EXPECT_EQ(rx->recv_for(0ms, c), RecvStatus::Closed);
  EXPECT_TRUE(failure_texts().empty());
}

TEST_F(Track, FinishWithoutStopTimesOutAndDetaches) {
  log::ScopedCapture logs;
  auto h = start(TrackKind::Microphone, TrackKind::Microphone);
  ASSERT_TRUE(h);
  auto stream = running_stream();
  ASSERT_TRUE(stream);
  stream->deliver_f32(std::vector<float>(480, 0.1f));
  // The error's after_audio() is expected to be true, so the time-out must not start before the
  // first buffer has been seen. The wait is capped at 2 s.
  for (int i = 0; i < 200 && !(*h)->open()->first_buffer(); ++i) std::this_thread::sleep_for(10ms);
  stream.reset();
  // No stop was requested, so the track is still capturing when the 100 ms run out.
  auto r = (*h)->finish(100ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CaptureError::Kind::StopTimeout);
  EXPECT_TRUE(r.error().after_audio());
  EXPECT_TRUE(logs->contains_message(
      "a meeting track did not stop in time; detaching its thread so the session's stop sequence continues (it may "
      "hold the device until the audio stack unblocks)"));
  // The detached thread sees its stop channel closed and releases the device.
  for (int i = 0; i < 200 && fake->latest_stream(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(fake->latest_stream(), nullptr);
}

TEST_F(Track, MicrophoneWithoutConfigFailsThroughFinishWithoutTheWatch) {
  // The start still succeeds, because the config is found unusable after start_track has returned.
  // The error then comes out once, through finish, and neither the watch nor the device-lost
  // callback repeats it.
  fake->set_config_error("mic", "boom");
  auto h = start(TrackKind::Microphone, TrackKind::Microphone);
  ASSERT_TRUE(h);
  auto r = (*h)->finish(5s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "the microphone track has no usable input config on \"Desk Mic\": boom");
  EXPECT_TRUE(failure_texts().empty());
  EXPECT_EQ(lost, 0);
}

TEST_F(Track, RunningFailuresReachTheOwnerAndTheReportStillArrives) {
  struct Case {
    const char* name;
    StreamErrorKind kind;
    bool lost;
  };
  // Each error takes one route: a vanished device calls the device-lost callback and leaves the
  // watch silent, while any other backend error goes to the watch and leaves the lost count at 0.
  for (const Case& c : {Case{"device gone", StreamErrorKind::DeviceNotAvailable, true},
                        Case{"device error", StreamErrorKind::BackendSpecific, false}}) {
    SCOPED_TRACE(c.name);
    failures.clear();
    lost = 0;
    auto h = start(TrackKind::Microphone, TrackKind::Microphone);
    ASSERT_TRUE(h);
    auto stream = running_stream();
    ASSERT_TRUE(stream);
    stream->error(StreamError{c.kind, std::string("pulled")});
    stream.reset();
    // No stop is requested here: the stream error ends the capture by itself, and the report still
    // reads Finished.
    auto r = (*h)->finish(5s);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->end.kind, TrackEnd::Kind::Finished);
    EXPECT_EQ(lost.load(), c.lost ? 1 : 0);
    auto texts = failure_texts();
    if (c.lost) {
      EXPECT_TRUE(texts.empty());
    } else {
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_TRUE(texts[0].starts_with("audio device error: ")) << texts[0];
    }
  }
}

TEST_F(Track, ClosedConsumerEndsTheWorkerAndTheCapture) {
  auto h = start(TrackKind::Microphone, TrackKind::Microphone);
  ASSERT_TRUE(h);
  auto stream = running_stream();
  ASSERT_TRUE(stream);
  // Closed once the stream runs: closed before, the worker may end before the stream
  // ever starts, and there would be no stream to wait for.
  rx.reset();
  // Gives the worker 100 ms of audio to pass on to a consumer that is gone.
  stream->deliver_f32(std::vector<float>(4800, 0.1f));
  stream.reset();
  // No stop request: the capture ends because its worker did.
  auto r = (*h)->finish(5s);
  ASSERT_TRUE(r) << r.error().to_string();
  // A closed consumer still yields a report, not an error; the watch is told separately, exactly
  // once.
  EXPECT_EQ(r->end.kind, TrackEnd::Kind::ConsumerClosed);
  EXPECT_EQ(failure_texts(), std::vector<std::string>{"audio worker ended before capture stopped"});
}

TEST_F(Track, DroppedHandleDoesNotHoldTheCaptureThread) {
  {
    // The handle leaves scope with neither request_stop nor finish called. The fixture still holds
    // the receiver, so it is the loss of the handle, not a closed consumer, that must end the
    // capture.
    auto h = start(TrackKind::Microphone, TrackKind::Microphone);
    ASSERT_TRUE(h);
    ASSERT_TRUE(running_stream());
  }
  // The release happens on the capture thread at its own pace, so it is polled for, up to 2 s.
  for (int i = 0; i < 200 && fake->latest_stream(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(fake->latest_stream(), nullptr);
}

}  // namespace
}  // namespace dravo::capture
