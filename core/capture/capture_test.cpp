/*
 * Checks the error texts, the report of a failure, the input signal reading and the wait loop that
 * ends a capture. The wait tests build on WaitRig, which owns what the loop works with: a test
 * first sets up a stop tail, a device event, a flag or a counter, then calls run(), which blocks
 * until the loop returns and gives the time it took. The failure texts gathered through the watch
 * and the count of lost-device calls then show which way the loop ended.
 */
#include "core/capture/capture.h"

#include <gtest/gtest.h>

#include <thread>

namespace dravo::capture {
namespace {

using namespace std::chrono_literals;

TEST(CaptureError, Sentences) {
  EXPECT_EQ(CaptureError::no_input_device().to_string(), "no input device: no usable microphone was found");
  EXPECT_EQ(CaptureError::device("x").to_string(), "audio device error: x");
  EXPECT_EQ(CaptureError::device_lost(SourceClip{}, "gone").to_string(), "audio device lost: gone");
  EXPECT_EQ(CaptureError::stop_timeout(5s, false).to_string(),
            "capture thread did not stop within 5.0s (before any audio arrived); it was detached and may hold "
            "the microphone until the audio stack unblocks");
  // 10.25 is exact in binary, so one decimal is a tie that rounds to the even digit: 10.2, not
  // 10.3.
  EXPECT_EQ(fmt::format("{}", CaptureError::stop_timeout(10250ms, true)),
            "capture thread did not stop within 10.2s (after audio had started); it was detached and may hold "
            "the microphone until the audio stack unblocks");
}

TEST(CaptureFailureWatch, FirstFailureWins) {
  auto failed = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::string> got;
  CaptureFailureWatch watch(nullptr, failed, [&](std::string t) { got.push_back(std::move(t)); });
  // The copy shares the first-failure state with its source, so failing through either object
  // silences the other.
  CaptureFailureWatch copy = watch;
  copy.fail("first");
  watch.fail("second");
  EXPECT_TRUE(failed->load());
  EXPECT_EQ(got, std::vector<std::string>{"first"});
}

TEST(ReportOpenFailure, WatchOrDeviceLost) {
  int lost = 0;
  std::string text;
  CaptureFailureWatch watch(nullptr, nullptr, [&](std::string t) { text = std::move(t); });
  report_open_failure(
      watch, [&] { ++lost; }, "boom");
  EXPECT_EQ(text, "boom");
  EXPECT_EQ(lost, 0);
  report_open_failure(
      std::nullopt, [&] { ++lost; }, "boom");
  EXPECT_EQ(lost, 1);
}

TEST(RecordingProgress, InputSignal) {
  auto open = std::make_shared<worker::CaptureOpen>();
  RecordingProgress p(open);
  auto t0 = open->started;
  EXPECT_EQ(p.input_signal_at(t0 + 300ms).elapsed, 300ms);
  // A reading taken before the start gives zero, not a negative time.
  EXPECT_EQ(p.input_signal_at(t0 - 1s).elapsed, 0ns);
  // Counted from `started`: with the last input at 200 ms, the reading at 300 ms below gives 100
  // ms. Counting from the first buffer would give 200 ms.
  open->last_input_ms = 200;
  open->mark_first_buffer(t0 + 100ms);
  open->mark_first_buffer(t0 + 900ms);  // once only
  EXPECT_EQ(*open->first_buffer(), t0 + 100ms);
  open->silent = true;
  auto s = p.input_signal_at(t0 + 300ms);
  EXPECT_EQ(s.elapsed, 100ms);
  EXPECT_TRUE(s.silent);
}

// One wait loop with its collaborators.
struct WaitRig {
  // The rig holds the sender too, so the channel stays open until a test resets it.
  std::pair<Sender<StopTail>, Receiver<StopTail>> stop = make_channel<StopTail>();
  std::shared_ptr<std::atomic<uint64_t>> tap_losses = std::make_shared<std::atomic<uint64_t>>(0);
  std::vector<std::string> failures;
  // Guards `failures`, since a watch may be failed from another thread than the loop's.
  std::mutex mu;
  std::optional<CaptureFailureWatch> watch;
  std::atomic<uint64_t> overruns{0};
  SharedMonitor monitor;
  std::atomic<bool> worker_done{false};
  std::atomic<int> lost_calls{0};
  // Captures `this`, as the watch's callback does, so the rig must stay where it was built.
  std::optional<DeviceLostCallback> on_lost = DeviceLostCallback([this] { ++lost_calls; });

  // A null loss counter marks the tap as not required; the loop then lets ring overruns pass.
  void make_watch(bool required) {
    watch.emplace(required ? tap_losses : nullptr, nullptr, [this](std::string t) {
      std::lock_guard l(mu);
      failures.push_back(std::move(t));
    });
  }
  std::chrono::nanoseconds run() {
    if (!watch) make_watch(false);
    auto t0 = Clock::now();
    wait_until_stop(stop.second, *watch, overruns, monitor, worker_done, on_lost);
    return Clock::now() - t0;
  }
};

struct WaitFixture : ::testing::Test, WaitRig {};

TEST_F(WaitFixture, ZeroTailStopsAtOnce) {
  stop.first.try_send(0ns);
  EXPECT_LT(run(), 40ms);
  EXPECT_TRUE(failures.empty());
}

TEST_F(WaitFixture, TailKeepsRecordingAndASecondTailDoesNotExtend) {
  stop.first.try_send(250ms);
  std::thread later([&] {
    std::this_thread::sleep_for(100ms);
    // Sent while the first tail runs. If it replaced the first, the loop would end near 1.1 s,
    // beyond the 900 ms bound.
    stop.first.try_send(1s);
  });
  auto took = run();
  later.join();
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 900ms);
}

TEST_F(WaitFixture, ClosedChannelStops) {
  // Dropping the sole sender closes the channel, which counts as a plain stop and not as a lost
  // device.
  stop.first.reset();
  run();
  EXPECT_EQ(lost_calls, 0);
}

TEST_F(WaitFixture, LostDeviceCallsOnDeviceLostOnce) {
  monitor.monitor.on_event({DeviceEventKind::DeviceGone, "gone"});
  run();
  EXPECT_EQ(lost_calls, 1);
  // The loop empties the optional when it uses the callback, so a second call has nothing to run.
  EXPECT_FALSE(on_lost.has_value());
  EXPECT_TRUE(failures.empty());
}

TEST_F(WaitFixture, FailureTexts) {
  struct Case {
    const char* what;
    std::function<void(WaitRig&)> setup;
    bool required;
    const char* text;
  } cases[] = {
      {"failed device",
       [](WaitRig& f) {
         f.monitor.monitor.on_event({DeviceEventKind::StreamFailed, "xrun"});
       },
       false, "audio device error: xrun"},
      {"worker ended", [](WaitRig& f) { f.worker_done = true; }, false, "audio worker ended before capture stopped"},
      {"ring overrun with required tap", [](WaitRig& f) { f.overruns = 1; }, true,
       "capture ring lost audio required for transcription"},
      {"tap loss", [](WaitRig& f) { *f.tap_losses = 2; }, true, "required transcription tap lost audio"},
  };
  // No case sends a stop, so the failure itself has to end the loop. Each case takes a new rig
  // because failures and counters would carry over.
  for (auto& c : cases) {
    WaitRig f;
    f.make_watch(c.required);
    c.setup(f);
    f.run();
    ASSERT_EQ(f.failures.size(), 1u) << c.what;
    EXPECT_EQ(f.failures[0], c.text) << c.what;
    EXPECT_EQ(f.lost_calls, 0) << c.what;
  }
  // An overrun without a required tap is not a failure here.
  WaitRig f;
  f.overruns = 3;
  // The overrun alone does not end the loop here, so a zero tail does.
  f.stop.first.try_send(0ns);
  f.run();
  EXPECT_TRUE(f.failures.empty());
}

TEST_F(WaitFixture, ExternalFailStopsWithinAPoll) {
  // Must come before the thread starts: the thread uses `watch`, and run() would otherwise create
  // it at the same time.
  make_watch(false);
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    watch->fail("owner gave up");
  });
  EXPECT_LT(run(), 500ms);
  t.join();
}

}  // namespace
}  // namespace dravo::capture
