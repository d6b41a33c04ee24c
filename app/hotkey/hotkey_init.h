// The start-up of push-to-talk (`HotkeyState::init`): reads the shortcut settings,
// registers the bindings (only the dictate binding is required), builds the engine
// lifecycle, the clean-up gateway, the local model server's supervisor, the trace sink
// and the history store (fail-open: an in-memory one when the file cannot be used),
// prunes the history once, starts both maintenance loops and the hotkey driver thread.
//
// Everything init reaches of the application comes in through `PushToTalkEnv`: the
// application fills it with the real pieces, tests with fakes. Init runs once, on the
// main thread, and waits for nothing it starts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/hotkey/hotkey_state.h"
#include "app/hotkey/local_cleanup.h"
#include "app/hotkey/maintenance.h"
#include "app/hotkey/pipeline_sink.h"
#include "app/hotkey/trace_sink.h"
#include "app/state/app_state.h"
#include "core/asr/lifecycle.h"
#include "core/base/runtime.h"
#include "core/base/thread.h"
#include "core/hotkey/dictation_state.h"
#include "core/hotkey/driver.h"
#include "core/hotkey/x11/global_shortcuts.h"
#include "core/hotkey/x11/hotkey_source.h"
#include "core/hotkey/x11/key_tap.h"
#include "core/pipeline_runner/cleanup_services.h"
#include "app/engines/real_asr.h"

namespace dravo::config {
class KeyStore;
}

namespace dravo::app::hotkey {

struct CaptureServices {
  std::shared_ptr<dravo::hotkey::CaptureSink> sink;
  std::shared_ptr<dravo::hotkey::EnginePrewarmer> prewarmer;
};

struct PushToTalkEnv {
  // Settings; null is init's first failure.
  std::shared_ptr<AppState> app;
  std::function<Result<AppPaths, std::string>()> resolve_paths = resolve_app_paths;

  // The bindings (see BindingContext) and the re-paste shortcut's press handler.
  std::shared_ptr<dravo::hotkey::GlobalShortcuts> shortcuts;
  dravo::hotkey::KeyTapFactory taps;
  // The window focused now, as the text injector tells it (BindingContext::focus).
  std::function<std::optional<uint64_t>()> focus;
  dravo::hotkey::AppHooks hooks;
  std::function<void()> repaste_press;

  // The recognition engines the lifecycle loads.
  asr::EngineLoader engine_loader;

  // The secret store and the clean-up gateway built over it.
  std::shared_ptr<config::KeyStore> keys;
  std::function<std::shared_ptr<llm::LlmGateway>(std::shared_ptr<config::KeyStore>)> gateway;

  // The local model server: its supervisor (state folder, idle period, the shared
  // orphan gauge) and how the lazy runtime plans and builds a launch.
  std::function<std::shared_ptr<SidecarSupervisor>(const std::filesystem::path& state_dir,
                                                   std::optional<std::chrono::seconds> idle,
                                                   std::shared_ptr<dravo::OrphanGauge> orphans)>
      supervisor;
  LaunchPlanner launch_planner;
  RuntimeBuilder runtime_builder;

  // The telemetry exporter for the trace sink, and the sink that fans out to several.
  ExporterFactory exporter;
  CompositeFactory composite;

  // The capture sink and prewarmer over the finished shared objects; init fills every
  // member it owns, the application adds the injector, the notice poster and delivery.
  std::function<CaptureServices(PipelineShared)> capture_services;

  // The driver's other neighbours. The overlay's generation counter may be null: init
  // then makes one holding 0 (HotkeyState::overlay_generation, for the shell to manage).
  std::shared_ptr<dravo::hotkey::DictationCapture> capture;
  std::function<std::shared_ptr<dravo::hotkey::LiveRecognizer>(std::shared_ptr<app::engines::RealAsrLifecycle>)>
      recognizer;
  std::shared_ptr<dravo::hotkey::Notifier> notifier;
  std::shared_ptr<dravo::hotkey::CancelShortcut> cancel_shortcut;
  std::shared_ptr<dravo::hotkey::DictationHost> host;
  dravo::hotkey::OverlayContext overlay;

  // The meeting steps of the minute loop; empty in a build without meetings.
  MeetingMaintenance meetings;
  // How the loops wait, and their clock.
  LoopSleeper loop_sleep = timer_sleeper();
  std::function<std::chrono::steady_clock::time_point()> loop_clock = [] { return std::chrono::steady_clock::now(); };
  // The task pool and blocking pool the loops and the start-up prune run on.
  rt::Handle runtime = rt::Runtime::shared().handle();
  std::function<Result<rt::JoinHandle<void>, Error>(dravo::hotkey::DriverContext)> spawn_driver =
      dravo::hotkey::spawn_hotkey_driver;
};

// The build label: the version, "+" and the short commit.
std::string build_label();

inline constexpr std::string_view kHistoryFileName = "history.redb";
inline constexpr std::string_view kLocalLlmStateDir = "local-llm";

}  // namespace dravo::app::hotkey
