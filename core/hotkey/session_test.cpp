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

  SessionFailure after;
  after.report(C::Asr, "x");
  after.cancel();
  EXPECT_EQ(after.failure(), std::nullopt);
  EXPECT_EQ(after.claim_notification(), std::nullopt);
}

TEST(SessionFailureReporter, StopsTheLiveSessionOnlyOnce) {
  auto [tx, rx] = rt::unbounded_channel<HotkeyEvent>();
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
  EXPECT_FALSE(rx.try_recv());

  SessionFailure old_latch;
  SessionFailureReporter stale(old_latch, counter, 3, HotkeyRole::Dictate, tx);
  stale.as_callback()(0, "too late");
  EXPECT_EQ(old_latch.failure(), std::nullopt);  // changes nothing at all
  EXPECT_FALSE(rx.try_recv());
}

TEST(FastPath, ReapNamesWhatWasDiscarded) {
  auto progress = std::make_shared<std::atomic<uint64_t>>(0);
  auto seg = [&](auto body) {
    return FastPath(FastPathSegmentation{*spawn_thread("t-seg", body), progress});
  };
  auto stream = [&](auto body) { return FastPath(FastPathStreaming{*spawn_thread("t-stream", body), progress}); };
  struct Case {
    FastPath fp;
    std::string reason;
  };
  std::vector<Case> cases;
  cases.push_back({FastPathUnavailable{asr::AsrFallbackReason::EngineUnavailable},
                   "unavailable fast path had no consumer to discard"});
  cases.push_back({seg([] { return SegmentationResult(SegmentationOutcome{"hi"}); }), "segmentation outcome discarded"});
  cases.push_back({seg([] { return SegmentationResult(SegmentationAbort{"x"}); }), "segmentation abort discarded"});
  cases.push_back({seg([]() -> SegmentationResult { throw std::runtime_error("boom"); }),
                   "segmentation consumer panic discarded"});
  cases.push_back({stream([] { return StreamingResult(StreamingConsumerSession{}); }),
                   "streaming engine/feeder discarded without finalize"});
  cases.push_back({stream([] { return StreamingResult(Err(std::string("no model"))); }),
                   "streaming load failure discarded"});
  cases.push_back({stream([]() -> StreamingResult { throw std::runtime_error("boom"); }),
                   "streaming consumer panic discarded"});
  for (auto& c : cases) {
    log::ScopedCapture logs;
    reap_fast_path(std::move(c.fp));
    auto events = logs->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "fast-path consumer reaped after cancel/failure; nothing delivered");
    EXPECT_EQ(events[0].field("reason"), "\"" + c.reason + "\"");
  }
}

TEST(FastPath, BackgroundReapRaisesThePendingCountUntilItEnds) {
  rt::Runtime runtime;
  auto pending = OrphanGauge::create();
  std::promise<void> release;
  auto released = release.get_future().share();
  FastPathSlot slot;
  slot.put(FastPathSegmentation{*spawn_thread("t-seg", [released] {
                                  released.wait();
                                  return SegmentationResult(SegmentationAbort{});
                                }),
                                nullptr});
  reap_slot_in_background(slot, pending, runtime.handle());
  EXPECT_FALSE(slot.take());
  EXPECT_EQ(pending->value(), 1u);
  release.set_value();
  for (int i = 0; i < 2000 && pending->value() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(pending->value(), 0u);
  pending->lower();  // a stray extra decrement stays at zero
  EXPECT_EQ(pending->value(), 0u);
}

TEST(CaptureOutcome, InputDeviceNameComesOnlyFromARecording) {
  Recording mic{std::string("USB Mic"), {}};
  EXPECT_EQ((CaptureOutcome{CaptureRecorded{mic}}.input_device_name()), "USB Mic");
  EXPECT_EQ((CaptureOutcome{CaptureDeviceLost{"gone", mic}}.input_device_name()), "USB Mic");
  EXPECT_EQ((CaptureOutcome{CaptureDiscarded{mic}}.input_device_name()), "USB Mic");
  EXPECT_EQ((CaptureOutcome{CaptureFailed{"x"}}.input_device_name()), std::nullopt);
  EXPECT_EQ((CaptureOutcome{CaptureFailedAfterAudio{"x", 5, 5, 16000}}.input_device_name()), std::nullopt);
}

class FakeStreamEngine : public asr::StreamingAsrEngine {
 public:
  FakeStreamEngine(std::string result_model, asr::AsrBackend result_backend, asr::AsrBackend loaded, int* finalized)
      : result_model_(std::move(result_model)), result_backend_(result_backend), loaded_(loaded), finalized_(finalized) {}
  std::string_view name() const override { return "fake"; }
  std::string model_id() const override { return "m1"; }
  asr::BackendReport backend_report() const override { return {"x", {loaded_}, loaded_}; }
  std::optional<uint32_t> model_size_mib() const override { return 12; }
  uint8_t engine_class() const override { return 2; }
  Result<asr::Transcript, asr::AsrError> transcribe(std::span<const float>) override { return asr::Transcript{}; }
  Result<asr::StreamUpdate, asr::AsrError> feed_chunk(std::span<const float>) override { return asr::StreamUpdate{}; }
  Result<asr::Transcript, asr::AsrError> finalize_stream() override {
    ++*finalized_;
    asr::Transcript t;
    t.text = "hello";
    t.model_id = result_model_;
    t.backend = result_backend_;
    return t;
  }
  void reset_stream() override {}
  std::chrono::nanoseconds stream_queue_wait() const override { return {}; }
  uint64_t stream_paired_grains() const override { return 0; }

 private:
  std::string result_model_;
  asr::AsrBackend result_backend_, loaded_;
  int* finalized_;
};

TEST(FinalizeStreamed, ChecksIdentityAndFiresTheObserverOnError) {
  using K = asr::AsrBackend::Kind;
  struct Case {
    std::string result_model;
    asr::AsrBackend result_backend, loaded;
    std::optional<std::string> abandon;
    std::optional<std::string> error_detail;
    int finalize_calls;
  };
  const std::vector<Case> cases = {
      {"m1", K::Cpu, K::Cpu, std::nullopt, std::nullopt, 1},
      {"m1", K::Cpu, K::Cpu, "tap gap", "live stream abandoned (tap gap)", 0},
      {"m2", K::Cpu, K::Cpu, std::nullopt, "loaded model m1 on cpu; result reported model m2 on cpu", 1},
      {"m1", K::Vulkan, K::Cpu, std::nullopt, "loaded model m1 on cpu; result reported model m1 on vulkan", 1},
      {"m1", asr::AsrBackend::other("a"), asr::AsrBackend::other("b"), std::nullopt, "", 1},
  };
  for (const Case& c : cases) {
    int finalized = 0;
    std::vector<std::string> observed;
    StreamingConsumerSession s;
    s.engine = std::make_unique<FakeStreamEngine>(c.result_model, c.result_backend, c.loaded, &finalized);
    s.abandon_reason = c.abandon;
    s.failure_observer = [&](std::string text) { observed.push_back(std::move(text)); };
    auto r = finalize_streamed(std::move(s));
    EXPECT_EQ(finalized, c.finalize_calls);
    if (!c.error_detail) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->transcript.text, "hello");
      EXPECT_EQ(r->engine.model_id, "m1");
      EXPECT_TRUE(observed.empty());
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().engine.engine, "fake");
    if (!c.error_detail->empty()) {
      EXPECT_EQ(r.error().error.detail(), *c.error_detail);
    }
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_EQ(observed[0], r.error().error.to_string());
  }
}

}  // namespace
}  // namespace dravo::hotkey
