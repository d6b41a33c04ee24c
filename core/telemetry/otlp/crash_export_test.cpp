// A crash found at a later start, as the telemetry export sends it: one "dravo.crashes"
// count under the crash's own build and os, and the "crash_report" span with the texts
// the conversion kept, in their order; through the per-event sink to a loopback collector.
#include "core/telemetry/otlp/crash_export.h"

#include <gtest/gtest.h>

#include "core/base/runtime.h"
#include "core/telemetry/otlp/per_event_sink.h"
#include "tools/otlp_fake/otlp_fake.h"
#include "tools/otlp_fake/proto_decode_test_support.h"

namespace dravo::telemetry::otlp {
namespace {

using crash_report::CrashKind;
using crash_report::RecordedCrash;

// Leaves `exception_codes`, `location` and `message` unset, so the test can see that absent texts
// add no attribute.
RecordedCrash native_crash() {
  RecordedCrash c;
  c.kind = CrashKind::Native;
  c.capability = crash_report::Capability::Meeting;
  c.build = "2.9.0+fedcba9";
  c.build_id = "4f2a";
  c.os_version = "11";
  c.exception = "EXC_BAD_ACCESS/SIGSEGV";
  c.termination = "SIGNAL/11";
  c.thread = "dravo-meeting-session";
  c.frames = {"dravo-app+0x10", "dravo-app+0x20", "libc.so.6+0x30"};
  c.signature = "0123456789abcdef";
  // The empty fourth value is the gpu and "12" the machine's os version, so the expected keys have
  // the version but no gpu. The crash's own "11" goes out separately as `dravo.crash.os_version`.
  c.machine = pipeline_runner::MachineInfo{"linux", "Ryzen", 32, std::nullopt, "12"};
  c.pid = 5;
  return c;
}

// Keeps the order of the attributes, so comparing the result checks order, missing keys and
// surplus keys at once.
std::vector<std::string> keys_of(const Span& s) {
  std::vector<std::string> keys;
  for (const auto& a : s.attributes) keys.push_back(a.key);
  return keys;
}

TEST(CrashExport, ANativeCrashSpanAndCountCarryItsOwnBuild) {
  MetricStore metrics;
  Span span = start_span("crash_report");
  export_crash(native_crash(), metrics, span);
  EXPECT_EQ(keys_of(span),
            (std::vector<std::string>{"dravo.build", "dravo.crash.kind", "dravo.crash.capability",
                                      "dravo.crash.signature", "dravo.machine.os", "dravo.machine.os_version",
                                      "dravo.machine.chip", "dravo.machine.ram_gb", "dravo.crash.exception",
                                      "dravo.crash.termination", "dravo.crash.thread", "dravo.crash.build_id",
                                      "dravo.crash.os_version", "dravo.crash.frames"}));
  EXPECT_EQ(span.attributes[0].value, AttrValue(std::string("2.9.0+fedcba9")));
  // Index 7 is `dravo.machine.ram_gb` in the list above. Attribute integers are signed 64-bit, so
  // the expected value needs that type.
  EXPECT_EQ(span.attributes[7].value, AttrValue(int64_t{32}));
  EXPECT_EQ(span.attributes.back().value, AttrValue(std::string("dravo-app+0x10;dravo-app+0x20;libc.so.6+0x30")));
  const auto& series = metrics.series("dravo.crashes");
  ASSERT_EQ(series.size(), 1u);
  EXPECT_EQ(series[0].int_value, 1u);
  EXPECT_EQ(series[0].labels, (Labels{{"os", "linux"},
                                      {"build", "2.9.0+fedcba9"},
                                      {"source", "live"},
                                      {"kind", "native"},
                                      {"capability", "meeting"}}));
}

TEST(CrashExport, APanicSpanHasOnlyWhatThePanicKept) {
  // Kind and capability are left at their defaults, which the checks at the end expect to be
  // spelled "panic" and "unknown".
  RecordedCrash c;
  c.build = "2.10.4";
  c.thread = "main";
  c.location = "core/a.cpp:1:2";
  c.signature = "fedcba9876543210";
  // Just the os is known, so it is the one machine key expected.
  c.machine = pipeline_runner::MachineInfo{"linux", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  MetricStore metrics;
  Span span = start_span("crash_report");
  export_crash(c, metrics, span);
  EXPECT_EQ(keys_of(span), (std::vector<std::string>{"dravo.build", "dravo.crash.kind", "dravo.crash.capability",
                                                     "dravo.crash.signature", "dravo.machine.os", "dravo.crash.thread",
                                                     "dravo.crash.location"}));
  EXPECT_EQ(span.attributes[1].value, AttrValue(std::string("panic")));
  EXPECT_EQ(span.attributes[2].value, AttrValue(std::string("unknown")));
}

TEST(CrashExport, ThePerEventSinkSendsTheCrashReportSpan) {
  fakes::OtlpFake fake;
  // Traces and metrics go to separate paths of the same fake, which lets the loop below skip
  // metrics requests by path.
  TransportPlan plan{true, fake.base() + "/v1/traces", fake.base() + "/v1/metrics", {}, ""};
  // Both lambdas copy the plan, so neither refers to the local when it is called.
  auto sink = PerEventOtlpSink::with_factory([plan] {
    return OtlpTraceSink::create_with(
        [plan](rt::Handle h) -> Result<std::unique_ptr<OtlpTransport>, std::string> {
          return make_http_transport(plan, std::move(h));
        },
        "2.10.4+abc1234", "00000000000000000001");
  });
  ASSERT_TRUE(sink);
  (*sink)->record_crash(native_crash());
  (*sink)->drain();
  // Collected after `drain`, on which the test relies for the span to have arrived.
  std::vector<std::string> names;
  for (const auto& r : fake.requests()) {
    if (r.path != "/v1/traces") continue;
    using namespace testing;
    // In OTLP, field 1 of the request holds the resource spans and their field 2 the scope spans.
    // Further down, field 2 of those holds the spans, and in a span field 5 is the name and field
    // 9 the attributes.
    auto scope_spans = decode(one(decode(one(decode(r.body), 1).bytes), 2).bytes);
    for (const auto& s : all(scope_spans, 2)) {
      auto span = decode(s.bytes);
      names.push_back(one(span, 5).bytes);
      for (const auto& [k, v] : key_values(all(span, 9)))
        if (k == "dravo.crash.signature") {
          EXPECT_EQ(v, "0123456789abcdef");
        }
    }
  }
  // Fails if no span arrived or more than one did; the signature check in the loop would say
  // nothing if it never ran.
  EXPECT_EQ(names, std::vector<std::string>{"crash_report"});
}

}  // namespace
}  // namespace dravo::telemetry::otlp
