/*
 * Checks the failure latch, its reporter, the reaping of fast paths and the device name of a
 * capture outcome. The latch is driven directly on one thread, and the reporter through a real
 * channel whose events are read back. Reaping is run on real threads that return, abort or throw,
 * and the captured log line tells which branch was taken. The background case holds its consumer
 * on a promise, so that the pending count can be read before and after the reap ends.
 */
#include "core/hotkey/session.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/base/log_capture.h"
#include "core/base/thread.h"

namespace dravo::hotkey {
namespace {

using C = SessionFailureCause;

TEST(SessionFailure, FirstFailureWinsAndIsToldOnce) {
  SessionFailure f;
  EXPECT_TRUE(f.report(C::Capture, "mic gone"));
  EXPECT_TRUE(f.stop_flag()->load());
  EXPECT_FALSE(f.report(C::Asr, "later"));
  EXPECT_EQ(f.failure(), std::make_pair(C::Capture, std::string("mic gone")));
  EXPECT_FALSE(f.was_notified());
  SessionFailure copy = f;
  // The copy shares the latch, so a claim made through it uses up the notification for f as well.
  EXPECT_EQ(copy.claim_notification(), "mic gone");
  EXPECT_EQ(f.claim_notification(), std::nullopt);
  EXPECT_TRUE(f.was_notified());
}

TEST(SessionFailure, CancelMasksEverything) {
  SessionFailure before;
  before.cancel();
  EXPECT_TRUE(before.stop_flag()->load());
  EXPECT_FALSE(before.report(C::Asr, "x"));
  EXPECT_EQ(before.failure(), std::nullopt);

  // The other order: this report was accepted, yet the later cancel hides it from both failure()
  // and claim_notification().
  SessionFailure after;
  after.report(C::Asr, "x");
  after.cancel();
  EXPECT_EQ(after.failure(), std::nullopt);
  EXPECT_EQ(after.claim_notification(), std::nullopt);
}

TEST(SessionFailureReporter, StopsTheLiveSessionOnlyOnce) {
  auto [tx, rx] = rt::unbounded_channel<HotkeyEvent>();
  // With the counter at 4, the reporter for epoch 4 is live and the one for epoch 3 below is
  // stale.
  auto counter = std::make_shared<std::atomic<uint64_t>>(4);
  SessionFailure latch;
  SessionFailureReporter live(latch, counter, 4, HotkeyRole::Markdown, tx);
  live(C::Asr, "engine died");
  live(C::Capture, "second");
  auto e = rx.try_recv();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->epoch, 4u);
  EXPECT_EQ(e->role, HotkeyRole::Markdown);
  EXPECT_EQ(e->edge, HotkeyEdge::Ended);
  // The second call was refused by the latch, so it queued no further edge.
  EXPECT_FALSE(rx.try_recv());

  SessionFailure old_latch;
  SessionFailureReporter stale(old_latch, counter, 3, HotkeyRole::Dictate, tx);
  // Code 0 means Capture here. The epoch check 4 != 3 returns before the latch is touched, so
  // old_latch stays empty.
  stale.as_callback()(0, "too late");
  EXPECT_EQ(old_latch.failure(), std::nullopt);  // changes nothing at all
  EXPECT_FALSE(rx.try_recv());
}

// A live stream that is never finalised.
class NullStream : public pipeline_runner::StreamSession {
 public:
  void abandon(std::string_view, std::string) override {}
  // The reap drops the session without calling this, so the error only satisfies the interface.
  Result<pipeline_runner::StreamedText, pipeline_runner::StreamFinalizeError> finalize_streamed() override {
    return Err(
        pipeline_runner::StreamFinalizeError{asr::AsrError::inference_failed("unused"), std::nullopt, std::nullopt});
  }
};

TEST(FastPath, ReapNamesWhatWasDiscarded) {
  auto progress = std::make_shared<std::atomic<uint64_t>>(0);
  auto seg = [&](auto body) { return FastPath(FastPathSegmentation{*spawn_thread("t-seg", body), progress}); };
  auto stream = [&](auto body) { return FastPath(FastPathStreaming{*spawn_thread("t-stream", body), progress}); };
  struct Case {
    FastPath fp;
    std::string reason;
  };
  // Filled with push_back because a braced initialiser list would have to copy each FastPath.
  std::vector<Case> cases;
  cases.push_back({FastPathUnavailable{asr::AsrFallbackReason::EngineUnavailable},
                   "unavailable fast path had no consumer to discard"});
  cases.push_back({seg([] {
                     pipeline_runner::SegmentationOutcome out;
                     out.text = "hi";
                     return SegmentationResult(std::move(out));
                   }),
                   "segmentation outcome discarded"});
  cases.push_back({seg([] { return SegmentationResult(Err(pipeline_runner::SegmentationAbort::asr("x"))); }),
                   "segmentation abort discarded"});
  // The exception makes join() itself fail, unlike the abort above, where the join succeeds and
  // yields an error. The explicit return type is needed because a body that only throws would
  // deduce void.
  cases.push_back(
      {seg([]() -> SegmentationResult { throw std::runtime_error("boom"); }), "segmentation consumer panic discarded"});
  cases.push_back({stream([] {
                     return StreamingResult(
                         std::unique_ptr<pipeline_runner::StreamSession>(std::make_unique<NullStream>()));
                   }),
                   "streaming engine/feeder discarded without finalize"});
  cases.push_back(
      {stream([] { return StreamingResult(Err(std::string("no model"))); }), "streaming load failure discarded"});
  cases.push_back(
      {stream([]() -> StreamingResult { throw std::runtime_error("boom"); }), "streaming consumer panic discarded"});
  for (auto& c : cases) {
    // A fresh capture for each case, so the single event expected below belongs to this reap
    // alone.
    log::ScopedCapture logs;
    reap_fast_path(std::move(c.fp));
    auto events = logs->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "fast-path consumer reaped after cancel/failure; nothing delivered");
    // The captured field holds the string in its quotes, so the expected reason is wrapped to
    // match.
    EXPECT_EQ(events[0].field("reason"), "\"" + c.reason + "\"");
  }
}

TEST(FastPath, BackgroundReapRaisesThePendingCountUntilItEnds) {
  rt::Runtime runtime;
  auto pending = OrphanGauge::create();
  std::promise<void> release;
  auto released = release.get_future().share();
  FastPathSlot slot;
  slot.put(FastPathSegmentation{*spawn_thread("t-seg",
                                              [released] {
                                                // Keeps the consumer alive, and with it the reap
                                                // stuck in join(), until the count of 1 has been
                                                // checked.
                                                released.wait();
                                                return SegmentationResult(
                                                    Err(pipeline_runner::SegmentationAbort::dropped()));
                                              }),
                                nullptr});
  // The null progress counter in the slot is enough, since reaping joins the thread and drops the
  // counter without reading it.
  reap_slot_in_background(slot, pending, runtime.handle());
  EXPECT_FALSE(slot.take());
  // No polling is needed: raise() runs on the calling thread before the job is spawned.
  EXPECT_EQ(pending->value(), 1u);
  release.set_value();
  // The count is lowered on a pool thread at some later moment, so poll for 2000 sleeps of at
  // least 1 ms, about two seconds or more, before giving up.
  for (int i = 0; i < 2000 && pending->value() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(pending->value(), 0u);
  pending->lower();  // a stray extra decrement stays at zero
  EXPECT_EQ(pending->value(), 0u);
}

TEST(CaptureOutcome, InputDeviceNameComesOnlyFromARecording) {
  Recording mic;
  mic.device_name = "USB Mic";
  EXPECT_EQ((CaptureOutcome{CaptureRecorded{mic}}.input_device_name()), "USB Mic");
  // The partial recording of a lost device still names the microphone.
  EXPECT_EQ((CaptureOutcome{CaptureDeviceLost{"gone", mic}}.input_device_name()), "USB Mic");
  EXPECT_EQ((CaptureOutcome{CaptureDiscarded{mic}}.input_device_name()), "USB Mic");
  EXPECT_EQ((CaptureOutcome{CaptureFailed{"x"}}.input_device_name()), std::nullopt);
  // Audio had arrived before this failure, but the variant keeps only counts and a sample rate, so
  // there is no name to give.
  EXPECT_EQ((CaptureOutcome{CaptureFailedAfterAudio{"x", 5, 5, 16000}}.input_device_name()), std::nullopt);
}

}  // namespace
}  // namespace dravo::hotkey
