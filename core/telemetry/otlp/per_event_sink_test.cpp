// The per-event export sink against the loopback collector, and the composite sink.
#include <gtest/gtest.h>

#include "core/base/log_capture.h"
#include "core/base/runtime.h"
#include "core/meeting/base/meeting_trace.h"
#include "core/pipeline_runner/reports/signals.h"
#include "core/pipeline_runner/reports/trace_fixtures.h"
#include "core/telemetry/otlp/per_event_sink.h"
#include "tools/otlp_fake/collected_spans.h"
#include "tools/otlp_fake/otlp_fake.h"
#include "tools/otlp_fake/proto_decode_test_support.h"

namespace dravo::telemetry::otlp {
namespace {

namespace pr = dravo::pipeline_runner;
using testing::decode;
using testing::one;

// Both texts are matched against the logged messages and must change together with them.
constexpr const char* kDrainWarning = "the OTLP event queue did not drain in time; unexported events are lost";
constexpr const char* kRebuildWarning =
    "could not rebuild the OTLP sink for this event; its export is skipped and the next event tries again (fail-open)";

// Sinks that post plain HTTP to the fake (the product sends HTTP only to https endpoints).
SinkFactory factory_for(const fakes::OtlpFake& fake) {
  // Plain HTTP, one URL per signal, no extra headers and no CA file.
  TransportPlan plan{true, fake.base() + "/v1/traces", fake.base() + "/v1/metrics", {}, {}};
  return [plan] {
    return OtlpTraceSink::create_with(
        [plan](rt::Handle h) -> Result<std::unique_ptr<OtlpTransport>, std::string> {
          return make_http_transport(plan, std::move(h));
        },
        "1.0.0+abc1234", "00000000000000000001");
  };
}

// The id comes back as a span attribute, which lets a test tell which records reached the
// collector.
pr::DictationTrace trace_named(const std::string& id) {
  auto t = pr::testing::skeleton_trace();
  t.trace_id = id;
  return t;
}

// The trace ids of the spans the collector received, in arrival order.
std::vector<std::string> received_trace_ids(const fakes::OtlpFake& fake) {
  std::vector<std::string> ids;
  for (const auto& r : fake.requests()) {
    if (r.path != "/v1/traces") continue;
    // Walks the OTLP trace request: field 1 holds the resource spans, field 2 the scope spans,
    // field 2 in those the spans, and field 9 of a span its attributes.
    auto ss = decode(one(decode(one(decode(r.body), 1).bytes), 2).bytes);
    for (const auto& span : testing::all(ss, 2))
      for (const auto& [k, v] : testing::key_values(testing::all(decode(span.bytes), 9)))
        if (k == "dravo.trace_id") ids.push_back(v);
  }
  return ids;
}

TEST(PerEventOtlpSink, ThreeRecordsThenDrainExportsEachOnceWithoutWarning) {
  fakes::OtlpFake fake;
  log::ScopedCapture cap(log::Level::Warn);
  auto sink = PerEventOtlpSink::with_factory(factory_for(fake));
  ASSERT_TRUE(sink);
  for (const char* id : {"a", "b", "c"}) (*sink)->record(trace_named(id));
  (*sink)->drain();
  EXPECT_EQ(received_trace_ids(fake), (std::vector<std::string>{"a", "b", "c"}));
  // The streamed text is evaluated only when the expectation fails, and then there is a line for
  // `front()` to return.
  EXPECT_TRUE(cap->events().empty()) << cap->lines().front();
  // Holds for the metrics posts as well as the traces.
  for (const auto& r : fake.requests()) EXPECT_EQ(r.headers.at("content-type"), "application/x-protobuf");
  // The plan has an empty header map, so nothing adds credentials.
  EXPECT_TRUE(fake.requests().front().headers.count("authorization") == 0);

  // Nothing new since the answered drain: at once, nothing logged, nothing sent.
  const size_t before = fake.requests().size();
  (*sink)->drain_for(std::chrono::milliseconds(0));
  // Three records were counted and the answered drain raised its mark to 3, so the second drain
  // returned before queueing a reply. Otherwise its zero timeout would leave no time for an
  // answer.
  EXPECT_EQ(fake.requests().size(), before);
  EXPECT_TRUE(cap->events().empty());
}

// Metric names of every metrics export the collector received.
std::vector<std::string> received_metric_names(const fakes::OtlpFake& fake) {
  std::vector<std::string> names;
  for (const auto& r : fake.requests()) {
    if (r.path != "/v1/metrics") continue;
    // The metrics request nests the same way as the trace request: resource, scope, metric; field
    // 1 of a metric is its name.
    for (const auto& rm : testing::all(decode(r.body), 1))
      for (const auto& sm : testing::all(decode(rm.bytes), 2))
        for (const auto& metric : testing::all(decode(sm.bytes), 2))
          names.push_back(one(decode(metric.bytes), 1).bytes);
  }
  return names;
}

// Each record gets its own sink, and a sink exports when the next record replaces it or the drain
// flushes it. The spans therefore arrive in the order of recording.
TEST(PerEventOtlpSink, MeetingsAndNotesPassesAreExportedInRecordOrder) {
  fakes::OtlpFake fake;
  auto sink = PerEventOtlpSink::with_factory(factory_for(fake));
  ASSERT_TRUE(sink);
  meeting::MeetingTrace meeting;
  // The single completed outcome is what the expected `meeting_complete` span stands for.
  meeting.outcomes = {meeting::MeetingOutcome{meeting::MeetingOutcome::Completed{}}};
  (*sink)->record_meeting(meeting);
  (*sink)->record_meeting_notes(meeting::MeetingNotesReport{});
  (*sink)->record(trace_named("a"));
  (*sink)->drain();
  EXPECT_EQ(fakes::collected_span_names(fake),
            (std::vector<std::string>{"meeting_complete", "meeting_notes", "dictation_complete"}));

  // Signals are metrics only.
  (*sink)->record_usage(pr::UsageSignal::feature(pr::UsageFeature::Repaste));
  (*sink)->record_calendar(pr::CalendarSignal::prompt(pr::CalendarPromptResult::Start));
  (*sink)->record(trace_named("b"));  // its sink's release sends the calendar signal's metrics
  (*sink)->drain();
  const auto metrics = received_metric_names(fake);
  // Searched for rather than compared as a whole, because the other sinks' metrics exports are in
  // the list too.
  EXPECT_NE(std::find(metrics.begin(), metrics.end(), "dravo.feature.uses"), metrics.end());
  EXPECT_NE(std::find(metrics.begin(), metrics.end(), "dravo.calendar.prompts"), metrics.end());
  // Three spans from the first part plus the one for "b"; the two signals added none.
  EXPECT_EQ(fakes::collected_span_names(fake).size(), 4u);
}

TEST(PerEventOtlpSink, DrainThatCannotFinishWarnsAndReturns) {
  fakes::OtlpFake fake;
  auto sink = PerEventOtlpSink::with_factory(factory_for(fake));
  ASSERT_TRUE(sink);
  // Stalled after the first sink is built. Handling the record then starts by destroying that
  // sink, whose final export hangs, so the reply queued behind it is not reached within 50 ms.
  fake.stall();
  log::ScopedCapture cap(log::Level::Warn);
  (*sink)->record(trace_named("a"));
  (*sink)->drain_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(cap->contains_message(kDrainWarning));
  // Lets the hanging export end, since destroying the sink at the end of the test waits for it.
  fake.release();
}

TEST(PerEventOtlpSink, FailedRebuildSkipsOneRecordOnly) {
  fakes::OtlpFake fake;
  auto real = factory_for(fake);
  // Call 1 comes from `with_factory` on the test thread, call 2 is for "skipped" and call 3 for
  // "next"; the last two run on the worker. The counter and `real` are captured by reference, so
  // they are declared before the sink and outlive its thread.
  int calls = 0;
  auto sink = PerEventOtlpSink::with_factory([&]() -> Result<std::unique_ptr<OtlpTraceSink>, TelemetryInitError> {
    if (++calls == 2) return Err(TelemetryInitError{TelemetryInitError::Kind::SpanExporter, "refused"});
    return real();
  });
  ASSERT_TRUE(sink);
  log::ScopedCapture cap(log::Level::Warn);
  (*sink)->record(trace_named("skipped"));
  (*sink)->drain();  // answered with an empty slot: success, no warning
  EXPECT_EQ(cap->events_with(kRebuildWarning).size(), 1u);
  // The logged field holds the error's full rendering in quotes: the prefix chosen by its kind,
  // then the factory's text.
  EXPECT_EQ(cap->events_with(kRebuildWarning)[0].field("err"), "\"could not build the OTLP span exporter: refused\"");
  (*sink)->record(trace_named("next"));
  (*sink)->drain();
  EXPECT_EQ(received_trace_ids(fake), (std::vector<std::string>{"next"}));
  // Still only the rebuild warning: neither drain added one.
  EXPECT_EQ(cap->events().size(), 1u);
}

// The factory's error must come back unchanged, with no worker started.
TEST(PerEventOtlpSink, FirstBuildFailureIsReturned) {
  auto sink = PerEventOtlpSink::with_factory([] {
    return Result<std::unique_ptr<OtlpTraceSink>, TelemetryInitError>(
        Err(TelemetryInitError{TelemetryInitError::Kind::MetricExporter, "x"}));
  });
  ASSERT_FALSE(sink);
  EXPECT_EQ(sink.error().to_string(), "could not build the OTLP metric exporter: x");
  // An endpoint no transport reaches fails to build rather than sending anywhere.
  auto unreachable = PerEventOtlpSink::create("ftp://127.0.0.1:4317", "b");
  // A scheme other than https selects gRPC, whose transport refuses this endpoint while it is
  // built; such an error is reported as SpanExporter.
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind, TelemetryInitError::Kind::SpanExporter);
}

// Checks all three places a record can be at release: "a" is already taken by the worker, while
// "b" and "c" are still queued.
TEST(PerEventOtlpSink, ReleasedWhileTheCollectorStallsSendsNothingMore) {
  fakes::OtlpFake fake;
  auto sink = PerEventOtlpSink::with_factory(factory_for(fake));
  ASSERT_TRUE(sink);
  fake.stall();
  log::ScopedCapture cap(log::Level::Warn);
  for (const char* id : {"a", "b", "c"}) (*sink)->record(trace_named(id));
  // Wait for the running export (the first sink's final metrics) to reach the collector.
  while (fake.arrived("/v1/metrics") == 0) std::this_thread::yield();
  sink->reset();  // the switch-off: returns without the collector being released
  // Counted before the collector is released, so the number shows what had been sent by the time
  // the reset returned.
  const size_t arrived = fake.arrived("/v1/traces") + fake.arrived("/v1/metrics");
  fake.release();
  // The one request is the first sink's metrics export that was already running.
  EXPECT_EQ(arrived, 1u);
  // "a" may reach a new sink once the stalled export gives up, but that sink is discarded before
  // it is destroyed.
  EXPECT_TRUE(received_trace_ids(fake).empty());
  auto discarded = cap->events_with("telemetry export stopped; queued events were discarded");
  ASSERT_EQ(discarded.size(), 1u);
  // Only "b" and "c" count; "a" had left the queue.
  EXPECT_EQ(discarded[0].field("count"), "2");
}

// Counts the two operations that its throwing sibling fails on.
struct CountingSink final : pr::TraceSink {
  std::atomic<int> usage{0}, dictations{0};
  void record(pr::DictationTrace) override { ++dictations; }
  void record_meeting(const pr::MeetingTraceRecord&) override {}
  void record_meeting_notes(const pr::MeetingNotesRecord&) override {}
  void record_crash(const pr::CrashRecord&) override {}
  void record_calendar(const pr::CalendarSignalRecord&) override {}
  void record_usage(const pr::UsageSignalRecord&) override { ++usage; }
  void record_speed_check(const pr::SpeedCheckRecord&) override {}
};
struct ThrowingSink final : pr::TraceSink {
  void record(pr::DictationTrace) override { throw std::runtime_error("boom"); }
  void record_meeting(const pr::MeetingTraceRecord&) override {}
  void record_meeting_notes(const pr::MeetingNotesRecord&) override {}
  void record_crash(const pr::CrashRecord&) override {}
  void record_calendar(const pr::CalendarSignalRecord&) override {}
  void record_usage(const pr::UsageSignalRecord&) override { throw std::runtime_error("boom"); }
  void record_speed_check(const pr::SpeedCheckRecord&) override {}
};
// Not a `pr::UsageSignal`: the composite passes records on by their base type without looking at
// the concrete one.
struct Usage final : pr::UsageSignalRecord {
  std::string debug_rendering() const override { return "Usage"; }
};

TEST(CompositeTraceSink, AThrowingSinkNeverStopsItsSibling) {
  auto counting = std::make_shared<CountingSink>();
  // The throwing sink comes first, so the counting one is reached only if the loop goes on after
  // an exception.
  CompositeTraceSink composite({std::make_shared<ThrowingSink>(), counting});
  log::ScopedCapture cap(log::Level::Warn);
  composite.record_usage(Usage{});
  composite.record(pr::testing::skeleton_trace());
  EXPECT_EQ(counting->usage.load(), 1);
  EXPECT_EQ(counting->dictations.load(), 1);
  // One warning for each of the two operations, in call order.
  ASSERT_EQ(cap->events().size(), 2u);
  EXPECT_EQ(cap->events()[0].message,
            "a TraceSink panicked while recording a usage signal -- swallowed, sibling sinks still ran; telemetry "
            "infrastructure carve-out (not a pipeline stage rule 2 covers; F-86 fix batch A, ARCH-6)");
  EXPECT_NE(cap->events()[1].message.find("a dictation trace --"), std::string::npos);
}

}  // namespace
}  // namespace dravo::telemetry::otlp
