/*
 * Turns finished records into metric updates and spans, keeps them in memory and sends them from a
 * background thread. A record call only touches the shared state under a mutex; the exporter
 * thread later encodes that state and passes the bytes to a transport, HTTP for https endpoints
 * and gRPC otherwise. Spans are queued and leave in batches, while metrics are cumulative and are
 * sent whole each time. Creation builds the runtime, then the transport, then the thread, and
 * destruction stops the thread before a last export and before the transport and runtime go.
 */
#include "core/telemetry/otlp/otlp_sink.h"

#include "core/meeting/report/resources.h"

#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/base/log.h"
#include "core/base/runtime.h"
#include "core/base/thread.h"
#include "core/crash_report/trace.h"
#include "core/http/http.h"
#include "core/pipeline_runner/reports/machine_facts.h"
#include "core/telemetry/otlp/crash_export.h"
#include "core/telemetry/otlp/dictation_export.h"
#include "core/telemetry/otlp/export_post.h"
#include "core/telemetry/otlp/meeting_export.h"
#include "core/telemetry/otlp/otlp_data.h"
#include "core/telemetry/otlp/signal_export.h"
#include "core/telemetry/otlp/speed_check_export.h"

namespace dravo::telemetry::otlp {

namespace {

constexpr const char* kTarget = "dravo_core::telemetry";
// Bounds memory when the collector is slow or unreachable: export_one drops new spans while the
// queue is at this size. A full queue leaves in four batches of kMaxBatch.
constexpr size_t kMaxQueuedSpans = 2048;
constexpr size_t kMaxBatch = 512;
constexpr auto kSpanInterval = std::chrono::seconds(5);
constexpr auto kMetricInterval = std::chrono::seconds(10);

class HttpTransport final : public OtlpTransport {
 public:
  HttpTransport(TransportPlan plan, std::shared_ptr<http::Client> client, rt::Handle runtime)
      : plan_(std::move(plan)), client_(std::move(client)), runtime_(std::move(runtime)) {}
  Status<std::string> send_traces(std::string body) override { return post(plan_.traces_url, std::move(body)); }
  Status<std::string> send_metrics(std::string body) override { return post(plan_.metrics_url, std::move(body)); }

 private:
  // Only statuses 200 to 299 count as delivered; any other answer becomes an error text just as a
  // failed connection does, so callers have one failure path to handle.
  Status<std::string> post(const std::string& url, std::string body) {
    std::vector<http::Header> headers = {{"content-type", "application/x-protobuf"}};
    for (const auto& [k, v] : plan_.headers) headers.push_back({k, v});
    auto sent = post_export(runtime_, *client_, url, std::move(headers), std::move(body));
    if (!sent) return tl::unexpected(std::move(sent.error()));
    if (sent->status < 200 || sent->status > 299)
      return tl::unexpected("the collector answered HTTP " + std::to_string(sent->status));
    return {};
  }
  TransportPlan plan_;
  std::shared_ptr<http::Client> client_;
  rt::Handle runtime_;
};

}  // namespace

std::string TelemetryInitError::to_string() const {
  return (kind == Kind::SpanExporter ? "could not build the OTLP span exporter: "
                                     : "could not build the OTLP metric exporter: ") +
         text;
}

// Decides the protocol from the scheme alone. HTTP needs a separate URL for each signal; gRPC uses
// the bare endpoint for both and gets no authorization header. The CA file is left for the caller
// to fill in.
TransportPlan plan_transport(const std::string& endpoint, const MakerHosts& hosts) {
  TransportPlan p;
  p.http = is_https(endpoint);
  if (p.http) {
    p.traces_url = signal_url(endpoint, "/v1/traces");
    p.metrics_url = signal_url(endpoint, "/v1/metrics");
    p.headers = auth_headers(endpoint, hosts);
  } else {
    p.traces_url = p.metrics_url = endpoint;
  }
  return p;
}

// Returns null when the HTTP client cannot be created, which transport_for turns into an error
// text.
std::unique_ptr<OtlpTransport> make_http_transport(const TransportPlan& plan, rt::Handle runtime) {
  http::ClientOptions options;
  options.ca_file = plan.ca_file;
  auto client = http::Client::create(options);
  if (!client) return nullptr;
  return std::make_unique<HttpTransport>(plan, std::move(*client), std::move(runtime));
}

TransportMaker transport_for(const std::string& endpoint) {
  // The endpoint is captured by value because the maker may run after the caller's string is gone.
  // The hosts and the CA file variable are read when the maker runs, not when it is built.
  return [endpoint](rt::Handle runtime) -> Result<std::unique_ptr<OtlpTransport>, std::string> {
    TransportPlan plan = plan_transport(endpoint, maker_hosts());
    if (const char* ca = std::getenv("DRAVO_TELEMETRY_CA_FILE")) plan.ca_file = ca;
    if (!plan.http) return make_grpc_transport(plan, std::move(runtime));
    auto t = make_http_transport(plan, std::move(runtime));
    if (!t) return Err(std::string("the HTTP client could not be created"));
    return t;
  };
}

// Everything the record calls and the exporter thread share. When both mutexes are needed,
// export_mu is taken before mu, and mu is never held during a send, so a slow collector does not
// block recording.
struct OtlpTraceSink::State {
  std::unique_ptr<rt::Runtime> runtime;
  std::string build;
  ResourceInfo resource;
  std::unique_ptr<OtlpTransport> transport;

  std::mutex mu;  // guards spans, metrics and stop
  std::condition_variable wake;
  bool stop = false;
  // Set by discard(); makes the destructor skip its final exports.
  bool discarded = false;
  std::vector<Span> spans;
  MetricStore metrics;

  std::mutex export_mu;  // one export at a time
  std::thread exporter;

  // Drains the queue batch by batch: 1100 spans leave as 512, 512 and 76. Each batch is moved out
  // under mu, then encoded and sent without it, so spans can be added meanwhile and are picked up
  // by the same loop. After a failure the spans still queued stay for the next call.
  Status<std::string> export_spans() {
    std::lock_guard one(export_mu);
    for (;;) {
      std::vector<Span> batch;
      {
        std::lock_guard lock(mu);
        if (spans.empty()) return {};
        size_t n = std::min(spans.size(), kMaxBatch);
        batch.assign(std::make_move_iterator(spans.begin()), std::make_move_iterator(spans.begin() + long(n)));
        spans.erase(spans.begin(), spans.begin() + long(n));
      }
      // A failed batch is dropped, as the exporters do; the caller learns of it.
      if (auto sent = transport->send_traces(encode_traces(resource, batch)); !sent) return sent;
    }
  }

  // Refreshes the memory gauge just before encoding; if the process cannot be sampled, the gauge
  // keeps its last value. The store is not cleared after sending, so totals lost with a failed
  // send are included in the next one.
  Status<std::string> export_metrics() {
    std::lock_guard one(export_mu);
    std::string body;
    {
      std::lock_guard lock(mu);
      if (auto rss = sample_pid(static_cast<uint32_t>(::getpid())))
        metrics.set_gauge("dravo.process.rss_mb", rss->first, {{"os", "linux"}, {"source", "live"}, {"build", build}});
      body = encode_metrics(resource, metrics, now_unix_ns());
    }
    return transport->send_metrics(std::move(body));
  }

  void run_exporter() {
    auto next_spans = std::chrono::steady_clock::now() + kSpanInterval;
    auto next_metrics = std::chrono::steady_clock::now() + kMetricInterval;
    std::unique_lock lock(mu);
    while (!stop) {
      // The predicate sends the thread back to sleep on a spurious wake-up, so only stop or a due
      // time gets past this line.
      wake.wait_until(lock, std::min(next_spans, next_metrics), [&] { return stop; });
      if (stop) break;
      auto now = std::chrono::steady_clock::now();
      // Both exports lock mu themselves, and std::mutex is not recursive, so holding it here would
      // deadlock.
      lock.unlock();
      if (now >= next_spans) {
        (void)export_spans();
        // Counted from the time before the export. If sending took 7 s, the next due time is
        // already 2 s past and the loop goes round without sleeping.
        next_spans = now + kSpanInterval;
      }
      if (now >= next_metrics) {
        (void)export_metrics();
        next_metrics = now + kMetricInterval;
      }
      lock.lock();
    }
  }
};

Result<std::unique_ptr<OtlpTraceSink>, TelemetryInitError> OtlpTraceSink::create(const std::string& endpoint,
                                                                                 const std::string& build,
                                                                                 const std::string& instance_id) {
  return create_with(transport_for(endpoint), build, instance_id);
}

Result<std::unique_ptr<OtlpTraceSink>, TelemetryInitError> OtlpTraceSink::create_with(
    const TransportMaker& make_transport, const std::string& build, const std::string& instance_id) {
  auto state = std::make_shared<State>();
  try {
    state->runtime =
        std::make_unique<rt::Runtime>(rt::RuntimeOptions{"dravo-otlp-export", 1, 4, std::chrono::seconds(10)});
  } catch (const std::exception& e) {
    return Err(TelemetryInitError{TelemetryInitError::Kind::SpanExporter, e.what()});
  }
  auto release_runtime = [&] {
    // Never shut a runtime down on a thread that may itself run tasks.
    std::thread([rt = std::move(state->runtime)]() mutable { rt.reset(); }).detach();
  };
  state->build = build;
  state->resource = make_resource(instance_id, std::getenv("OTEL_RESOURCE_ATTRIBUTES"));
  // Needs the runtime's handle, so the runtime must exist by now. The transport is stored before
  // the thread starts, because the exporter uses it without checking for null.
  auto transport = make_transport(state->runtime->handle());
  if (!transport) {
    release_runtime();
    return Err(TelemetryInitError{TelemetryInitError::Kind::SpanExporter, transport.error()});
  }
  state->transport = std::move(*transport);
  try {
    // A raw pointer is enough: the sink's destructor joins this thread before it lets go of the
    // state.
    state->exporter = std::thread([s = state.get()] {
      set_current_thread_name("dravo-otlp-batch");
      s->run_exporter();
    });
  } catch (const std::system_error& e) {
    release_runtime();
    return Err(TelemetryInitError{TelemetryInitError::Kind::MetricExporter, e.what()});
  }
  return std::unique_ptr<OtlpTraceSink>(new OtlpTraceSink(std::move(state)));
}

OtlpTraceSink::~OtlpTraceSink() {
  {
    // Setting stop under mu keeps the exporter from checking it, missing the notification and then
    // sleeping until its next due time.
    std::lock_guard lock(state_->mu);
    state_->stop = true;
  }
  state_->wake.notify_all();
  if (state_->exporter.joinable()) state_->exporter.join();
  // The exporter has been joined, so what is left is sent from this thread. Failures are only
  // logged, as a destructor has no caller to report to.
  if (!state_->discarded) {
    if (auto sent = state_->export_spans(); !sent)
      log::warn(kTarget, "OTLP tracer provider shutdown failed (fail-open, nothing lost but the last unflushed batch)",
                {{"err", sent.error()}});
    if (auto sent = state_->export_metrics(); !sent)
      log::warn(kTarget, "OTLP meter provider shutdown failed (fail-open, nothing lost but the last unflushed batch)",
                {{"err", sent.error()}});
  }
  // The transport was made with a handle to the runtime, so it goes first.
  state_->transport.reset();
  std::thread([rt = std::move(state_->runtime)]() mutable { rt.reset(); }).detach();
}

namespace {

// One record's metric updates and span; the span waits for the next span export.
template <typename F>
void export_one(OtlpTraceSink::State& st, const char* span_name, F fill) {
  // The span is local until it is queued, but the metrics are shared, so fill runs under mu. It
  // runs before this function returns, which is why callers may capture their record by reference.
  Span span = start_span(span_name);
  {
    std::lock_guard lock(st.mu);
    fill(st.metrics, span);
  }
  end_span(span);
  std::lock_guard lock(st.mu);
  // When the queue is full the span is dropped, yet its metric updates above have already been
  // kept.
  if (st.spans.size() < kMaxQueuedSpans) st.spans.push_back(std::move(span));
}

}  // namespace

void OtlpTraceSink::record(pipeline_runner::DictationTrace trace) {
  export_one(*state_, "dictation_complete", [&](MetricStore& m, Span& s) { export_dictation(trace, m, s); });
}

void OtlpTraceSink::record_crash(const pipeline_runner::CrashRecord& record) {
  // The cast gives null for any other kind of record, which is then ignored without touching the
  // metrics.
  const auto* crash = dynamic_cast<const crash_report::RecordedCrash*>(&record);
  if (!crash) return;
  export_one(*state_, "crash_report", [&](MetricStore& m, Span& s) { export_crash(*crash, m, s); });
}

void OtlpTraceSink::record_meeting(const pipeline_runner::MeetingTraceRecord& record) {
  const auto* trace = dynamic_cast<const meeting::MeetingTrace*>(&record);
  if (!trace) return;
  export_one(*state_, "meeting_complete",
             [&](MetricStore& m, Span& s) { export_meeting(*trace, state_->build, m, s); });
}

void OtlpTraceSink::record_meeting_notes(const pipeline_runner::MeetingNotesRecord& record) {
  const auto* report = dynamic_cast<const meeting::MeetingNotesReport*>(&record);
  if (!report) return;
  // Detected before export_one takes the lock, so other record calls and the exporter do not wait
  // for it.
  const pipeline_runner::MachineInfo machine = pipeline_runner::detect_machine_info("linux");
  export_one(*state_, "meeting_notes",
             [&](MetricStore& m, Span& s) { export_meeting_notes(*report, state_->build, machine, m, s); });
}

void OtlpTraceSink::record_usage(const pipeline_runner::UsageSignalRecord& record) {
  const auto* signal = pipeline_runner::as_usage(record);
  if (!signal) return;
  // Usage signals only update metrics and make no span, so they bypass export_one and take the
  // lock themselves.
  std::lock_guard lock(state_->mu);
  export_usage(*signal, state_->build, state_->metrics);
}

void OtlpTraceSink::record_calendar(const pipeline_runner::CalendarSignalRecord& record) {
  const auto* signal = pipeline_runner::as_calendar(record);
  if (!signal) return;
  std::lock_guard lock(state_->mu);
  export_calendar(*signal, state_->build, state_->metrics);
}

void OtlpTraceSink::record_speed_check(const pipeline_runner::SpeedCheckRecord& record) {
  const auto* report = pipeline_runner::as_speed_check(record);
  if (!report) return;
  const pipeline_runner::MachineInfo machine = pipeline_runner::detect_machine_info("linux");
  export_one(*state_, "local_speed_check",
             [&](MetricStore& m, Span& s) { export_speed_check(*report, state_->build, machine, m, s); });
}

// Drops the queued spans and turns off the destructor's final exports; a batch already taken out
// of the queue is not called back.
void OtlpTraceSink::discard() {
  std::lock_guard lock(state_->mu);
  state_->discarded = true;
  state_->spans.clear();
}

// Spans go first, and if they fail the metrics are not sent in this call. Success therefore means
// that both exports went through.
Status<std::string> OtlpTraceSink::flush() {
  if (auto sent = state_->export_spans(); !sent) return sent;
  return state_->export_metrics();
}

// Gives resident memory in MiB and CPU time in milliseconds, in that order, or nothing when the
// process cannot be read.
std::optional<std::pair<uint64_t, uint64_t>> sample_pid(uint32_t pid) {
  auto r = meeting::resources::read_process(pid);
  if (!r) return std::nullopt;
  return std::make_pair(r->rss_mib, r->cpu_ms);
}

}  // namespace dravo::telemetry::otlp
