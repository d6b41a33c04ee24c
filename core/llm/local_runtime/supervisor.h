// The owner of the one local model server the application may run at a time. Callers
// ask for a server running a launch plan within a budget; the supervisor answers with
// its endpoint, joins a start in progress, replaces a server whose plan changed,
// restarts one that died, or refuses. It unloads the server after an idle period,
// stops it before its model file is replaced or when asked, and after three failures
// within ten minutes disables local clean-up until `clear_session_disable`.
//
// Every decision is made under one state lock and never waits for the server; a start
// runs on a thread of its own ("dravo-local-llm-start") and reports through a
// `StartupFlight`; waits and teardowns run on the blocking pool or the caller's thread,
// never under the state lock. Safe for concurrent use; held under shared ownership
// (`create`), and the last owner's release shuts everything down.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/base/orphan_gauge.h"
#include "core/base/runtime.h"
#include "core/llm/local_runtime/flight.h"
#include "core/llm/local_runtime/guard.h"
#include "core/llm/local_runtime/launch.h"
#include "core/llm/local_runtime/ready.h"
#include "core/llm/local_runtime/supervisor_options.h"

namespace dravo::llm {

// What the clean-up runtime's status and abandoned-wait guard read, in one lock.
struct SupervisorSnapshot {
  SupervisorPhase phase = SupervisorPhase::Idle;
  std::optional<std::string> disable_reason;
  std::optional<OrphanGuard> orphan_guard;  // of the current server
  bool start_in_flight = false;
  uint64_t generation = 0;
  size_t leases = 0;
};

struct SupervisorCore;

class SidecarSupervisor final : public NotesSidecar,
                                public ProfileReady,
                                public std::enable_shared_from_this<SidecarSupervisor> {
 public:
  static std::shared_ptr<SidecarSupervisor> create(std::filesystem::path state_dir,
                                                   std::optional<std::chrono::nanoseconds> idle_timeout,
                                                   SupervisorOptions options = {});
  ~SidecarSupervisor() override;
  SidecarSupervisor(const SidecarSupervisor&) = delete;
  SidecarSupervisor& operator=(const SidecarSupervisor&) = delete;

  // The readiness wait every user goes through; the endpoint carries a lease.
  rt::Task<LocalResult<ReadyEndpoint>> await_ready(LaunchPlan plan, uint8_t profile, WaitBudget budget);
  rt::Task<LocalResult<ReadyEndpoint>> ensure_profile(LaunchPlan plan, uint8_t profile,
                                                      std::chrono::nanoseconds budget) override;

  void shutdown() override;
  std::optional<uint32_t> serving_pid() const override;
  // The first call after each installation reports the load time, later ones 0.
  std::optional<asr::ModelPlacement> placement() const override;

  void set_idle_timeout(std::optional<std::chrono::nanoseconds> timeout);
  bool maybe_idle_unload_at(std::chrono::steady_clock::time_point now);
  // Before a model file is replaced: true when a server or start using it was stopped.
  bool shutdown_if_serving(const std::filesystem::path& model);
  void clear_session_disable();
  // After a failed request: retires the server when /health no longer answers 200.
  rt::Task<void> invalidate_if_unhealthy();

  SupervisorSnapshot snapshot() const;
  const std::filesystem::path& state_dir() const;
  std::shared_ptr<OrphanGauge> orphans() const;
  // The application hands in the one gauge its clean-up stage also reads.
  void set_orphans(std::shared_ptr<OrphanGauge> gauge);
  std::chrono::steady_clock::time_point now() const;

 private:
  SidecarSupervisor(std::filesystem::path state_dir, std::optional<std::chrono::nanoseconds> idle,
                    SupervisorOptions options);
  std::shared_ptr<SupervisorCore> core_;
};

// Two plans name the same server when every field is equal, paths compared
// component by component ("/a/./b//m" is "/a/b/m").
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
bool same_server(const LaunchPlan& a, const LaunchPlan& b);

// A fresh key for one start: a ULID of the current time whose 80 random bits come
// from getrandom, so no key can be derived from another id.
std::string fresh_start_key();

}  // namespace dravo::llm
