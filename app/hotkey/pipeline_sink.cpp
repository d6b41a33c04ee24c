/*
 * Sorts each finished capture by the form of its outcome. Recorded and device-lost captures become
 * a `PipelineRun` spawned on the shared runtime, while a failed capture or absent settings produce
 * a trace, a history entry and a message to the user without a run. A cancelled capture leaves
 * only a log line. The paths without a run first hand any fast-path work to the background reaper
 * and end by releasing the coordinator themselves; a spawned run is left to do that on its own.
 * The prewarmer uses the same shared bundle, and a generation counter lets newer requests overtake
 * older ones.
 */
#include "app/hotkey/pipeline_sink.h"

#include <algorithm>
#include <limits>

#include "app/hotkey/pipeline.h"
#include "app/state/app_state.h"
#include "core/asr/lifecycle.h"
#include "core/base/log.h"
#include "core/hotkey/driver.h"
#include "core/hotkey/watchdog.h"
#include "core/pipeline_runner/cleanup_prewarm.h"
#include "core/pipeline_runner/finish_stage.h"

namespace dravo::app::hotkey {
namespace {

namespace hk = dravo::hotkey;
namespace pr = dravo::pipeline_runner;

constexpr std::string_view kTarget = "dravo_app::hotkey::pipeline";

constexpr std::string_view kCaptureFailureSinkPanic =
    "trace sink panicked while recording a capture-failure trace; recovered, continuing -- telemetry infrastructure "
    "carve-out, not a pipeline stage (F-86 fix batch A, ARCH-6)";
constexpr std::string_view kConfigUnavailableSinkPanic =
    "trace sink panicked while recording a config-unavailable-failure trace; recovered, continuing -- telemetry "
    "infrastructure carve-out, not a pipeline stage (F-86 fix batch A, ARCH-6)";

// The parameters are taken by value so that the coroutine owns them across the wait; the sink call
// that started it has usually returned by then.
rt::Task<void> insert_dropping_result(std::shared_ptr<pr::TraceStore> store, pr::HistoryEntry entry,
                                      std::string trace_id, std::chrono::milliseconds budget,
                                      std::shared_ptr<dravo::OrphanGauge> gauge, std::shared_ptr<void> in_flight) {
  auto insert = hk::insert_watched(std::move(store), std::move(entry), std::move(trace_id), budget, std::move(gauge));
  (void)co_await std::move(insert);  // the insert logs its own failure
  in_flight.reset();                 // the dictation stops counting as in flight once its record is in
}

// The watched insert of a failed dictation, under the shared store-insert budget.
pr::InsertWatched watched_insert(const PipelineShared& shared) {
  // The budget passed by the caller is ignored in favour of the configured one. The captures are
  // copies, so the function does not depend on `shared` after it is returned.
  return [gauge = shared.orphans, budget = shared.budgets.store_insert, runs = shared.runs_in_flight](
             std::shared_ptr<pr::TraceStore> store, pr::HistoryEntry entry, std::string trace_id,
             std::chrono::milliseconds) {
    // The in-flight handle is taken while the arguments are built, so the gauge is already raised
    // when the task is handed over to be spawned.
    return insert_dropping_result(std::move(store), std::move(entry), std::move(trace_id), budget, gauge,
                                  hold_in_flight(runs));
  };
}

// Reads the record without consuming it, so it must be called while the record is still whole.
// `start` is the moment of this call, not the beginning of the capture.
pr::DictationContext record_context(const PipelineShared& shared, const hk::CaptureRecord& record) {
  pr::DictationContext ctx;
  ctx.hotkey_ms = record.hotkey_to_start_ms;
  ctx.trace_id = record.trace_id;
  ctx.build = shared.build;
  ctx.os_name = std::string(kTraceOsName);
  ctx.input_device = record.input_device_name;
  ctx.source = pr::AudioSource::mic();
  ctx.start = rt::Clock::now();
  ctx.asr_strategy = record.engine_choice;
  ctx.trigger = static_cast<uint8_t>(record.trigger);
  return ctx;
}

pr::HistoryEntry failed_entry(pr::TraceStore& store, pr::DictationTrace trace) {
  return pr::NewHistoryEntry{std::move(trace), std::string(), std::string()}.now_for_store(store);
}

// The local clean-up runtime as the prewarm task drives it.
class PrewarmView final : public pr::PrewarmableCleanupRuntime {
 public:
  // Shares ownership, so the runtime stays alive for as long as the prewarm task holds the view.
  explicit PrewarmView(std::shared_ptr<SidecarCleanupRuntime> runtime) : runtime_(std::move(runtime)) {}
  rt::Task<Status<pr::LocalRuntimeFailure>> ensure_ready() override { return runtime_->ensure_ready(); }

 private:
  std::shared_ptr<SidecarCleanupRuntime> runtime_;
};

pr::LocalRuntimeSlot prewarm_slot(std::shared_ptr<LazyLocalCleanupRuntime> lazy) {
  return [lazy = std::move(lazy)](const std::string& model_id)
             -> Result<std::shared_ptr<pr::PrewarmableCleanupRuntime>, pr::LocalRuntimeFailure> {
    // The runtime is built when the slot is called, not when it is made. A reason code that cannot
    // be translated is reported as `SpawnFailed`, the same choice `local_stage` makes.
    auto built = lazy->get_or_build(model_id);
    if (!built)
      return Err(pr::local_failure_from_reason_code(built.error()).value_or(pr::LocalRuntimeFailure::SpawnFailed));
    return std::shared_ptr<pr::PrewarmableCleanupRuntime>(std::make_shared<PrewarmView>(std::move(*built)));
  };
}

// Lowers the lifecycle's in-flight prewarm count when the job is done with it, also
// when the job is dropped before it ran.
struct InFlight {
  // The constructor raises and the destructor lowers, and copying is forbidden, so one object
  // counts for exactly one prewarm.
  explicit InFlight(std::shared_ptr<std::atomic<uint64_t>> count) : count_(std::move(count)) { count_->fetch_add(1); }
  ~InFlight() { count_->fetch_sub(1); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  std::shared_ptr<std::atomic<uint64_t>> count_;
};

}  // namespace

void PipelineSink::accept(hk::CaptureRecord record) {
  auto& form = record.outcome.v;
  if (auto* done = std::get_if<hk::CaptureRecorded>(&form)) {
    // `done` points into `record`, so the recording has to be moved out before the record itself
    // is moved on.
    hk::Recording recording = std::move(done->recording);
    launch(std::move(record), std::move(recording), false);
  } else if (auto* lost = std::get_if<hk::CaptureDeviceLost>(&form)) {
    hk::Recording partial = std::move(lost->partial);
    log::warn(kTarget,
              "capture ended early (device lost); salvaging partial audio through the pipeline (deliver + notify, "
              "docs/rules/architecture.md \u00a72 -- device_lost:true reaches the trace as a first-class fact, Feature "
              "F-86 / Story S1a-2)",
              {{"trace_id", record.trace_id},
               {"salvaged_ms", captured_ms(partial.sample_count, partial.sample_rate_hz)},
               {"message", lost->message}});
    // The partial audio takes the same path as a complete recording; the flag is what tells the
    // run that the device was lost.
    launch(std::move(record), std::move(partial), true);
  } else if (auto* discarded = std::get_if<hk::CaptureDiscarded>(&form)) {
    // The outcome does not tell an arm-window discard from a user cancel; both drop
    // the capture the same way.
    log::info(kTarget, "capture cancelled by user",
              {{"trace_id", record.trace_id},
               {"duration_ms", captured_ms(discarded->recording.sample_count, discarded->recording.sample_rate_hz)}});
    // A cancelled capture gets no trace and no history entry, but its fast-path work and the
    // processing state still have to be cleared.
    reap(record);
    finish_without_pipeline();
  } else if (auto* failed = std::get_if<hk::CaptureFailed>(&form)) {
    // Copied because `failed` points into the record, which the next call moves away. This form
    // has no audio, so it passes 0 samples and no rate.
    const std::string message = failed->message;
    record_failed_capture(std::move(record), message, 0, std::nullopt, std::nullopt);
  } else {
    // The last form is taken without a test: if a new form were added to the outcome and not
    // handled above, `std::get` would throw here.
    auto& partial = std::get<hk::CaptureFailedAfterAudio>(form);
    const std::string message = partial.message;
    record_failed_capture(std::move(record), message, partial.open_samples, partial.sample_rate, partial.progress);
  }
}

void PipelineSink::launch(hk::CaptureRecord record, hk::Recording recording, bool device_lost) {
  // Taken before anything else, so the time needed to build the run counts as part of it.
  const rt::Clock::time_point accepted = rt::Clock::now();
  // A run needs the settings, which `make_pipeline_run` takes by reference, so without them the
  // dictation is recorded as failed.
  if (!shared_.app) {
    record_settings_unavailable(std::move(record), recording);
    return;
  }
  PipelineRun run =
      make_pipeline_run(shared_, *shared_.app, std::move(record), std::move(recording), device_lost, accepted);
  // The run is moved into the task, which owns it from here on; this call returns without waiting.
  auto task = run_dictation(std::move(run));
  (void)shared_.runtime.spawn(std::move(task));  // nobody awaits the run
}

void PipelineSink::record_failed_capture(hk::CaptureRecord record, const std::string& message, uint64_t samples,
                                         std::optional<uint32_t> sample_rate, std::optional<uint64_t> ring_overruns) {
  log::error(kTarget, "capture failed", {{"trace_id", record.trace_id}, {"message", message}});
  reap(record);
  // Without a rate the samples cannot be turned into time, so the duration is 0.
  const uint64_t audio_ms = sample_rate ? captured_ms(samples, *sample_rate) : 0;
  pr::DictationTrace trace =
      pr::stage_unavailable_dictation(record_context(shared_, record), "capture", message, audio_ms, sample_rate).trace;
  // The trace field has 32 bits, so a larger count is clamped: 4294967296 becomes 4294967295 and
  // does not wrap to 0. Without a count the field is left as it was.
  if (ring_overruns)
    trace.audio.ring_overruns =
        static_cast<uint32_t>(std::min<uint64_t>(*ring_overruns, std::numeric_limits<uint32_t>::max()));
  trace.auto_stop = record.auto_stop;

  // The cause is reported before the notifier runs, because the notifier is given `record.failure`
  // to work from.
  record.failure.report(hk::SessionFailureCause::Capture, message);
  hk::notify_live_failure(*shared_.notifier, shared_.overlay, record.trace_id, record.failure);

  // Passes a copy, since the same trace is moved into the history entry just below. The guard
  // keeps a throwing sink from skipping the insert and the return to idle.
  record_trace_guarded(*shared_.trace_sink, trace, kCaptureFailureSinkPanic);
  pr::spawn_failed_capture_insert(failed_entry(*shared_.history, std::move(trace)), shared_.history, record.trace_id,
                                  watched_insert(shared_));
  // The failure notifier has shown the failed stage; no idle stage here.
  shared_.coordinator->finish_processing();
}

void PipelineSink::record_settings_unavailable(hk::CaptureRecord record, const hk::Recording& recording) {
  log::error(kTarget,
             "dictation failed: app settings unavailable (should not happen -- AppState is managed for the app's "
             "whole life before any dictation can start)",
             {{"trace_id", record.trace_id}});
  reap(record);
  // The audio was captured in full here, so the trace carries its real length although nothing was
  // recognised.
  const uint64_t audio_ms = captured_ms(recording.sample_count, recording.sample_rate_hz);
  pr::DictationTrace trace =
      pr::stage_unavailable_dictation(record_context(shared_, record), "normalize", "app settings unavailable",
                                      audio_ms, recording.sample_rate_hz)
          .trace;
  trace.auto_stop = record.auto_stop;
  record_trace_guarded(*shared_.trace_sink, trace, kConfigUnavailableSinkPanic);
  // Unlike the capture failure above, this path does not use the live-failure notifier; the insert
  // is given `post_notice` for the message to the user.
  pr::spawn_settings_unavailable_insert(failed_entry(*shared_.history, std::move(trace)), shared_.history,
                                        record.trace_id, watched_insert(shared_), shared_.post_notice);
  // No failed stage was shown here, so the overlay is also sent to idle and hidden.
  finish_without_pipeline();
}

// The same two steps as `FinishGuard::finish`, done directly because no run exists to own a guard.
void PipelineSink::finish_without_pipeline() {
  shared_.coordinator->finish_processing();
  hk::spawn_overlay_hide_watchdog(shared_.overlay, hk::DictationStatePayload::idle());
}

void PipelineSink::reap(hk::CaptureRecord& record) {
  // Many records may carry no fast path, and then nothing happens. The reset afterwards empties
  // the optional, which a move alone would leave engaged, so a second call would do nothing.
  if (!record.fast_path) return;
  hk::start_background_reap(std::move(*record.fast_path), shared_.orphans, shared_.runtime);
  record.fast_path.reset();
}

void LifecyclePrewarmer::prewarm(const std::string& model_id, uint8_t engine_choice) {
  if (shared_.app) {
    // One snapshot serves both the test and the model size, so the two cannot come from different
    // settings. Markdown counts as well because marked captures are cleaned locally even when the
    // mode is not Local.
    const config::AppConfig settings = shared_.app->config();
    if (settings.cleanup_mode == config::CleanupMode::Local || settings.markdown_enabled)
      pr::spawn_local_cleanup_prewarm(settings.local_cleanup_size, prewarm_slot(shared_.local_cleanup),
                                      shared_.runtime);
  }
  std::shared_ptr<asr::AsrLifecycle> engine = shared_.engine;
  // The raised generation alone supersedes any prewarm still queued.
  const uint64_t generation = engine->generation().fetch_add(1) + 1;
  // Returns after the counter was raised, so a choice other than 1 still supersedes queued loads.
  if (engine_choice != 1) return;
  // Created before the spawn, so the job is counted while it waits in the queue and not just while
  // it loads.
  auto in_flight = std::make_shared<InFlight>(engine->prewarms_in_flight());
  (void)shared_.runtime.spawn_blocking([engine, model_id, generation, in_flight] {
    // There are three results: an error, an empty value when a newer generation took over, and the
    // load details. Only the error is logged as a warning, since being overtaken is normal.
    auto loaded = engine->prewarm_if_current(model_id, generation);
    if (!loaded)
      log::warn(kTarget, "asr engine prewarm failed", {{"model_id", model_id}, {"err", loaded.error().to_string()}});
    else if (!*loaded) log::debug(kTarget, "skipped superseded ASR prewarm", {{"model_id", model_id}});
    else log::debug(kTarget, "asr engine prewarmed", {{"model_id", model_id}, {"duration_ms", (*loaded)->load_ms}});
  });
}

}  // namespace dravo::app::hotkey
