/*
 * Binds the concrete gateway, exporter and composite types to the signatures push-to-talk takes,
 * so its code need not name them.
 */
#include "app/services/factories.h"

#include "core/llm/chat_gateway.h"
#include "core/telemetry/otlp/per_event_sink.h"

namespace dravo::app::services {

namespace pr = pipeline_runner;

std::shared_ptr<llm::LlmGateway> make_cleanup_gateway(std::shared_ptr<config::KeyStore> keys) {
  return llm::ChatGateway::with_keystore(std::move(keys));
}

hotkey::ExporterFactory make_telemetry_exporter() {
  return
      [](const std::string& endpoint, const std::string& build) -> Result<std::shared_ptr<pr::TraceSink>, std::string> {
        auto sink = telemetry::otlp::PerEventOtlpSink::create(endpoint, build);
        // The factory's error type is plain text, so the sink's own error is flattened here.
        if (!sink) return Err(sink.error().to_string());
        // Ownership moves out of the result into a pointer to the interface.
        return std::shared_ptr<pr::TraceSink>(std::move(*sink));
      };
}

hotkey::CompositeFactory make_composite_sink() {
  return [](std::vector<std::shared_ptr<pr::TraceSink>> sinks) -> std::shared_ptr<pr::TraceSink> {
    return std::make_shared<telemetry::otlp::CompositeTraceSink>(std::move(sinks));
  };
}

}  // namespace dravo::app::services
