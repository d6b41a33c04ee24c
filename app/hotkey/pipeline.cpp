/*
 * Takes one finished recording through recognition, clean-up, delivery, trace and history.
 * make_pipeline_run gathers the capture's facts and a snapshot of the settings into a PipelineRun,
 * and run_dictation then awaits the stages one after another, each reading that same run.
 * Recognition, finishing, delivery and the history insert work under time budgets, and an overrun
 * becomes an ordinary result that the next step can handle. The trace is filled in along the way,
 * and its outcome selects the lost-audio notice and the final overlay stage. The coordinator is
 * released before the history insert is awaited.
 */
#include "app/hotkey/pipeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/base/log.h"
#include "core/base/saturating.h"
#include "core/base/time.h"
#include "core/hotkey/driver.h"
#include "core/hotkey/watchdog.h"
#include "core/pipeline_runner/delivery/x11/delivery_body.h"
#include "core/pipeline_runner/finish_stage.h"
#include "core/pipeline_runner/reports/machine_facts.h"
#include "core/pipeline_runner/reports/signals.h"
#include "core/pipeline_runner/stage_result.h"

namespace dravo::app::hotkey {
namespace {

namespace hk = dravo::hotkey;
namespace pr = dravo::pipeline_runner;
using std::chrono::milliseconds;

constexpr std::string_view kTarget = "dravo_app::hotkey::pipeline";

constexpr std::string_view kDictationTraceSinkPanic =
    "trace sink panicked while recording a dictation trace; recovered, continuing -- telemetry infrastructure "
    "carve-out, not a pipeline stage (F-86 fix batch A, ARCH-6)";
// Starts with a space because it is appended straight after a finished sentence.
constexpr std::string_view kLostPartSuffix = " Report a bug in Settings \u203a About if this keeps happening.";

// A start that is not in the past gives 0; casting a negative difference to unsigned would turn it
// into an enormous duration.
uint64_t whole_ms_since(rt::Clock::time_point start) {
  const auto now = rt::Clock::now();
  if (now <= start) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<milliseconds>(now - start).count());
}

void post(const PipelineShared& s, const std::string& trace_id, std::string_view title, std::string_view body,
          uint8_t click, std::string_view kind) {
  if (s.post_notice) s.post_notice(trace_id, title, body, click, kind);
}

// Every exception stops here, so a failing usage count cannot end the dictation that is being
// processed.
void report_markdown_usage(pr::TraceSink& sink, const std::string& trace_id) {
  try {
    sink.record_usage(pr::UsageSignal::feature(pr::UsageFeature::MarkdownClean));
  } catch (...) {
    log::error(kTarget, "trace sink panicked while recording a usage signal; recovered, continuing",
               {{"trace_id", trace_id}});
  }
}

// ---- recognition (steps 2 to 4) ----

struct Recognition {
  pr::AsrStageResult result;
  std::optional<std::string> capture_failure;  // held back for the capture-failure shortcut
};

// Gets the recogniser's result in one of three ways: a failure already recorded during the
// capture, a missing live recogniser, or the real join within the budget. All three pass through
// into_completed with the same release time, so the caller handles one result type and needs no
// separate error path.
rt::Task<Recognition> recognise(PipelineRun& run, rt::Clock::time_point release, milliseconds budget,
                                uint64_t audio_ms) {
  const PipelineShared& s = run.shared;
  Recognition out;
  if (auto recorded = run.failure.failure()) {
    // Only a capture failure is set aside here. Any other recorded cause travels solely in the
    // stage result and goes through the normal finish step.
    if (recorded->first == hk::SessionFailureCause::Capture) out.capture_failure = recorded->second;
    // The recogniser is still owned by the run although its result is no longer wanted. It is
    // handed to the background reaper, so this dictation does not wait for it to end.
    if (run.fast_path) hk::start_background_reap(std::move(*run.fast_path), s.orphans, s.runtime);
    run.fast_path.reset();
    pr::FastPathOutcome failed =
        pr::FastPathFailed{pr::asr_failure_outcome(*s.recognition, run.model_id, recorded->second, audio_ms), false};
    out.result = pr::into_completed(std::move(failed), release);
    co_return out;
  }
  if (!run.fast_path) {
    pr::FastPathOutcome failed =
        pr::FastPathFailed{pr::AsrFailureModelOnly{"live ASR consumer unavailable", run.model_id, audio_ms}, false};
    out.result = pr::into_completed(std::move(failed), release);
    co_return out;
  }
  pr::JoinInputs in{release,   budget,  s.budgets.finalize_cap, run.trace_id, s.recognition, run.model_id,
                    s.orphans, audio_ms};
  auto join = pr::resolve_fast_path_watched_from_release_with_budgets(std::move(*run.fast_path), std::move(in));
  // Moving the value out leaves the optional engaged, so the reset is what marks the recogniser as
  // gone from the run.
  run.fast_path.reset();
  pr::FastPathOutcome joined = co_await std::move(join);
  out.result = pr::into_completed(std::move(joined), release);
  co_return out;
}

// ---- finish (steps 11 and 12) ----

rt::Task<pr::FinishedDictation> finish_watched(const PipelineRun& run, const pr::DictationContext& ctx,
                                               const pr::AsrStageResult& asr, uint64_t audio_ms,
                                               std::shared_ptr<const pr::CleanupStage> cleanup, uint64_t cleanup_ms) {
  std::optional<normalize::NormalizeOutcome> normalized;
  // Normalising happens before the watched step starts, so the outcome exists whatever the
  // watchdog does. A recognition that did not complete has no text to normalise and leaves this
  // empty.
  if (asr.kind == pr::AsrStageKind::Completed) normalized = run.normalizer->run(asr.text);
  // A configured finish budget replaces the derived one. With a clean-up budget of 4,000 ms the
  // derived value is 2 × 4,000 + 2,000 = 10,000 ms.
  const milliseconds budget = run.shared.budgets.finish.value_or(milliseconds(finish_budget_ms(cleanup_ms)));

  // The normalised outcome is passed without a move because the timeout branch below still needs
  // it.
  pr::FinishInputs in{ctx, asr, audio_ms, normalized, run.normalizer, std::move(cleanup)};
  auto finish = pr::finish_dictation_inner(std::move(in));
  auto watch = hk::watch_future(hk::WatchedStage::Cleanup, run.trace_id, budget, std::move(finish));
  auto watched = co_await std::move(watch);
  if (auto* done = std::get_if<0>(&watched)) co_return std::move(*done);

  std::optional<pr::NormalizedText> kept;
  // Pairs the recognised text with its normalised form, which is what gets delivered in place of
  // the cleaned text. The outcome is moved only now, after its last other use.
  if (normalized) kept = pr::NormalizedText{asr.text, std::move(*normalized)};
  std::optional<asr::EngineDescriptor> descriptor;
  if (asr.kind == pr::AsrStageKind::Completed || asr.kind == pr::AsrStageKind::Empty) descriptor = asr.descriptor;
  // Whole seconds, rounded down: 10,000 ms is reported as 10, and an override of 500 ms as 0.
  const auto secs = static_cast<uint64_t>(budget.count()) / 1000;
  pr::FinishedDictation out = pr::timed_out_dictation(ctx, asr.audio_ms, secs, std::move(kept), std::move(descriptor));
  log::warn(kTarget,
            "cleanup watchdog fired; delivering the normalized transcript (carve-out, not a failed dictation) -- "
            "counted at dravo_cleanup_degraded_total",
            {{"trace_id", run.trace_id}});
  co_return out;
}

// Step 13.
void failure_notice(const PipelineRun& run, const pr::DictationTrace& trace, const pr::AsrStageResult& asr) {
  // Nothing is posted when no stage failed, or when recognition timed out, since run_dictation
  // handles the notice for a timeout itself.
  const auto& stage = trace.failed_stage;
  if (!stage || asr.timed_out) return;
  if (*stage != "normalize" && *stage != "capture" && *stage != "asr") return;
  // A failure recorded during the session is reported through the notifier together with its own
  // record, and the return keeps the general notice from being posted on top of it.
  if (run.failure.failure()) {
    hk::notify_live_failure(*run.shared.notifier, run.shared.overlay, run.trace_id, run.failure);
    return;
  }
  // The click leads where the user can act: a capture failure opens the device settings, a
  // normalising or recognition failure the dictation history.
  post(run.shared, run.trace_id, pr::kDictationFailedTitle, pr::kDictationFailedBody,
       *stage == "capture" ? hk::click::kSettingsDevices : hk::click::kDictationHistory, "dictation-failure");
}

// ---- delivery (step 14) ----

pr::InjectionOutcome overran_delivery(bool clipboard_written, milliseconds budget) {
  // What the user is told depends on how far the delivery got. Once the clipboard write is done
  // the text can still be pasted by hand, so this is a fallback; before that nothing is confirmed,
  // and the result is a failure that points to the history.
  const auto ms = budget.count();
  if (clipboard_written)
    return {pr::InjectionOutcome::ClipboardFallback{
        pr::ClipboardFallbackCause::TimedOut,
        fmt::format("inject exceeded its {}ms watchdog budget after the clipboard write completed; the dictated text "
                    "remains on the clipboard (docs/rules/architecture.md \u00a72)",
                    ms)}};
  return {pr::InjectionOutcome::Failed{
      fmt::format("inject exceeded its {}ms watchdog budget before confirming the clipboard write completed; delivery "
                  "could not be verified, but the text is safely preserved in local dictation history "
                  "(docs/rules/architecture.md \u00a72)",
                  ms)}};
}

struct Delivery {
  pr::InjectionOutcome outcome;
  uint64_t inject_ms = 0;
};

// What is before the cursor in the window the text goes to, as far as it is known.
std::optional<std::string> text_before_cursor(const PipelineRun& run) {
  // Collects what the typed-tail memory needs to judge whether its last paste still sits before
  // the cursor: the target window, the focus at the start, when the recording began and the last
  // key or button press. The start is counted back from the accepted time: with 3,000 ms of audio
  // and a hotkey lead of 40 ms it lies 3,040 ms earlier.
  const PipelineShared& s = run.shared;
  if (!s.typed_tail) return std::nullopt;
  TypedTail::Next next;
  next.target = run.focus_at_release;
  next.focus_at_start = run.focus_at_start;
  // The key edge that began the recording: the recorded audio and the edge's lead before it.
  next.started =
      run.accepted - milliseconds(captured_ms(run.sample_count, run.sample_rate)) - milliseconds(run.hotkey_ms);
  // Tells a session without an input watcher apart from one that has a watcher, because in the
  // first case last_press is left unset and says nothing about what the user did.
  next.presses_seen = s.input_activity != nullptr;
  if (s.input_activity) next.last_press = s.input_activity->last_press();
  return s.typed_tail->before_cursor(next);
}

// Only a paste the target window read tells what is before its cursor next time.
void note_typed(const PipelineRun& run, const std::string& typed, const pr::InjectionOutcome& outcome) {
  if (!run.shared.typed_tail) return;
  const auto* pasted = std::get_if<pr::InjectionOutcome::Pasted>(&outcome.value);
  // Three things must hold: the text was pasted, the check did not find that the target never
  // asked for it, and the window is known. In any other case the memory is cleared, because a
  // stale tail would give the next dictation a wrong separator.
  if (pasted && pasted->check != pr::PasteCheck::TargetNeverAsked && run.focus_at_release)
    run.shared.typed_tail->pasted(*run.focus_at_release, typed, rt::Clock::now());
  else run.shared.typed_tail->forget();
}

// Pastes the text on a blocking thread under the inject budget and turns each way this can end
// into an outcome: finished, panicked or overrun. It takes its own copy of the text, since the
// caller still needs the cleaned text for the history.
rt::Task<Delivery> deliver(const PipelineRun& run, std::string text) {
  const PipelineShared& s = run.shared;
  const rt::Clock::time_point started = rt::Clock::now();
  // Start-up could not reach the display: nothing can paste, the text goes to history.
  if (!s.injector) co_return Delivery{{pr::InjectionOutcome::Failed{std::string(kDeliveryUnavailable)}}, 0};
  // The paste combo is read from the live settings and not from the run's snapshot, so a change
  // made while the dictation was being recognised already applies.
  const pr::PasteCombo combo = paste_combo_of(s.app->config().paste_combo);
  // Shared by this task and the blocking work. After an overrun the work may go on running when
  // this function has returned, so joint ownership keeps the object alive for both.
  auto progress = std::make_shared<pr::DeliveryProgress>();
  progress->focus_at_release = run.focus_at_release;
  progress->focus_from_start = run.focus_from_start;
  progress->keep_untold_on_clipboard = run.keep_untold_on_clipboard;
  // What goes before the text is decided on the blocking thread: asking the desktop
  // waits for it. Read only once the delivery has returned.
  auto typed = std::make_shared<std::string>();
  // Everything the work needs is captured by value, because it can outlast the run. The remembered
  // text is looked up here, while the closure is being built, so the blocking thread never touches
  // the run itself.
  auto work = [injector = s.injector, text = std::move(text), combo, progress, typed, ask = s.desktop_before_cursor,
               target = run.focus_at_release, remembered = text_before_cursor(run)] {
    std::optional<std::string> before;
    if (ask && target) before = ask(*target);
    // The desktop's answer wins, even when it is an empty string; the remembered tail counts only
    // when there was no answer at all.
    if (!before) before = remembered;
    *typed = std::string(separator_before(before, text)) + text;
    return pr::delivery_body(*typed, combo, *injector, *progress);
  };
  const milliseconds budget = s.budgets.inject;
  auto watch = hk::watch_blocking(hk::WatchedStage::Inject, run.trace_id, budget, s.orphans, std::move(work));
  auto watched = co_await std::move(watch);

  Delivery out;
  if (auto* done = std::get_if<0>(&watched)) {
    out.outcome = std::move(*done);
    // Notes the text with its separator, exactly as it was pasted, so that the next dictation
    // compares against what really stands in the window. The work has returned by now, so reading
    // the string cannot race with it.
    note_typed(run, *typed, out.outcome);
  } else if (auto* panicked = std::get_if<hk::Panicked>(&watched)) {
    out.outcome = {pr::InjectionOutcome::Failed{fmt::format("inject task panicked: {}", panicked->message)}};
  } else {
    // The orphaned delivery must not paste or restore the clipboard later, when the
    // user has already been told what happened.
    progress->abandoned.store(true, std::memory_order_release);
    // The flag decides between the two overrun results: already written gives a clipboard
    // fallback, not yet written a failure.
    out.outcome = overran_delivery(progress->clipboard_written.load(std::memory_order_acquire), budget);
  }
  // Measured for every ending, so an overrun counts the time spent waiting on the watchdog as
  // well.
  out.inject_ms = whole_ms_since(started);
  // A delivery that panicked or was abandoned tells nothing of where the text went.
  if (!std::get_if<0>(&watched) && run.shared.typed_tail) run.shared.typed_tail->forget();
  co_return out;
}

// ---- trace stamps, notices and the final stage (steps 15 to 17) ----

pr::DictationTrace stamp_capture_facts(const PipelineRun& run, pr::DictationTrace trace, const pr::AsrStageResult& asr,
                                       config::CleanupMode effective) {
  // Copies onto the trace what only the run or the recogniser knows. It must run before
  // lost_audio_notice, which reads the device_lost flag set here.
  trace.audio.rms_dbfs = pr::finite_level(static_cast<float>(run.rms_dbfs));
  trace.audio.peak_dbfs = pr::finite_level(static_cast<float>(run.peak_dbfs));
  trace = pr::stamp_capture_report(std::move(trace), run.report ? &*run.report : nullptr);
  trace.audio.device_lost = run.device_lost;
  trace.auto_stop = run.auto_stop;
  // Cleared first and set again only for local clean-up, so a profile never stays on the trace of
  // a dictation whose effective mode was another one.
  trace.engine.local_profile = std::nullopt;
  if (effective == config::CleanupMode::Local)
    trace.engine.local_profile = static_cast<pr::LocalProfile>(run.cleanup.profile_tier);
  // Without device facts these trace fields keep the values they already have.
  if (run.device) {
    trace.audio.input_rank = run.device->rank;
    trace.audio.device_pinned = run.device->pinned;
    trace.audio.device_rebound_by_name = run.device->rebound_by_name;
    trace.audio.device_fell_back = run.device->fell_back;
    trace.audio.input_transport = run.device->transport;
  }
  trace.merge_decisions = asr.merge_decisions;
  trace.segment_count = asr.segment_count;
  // Both conditions count: a segmented recognition that failed or came back empty is not marked as
  // segmented.
  trace.segmented = asr.kind == pr::AsrStageKind::Completed && asr.strategy == pr::AsrStrategy::Segmented;
  trace.delivered_runaway = asr.delivered_runaway;
  trace.asr_fallback_reason = std::nullopt;
  // The cast goes by number, so the two enums must keep matching values; reordering one of them
  // would silently change the recorded reason.
  if (asr.fallback_reason) trace.asr_fallback_reason = static_cast<pr::AsrFallbackReason>(*asr.fallback_reason);
  return trace;
}

void lost_audio_notice(const PipelineRun& run, const pr::DictationTrace& trace) {
  if (trace.outcome == pr::DictationOutcome::Failed) return;
  const bool no_signal = run.auto_stop == pr::AutoStopReason::NoSignal;
  // Any one of three signs of lost audio is enough: the device went away, the recording stopped
  // itself for lack of signal, or the denoiser lost its last part.
  if (!trace.audio.device_lost && !no_signal && !trace.audio.denoise_flush_lost) return;
  // With no audio at all there is no partial text to speak of, so this case gets its own message
  // and leads to the device settings. A no-signal stop after some audio falls through to the
  // partial-recording notice.
  if (no_signal && trace.audio.duration_ms == 0) {
    post(run.shared, run.trace_id, "Dravo: no audio", "No audio reached Dravo, so there was nothing to deliver.",
         hk::click::kSettingsDevices, "partial-capture-loss");
    return;
  }
  std::string body;
  switch (trace.outcome) {
    case pr::DictationOutcome::Pasted:
      body = "Part of this recording was lost. Your text still pasted, but it may be missing words.";
      break;
    case pr::DictationOutcome::ClipboardFallback:
      body = "Part of this recording was lost. The copy on your clipboard may be missing words.";
      break;
    default: body = "Part of this recording was lost and no text was delivered."; break;
  }
  body += kLostPartSuffix;
  post(run.shared, run.trace_id, "Dravo: partial recording", body, hk::click::kDictationHistory,
       "partial-capture-loss");
}

// Maps the outcome to the last thing the overlay shows. A failure also carries whether there is
// raw text, and any outcome not named here is shown as no speech.
hk::DictationStatePayload final_stage(pr::DictationOutcome outcome, const std::string& raw_text) {
  switch (outcome) {
    case pr::DictationOutcome::Pasted: return hk::DictationStatePayload::of(hk::DictationStage::Delivered);
    case pr::DictationOutcome::ClipboardFallback: return hk::DictationStatePayload::of(hk::DictationStage::OnClipboard);
    case pr::DictationOutcome::Failed: return hk::DictationStatePayload::failed(!raw_text.empty());
    default: return hk::DictationStatePayload::of(hk::DictationStage::NoSpeech);
  }
}

// ---- report and history (steps 18 and 19) ----

void report(const PipelineRun& run, const pr::DictationTrace& trace) {
  // Runs do not overlap, so this read-then-write is the only writer at a time.
  run.shared.cleanup_spend->update(
      [&](std::optional<double> spent) { return spent.value_or(0.0) + trace.cost.total_cost_usd; });
  record_trace_guarded(*run.shared.trace_sink, trace, kDictationTraceSinkPanic);
}

// Saves the dictation under the store budget. A failed insert and a timed-out one are treated
// alike: both leave a reason in `lost`, and that is logged and notified.
rt::Task<void> store_history(const PipelineRun& run, pr::FinishedDictation finished, bool not_delivered) {
  const PipelineShared& s = run.shared;
  pr::HistoryEntry entry =
      pr::NewHistoryEntry{finished.trace, finished.raw_text, finished.cleaned_text}.now_for_store(*s.history);
  auto insert = hk::insert_watched(s.history, std::move(entry), run.trace_id, s.budgets.store_insert, s.orphans);
  hk::InsertOutcome inserted = co_await std::move(insert);
  std::optional<std::string> lost;
  if (auto* failed = std::get_if<hk::InsertFailed>(&inserted)) lost = failed->message;
  if (std::holds_alternative<hk::TimedOut>(inserted)) lost = "store insert watchdog timed out";
  if (!lost) co_return;
  notify_history_not_saved(run.trace_id, finished.trace, *lost);
  // The stronger warning is posted only when delivery failed as well, because then the text
  // reached neither the user nor the history.
  if (not_delivered)
    post(s, run.trace_id, "Dravo: dictation not saved",
         "This dictation couldn't be delivered or saved to history, so the text may be lost. Report a bug in "
         "Settings \u203a About if this keeps happening.",
         hk::click::kDictationHistory, "dictation-not-saved");
}

pr::DictationContext run_context(const PipelineRun& run) {
  pr::DictationContext ctx;
  ctx.hotkey_ms = run.hotkey_ms;
  ctx.trace_id = run.trace_id;
  ctx.build = run.shared.build;
  ctx.os_name = std::string(kTraceOsName);
  ctx.input_device = run.input_device_name;
  ctx.source = pr::AudioSource::mic();
  ctx.start = run.accepted;
  ctx.asr_strategy = run.strategy;
  ctx.trigger = static_cast<uint8_t>(run.trigger);
  return ctx;
}

}  // namespace

pr::PasteCombo paste_combo_of(config::PasteCombo combo) {
  return combo == config::PasteCombo::TerminalCtrlShiftV ? pr::PasteCombo::Terminal : pr::PasteCombo::Standard;
}

DeliveryOutcome delivery_outcome_of(const pr::InjectionOutcome& outcome) {
  if (std::holds_alternative<pr::InjectionOutcome::Pasted>(outcome.value)) return DeliveryPasted{};
  if (auto* clip = std::get_if<pr::InjectionOutcome::ClipboardFallback>(&outcome.value))
    return DeliveryOnClipboard{clip->reason, clip->cause};
  // Whatever is neither pasted nor on the clipboard is read as failed. If the outcome type gains
  // another alternative, std::get throws here until that case is handled.
  return DeliveryFailed{std::get<pr::InjectionOutcome::Failed>(outcome.value).reason};
}

uint64_t release_budget_ms(uint64_t audio_ms) {
  // For 10,000 ms of audio this gives 40,000 + 5,000 = 45,000 ms. The cap is reached at 28,750 ms
  // of audio, so longer recordings all get 120,000 ms.
  return saturating_add(std::min<uint64_t>(saturating_mul(audio_ms, 4000u) / 1000, 115'000), 5'000u);
}

uint64_t cleanup_budget_ms(std::optional<uint64_t> words) {
  if (!words) return 4'000;
  // The comparison comes first because the subtraction is unsigned and would wrap for short texts.
  // For 250 words, 100 are extra and the budget is 5,000 ms; from 550 words on it stays at 8,000
  // ms.
  const uint64_t extra = *words > 150 ? *words - 150 : 0;
  return std::min<uint64_t>(8'000, saturating_add(4'000u, saturating_mul(10u, extra)));
}

uint64_t finish_budget_ms(uint64_t cleanup_ms) { return saturating_add(saturating_mul(2u, cleanup_ms), 2'000u); }

config::CleanupMode effective_cleanup_mode(config::CleanupMode configured, bool markdown_mark, bool markdown_setting) {
  // The mark alone is not enough: with the setting off, a marked capture is cleaned in the
  // configured mode.
  return markdown_mark && markdown_setting ? config::CleanupMode::Local : configured;
}

uint8_t local_setting_byte(const config::LocalModelChoice& option, config::CleanupMode configured, bool markdown_mark,
                           bool markdown_setting) {
  // The same test as in effective_cleanup_mode, so the two must change together; otherwise a stage
  // could run in local mode with the wrong byte.
  if (markdown_mark && markdown_setting) return static_cast<uint8_t>(option.markdown_prompt);
  if (configured == config::CleanupMode::Local) return static_cast<uint8_t>(option.cleanup_prompt);
  return 2;
}

PipelineRun make_pipeline_run(const PipelineShared& shared, const AppState& app, hk::CaptureRecord record,
                              hk::Recording recording, bool device_lost, rt::Clock::time_point accepted) {
  PipelineRun run;
  run.shared = shared;
  run.trace_id = std::move(record.trace_id);
  run.model_id = std::move(record.model_id);
  run.hotkey_ms = record.hotkey_to_start_ms;
  run.sample_count = recording.sample_count;
  run.sample_rate = recording.sample_rate_hz;
  run.peak_dbfs = recording.peak_dbfs;
  run.rms_dbfs = recording.rms_dbfs;
  run.report = std::move(recording.report);
  run.device = recording.device;
  run.input_device_name = std::move(record.input_device_name);
  run.device_lost = device_lost;
  run.auto_stop = record.auto_stop;
  run.trigger = record.trigger;
  run.strategy = record.engine_choice;
  run.markdown_mark = record.markdown;
  run.fast_path = std::move(record.fast_path);
  run.failure = std::move(record.failure);
  // One copy of the settings serves both the mode and the Markdown switch, so the two belong
  // together, and later changes do not reach a run already under way.
  const config::AppConfig settings = app.config();
  run.mode = settings.cleanup_mode;
  run.markdown_setting = settings.markdown_enabled;
  run.cleanup = app.cleanup_settings();
  run.normalizer = std::make_shared<const normalize::NormalizeStage>(app.normalize_stage());
  run.accepted = accepted;
  // The paste may go only to the window the user dictated into: the one focused at the
  // key edge that ended the recording; for a stop that came with none (the no-sound
  // countdown ending a hold whose release never came) the one focused at the edge that
  // started it, else left on the clipboard; with no edge that could tell, the one
  // focused now. Where the desktop cannot name that window, nothing tells that the focus
  // stayed there: the text is left on the clipboard, and the log of this dictation says so.
  run.focus_at_release = record.focus_at_release;
  run.focus_at_start = record.focus_at_start;
  // The start window stands in only when the ending edge gave none. The flag records this, since
  // delivery must then check that the focus has not moved away in the meantime.
  if (!run.focus_at_release && record.focus_at_start) {
    run.focus_at_release = record.focus_at_start;
    run.focus_from_start = true;
  }
  // The last resort asks the desktop now, and only if there is an injector to ask.
  if (!run.focus_at_release && shared.injector) run.focus_at_release = shared.injector->focused_window();
  if (shared.injector && (!run.focus_at_release || pr::untold_window(*run.focus_at_release))) {
    log::info(kTarget, "the focused window cannot be told on this desktop; the text is left on the clipboard",
              {{"trace_id", record.trace_id}});
    run.keep_untold_on_clipboard = true;
  }
  run.guard = std::make_unique<FinishGuard>(shared.overlay, shared.coordinator);
  run.in_flight = hold_in_flight(shared.runs_in_flight);
  return run;
}

// The stages are awaited strictly in order, and the helpers take the run by reference. That is
// sound because the run lives in this coroutine's frame until each of them has finished.
rt::Task<void> run_dictation(PipelineRun run) {
  // A run assembled without make_pipeline_run has no guard yet. Every run needs one, since it is
  // used further down to mark the final stage and the finish.
  if (!run.guard) run.guard = std::make_unique<FinishGuard>(run.shared.overlay, run.shared.coordinator);
  FinishGuard& guard = *run.guard;
  const PipelineShared& s = run.shared;
  const uint64_t audio_ms = captured_ms(run.sample_count, run.sample_rate);
  // The release clock starts when the task begins to run, so time spent queued after the capture
  // was accepted is not taken from the budget.
  const rt::Clock::time_point release = rt::Clock::now();
  const milliseconds release_budget = s.budgets.release.value_or(milliseconds(release_budget_ms(audio_ms)));

  auto recognising = recognise(run, release, release_budget, audio_ms);
  const Recognition recognition = co_await std::move(recognising);
  const pr::AsrStageResult& asr = recognition.result;
  // A timeout the live session has already told the user about is not announced twice.
  if (asr.timed_out && !run.failure.was_notified())
    post(s, run.trace_id, "Dravo: transcription took too long",
         "Your dictation couldn't be transcribed in time and was not delivered. Try again with a shorter recording.",
         hk::click::kDictationHistory, "fast-path-timeout");

  const bool recognised = asr.kind == pr::AsrStageKind::Completed;
  // Only completed text is counted. Every other result takes the 4,000 ms budget that applies
  // without words.
  const uint64_t cleanup_ms =
      cleanup_budget_ms(recognised ? std::optional<uint64_t>(pr::word_count(asr.text)) : std::nullopt);
  const config::CleanupMode effective = effective_cleanup_mode(run.mode, run.markdown_mark, run.markdown_setting);
  // Counted whenever the capture carries the mark, even if the setting is off and the mark changes
  // nothing.
  if (run.markdown_mark) report_markdown_usage(*s.trace_sink, run.trace_id);
  auto building = build_cleanup_stage(run, effective, cleanup_ms, recognition.capture_failure.has_value());
  std::shared_ptr<const pr::CleanupStage> cleanup = co_await std::move(building);

  // The bar names clean-up only while a model is asked: with clean-up off, or none to
  // ask, the transcribing stage stays until the dictation's end.
  if (recognised && !recognition.capture_failure && cleanup && cleanup->cleans())
    hk::show_overlay_and_emit(s.overlay,
                              hk::DictationStatePayload::with_start(hk::DictationStage::Cleaning, unix_ms_now()));
  const pr::DictationContext ctx = run_context(run);

  pr::FinishedDictation finished;
  // After a capture failure neither normalising nor clean-up runs. The stage that was built is
  // dropped, and the result names "capture" as the failed stage, which failure_notice then picks
  // up.
  if (recognition.capture_failure) {
    cleanup.reset();
    finished = pr::stage_unavailable_dictation(ctx, "capture", *recognition.capture_failure, audio_ms, run.sample_rate);
  } else {
    auto finishing = finish_watched(run, ctx, asr, audio_ms, std::move(cleanup), cleanup_ms);
    finished = co_await std::move(finishing);
  }
  failure_notice(run, finished.trace, asr);

  bool not_delivered = false;
  // With no text there is no delivery to note or stamp. not_delivered stays false, so a failed
  // save does not claim that text was lost.
  if (!finished.cleaned_text.empty()) {
    auto delivering = deliver(run, finished.cleaned_text);
    Delivery delivery = co_await std::move(delivering);
    note_delivery(s.delivery, delivery_outcome_of(delivery.outcome), run.trace_id, false);
    // Read before the next statement moves the outcome into the trace.
    not_delivered = std::holds_alternative<pr::InjectionOutcome::Failed>(delivery.outcome.value);
    finished.trace = pr::stamp_injection(std::move(finished.trace), std::move(delivery.outcome), delivery.inject_ms);
  }

  // The order matters from here: the delivery is stamped first, then the capture facts, and only
  // then do the notice and the final stage read the finished trace.
  finished.trace = stamp_capture_facts(run, std::move(finished.trace), asr, effective);
  lost_audio_notice(run, finished.trace);
  hk::spawn_overlay_hide_watchdog(s.overlay, final_stage(finished.trace.outcome, finished.raw_text));
  guard.final_stage_shown();

  // Comes before guard.finish, because the spend total is updated by a read followed by a write; a
  // new dictation let in earlier could overlap with it.
  report(run, finished.trace);
  // Idle before the history insert is awaited, so a press while the finished
  // dictation is only being saved starts a new one.
  guard.finish();
  // The run still owns the entry's data while it is being saved, although the coordinator already
  // accepts the next press.
  auto storing = store_history(run, std::move(finished), not_delivered);
  co_await std::move(storing);
}

}  // namespace dravo::app::hotkey
