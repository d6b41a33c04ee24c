// The maintenance loops of push-to-talk: a daily loop that prunes the dictation
// history to its retention, and a minute loop that unloads the idle dictation engine
// and the idle local model server, finishes unfinished meetings (also once at start)
// and resumes owed meeting-notes passes. Both run as tasks on the task pool for the rest of the
// process, sleep on a timer, and do each step on the blocking pool, waiting for it
// before the next. Every step is fail-open: a step that fails or throws is logged and
// the next tick runs every step again.
//
// Also the stand-down test that long background work polls, and the process-wide
// exiting flag it reads. Everything here is safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/hotkey/local_cleanup.h"
#include "core/base/result.h"
#include "core/base/runtime.h"
#include "core/pipeline_runner/history_store.h"

namespace dravo::app {
class AppState;
}
namespace dravo::asr {
class AsrLifecycle;
}
namespace dravo::hotkey {
class DictationCapture;
}

namespace dravo::app::hotkey {

struct HotkeyState;

inline constexpr std::chrono::seconds kDailyPrunePeriod{86'400};
inline constexpr std::chrono::seconds kIdleTickPeriod{60};
// The settings' values when no settings state exists.
inline constexpr uint32_t kDefaultRetentionDays = 90;
inline constexpr uint32_t kDefaultIdleUnloadMinutes = 10;

// The idle period of `minutes`; none (never unload) for 0.
std::optional<std::chrono::seconds> idle_period(uint32_t minutes);

// One history prune; `context` ("startup", "daily") goes into the log lines.
void prune_history_retention(pipeline_runner::TraceStore& store, uint32_t retention_days, std::string_view context);

// The meeting side of the minute loop. The meeting subsystem fills these; a build
// without it leaves them empty, and the loop then skips the meeting steps.
class NotesRunner {
 public:
  virtual ~NotesRunner() = default;
  // Resumes a notes pass a meeting still owes; the meeting id, or none.
  virtual std::optional<std::string> resume_pending() = 0;
};
struct MeetingMaintenance {
  // No live meeting, no capture running and the meetings folder exists. Empty: never.
  std::function<bool()> recovery_may_run;
  std::function<void()> recover_unfinished;
  // The running notes runner or a new one over the meetings store, or why not.
  std::function<Result<std::shared_ptr<NotesRunner>, std::string>()> ensure_notes_runner;
  // Removes meeting audio past its retention and logs what it removed; the daily loop
  // runs it on the blocking pool after the history prune. Empty: skipped.
  std::function<void()> sweep_audio;
};

// How a loop waits between ticks; the product's waits on the runtime's timer.
using LoopSleeper = std::function<rt::Task<void>(std::chrono::seconds)>;
LoopSleeper timer_sleeper();

struct MaintenanceContext {
  std::shared_ptr<AppState> app;  // may be null: the defaults above
  std::shared_ptr<pipeline_runner::TraceStore> history;
  std::shared_ptr<asr::AsrLifecycle> asr;
  std::shared_ptr<LazyLocalCleanupRuntime> local_cleanup;
  MeetingMaintenance meetings;
  LoopSleeper sleep = timer_sleeper();
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// Never return; blocking work goes to the pool of the runtime they run on. The minute
// loop runs its meeting recovery step once before its first sleep.
rt::Task<void> daily_history_prune_loop(MaintenanceContext ctx);
rt::Task<void> idle_maintenance_loop(MaintenanceContext ctx);

// Set by the exit handler; never cleared.
void mark_process_exiting();
bool process_exiting();

// What background work yields to, tested in this order. An empty test answers false.
struct HoldBackSignals {
  std::function<bool()> exiting = [] { return process_exiting(); };
  std::function<bool()> capture_busy;     // a meeting or dictation capture, or the coordinator not idle
  std::function<bool()> meeting_busy;     // a meeting records or is starting
  std::function<bool()> remove_all_data;  // "Remove all data" runs
};
bool background_work_should_hold_back(const HoldBackSignals& signals);

// The signals of this process: `state` null when push-to-talk did not start, `capture`
// the process's capture flags, `meeting_busy` empty without a meeting state.
HoldBackSignals hold_back_signals(const HotkeyState* state, std::shared_ptr<dravo::hotkey::DictationCapture> capture,
                                  std::function<bool()> meeting_busy);

}  // namespace dravo::app::hotkey
