// The local clean-up runtime: what the dictation pipeline's local clean-up, its
// prewarm and the speed check use of the local model server. Lifecycle belongs to the
// supervisor; this adds the clean-up request (through the language-model gateway, as
// provider "local" with the server's per-start key), the budgets, the counting of
// every failure once, the guard that counts a dictation that gave up on a start, and,
// after a failed request, the health check that retires a server that stopped answering.
//
// Shared between dictations, the prewarm and the speed check; every operation is safe
// to run concurrently. Dropping an operation's task abandons it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/runtime_task.h"
#include "core/llm/gateway.h"
#include "core/llm/local_runtime/backend.h"
#include "core/llm/local_runtime/launch.h"
#include "core/llm/local_runtime/supervisor.h"
#include "core/llm/runtime_failure.h"

namespace dravo::llm {

struct LocalCleanupRequest {
  std::vector<std::string> vocabulary;
  std::optional<std::string> custom_prompt;
  std::optional<std::string> trace_id;  // only for the failure log
  uint64_t budget_ms = 4000;            // the provider exchange's budget
  PromptVersion prompt_version = PromptVersion::CleanupV3;
};

struct LocalRuntimeStatus {
  std::string model;
  std::optional<std::string> device;
  std::optional<std::string> disable_reason;
  OrphanGuard orphan_guard;
  uint64_t failures = 0;
  std::optional<std::string> last_failure;
  SupervisorPhase phase = SupervisorPhase::Idle;
  uint8_t backend = 0;
};

// The readiness budget of a clean-up: 2 x budget_ms + 2000 ms (saturating at the
// largest 64-bit value), plus 2 s.
WaitBudget cleanup_wait_budget(uint64_t budget_ms);
inline constexpr std::chrono::seconds kEnsureReadyBudget{180};

class SidecarCleanupRuntime : public std::enable_shared_from_this<SidecarCleanupRuntime> {
 public:
  static std::shared_ptr<SidecarCleanupRuntime> create(LaunchPlan plan, BackendProbe probe,
                                                       std::shared_ptr<const LlmGateway> gateway,
                                                       std::shared_ptr<SidecarSupervisor> supervisor);

  // Makes the server ready without sending anything.
  rt::Task<LocalResult<void>> ensure_ready();
  rt::Task<LocalResult<LlmCompletion>> cleanup(std::string text, LocalCleanupRequest request);
  void shutdown();
  LocalRuntimeStatus status() const;
  std::optional<asr::ModelPlacement> placement() const;

  const LaunchPlan& plan() const { return plan_; }
  const BackendProbe& probe() const { return probe_; }
  const std::shared_ptr<SidecarSupervisor>& supervisor() const { return supervisor_; }

 private:
  SidecarCleanupRuntime(LaunchPlan plan, BackendProbe probe, std::shared_ptr<const LlmGateway> gateway,
                        std::shared_ptr<SidecarSupervisor> supervisor);
  rt::Task<LocalResult<ReadyEndpoint>> guarded_wait(WaitBudget budget, std::optional<std::string> trace_id);
  void count(const LocalRuntimeError& error, const std::optional<std::string>& trace_id,
             std::optional<std::string> logged_detail = std::nullopt);

  LaunchPlan plan_;
  BackendProbe probe_;
  std::shared_ptr<const LlmGateway> gateway_;
  std::shared_ptr<SidecarSupervisor> supervisor_;
  mutable FailureCounters counters_;
};

}  // namespace dravo::llm
