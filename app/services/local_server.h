// The application's local model server: the one supervisor of the run (over the core
// supervisor, with the orphan gauge the clean-up stage reads), the launch planner that
// turns a local model id into a launch plan (the shipped server, verified and probed
// once per run, and the model's file in the hub cache), and the builder of the local
// clean-up runtime that serves the pipeline's local clean-up stage and its prewarm.
//
// Everything here is safe for concurrent use.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/hotkey/local_cleanup.h"
#include "core/base/orphan_gauge.h"
#include "core/llm/local_runtime/cleanup_runtime.h"
#include "core/llm/local_runtime/supervisor.h"

namespace dravo::app::services {

// The application's face of the core supervisor.
class LocalServerSupervisor final : public hotkey::SidecarSupervisor {
 public:
  explicit LocalServerSupervisor(std::shared_ptr<llm::SidecarSupervisor> core) : core_(std::move(core)) {}
  void shutdown() override { core_->shutdown(); }
  void set_idle_timeout(std::optional<std::chrono::seconds> idle) override;
  bool maybe_idle_unload_at(std::chrono::steady_clock::time_point now) override {
    return core_->maybe_idle_unload_at(now);
  }
  void clear_session_disable() override { core_->clear_session_disable(); }
  const std::shared_ptr<llm::SidecarSupervisor>& core() const { return core_; }

 private:
  std::shared_ptr<llm::SidecarSupervisor> core_;
};

// The pipeline's local clean-up runtime over the core runtime; the request's
// `setting` byte is the prompt version.
class LocalCleanupAdapter final : public hotkey::SidecarCleanupRuntime {
 public:
  LocalCleanupAdapter(std::shared_ptr<llm::SidecarCleanupRuntime> runtime,
                      std::shared_ptr<hotkey::SidecarSupervisor> owner)
      : runtime_(std::move(runtime)), owner_(std::move(owner)) {}

  rt::Task<Result<pipeline_runner::CleanupReply, pipeline_runner::LocalRuntimeFailure>> cleanup(
      std::string text, pipeline_runner::LocalCleanupRequest request) override;
  pipeline_runner::LocalRuntimeStatus status() const override;
  std::optional<pipeline_runner::ModelPlacement> placement() const override { return runtime_->placement(); }
  hotkey::CleanupRuntimeStatus runtime_status() const override;
  hotkey::SidecarSupervisor& supervisor() override { return *owner_; }
  rt::Task<Status<pipeline_runner::LocalRuntimeFailure>> ensure_ready() override;

  const std::shared_ptr<llm::SidecarCleanupRuntime>& runtime() const { return runtime_; }

 private:
  std::shared_ptr<llm::SidecarCleanupRuntime> runtime_;
  std::shared_ptr<hotkey::SidecarSupervisor> owner_;
};

// The supervisor of the local model server, keeping its state in `state_dir`.
std::shared_ptr<hotkey::SidecarSupervisor> make_local_supervisor(const std::filesystem::path& state_dir,
                                                                 std::optional<std::chrono::seconds> idle,
                                                                 std::shared_ptr<dravo::OrphanGauge> orphans);
// Plans over the process's runtime locator; the failure is the reason code.
hotkey::LaunchPlanner make_launch_planner();
// Builds over the supervisor `make_local_supervisor` made, with a gateway of its own
// (the local server's key travels with each request, so no key store is involved).
hotkey::RuntimeBuilder make_runtime_builder();

}  // namespace dravo::app::services
