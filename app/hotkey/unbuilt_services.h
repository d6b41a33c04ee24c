// Stand-ins for the services this build does not have yet, kept in one place so the
// real ones replace them here (the clean-up gateway is the real one): the local model server's
// supervisor and launch planner (no local inference server ships, so planning fails
// with "runtime_missing" and there is nothing to stop). The telemetry exporter and the
// composite sink are the real ones.
//
// Everything here is stateless or guarded, and safe for concurrent use.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/hotkey/local_cleanup.h"
#include "app/hotkey/trace_sink.h"
#include "core/hotkey/gauge.h"
#include "core/pipeline_runner/cleanup_services.h"

namespace dravo::config {
class KeyStore;
}

namespace dravo::app::hotkey {

// The clean-up gateway over the key store the application keeps provider keys in.
std::shared_ptr<llm::LlmGateway> make_cleanup_gateway(std::shared_ptr<config::KeyStore> keys);

// The supervisor of the local model server, keeping its state in `state_dir`.
std::shared_ptr<SidecarSupervisor> make_local_supervisor(const std::filesystem::path& state_dir,
                                                         std::optional<std::chrono::seconds> idle,
                                                         std::shared_ptr<dravo::hotkey::OrphanGauge> orphans);

LaunchPlanner make_launch_planner();
RuntimeBuilder make_runtime_builder();

// The per-event OTLP export sink for an endpoint and build text.
ExporterFactory make_telemetry_exporter();
// The sink that forwards to several in order, isolating each from the others' failures.
CompositeFactory make_composite_sink();

// The stand-in supervisor: no server is ever running, so nothing is stopped or unloaded.
class UnbuiltSupervisor final : public SidecarSupervisor {
 public:
  UnbuiltSupervisor(std::filesystem::path state_dir, std::optional<std::chrono::seconds> idle,
                    std::shared_ptr<dravo::hotkey::OrphanGauge> orphans)
      : state_dir_(std::move(state_dir)), idle_(idle), orphans_(std::move(orphans)) {}

  void shutdown() override {}
  void set_idle_timeout(std::optional<std::chrono::seconds> idle) override;
  bool maybe_idle_unload_at(std::chrono::steady_clock::time_point) override { return false; }

  const std::filesystem::path& state_dir() const { return state_dir_; }
  std::optional<std::chrono::seconds> idle_timeout() const;
  const std::shared_ptr<dravo::hotkey::OrphanGauge>& orphans() const { return orphans_; }

 private:
  std::filesystem::path state_dir_;
  mutable std::mutex mu_;
  std::optional<std::chrono::seconds> idle_;
  std::shared_ptr<dravo::hotkey::OrphanGauge> orphans_;
};

}  // namespace dravo::app::hotkey
