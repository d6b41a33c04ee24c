/*
 * Takes one dictation capture from the start of its live consumer to the record handed to the
 * sink. Starting yields a FastPath that is either running or unavailable with a reason, so the
 * capture can go on without a recogniser. Ending runs the blocking stop off the task, turns its
 * result into a CaptureOutcome and joins it with whatever the fast path slot still holds. An
 * atomic progress count helps tell a stop that failed without audio from one that failed after
 * some. The two UI helpers run on their own threads and decide from shared state once their wait
 * is over.
 */
#include "core/hotkey/capture_finish.h"

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/thread.h"

namespace dravo::hotkey {

namespace {
constexpr std::string_view kTarget = "dravo_app::hotkey";

// `line` is both the log message and the front of the report, so the error "no threads" is
// reported as "streaming consumer failed to spawn: no threads".
FastPath unavailable_after(std::string_view line, std::string_view trace_id, const std::string& err,
                           const FailureReporter& report, asr::AsrFallbackReason reason) {
  log::error(kTarget, line, {{"trace_id", trace_id}, {"err", err}});
  report(static_cast<uint8_t>(SessionFailureCause::Asr), fmt::format("{}: {}", line, err));
  return FastPathUnavailable{reason};
}

// A stop error ignores `discard`: there is no recording to drop, so the two counts alone pick the
// failure outcome.
CaptureOutcome outcome_of(StopResult result, bool discard, uint64_t open_samples, uint64_t progress) {
  if (auto* rec = std::get_if<Recording>(&result)) {
    if (discard) return {CaptureDiscarded{std::move(*rec)}};
    return {CaptureRecorded{std::move(*rec)}};
  }
  if (auto* lost = std::get_if<StopDeviceLost>(&result)) {
    // Discard wins over the device loss: the partial recording is kept, the loss message is not.
    if (discard) return {CaptureDiscarded{std::move(lost->partial)}};
    return {CaptureDeviceLost{std::move(lost->message), std::move(lost->partial)}};
  }
  auto& err = std::get<StopError>(result);
  // Either count above zero means audio had flowed: 0 open samples with progress 7 gives
  // CaptureFailedAfterAudio, and only 0 with 0 gives CaptureFailed.
  if (open_samples == 0 && progress == 0) return {CaptureFailed{std::move(err.message)}};
  return {CaptureFailedAfterAudio{std::move(err.message), open_samples, progress, 16000}};
}

// Does nothing while no failure is set. The slot is dereferenced, so `facts.fast_path` must not be
// null.
void reap_if_failed(const RecordingFacts& facts, const CollectionJob& job, const rt::Handle& runtime) {
  if (facts.failure.failure()) reap_slot_in_background(*facts.fast_path, job.background, runtime);
}
}  // namespace

LiveAudioFeed make_live_audio_feed() {
  auto [tx, rx] = rt::channel<AudioBlock>(kLiveFeedBlocks);
  return {std::move(tx), std::make_shared<rt::Receiver<AudioBlock>>(std::move(rx))};
}

FastPath start_fast_path(bool use_segmentation, LiveRecognizer& recognizer,
                         std::shared_ptr<rt::Receiver<AudioBlock>> feed,
                         std::shared_ptr<std::atomic<uint64_t>> progress, const std::string& model_id,
                         const std::string& trace_id, FailureReporter report) {
  // `progress` and `report` are copied, not moved, because the returned path and the refusal
  // branches below still need them.
  LiveRecognizerRequest request{model_id, std::move(feed), kSegmentationSettings, progress, report};
  if (use_segmentation) {
    auto spawned = recognizer.spawn_segmentation(std::move(request));
    if (!spawned)
      return unavailable_after("segmentation consumer failed to spawn", trace_id, spawned.error(), report,
                               asr::AsrFallbackReason::ConsumerSpawnFailed);
    return FastPathSegmentation{std::move(*spawned), std::move(progress)};
  }
  std::atomic<bool>& residency = recognizer.standalone_residency();
  bool expected = false;
  // Test and set in one step, so two concurrent starts cannot both take the residency.
  // Segmentation has returned by now and never touches the flag.
  if (!residency.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    const asr::AsrError busy(asr::AsrError::Kind::Busy, "another standalone streaming engine is still active");
    return unavailable_after("standalone ASR residency is occupied", trace_id, busy.to_string(), report,
                             asr::AsrFallbackReason::EngineUnavailable);
  }
  auto spawned = recognizer.spawn_streaming(std::move(request));
  if (!spawned) {
    // No consumer will give the residency back, so it is released here.
    residency.store(false, std::memory_order_release);
    return unavailable_after("streaming consumer failed to spawn", trace_id, spawned.error(), report,
                             asr::AsrFallbackReason::ConsumerSpawnFailed);
  }
  return FastPathStreaming{std::move(*spawned), std::move(progress)};
}

// A discarded or failed capture stops with no tail and 5 s after audio; otherwise it gets 250 ms
// and 10 s. `failed` only shortens the stop: a good recording from a failed session still comes
// out as CaptureRecorded.
CaptureOutcome finish_capture(LiveCapture& capture, const std::atomic<uint64_t>& progress, bool discard, bool failed) {
  const bool quick = discard || failed;
  const std::chrono::nanoseconds tail = quick ? std::chrono::nanoseconds(0) : std::chrono::nanoseconds(kStopTail);
  const std::chrono::nanoseconds after_audio = quick ? kDiscardDeadline : kStopAfterAudio;
  StopResult result = capture.stop_and_collect(tail, kStopBeforeAudio, after_audio);
  return outcome_of(std::move(result), discard, capture.open_sample_count(), progress.load(std::memory_order_acquire));
}

void spawn_capture_collection(CollectionJob job, rt::Handle runtime) {
  // The job owns its capture through a unique_ptr and cannot be copied, so the task and the
  // blocking closure share one instance.
  auto shared = std::make_shared<CollectionJob>(std::move(job));
  (void)runtime.spawn([shared, runtime]() -> rt::Task<void> {
    CollectionJob& job = *shared;
    RecordingFacts& facts = job.facts;
    reap_if_failed(facts, job, runtime);
    // Read once, before the stop: a failure that appears later no longer changes the tail or the
    // deadline.
    const bool failed = facts.failure.failure().has_value();
    // The job keeps the capture, so its counts can still be read when the stop faults.
    auto handle = runtime.spawn_blocking(
        [shared, failed]() { return finish_capture(*shared->capture, *shared->progress, false, failed); });
    auto joined = co_await handle.wait();
    CaptureOutcome outcome;
    if (joined) {
      outcome = std::move(*joined);
    } else {
      const uint64_t open = job.capture->open_sample_count();
      // Used even when both counts are zero, unlike in outcome_of, where that would be
      // CaptureFailed.
      outcome = {CaptureFailedAfterAudio{fmt::format("capture collection task failed: {}", joined.error().to_string()),
                                         open, job.progress->load(std::memory_order_acquire), 16000}};
    }
    // Checked again for a failure that appeared during the stop; this must come before take()
    // moves the fast path into the record.
    reap_if_failed(facts, job, runtime);
    // Read first, because the record's initialiser moves `outcome` away before it reaches the
    // device name.
    std::optional<std::string> device = outcome.input_device_name();
    CaptureRecord record{facts.trace_id,          std::move(outcome),       std::move(device), facts.failure,
                         facts.fast_path->take(), facts.hotkey_to_start_ms, facts.markdown,    facts.trigger,
                         facts.engine_choice,     facts.model_id,           facts.auto_stop,   facts.focus_at_release,
                         facts.focus_at_start};
    job.sink->accept(std::move(record));
  });
}

Notice previous_capture_notice(bool stalled, const std::string& trace_id) {
  if (stalled)
    return {trace_id, "Dravo: restart needed", "The microphone didn't stop, so restart Dravo to dictate again.",
            click::kNone, "capture-stalled"};
  return {trace_id, "Dravo: couldn't start yet", "Dravo was still finishing the last dictation, so try again.",
          click::kNone, "previous-dictation-finishing"};
}

void spawn_deferred_refusal_notice(std::shared_ptr<HoldUiProbe> probe, uint64_t press_id, Notice notice,
                                   std::shared_ptr<Notifier> notifier, Sleeper sleep) {
  auto spawned = spawn_thread("dravo-refusal-notice", [probe, press_id, notice, notifier, sleep] {
    // 1350 / 25 = 54, plus 2 makes at most 56 sleeps, 1400 ms in all, so polling runs slightly
    // past the window.
    const int64_t polls = kRefusalPollWindow / kRefusalPollInterval + 2;
    for (int64_t i = 0; i < polls && !probe->press_resolved(press_id); ++i) sleep(kRefusalPollInterval);
    // The refused press is taken first, so that happens for a discarded press too. A press still
    // unresolved after the last sleep is not committed and ends without a notice.
    if (probe->take_refused_press(press_id) && probe->press_committed(press_id)) notifier->emit_notification(notice);
  });
  if (!spawned)
    log::warn(kTarget, "failed to spawn the deferred refusal notice thread", {{"err", spawned.error().to_string()}});
}

void spawn_delayed_overlay(OverlayContext overlay, std::shared_ptr<SharedCoordinator> coordinator,
                           std::shared_ptr<HoldUiProbe> probe, uint64_t press_id, DictationStatePayload recording) {
  auto spawned = spawn_thread("dravo-delayed-overlay", [overlay, coordinator, probe, press_id, recording] {
    overlay.sleep(kOverlayDelay);
    // Checked after the delay, since the press may have ended while this thread slept.
    if (coordinator->state() != CoordinatorState::Recording || probe->was_discarded(press_id)) return;
    show_overlay_and_emit(overlay, recording);
  });
  if (!spawned)
    log::warn(kTarget, "failed to spawn the delayed overlay thread", {{"err", spawned.error().to_string()}});
}

}  // namespace dravo::hotkey
