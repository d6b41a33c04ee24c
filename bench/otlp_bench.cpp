// Telemetry export: encoding one dictation's span and metrics (target: under 200 µs), and
// PerEventOtlpSink::record as the pipeline calls it (a trace handed over by value) with
// the collector stalled and 1,000 records queued (target: under 5 µs at the median).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/base/runtime.h"
#include "core/pipeline_runner/reports/trace_fixtures.h"
#include "core/telemetry/otlp/dictation_export.h"
#include "core/telemetry/otlp/per_event_sink.h"
#include "tools/otlp_fake/otlp_fake.h"

namespace otlp = dravo::telemetry::otlp;
namespace pr = dravo::pipeline_runner;

static void BM_EncodeOneDictation(benchmark::State& state) {
  const pr::DictationTrace trace = pr::testing::full_trace();
  const auto resource = otlp::make_resource("00000000000000000001", nullptr);
  for (auto _ : state) {
    otlp::MetricStore metrics;
    otlp::Span span = otlp::start_span("dictation_complete");
    otlp::export_dictation(trace, metrics, span);
    otlp::end_span(span);
    benchmark::DoNotOptimize(otlp::encode_traces(resource, {span}));
    benchmark::DoNotOptimize(otlp::encode_metrics(resource, metrics, otlp::now_unix_ns()));
  }
}
BENCHMARK(BM_EncodeOneDictation);

// Each call is timed alone: the trace it is handed is made beforehand, as the pipeline
// has its trace ready when it records. "median_us" is the median of the single calls
// (the target), "p99_us" and "max_us" show the tail a loaded machine adds.
static void BM_RecordWithStalledCollector(benchmark::State& state) {
  dravo::fakes::OtlpFake fake;
  fake.stall();
  otlp::TransportPlan plan{true, fake.base() + "/v1/traces", fake.base() + "/v1/metrics", {}, {}};
  auto sink = otlp::PerEventOtlpSink::with_factory([plan] {
    return otlp::OtlpTraceSink::create_with(
        [plan](dravo::rt::Handle h) -> dravo::Result<std::unique_ptr<otlp::OtlpTransport>, std::string> {
          return otlp::make_http_transport(plan, std::move(h));
        },
        "bench", "00000000000000000001");
  });
  if (!sink) {
    state.SkipWithError("the sink could not be built");
    return;
  }
  const pr::DictationTrace trace = pr::testing::full_trace();
  for (int i = 0; i < 1000; ++i) (*sink)->record(trace);
  std::vector<double> calls;
  calls.reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    pr::DictationTrace ready = trace;
    auto t0 = std::chrono::steady_clock::now();
    (*sink)->record(std::move(ready));
    auto t1 = std::chrono::steady_clock::now();
    double seconds = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(seconds);
    calls.push_back(seconds * 1e6);
  }
  std::sort(calls.begin(), calls.end());
  state.counters["median_us"] = calls[calls.size() / 2];
  state.counters["p99_us"] = calls[calls.size() * 99 / 100];
  state.counters["max_us"] = calls.back();
  sink->reset();
  fake.release();
}
// A fixed count keeps the stalled queue (every record stays queued) to a bounded size.
BENCHMARK(BM_RecordWithStalledCollector)->UseManualTime()->Iterations(20000)->Repetitions(3);
