// The start-up's telemetry exporter: an https or gRPC endpoint builds the log sink followed
// by the per-event export sink; an endpoint no transport reaches, or none, keeps the log
// sink alone.
#include <gtest/gtest.h>

#include "app/services/factories.h"
#include "core/base/log_capture.h"
#include "core/telemetry/otlp/per_event_sink.h"

namespace dravo::app::services {
namespace {

TEST(TelemetryExporter, HttpsAndGrpcBuildTheCompositeOtherEndpointsTheLogSinkAlone) {
  log::ScopedCapture cap(log::Level::Info);
  auto on = hotkey::build_trace_sink(true, "https://127.0.0.1:9", "1.2.3+abc1234", make_telemetry_exporter(),
                                     make_composite_sink());
  EXPECT_NE(dynamic_cast<telemetry::otlp::CompositeTraceSink*>(on.get()), nullptr);
  auto grpc = hotkey::build_trace_sink(true, "http://127.0.0.1:4317", "1.2.3+abc1234", make_telemetry_exporter(),
                                       make_composite_sink());
  EXPECT_NE(dynamic_cast<telemetry::otlp::CompositeTraceSink*>(grpc.get()), nullptr);
  auto unreachable = hotkey::build_trace_sink(true, "ftp://127.0.0.1:4317", "1.2.3+abc1234", make_telemetry_exporter(),
                                              make_composite_sink());
  EXPECT_NE(dynamic_cast<pipeline_runner::TracingTraceSink*>(unreachable.get()), nullptr);
  auto none = hotkey::build_trace_sink(true, "", "1.2.3+abc1234", make_telemetry_exporter(), make_composite_sink());
  EXPECT_NE(dynamic_cast<pipeline_runner::TracingTraceSink*>(none.get()), nullptr);
  EXPECT_TRUE(cap->contains_message("OTLP telemetry publication enabled"));
}

}  // namespace
}  // namespace dravo::app::services
