// Factories of services push-to-talk is built over: the clean-up gateway, the telemetry
// exporter and the composite sink. (A stand-in for a service not built yet would live
// here; the local model server's factories are in local_server.h.)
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
#include "core/base/orphan_gauge.h"
#include "core/pipeline_runner/cleanup_services.h"

namespace dravo::config {
class KeyStore;
}

namespace dravo::app::services {

// The clean-up gateway over the key store the application keeps provider keys in.
std::shared_ptr<llm::LlmGateway> make_cleanup_gateway(std::shared_ptr<config::KeyStore> keys);

// The per-event OTLP export sink for an endpoint and build text.
hotkey::ExporterFactory make_telemetry_exporter();
// The sink that forwards to several in order, isolating each from the others' failures.
hotkey::CompositeFactory make_composite_sink();

}  // namespace dravo::app::services
