// One run of the dictation pipeline: from an accepted capture to delivered text, the
// final overlay stage, the recorded trace and the history entry. The run joins the live
// recogniser within the release budget, builds the clean-up stage for the effective
// mode, normalises and cleans up under the finish budget, pastes under the delivery
// budget, and degrades instead of stalling when a stage overruns.
//
// The run is one task on the shared pool, awaited by nobody; every blocking step goes
// to the blocking pool. It owns its state; the objects in `PipelineShared` are shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/hotkey/pipeline_shared.h"
#include "app/state/app_state.h"
#include "core/base/runtime.h"
#include "core/config/enums.h"
#include "core/hotkey/neighbours.h"
#include "core/normalize/stage.h"
#include "core/pipeline_runner/cleanup_stage.h"

namespace dravo::app::hotkey {

// Everything one run owns, moved in by the capture sink.
struct PipelineRun {
  PipelineShared shared;
  std::string trace_id;
  std::string model_id;
  uint64_t hotkey_ms = 0;
  uint64_t sample_count = 0;
  uint32_t sample_rate = 0;
  double peak_dbfs = 0, rms_dbfs = 0;
  std::optional<pipeline_runner::CaptureReport> report;
  std::optional<dravo::hotkey::InputDeviceFacts> device;
  std::optional<std::string> input_device_name;
  bool device_lost = false;
  std::optional<pipeline_runner::AutoStopReason> auto_stop;
  dravo::hotkey::UiTrigger trigger = dravo::hotkey::UiTrigger::Chord;
  uint8_t strategy = 0;        // the engine choice at capture start
  bool markdown_mark = false;  // the clean-to-Markdown binding started the capture
  std::optional<dravo::hotkey::FastPath> fast_path;
  dravo::hotkey::SessionFailure failure;
  config::CleanupMode mode = config::CleanupMode::Off;
  bool markdown_setting = false;
  CleanupSettings cleanup;
  std::shared_ptr<const normalize::NormalizeStage> normalizer;
  rt::Clock::time_point accepted;
  std::optional<uint64_t> focus_at_release;  // the focused window when the dictation ended
  // The target is the window focused when the recording began (no key edge ended it):
  // moved away from it, the text is left on the clipboard.
  bool focus_from_start = false;
  std::optional<uint64_t> focus_at_start;  // the focused window when the recording began
  // With no window to check: the text is left on the clipboard.
  bool keep_untold_on_clipboard = false;
  // Made with the run's state, so a run dropped before it started still returns the
  // coordinator to idle.
  std::unique_ptr<FinishGuard> guard;
  // Holds `shared.runs_in_flight` raised for as long as the run lives.
  std::shared_ptr<void> in_flight;
};

// The run's state for a completed or device-lost capture, read from the settings state.
PipelineRun make_pipeline_run(const PipelineShared& shared, const AppState& app, dravo::hotkey::CaptureRecord record,
                              dravo::hotkey::Recording recording, bool device_lost, rt::Clock::time_point accepted);

// Steps 1 to 20 of one dictation; never fails.
rt::Task<void> run_dictation(PipelineRun run);

// The delivery failure of a session that could not reach the display.
inline constexpr std::string_view kDeliveryUnavailable = "text delivery is not available this session";

// The injector's paste combo for the setting, and its outcome as dictation control sees it.
pipeline_runner::PasteCombo paste_combo_of(config::PasteCombo combo);
DeliveryOutcome delivery_outcome_of(const pipeline_runner::InjectionOutcome& outcome);

// ---- the run's derived values (saturating) ----

// min(4 × audio ms, 115,000) + 5,000.
uint64_t release_budget_ms(uint64_t audio_ms);
// min(8,000, 4,000 + 10 × max(0, words − 150)); 4,000 without recognised text.
uint64_t cleanup_budget_ms(std::optional<uint64_t> words);
// 2 × clean-up budget + 2,000.
uint64_t finish_budget_ms(uint64_t cleanup_ms);

// Local when the capture carries the clean-to-Markdown mark and the setting is on,
// else the configured mode.
config::CleanupMode effective_cleanup_mode(config::CleanupMode configured, bool markdown_mark, bool markdown_setting);
// The byte handed to a local stage: the option's Markdown byte for clean-to-Markdown,
// its clean-up byte when the configured mode is local, else 2.
uint8_t local_setting_byte(const config::LocalModelChoice& option, config::CleanupMode configured, bool markdown_mark,
                           bool markdown_setting);

// Step 7: the clean-up stage for the effective mode. Blocking reads (the local runtime
// build, the own-server key) run on the blocking pool.
rt::Task<std::shared_ptr<const pipeline_runner::CleanupStage>> build_cleanup_stage(const PipelineRun& run,
                                                                                   config::CleanupMode effective,
                                                                                   uint64_t budget_ms,
                                                                                   bool capture_failed);

}  // namespace dravo::app::hotkey
