// The local clean-up runtime, built on the first dictation that uses local clean-up
// and rebuilt when a different local model is asked for. The slot's lock is held for a
// whole `get_or_build`, so concurrent callers are served one after the other.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/llm/local_runtime/runtime_lookup.h"
#include "core/pipeline_runner/cleanup_services.h"

namespace dravo::app::hotkey {

// The owner of the local model server process.
class SidecarSupervisor {
 public:
  virtual ~SidecarSupervisor() = default;
  // Stops the server and any retiring one; never fails.
  virtual void shutdown() = 0;
  // The idle period after which the server is unloaded; none means never.
  virtual void set_idle_timeout(std::optional<std::chrono::seconds>) {}
  // Unloads the server when it has been idle past its timeout; whether it did.
  virtual bool maybe_idle_unload_at(std::chrono::steady_clock::time_point) { return false; }
  // Lets the local model start again after it was disabled for this run.
  virtual void clear_session_disable() {}
};

struct CleanupRuntimeStatus {
  std::string model_id;
  std::string backend;  // placement name, such as "cpu"
};

// A built local clean-up runtime; shared by the dictations that use it. It serves the
// local clean-up stage through the pipeline's LocalCleanupRuntime interface.
class SidecarCleanupRuntime : public pipeline_runner::LocalCleanupRuntime {
 public:
  virtual CleanupRuntimeStatus runtime_status() const = 0;
  virtual SidecarSupervisor& supervisor() = 0;
  // Starts the local model server and waits until it serves the runtime's model.
  virtual rt::Task<Status<pipeline_runner::LocalRuntimeFailure>> ensure_ready() = 0;
};

// What launching the local server for a model needs: the server's launch plan and the
// backend probe it was built with (absent only in tests that build no server).
struct LaunchPlan {
  std::string model_id;
  std::optional<llm::PlannedLaunch> planned;
};

// Planning a launch (the failure code: model missing, runtime missing, ...) and
// building a runtime from a plan over the shared supervisor.
using LaunchPlanner = std::function<Result<LaunchPlan, std::string>(const std::string& model_id)>;
using RuntimeBuilder = std::function<std::shared_ptr<SidecarCleanupRuntime>(
    const LaunchPlan& plan, const std::shared_ptr<SidecarSupervisor>& supervisor)>;

class LazyLocalCleanupRuntime {
 public:
  LazyLocalCleanupRuntime(std::shared_ptr<SidecarSupervisor> supervisor, LaunchPlanner plan, RuntimeBuilder build)
      : supervisor_(std::move(supervisor)), plan_(std::move(plan)), build_(std::move(build)) {}

  Result<std::shared_ptr<SidecarCleanupRuntime>, std::string> get_or_build(const std::string& model_id);
  // Empties the slot; answers the runtime that was in it.
  std::shared_ptr<SidecarCleanupRuntime> take();
  const std::shared_ptr<SidecarSupervisor>& supervisor() const { return supervisor_; }

 private:
  std::shared_ptr<SidecarSupervisor> supervisor_;
  LaunchPlanner plan_;
  RuntimeBuilder build_;
  std::mutex mu_;
  std::shared_ptr<SidecarCleanupRuntime> slot_;
};

}  // namespace dravo::app::hotkey
