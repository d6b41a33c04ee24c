#include "app/hotkey/live_recognizer.h"

#include <fmt/format.h>

#include <exception>
#include <stdexcept>
#include <utility>

#include "asr/silero_vad.h"
#include "core/hotkey/session.h"

namespace dravo::app::hotkey {

namespace dh = ::dravo::hotkey;
namespace pr = ::dravo::pipeline_runner;

namespace {

asr::FailureNotifier asr_notifier(dh::FailureReporter report) {
  return [report = std::move(report)](std::string text) {
    if (report) report(static_cast<uint8_t>(dh::SessionFailureCause::Asr), std::move(text));
  };
}

std::shared_ptr<std::atomic<uint64_t>> counter_or_new(std::shared_ptr<std::atomic<uint64_t>> c) {
  return c ? std::move(c) : std::make_shared<std::atomic<uint64_t>>(0);
}

// The feed's receiver, taken out of the request; none when another consumer has it.
std::optional<asr::TapReceiver> take_feed(dh::LiveRecognizerRequest& r) {
  if (!r.audio || !r.audio->valid()) return std::nullopt;
  return std::move(*r.audio);
}

constexpr std::string_view kFeedTaken = "the live audio feed has no receiver left to consume";

}  // namespace

pr::VadFactory silero_vad_factory() {
  return []() -> Result<std::unique_ptr<asr::VadEngine>, std::string> {
    auto loaded = asr::SileroVad::load_with_threshold(0.5f);
    if (!loaded) return Err(fmt::format("vad inference failed: {}", loaded.error()));
    return std::unique_ptr<asr::VadEngine>(std::make_unique<asr::SileroVad>(std::move(*loaded)));
  };
}

pr::SegmenterConfig segmenter_config(const std::array<uint32_t, 7>& s) {
  pr::SegmenterConfig c;
  c.trailing_silence_ms = s[0];
  c.pad_ms = s[1];
  c.analysis_interval_ms = s[2];
  c.soft_limit_ms = s[3];
  c.max_segment_ms = s[4];
  c.min_quiet_ms = s[5];
  c.hold_limit_ms = s[6];
  return c;
}

RealLiveRecognizer::RealLiveRecognizer(std::shared_ptr<app::engines::RealAsrLifecycle> lifecycle, pr::VadFactory vad,
                                       asr::StreamingLoader loader, rt::Handle runtime)
    : lifecycle_(std::move(lifecycle)), vad_(std::move(vad)), loader_(std::move(loader)), runtime_(runtime) {}

std::atomic<bool>& RealLiveRecognizer::standalone_residency() {
  return *lifecycle_->lifecycle()->streaming_owns_residency();
}

// A prewarm in flight is not work of an earlier dictation: it loads the engine the next
// dictation will use, and that dictation's decodes wait for the load. Counted as busy, it
// refused every hold made while the model loaded after the first press (a tap without
// speech, say), and that hold's speech was lost.
bool RealLiveRecognizer::shared_work_in_flight() const {
  return lifecycle_->in_use().load(std::memory_order_acquire) != 0;
}

Result<rt::JoinHandle<dh::SegmentationResult>, std::string> RealLiveRecognizer::spawn_segmentation(
    dh::LiveRecognizerRequest r) {
  auto feed = take_feed(r);
  if (!feed) return Err(std::string(kFeedTaken));
  auto spawned = pr::spawn_segmentation_consumer_inner(
      std::move(*feed), counter_or_new(std::move(r.progress)), lifecycle_, std::move(r.model_id), vad_,
      segmenter_config(r.segmentation), asr_notifier(std::move(r.report)));
  if (!spawned) return Err(spawned.error().to_string());
  return std::move(*spawned);
}

Result<rt::JoinHandle<dh::StreamingResult>, std::string> RealLiveRecognizer::spawn_streaming(
    dh::LiveRecognizerRequest r) {
  auto feed = take_feed(r);
  if (!feed) {
    standalone_residency().store(false, std::memory_order_release);
    return Err(std::string(kFeedTaken));
  }
  const std::shared_ptr<asr::AsrLifecycle>& lifecycle = lifecycle_->lifecycle();
  auto spawned = asr::spawn_live_streaming_consumer_inner(
      std::move(r.model_id), std::move(*feed), counter_or_new(std::move(r.progress)), lifecycle,
      lifecycle->streaming_owns_residency(), asr_notifier(std::move(r.report)), loader_);
  if (!spawned) return Err(spawned.error().to_string());
  // The consumer's own thread does the work; this task only waits for its outcome
  // and adapts it, so a fault of the thread stays a fault of the handle.
  return runtime_.spawn([consumer = std::move(*spawned)]() -> rt::Task<dh::StreamingResult> {
    auto waited = consumer.wait();
    auto outcome = co_await std::move(waited);
    if (!outcome) {
      if (auto fault = consumer.state()->exception()) std::rethrow_exception(fault);
      throw std::runtime_error(outcome.error().to_string());
    }
    co_return app::engines::adapt_consumer_outcome(std::move(*outcome));
  });
}

}  // namespace dravo::app::hotkey
