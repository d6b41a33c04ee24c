// What the dictation's capture sink and every pipeline run share: the stage budgets,
// the objects of the rest of the application (`PipelineShared`), the guard that
// returns the coordinator to idle exactly once however a run ends (`FinishGuard`, owned
// by one run), and the small steps both sides take (captured milliseconds, a guarded
// trace record).
//
// Everything shared is held with shared ownership and is safe for concurrent use.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/hotkey/delivery.h"
#include "app/hotkey/hotkey_state.h"
#include "app/hotkey/input_activity.h"
#include "app/hotkey/local_cleanup.h"
#include "app/hotkey/seam.h"
#include "core/base/orphan_gauge.h"
#include "core/base/runtime.h"
#include "core/hotkey/coordinator.h"
#include "core/hotkey/dictation_state.h"
#include "core/hotkey/neighbours.h"
#include "core/pipeline_runner/blocking_tasks.h"
#include "core/pipeline_runner/cleanup_services.h"
#include "core/pipeline_runner/delivery/x11/text_injector.h"
#include "core/pipeline_runner/history_store.h"
#include "core/pipeline_runner/live_asr.h"
#include "core/pipeline_runner/reports/trace_sink.h"

namespace dravo::asr {
class AsrLifecycle;
}
namespace dravo::config {
class KeyStore;
}
namespace dravo::app {
class AppState;
}

namespace dravo::app::hotkey {

// The budgets of the stages whose time the run does not derive from the dictation
// itself, and overrides of the two it does derive. The defaults are the product's;
// tests shorten them.
struct StageBudgets {
  // The delivery waits up to 3 s after the keystroke for the target to read the text.
  std::chrono::milliseconds inject{5000};
  std::chrono::milliseconds store_insert{5000};
  std::chrono::milliseconds finalize_cap{5000};
  std::optional<std::chrono::milliseconds> release;  // replaces the release watchdog budget
  std::optional<std::chrono::milliseconds> finish;   // replaces the finish watchdog budget
};

// What the sink, the prewarmer and every run share with the rest of the application.
// The application fills it from its state; `app` may be null (the settings state is
// not available) and `injector` may be null (nothing can paste this session: every
// delivery fails and the text is kept in history); every other pointer is required.
struct PipelineShared {
  std::shared_ptr<AppState> app;
  std::string build;                                           // stamped into every trace
  std::shared_ptr<pipeline_runner::AsrLifecycle> recognition;  // the recognition join
  std::shared_ptr<asr::AsrLifecycle> engine;                   // engine prewarm
  std::shared_ptr<llm::LlmGateway> gateway;
  std::shared_ptr<LazyLocalCleanupRuntime> local_cleanup;
  std::shared_ptr<pipeline_runner::TraceSink> trace_sink;
  std::shared_ptr<pipeline_runner::TraceStore> history;
  std::shared_ptr<dravo::hotkey::SharedCoordinator> coordinator;
  std::shared_ptr<pipeline_runner::TextInjector> injector;
  std::shared_ptr<dravo::OrphanGauge> orphans;
  std::shared_ptr<Locked<double>> cleanup_spend;  // US dollars this run of the application
  std::shared_ptr<config::KeyStore> keys;
  dravo::hotkey::OverlayContext overlay;
  std::shared_ptr<dravo::hotkey::Notifier> notifier;  // the once-per-dictation failure notice
  pipeline_runner::NoticePoster post_notice;          // the pipeline's own notices
  DeliveryContext delivery;
  rt::Handle runtime = rt::Runtime::shared().handle();
  StageBudgets budgets;
  // The end of the text Dravo pasted last: what goes before the next dictation's text.
  std::shared_ptr<TypedTail> typed_tail = std::make_shared<TypedTail>();
  // The desktop's key presses and clicks, where it shows them all; may be null.
  std::shared_ptr<InputActivity> input_activity;
  // What the desktop tells is before the cursor in window `target`, none when it does
  // not tell; blocking. May be empty.
  std::function<std::optional<std::string>(uint64_t target)> desktop_before_cursor;
  // Raised for each run from its start until its history record is written, so the exit
  // can wait for it; may be null.
  std::shared_ptr<dravo::OrphanGauge> runs_in_flight;
};

// Keeps `runs` raised by one until the returned handle is released; null without a gauge.
std::shared_ptr<void> hold_in_flight(const std::shared_ptr<dravo::OrphanGauge>& runs);

// The operating system name every trace carries.
inline constexpr std::string_view kTraceOsName = "linux";

// Owned by one run. `finish` returns the coordinator to idle and, unless the run already
// showed its final stage, shows "idle" and hides the overlay; it acts once, and the
// destructor calls it when the run did not.
class FinishGuard {
 public:
  FinishGuard(dravo::hotkey::OverlayContext overlay, std::shared_ptr<dravo::hotkey::SharedCoordinator> coordinator);
  ~FinishGuard();
  FinishGuard(const FinishGuard&) = delete;
  FinishGuard& operator=(const FinishGuard&) = delete;

  void final_stage_shown() { final_stage_.store(true); }
  void finish();

 private:
  dravo::hotkey::OverlayContext overlay_;
  std::shared_ptr<dravo::hotkey::SharedCoordinator> coordinator_;
  std::atomic<bool> final_stage_{false};
  bool finished_ = false;
};

// Captured milliseconds: samples × 1000 / rate, 0 when the rate is 0, saturating.
uint64_t captured_ms(uint64_t samples, uint32_t sample_rate);

// Records a trace through the sink; a throwing sink is logged with `message`, never
// passed on.
void record_trace_guarded(pipeline_runner::TraceSink& sink, pipeline_runner::DictationTrace trace,
                          std::string_view message);

}  // namespace dravo::app::hotkey
