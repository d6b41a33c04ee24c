/*
 * Supplies the services the hotkey code is built from, some real and some standing in for a local
 * model server. The planner always answers with an error, so the runtime builder is not reached in
 * normal use. The exporter and composite factories plug into build_trace_sink, which calls the
 * first and, if that succeeds, passes its sink on to the second. The factories capture nothing, so
 * copies of them share no state.
 */
#include "app/hotkey/unbuilt_services.h"

#include <stdexcept>

#include "core/llm/chat_gateway.h"
#include "core/telemetry/otlp/per_event_sink.h"

namespace dravo::app::hotkey {

namespace pr = pipeline_runner;

// The timeout is only remembered, since there is no server to unload; the lock lets it be changed
// while another thread reads it.
void UnbuiltSupervisor::set_idle_timeout(std::optional<std::chrono::seconds> idle) {
  std::lock_guard lock(mu_);
  idle_ = idle;
}

// Returns a copy, so the caller holds nothing that the lock protects.
std::optional<std::chrono::seconds> UnbuiltSupervisor::idle_timeout() const {
  std::lock_guard lock(mu_);
  return idle_;
}

std::shared_ptr<llm::LlmGateway> make_cleanup_gateway(std::shared_ptr<config::KeyStore> keys) {
  return llm::ChatGateway::with_keystore(std::move(keys));
}

std::shared_ptr<SidecarSupervisor> make_local_supervisor(const std::filesystem::path& state_dir,
                                                         std::optional<std::chrono::seconds> idle,
                                                         std::shared_ptr<dravo::hotkey::OrphanGauge> orphans) {
  return std::make_shared<UnbuiltSupervisor>(state_dir, idle, std::move(orphans));
}

LaunchPlanner make_launch_planner() {
  // Ignores its argument and fails with a reason code rather than a sentence, so callers can treat
  // it like any other local runtime failure.
  return [](const std::string&) -> Result<LaunchPlan, std::string> {
    return Err(std::string(pr::reason_code(pr::LocalRuntimeFailure::RuntimeMissing)));
  };
}

RuntimeBuilder make_runtime_builder() {
  // Only reached after a plan succeeded, which the planner above never lets happen.
  return [](const LaunchPlan&, const std::shared_ptr<SidecarSupervisor>&) -> std::shared_ptr<SidecarCleanupRuntime> {
    // Throws instead of returning null, so that a call made without a valid plan is noticed at
    // once.
    throw std::logic_error("no local inference runtime is part of this build");
  };
}

ExporterFactory make_telemetry_exporter() {
  return [](const std::string& endpoint,
            const std::string& build) -> Result<std::shared_ptr<pr::TraceSink>, std::string> {
    auto sink = telemetry::otlp::PerEventOtlpSink::create(endpoint, build);
    // Flattens the error to text, which build_trace_sink logs before it falls back to the local
    // sink.
    if (!sink) return Err(sink.error().to_string());
    return std::shared_ptr<pr::TraceSink>(std::move(*sink));
  };
}

CompositeFactory make_composite_sink() {
  return [](std::vector<std::shared_ptr<pr::TraceSink>> sinks) -> std::shared_ptr<pr::TraceSink> {
    // Keeps the order of the list, in which build_trace_sink puts the local log sink ahead of the
    // exporter.
    return std::make_shared<telemetry::otlp::CompositeTraceSink>(std::move(sinks));
  };
}

}  // namespace dravo::app::hotkey
