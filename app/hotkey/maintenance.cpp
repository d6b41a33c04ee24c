/*
 * Runs two endless coroutine loops that sleep, read the current settings and then await their
 * steps one by one, so steps of the same loop do not overlap. Each step packs what it needs into a
 * closure that runs on the blocking pool, and a panic there becomes a log line instead of ending
 * the loop. Separately, `hold_back_signals` gathers tests for exit, capture, meetings and data
 * removal, which `background_work_should_hold_back` polls. The exiting flag is the one piece of
 * mutable global state here.
 */
#include "app/hotkey/maintenance.h"

#include <atomic>

#include "app/hotkey/hotkey_state.h"
#include "app/state/app_state.h"
#include "core/asr/lifecycle.h"
#include "core/base/log.h"
#include "core/hotkey/seams.h"

namespace dravo::app::hotkey {
namespace {

constexpr std::string_view kTarget = "dravo_app::hotkey";
constexpr std::string_view kMeetingTarget = "dravo_app::meeting";

// Goes from false to true once. The release store and acquire load let a thread that sees true
// also see what was written before the mark.
std::atomic<bool> g_exiting{false};

uint32_t retention_days(const AppState* app) {
  return app ? app->config().history_retention_days : kDefaultRetentionDays;
}
uint32_t idle_unload_minutes(const AppState* app) {
  return app ? app->config().asr_idle_unload_minutes : kDefaultIdleUnloadMinutes;
}

// Runs `step` on the blocking pool and waits for it; a fault is logged as `panic_message`
// with target `target` and the loop carries on.
template <typename F>
rt::Task<void> blocking_step(F step, std::string_view panic_message, std::string_view target = kTarget) {
  auto job = rt::spawn_blocking(std::move(step));
  auto waiting = job.wait();
  auto outcome = co_await std::move(waiting);
  // An error that is not a panic ends the step without a log line.
  if (!outcome && outcome.error().is_panic())
    log::warn(target, panic_message, {{"join_err", outcome.error().to_string()}});
}

// `ctx` is a reference held across a suspension. It stays valid because the loop owns its context
// by value and awaits this task before going on.
rt::Task<void> engine_idle_tick(const MaintenanceContext& ctx, uint32_t minutes) {
  // The time is taken before the job is queued, so a wait for a free pool thread does not count as
  // idle time. The captured pointer keeps the lifecycle alive while the job runs.
  auto unload = [asr = ctx.asr, now = ctx.now(), minutes] {
    if (!asr) return;
    // Left empty when `minutes` is 0, which passes on "no timeout"; 10 minutes become 600 seconds.
    std::optional<asr::AsrLifecycle::Duration> timeout;
    if (auto period = idle_period(minutes)) timeout = *period;
    if (auto report = asr->maybe_idle_unload_with_timeout_at(now, timeout))
      log::info(kTarget, "asr engine idle-unloaded",
                {{"model_id", report->model_id}, {"duration_ms", report->unload_ms}, {"idle_unload_minutes", minutes}});
  };
  auto step = blocking_step(std::move(unload),
                            "asr idle-unload tick panicked (fail-open); the resident engine (if any) is unaffected");
  co_await std::move(step);
}

rt::Task<void> server_idle_tick(const MaintenanceContext& ctx, uint32_t minutes) {
  auto unload = [local = ctx.local_cleanup, now = ctx.now(), minutes] {
    if (!local) return;
    // Goes to the supervisor directly and not through the runtime slot, so this tick neither waits
    // for a `get_or_build` in progress nor causes a runtime to be built.
    SidecarSupervisor& supervisor = *local->supervisor();
    // Set ahead of the test, so a changed setting already governs this tick's unload.
    supervisor.set_idle_timeout(idle_period(minutes));
    if (supervisor.maybe_idle_unload_at(now))
      log::info(kTarget, "local cleanup sidecar idle-unloaded; its memory is back", {{"idle_unload_minutes", minutes}});
  };
  auto step = blocking_step(std::move(unload),
                            "local cleanup idle-unload tick panicked (fail-open); the sidecar (if any) is unaffected");
  co_await std::move(step);
}

bool recovery_may_run(const MeetingMaintenance& m) { return m.recovery_may_run && m.recovery_may_run(); }

rt::Task<void> meeting_recovery_tick(const MaintenanceContext& ctx) {
  // The callables are copied into the job, and the permission test runs there too, right before
  // the recovery it guards.
  auto recover = [m = ctx.meetings] {
    if (recovery_may_run(m) && m.recover_unfinished) m.recover_unfinished();
  };
  auto step =
      blocking_step(std::move(recover), "meeting recovery tick panicked (fail-open); the next tick tries again");
  co_await std::move(step);
}

constexpr std::string_view kNotesNotResumed = "the meeting notes pass could not be resumed";

rt::Task<void> resume_notes_pending(const MaintenanceContext& ctx) {
  auto resume = [m = ctx.meetings] {
    if (!recovery_may_run(m) || !m.ensure_notes_runner) return;
    auto runner = m.ensure_notes_runner();
    // Reached only once recovery is permitted, so a tick during a live meeting creates no runner.
    if (!runner) {
      log::warn(kMeetingTarget, kNotesNotResumed, {{"err", runner.error()}});
      return;
    }
    if (auto meeting = (*runner)->resume_pending())
      log::info(kMeetingTarget, "meeting notes pass resumed", {{"meeting_id", *meeting}});
  };
  // Awaited here and not through `blocking_step`, so a panic is logged under `err` with the same
  // message as a runner error; `blocking_step` would use `join_err`.
  auto job = rt::spawn_blocking(std::move(resume));
  auto waiting = job.wait();
  auto outcome = co_await std::move(waiting);
  // A fault while resuming is a pass that could not be resumed; the next tick tries again.
  if (!outcome && outcome.error().is_panic())
    log::warn(kMeetingTarget, kNotesNotResumed, {{"err", outcome.error().to_string()}});
}

}  // namespace

std::optional<std::chrono::seconds> idle_period(uint32_t minutes) {
  if (minutes == 0) return std::nullopt;
  // Widened before multiplying: 71,582,789 minutes are 4,294,967,340 seconds, which would wrap to
  // 44 in 32 bits.
  return std::chrono::seconds(uint64_t{minutes} * 60);
}

// A failure ends in the log and is not returned, so callers cannot tell it from success.
void prune_history_retention(pipeline_runner::TraceStore& store, uint32_t retention_days, std::string_view context) {
  auto pruned = store.prune(retention_days);
  if (pruned) {
    log::info(kTarget, "history retention prune complete",
              {{"retention_days", retention_days}, {"pruned", *pruned}, {"context", context}});
    return;
  }
  log::warn(kTarget,
            "history retention prune failed -- history infrastructure carve-out, not a pipeline stage (F-86 fix "
            "batch A, ARCH-6); dictation history unaffected",
            {{"retention_days", retention_days}, {"err", pruned.error().to_string()}, {"context", context}});
}

LoopSleeper timer_sleeper() {
  return [](std::chrono::seconds d) -> rt::Task<void> { co_await rt::sleep_for(d); };
}

rt::Task<void> daily_history_prune_loop(MaintenanceContext ctx) {
  for (;;) {
    // Sleeping comes first, so this loop's first prune is a full period after its start. The next
    // sleep begins when the steps are done, so the hour of the prune drifts by the time they take.
    auto sleep = ctx.sleep(kDailyPrunePeriod);
    co_await std::move(sleep);
    // Read after the sleep, so the prune uses the retention set now, not the one from a day ago.
    const uint32_t days = retention_days(ctx.app.get());
    auto prune = [history = ctx.history, days] {
      if (history) prune_history_retention(*history, days, "daily");
    };
    auto step = blocking_step(std::move(prune),
                              "daily history retention prune task panicked (fail-open); dictation history unaffected");
    co_await std::move(step);
    if (ctx.meetings.sweep_audio) {
      // Passes a copy of the function, which leaves the one in `ctx` usable for the next day.
      auto sweep =
          blocking_step(ctx.meetings.sweep_audio, "daily meeting audio retention sweep panicked", kMeetingTarget);
      co_await std::move(sweep);
    }
  }
}

rt::Task<void> idle_maintenance_loop(MaintenanceContext ctx) {
  // A meeting an earlier run left unfinished is finished now, not a minute after start:
  // until then the lists would show it still recording.
  auto first_recovery = meeting_recovery_tick(ctx);
  co_await std::move(first_recovery);
  for (;;) {
    auto sleep = ctx.sleep(kIdleTickPeriod);
    co_await std::move(sleep);
    // Read on every tick, so a change applies within a minute.
    const uint32_t minutes = idle_unload_minutes(ctx.app.get());
    auto engine = engine_idle_tick(ctx, minutes);
    co_await std::move(engine);
    auto server = server_idle_tick(ctx, minutes);
    co_await std::move(server);
    auto recovery = meeting_recovery_tick(ctx);
    co_await std::move(recovery);
    auto notes = resume_notes_pending(ctx);
    co_await std::move(notes);
  }
}

void mark_process_exiting() { g_exiting.store(true, std::memory_order_release); }
bool process_exiting() { return g_exiting.load(std::memory_order_acquire); }

bool background_work_should_hold_back(const HoldBackSignals& s) {
  // Pointers spare copying the functions. The first test that answers true ends the scan, and the
  // later ones are not called.
  for (const auto* test : {&s.exiting, &s.capture_busy, &s.meeting_busy, &s.remove_all_data})
    if (*test && (*test)()) return true;
  return false;
}

HoldBackSignals hold_back_signals(const HotkeyState* state, std::shared_ptr<dravo::hotkey::DictationCapture> capture,
                                  std::function<bool()> meeting_busy) {
  HoldBackSignals s;
  // The closures capture the coordinator and the flag themselves, so they do not read through
  // `state` after this call. With a null `state`, `capture_busy` rests on the capture flags alone
  // and `remove_all_data` stays empty, which counts as false.
  std::shared_ptr<dravo::hotkey::SharedCoordinator> coordinator = state ? state->coordinator : nullptr;
  s.capture_busy = [capture = std::move(capture), coordinator] {
    if (capture && (capture->meeting_active() || capture->dictation_active())) return true;
    // Also busy when no capture flag is set but the coordinator has not returned to Idle.
    return coordinator && coordinator->state() != dravo::hotkey::CoordinatorState::Idle;
  };
  s.meeting_busy = std::move(meeting_busy);
  if (state) {
    s.remove_all_data = [flag = state->remove_all_data] { return flag->load(std::memory_order_acquire); };
  }
  return s;
}

}  // namespace dravo::app::hotkey
