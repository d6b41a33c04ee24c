// The background speed check on "dravo-speed-check": once per process, 120 s after
// start-up and only when onboarding is finished, it decides every 60 s whether this
// machine should measure its local clean-up model (mains power or unknown, idle, the
// local model in use, a GPU backend, no verdict stored for the key); a run sends the
// three samples through the local clean-up runtime on an event loop of its own, times
// the second and third, stores the verdict and asks the machine profile to refresh.
// Any stand-down (dictation, meeting, data wipe, exit) or busyness interrupts a run.
//
// Everything the thread reads of the application comes through `SpeedCheckEnv`, so
// tests run it with their own clocks, probes and runtimes. The store belongs to the
// thread alone.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/base/result.h"
#include "core/llm/local_runtime/cleanup_runtime.h"
#include "core/llm/speed_check.h"
#include "core/pipeline_runner/speed_check_report.h"

namespace dravo::app {
struct Application;
}

namespace dravo::app::speed_check {

// What one turn reads of the settings and the machine profile.
struct SpeedCheckInputs {
  llm::MachineProfile profile = nullptr;
  bool large_default = false;  // the resolution in force makes large the default size
  std::optional<llm::LocalCleanupSize> size_setting;
  bool local_in_use = false;  // local clean-up mode, or Markdown on
};

struct SpeedCheckEnv {
  std::chrono::nanoseconds first_sleep = std::chrono::seconds(120);
  std::chrono::nanoseconds turn_sleep = std::chrono::seconds(60);
  std::chrono::nanoseconds call_limit = std::chrono::seconds(20);
  std::function<void(std::chrono::nanoseconds)> sleep;
  std::function<bool()> exiting;
  // None when the settings or push-to-talk state is not available.
  std::function<std::optional<SpeedCheckInputs>()> inputs;
  std::function<std::optional<llm::BackendProbe>()> probed_backend;
  std::function<bool(const llm::LocalModelSpec&)> model_on_disk;
  std::function<bool()> busy;
  std::function<llm::OnBattery()> on_battery;
  std::function<llm::LocalResult<std::shared_ptr<llm::SidecarCleanupRuntime>>(const llm::LocalModelSpec&)> runtime_for;
  std::function<uint64_t()> stand_down_version;
  std::optional<std::filesystem::path> store_path;
  std::function<void()> refresh;  // the machine profile acts on a new verdict
  // Whether the clean-up model in force (model and both prompts) is still this choice.
  std::function<bool(const llm::LocalModelChoice&)> still_in_force;
  // The application's trace sink at the time (none: the report goes nowhere).
  std::function<std::shared_ptr<pipeline_runner::TraceSink>()> trace_sink;
};

struct SpeedCheckPlan {
  llm::SpeedCheckKey key;
  llm::LocalModelChoice choice;
  bool large = false;
  llm::LocalProfileTier tier = llm::LocalProfileTier::Base;
};

struct SpeedCheckOutcome {
  enum class Kind : uint8_t { Measured, Interrupted, Failed };
  Kind kind = Kind::Interrupted;
  llm::SpeedTiming timing;
  llm::LocalRuntimeFailure reason = llm::LocalRuntimeFailure::SpawnFailed;
};

// The size in force and the choice under test for one turn's inputs.
std::pair<bool, llm::LocalModelChoice> choice_in_force(const SpeedCheckInputs& inputs);
// The warm-up and the two timed samples on the runtime, each step watched by the
// stand-down (raised after `seen`) and the busy guard.
SpeedCheckOutcome run_check(llm::SidecarCleanupRuntime& runtime, const SpeedCheckPlan& plan, const SpeedCheckEnv& env,
                            uint64_t seen);
// Logs the outcome; a measurement is stored (and saved when the store has a path) and
// reported to `sink`, whether or not the save succeeded.
std::optional<llm::SpeedVerdict> record_outcome(const SpeedCheckPlan& plan, const SpeedCheckOutcome& outcome,
                                                llm::SpeedCheckStore& store, pipeline_runner::TraceSink* sink);
// The thread's body.
void run_thread(const SpeedCheckEnv& env);
// Starts "dravo-speed-check"; logs "the speed check could not start" when it cannot.
void spawn(SpeedCheckEnv env);
// The environment over the running application.
SpeedCheckEnv application_env(Application& app);

}  // namespace dravo::app::speed_check
