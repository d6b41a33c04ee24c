// OtlpTraceSink: turns finished records into OTLP spans and metric updates and sends
// them to the collector. Short-lived: the per-event sink builds one per record; its
// destruction exports what it still holds. A sink has its own one-worker runtime
// ("dravo-otlp-export") for its network calls and one exporter thread that sends spans
// every 5 s and the cumulative metrics every 10 s, one export at a time.
//
// The record operations and flush may be called from one thread at a time (the owner);
// the exporter thread shares the buffers under a lock.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/base/result.h"
#include "core/pipeline_runner/reports/trace_sink.h"
#include "core/telemetry/otlp/endpoint.h"

namespace dravo::rt {
class Handle;
}

namespace dravo::telemetry::otlp {

struct TelemetryInitError {
  enum class Kind : uint8_t { SpanExporter, MetricExporter };
  Kind kind = Kind::SpanExporter;
  std::string text;
  std::string to_string() const;
};

// The wire one sink sends through: an OTLP export request body per signal.
class OtlpTransport {
 public:
  virtual ~OtlpTransport() = default;
  virtual Status<std::string> send_traces(std::string body) = 0;
  virtual Status<std::string> send_metrics(std::string body) = 0;
};

// How an endpoint is reached: HTTPS gets HTTP/protobuf to "<endpoint>/v1/traces" and
// "/v1/metrics" with `auth_headers`; any other endpoint selects gRPC, unchanged.
struct TransportPlan {
  bool http = false;
  std::string traces_url, metrics_url;  // gRPC: both the endpoint itself
  std::map<std::string, std::string> headers;
  // Trust anchors in place of the system store (DRAVO_TELEMETRY_CA_FILE): a private
  // collector's CA; empty: the system store.
  std::string ca_file;
};
TransportPlan plan_transport(const std::string& endpoint, const MakerHosts& hosts);

// HTTP/1.1 POSTs of application/x-protobuf with a 2 s limit, run on `runtime`.
std::unique_ptr<OtlpTransport> make_http_transport(const TransportPlan& plan, rt::Handle runtime);

// OTLP/gRPC unary calls over HTTP/2 to the endpoint in `plan` (prior knowledge for
// http://, ALPN otherwise; a bare host:port is reached over TLS), 2 s each.
Result<std::unique_ptr<OtlpTransport>, std::string> make_grpc_transport(const TransportPlan& plan, rt::Handle runtime);

// Builds the transport of a new sink on that sink's runtime; an error becomes
// `TelemetryInitError::SpanExporter`.
using TransportMaker = std::function<Result<std::unique_ptr<OtlpTransport>, std::string>(rt::Handle runtime)>;
// The transport for an endpoint: HTTPS as above, any other endpoint gRPC; either trusts
// DRAVO_TELEMETRY_CA_FILE in place of the system store when that is set.
TransportMaker transport_for(const std::string& endpoint);

// The records an export sink does not export are ignored: each sink overrides the ones it
// exports.
class DictationExportSink : public pipeline_runner::TraceSink {
 public:
  void record_meeting(const pipeline_runner::MeetingTraceRecord&) override {}
  void record_meeting_notes(const pipeline_runner::MeetingNotesRecord&) override {}
  void record_crash(const pipeline_runner::CrashRecord&) override {}
  void record_calendar(const pipeline_runner::CalendarSignalRecord&) override {}
  void record_usage(const pipeline_runner::UsageSignalRecord&) override {}
  void record_speed_check(const pipeline_runner::SpeedCheckRecord&) override {}
};

class OtlpTraceSink final : public DictationExportSink {
 public:
  static Result<std::unique_ptr<OtlpTraceSink>, TelemetryInitError> create(const std::string& endpoint,
                                                                           const std::string& build,
                                                                           const std::string& instance_id);
  static Result<std::unique_ptr<OtlpTraceSink>, TelemetryInitError> create_with(const TransportMaker& transport,
                                                                                const std::string& build,
                                                                                const std::string& instance_id);
  ~OtlpTraceSink() override;

  void record(pipeline_runner::DictationTrace trace) override;
  // Crashes, meetings and notes passes of this build's own record types
  // (crash_report::RecordedCrash, meeting::MeetingTrace, meeting::MeetingNotesReport);
  // others are ignored.
  void record_crash(const pipeline_runner::CrashRecord& crash) override;
  void record_meeting(const pipeline_runner::MeetingTraceRecord& trace) override;
  void record_meeting_notes(const pipeline_runner::MeetingNotesRecord& report) override;
  // Usage and calendar signals (pipeline_runner::UsageSignal, CalendarSignal): a counter each.
  void record_usage(const pipeline_runner::UsageSignalRecord& signal) override;
  void record_calendar(const pipeline_runner::CalendarSignalRecord& signal) override;
  // A speed check (pipeline_runner::SpeedCheckReport): two instruments and a span.
  void record_speed_check(const pipeline_runner::SpeedCheckRecord& report) override;

  // Sends every held span, then the metrics; the first error is returned (a failed span
  // export leaves the metrics unsent).
  Status<std::string> flush();
  // Forgets everything held: the destruction then sends nothing (telemetry switched off).
  void discard();

  struct State;

 private:
  explicit OtlpTraceSink(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Resident memory in whole MiB and CPU time (user + system) in ms of a process, from
// /proc/<pid>/statm and /proc/<pid>/stat; nothing when it cannot be read or is 0.
std::optional<std::pair<uint64_t, uint64_t>> sample_pid(uint32_t pid);

}  // namespace dravo::telemetry::otlp
