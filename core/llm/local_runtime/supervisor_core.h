// The supervisor's shared state, seen by the supervisor and by its start threads.
// Internal to the local runtime: every field of `SupervisorState` is read and written
// under `SupervisorCore::mu` only. A server record (`Sidecar`) is never destroyed
// under that lock: its release joins a start thread that takes the lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/orphan_gauge.h"
#include "core/llm/local_runtime/flight.h"
#include "core/llm/local_runtime/guard.h"
#include "core/llm/local_runtime/launch.h"
#include "core/llm/local_runtime/ready.h"
#include "core/llm/local_runtime/sidecar.h"
#include "core/llm/local_runtime/supervisor_options.h"

namespace dravo::llm {

using SteadyPoint = std::chrono::steady_clock::time_point;

struct Retired {
  std::unique_ptr<Sidecar> sidecar;
  std::shared_ptr<StartupFlight> flight;
};

struct SupervisorState {
  std::vector<Retired> retiring;
  std::deque<SteadyPoint> crash_history;
  std::unique_ptr<Sidecar> current;
  std::optional<std::string> disable_reason;
  std::optional<LaunchPlan> current_plan;
  std::optional<std::chrono::nanoseconds> idle_timeout;
  std::optional<SteadyPoint> pending_failure;
  std::optional<SteadyPoint> last_used;
  uint64_t generation = 0;
  std::shared_ptr<StartupFlight> in_flight;
  std::optional<EphemeralSecret> api_key;
  bool tearing_down = false;
  SupervisorPhase phase = SupervisorPhase::Idle;
  size_t leases = 0;  // endpoints handed out and still held

  // Takes the current server and the start in flight out of service (into
  // `retiring`); notes a failure when the server had exited on its own.
  void retire(SteadyPoint now);
  void note_failure(SteadyPoint now) {
    if (!pending_failure) pending_failure = now;
  }
};

struct SupervisorCore {
  std::filesystem::path state_dir;
  SupervisorOptions options;
  mutable std::mutex mu;
  SupervisorState st;
  std::mutex teardown_mu;
  std::shared_ptr<OrphanGauge> orphans = OrphanGauge::create();

  SteadyPoint now() const { return options.clock(); }
  // Blocks until the retiring list is empty and everything taken from it is gone.
  void tear_down_retiring();
  // A lease on the current server, counted in `st.leases`; call under `mu`.
  std::shared_ptr<const void> lease_locked(const std::shared_ptr<SupervisorCore>& self);
};

// "http://127.0.0.1:{port}/v1"
std::string loopback_base_url(uint16_t port);

// What one start thread owns.
struct StartContext {
  std::filesystem::path state_dir;
  LaunchPlan plan;
  std::shared_ptr<SupervisorCore> core;
  EphemeralSecret key;
  uint64_t generation = 0;
  std::shared_ptr<StartupFlight> flight;
};

// The body of "dravo-local-llm-start": start, install or fail, publish, park.
void run_start_thread(StartContext ctx);

// From a plan to a server that answers /health 200 (port and placement filled).
LocalResult<std::unique_ptr<Sidecar>> spawn_and_wait_ready(const LaunchPlan& plan, const EphemeralSecret& key,
                                                           const std::filesystem::path& state_dir,
                                                           const std::atomic<bool>& retired,
                                                           std::shared_ptr<StopLatch> latch,
                                                           const SupervisorOptions& options);

// Where the model was loaded, from the load lines the pumps collected.
asr::ModelPlacement placement_from(const LaunchPlan& plan, const LoadLines& lines, uint64_t load_ms);

}  // namespace dravo::llm
