// The local clean-up runtime, built on the first dictation that uses local clean-up
// and rebuilt when a different local model is asked for. The slot's lock is held for a
// whole `get_or_build`, so concurrent callers are served one after the other.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/result.h"

namespace dravo::app::hotkey {

// The owner of the local model server process.
class SidecarSupervisor {
 public:
  virtual ~SidecarSupervisor() = default;
  virtual void shutdown() = 0;
};

struct CleanupRuntimeStatus {
  std::string model_id;
  std::string backend;  // placement name, such as "cpu"
};

// A built local clean-up runtime; shared by the dictations that use it.
class SidecarCleanupRuntime {
 public:
  virtual ~SidecarCleanupRuntime() = default;
  virtual CleanupRuntimeStatus status() const = 0;
  virtual SidecarSupervisor& supervisor() = 0;
};

// What launching the local server for a model needs; opaque here.
struct LaunchPlan {
  std::string model_id;
  std::shared_ptr<const void> detail;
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
