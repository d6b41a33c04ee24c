// The managed state of push-to-talk: one per run, built at start-up by `init`
// (hotkey_init.h), holding what dictation control shares between the driver thread,
// the key sources, the loops and the interface commands. Each locked field has its own
// mutex and no operation here holds two at once; slow work (building a sink, stopping
// a process) runs unlocked. The flags are lock-free atomics.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/hotkey/local_cleanup.h"
#include "app/hotkey/trace_sink.h"
#include "core/base/orphan_gauge.h"
#include "core/base/result.h"
#include "core/base/runtime.h"
#include "core/hotkey/coordinator.h"
#include "core/hotkey/hold_session.h"
#include "core/hotkey/hotkey_event.h"
#include "core/pipeline_runner/history_store.h"

namespace dravo::app {
class AppState;
}
namespace dravo::asr {
class AsrLifecycle;
}
namespace dravo::config {
class KeyStore;
}
namespace dravo::hotkey {
class DictationCapture;
}
namespace dravo::llm {
class LlmGateway;
}
namespace dravo::app::engines {
class RealAsrLifecycle;
}

namespace dravo::app::hotkey {

using dravo::hotkey::EventSender;

// A registered key source of one binding; dropping it unregisters the binding.
class HotkeySource {
 public:
  virtual ~HotkeySource() = default;
};

// An optional value behind its own mutex.
template <typename T>
class Locked {
 public:
  std::optional<T> get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(std::optional<T> v) {
    std::lock_guard lock(mu_);
    value_ = std::move(v);
  }
  // Replaces the value with f(value) under the lock.
  template <typename F>
  void update(F&& f) {
    std::lock_guard lock(mu_);
    value_ = f(std::move(value_));
  }
  template <typename F>
  auto with(F&& f) const {
    std::lock_guard lock(mu_);
    return f(value_);
  }

 private:
  mutable std::mutex mu_;
  std::optional<T> value_;
};

// Builds the trace sink for the telemetry switch and endpoint.
using TraceSinkBuilder = std::function<std::shared_ptr<TraceSink>(bool telemetry_enabled, const std::string& endpoint)>;

struct PushToTalkEnv;

struct HotkeyState {
  // The start-up sequence of push-to-talk; the error text when it cannot start.
  static Result<std::shared_ptr<HotkeyState>, std::string> init(PushToTalkEnv env);

  EventSender events;
  std::optional<rt::JoinHandle<void>> driver_thread;
  Locked<std::shared_ptr<HotkeySource>> dictate_source;
  Locked<std::shared_ptr<HotkeySource>> markdown_source;
  Locked<std::shared_ptr<HotkeySource>> hold_source;
  std::shared_ptr<dravo::hotkey::HoldUiProbe> probe = std::make_shared<dravo::hotkey::HoldUiProbe>();
  std::shared_ptr<std::atomic<bool>> hold_alive = std::make_shared<std::atomic<bool>>(true);
  Locked<std::string> repaste_chord;
  // The re-paste shortcut's press handler, for the settings command that rebinds it.
  std::function<void()> repaste_press;
  std::shared_ptr<dravo::hotkey::SharedCoordinator> coordinator;
  std::shared_ptr<dravo::OrphanGauge> orphans = dravo::OrphanGauge::create();
  std::shared_ptr<pipeline_runner::TraceStore> history;
  std::shared_ptr<SwappableTraceSink> trace_sink;
  TraceSinkBuilder build_sink;
  std::shared_ptr<Locked<double>> session_cost_usd = std::make_shared<Locked<double>>();
  std::shared_ptr<LazyLocalCleanupRuntime> local_cleanup;
  // The dictation engine's lifecycle, and the same lifecycle as the pipeline reaches it.
  std::shared_ptr<asr::AsrLifecycle> asr;
  std::shared_ptr<app::engines::RealAsrLifecycle> recognition;
  std::shared_ptr<config::KeyStore> keys;
  std::shared_ptr<llm::LlmGateway> gateway;       // cloud and own-server calls, over `keys`
  std::shared_ptr<SidecarSupervisor> supervisor;  // the one `local_cleanup` holds
  std::shared_ptr<dravo::hotkey::DictationCapture> capture;
  std::shared_ptr<std::atomic<uint64_t>> overlay_generation;
  std::string build_label;  // version "+" short commit
  std::shared_ptr<std::atomic<bool>> remove_all_data = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<uint64_t>> keep_recording = std::make_shared<std::atomic<uint64_t>>(0);

  void swap_trace_sink(bool telemetry_enabled, const std::string& endpoint);
  void shutdown_local_cleanup();
  bool hold_to_talk_binding_active() const;
};

inline constexpr std::chrono::milliseconds kUpdateDrainBudget{1500};

// False, recording nothing, when no push-to-talk state exists.
bool record_usage_signal(const HotkeyState* state, const pipeline_runner::UsageSignalRecord& signal);
// Before an update installs: stop the local model server and drain the trace sink for
// at most `budget`.
void prepare_for_update(HotkeyState* state, std::chrono::nanoseconds budget = kUpdateDrainBudget);
// Nothing when no settings state exists.
void set_history_store_warning(AppState* app, const std::string& reason);

}  // namespace dravo::app::hotkey
