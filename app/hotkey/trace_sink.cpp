#include "app/hotkey/trace_sink.h"

#include "core/base/log.h"

namespace dravo::app::hotkey {

void SwappableTraceSink::replace_inner(std::shared_ptr<TraceSink> next) {
  {
    std::lock_guard lock(mu_);
    std::swap(inner_, next);
  }
  // `next` now holds the old sink; it is released here, after the lock, and lives on
  // while callers that took it before the swap still use it.
}

std::shared_ptr<TraceSink> build_trace_sink(bool telemetry_enabled, const std::string& endpoint,
                                            const std::string& service_version, const ExporterFactory& exporter,
                                            const CompositeFactory& composite) {
  std::shared_ptr<TraceSink> local = std::make_shared<pipeline_runner::TracingTraceSink>();
  if (!telemetry_enabled) return local;
  // No collector configured (a build without a default endpoint): nothing is exported,
  // rather than every record going to whatever listens on a local default port.
  if (endpoint.empty()) {
    log::info("dravo_app::hotkey",
              "telemetry export is off: no telemetry endpoint is configured; traces stay in "
              "the local log");
    return local;
  }
  auto built = exporter(endpoint, service_version);
  if (!built) {
    log::error("dravo_app::hotkey",
               "telemetry_enabled is on but the OTLP sink failed to construct; falling open to the local "
               "TracingTraceSink only (docs/rules/architecture.md §2 -- telemetry is never load-bearing for the "
               "product, docs/prd.md's F-16 non-goal)",
               {{"endpoint", endpoint}, {"err", built.error()}});
    return local;
  }
  log::info("dravo_app::hotkey", "OTLP telemetry publication enabled", {{"endpoint", endpoint}});
  return composite({local, std::move(*built)});
}

}  // namespace dravo::app::hotkey
