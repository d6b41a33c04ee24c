// The speed-check export: the count under its verdict, profile and backend, one duration
// per finished timed call, and the "local_speed_check" span, directly and through the
// per-event sink to the loopback collector.
#include <gtest/gtest.h>

#include "core/base/runtime.h"
#include "core/telemetry/otlp/per_event_sink.h"
#include "core/telemetry/otlp/speed_check_export.h"
#include "tools/otlp_fake/otlp_fake.h"
#include "tools/otlp_fake/proto_decode_test_support.h"

namespace dravo::telemetry::otlp {
namespace {

namespace pr = dravo::pipeline_runner;
using testing::all;
using testing::decode;
using testing::key_values;
using testing::one;

// The "linux" here must match the os in the common labels below, because the speed-check exporter
// takes that label from the machine facts.
const pr::MachineInfo kMachine{"linux", "Ryzen 7", 32, "Radeon", "12"};
const Labels kSpeedCheckCommon = {{"os", "linux"}, {"build", "2.4.0"}, {"source", "live"}};

// Only the timing and verdict vary between cases. The rest is fixed, which is why the expectations
// can spell out "gpu", "vulkan", "large" and the model id as literals.
pr::SpeedCheckReport report(llm::SpeedTiming timing, llm::SpeedVerdict verdict) {
  pr::SpeedCheckReport r;
  r.profile = llm::LocalProfileTier::Gpu;
  r.size = llm::LocalCleanupSize::Large;
  r.model = "orvil-4b-q4-k-m";
  r.prompt = "cleanup/v4";
  r.backend = llm::ComputeBackend::Vulkan;
  r.timing = timing;
  r.verdict = verdict;
  return r;
}

// The exporter copies the common labels and inserts its own at the end, so expected lists are
// built in the same order.
Labels with_speed_check_common(Labels more) {
  Labels out = kSpeedCheckCommon;
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

TEST(SpeedCheckExport, TheCountTheDurationsAndTheSpanAsATable) {
  // The twelve keys every check puts on its span, in the order they are written: the build, five
  // machine facts, then six speed-check words. The value checks further down index into this
  // order, so a key added or moved here shifts them.
  const std::vector<std::string> fixed_keys = {"dravo.build",
                                               "dravo.machine.os",
                                               "dravo.machine.os_version",
                                               "dravo.machine.chip",
                                               "dravo.machine.ram_gb",
                                               "dravo.machine.gpu",
                                               "dravo.speed_check.profile",
                                               "dravo.speed_check.size",
                                               "dravo.speed_check.model",
                                               "dravo.speed_check.prompt",
                                               "dravo.speed_check.backend",
                                               "dravo.speed_check.verdict"};
  // The expected durations and timed keys shrink with the timing: two of each when both calls
  // finished, one when only the short did, none when the timing is empty.
  struct Case {
    const char* name;
    llm::SpeedTiming timing;
    llm::SpeedVerdict verdict;
    std::vector<std::pair<std::string, uint64_t>> durations;  // length, milliseconds
    std::vector<std::string> timed_keys;
  } cases[] = {
      {"both calls finished",
       {800, 2900},
       llm::SpeedVerdict::Meets,
       {{"short", 800}, {"long", 2900}},
       {"dravo.speed_check.short_ms", "dravo.speed_check.long_ms"}},
      {"the long call timed out",
       {900, std::nullopt},
       llm::SpeedVerdict::CleanupToSmall,
       {{"short", 900}},
       {"dravo.speed_check.short_ms"}},
      {"the short call timed out", {}, llm::SpeedVerdict::CleanupToSmall, {}, {}},
  };
  for (const Case& c : cases) {
    MetricStore metrics;
    Span span = start_span("local_speed_check");
    export_speed_check(report(c.timing, c.verdict), "2.4.0", kMachine, metrics, span);

    // The count doesn't depend on the timings: the case where neither call has a time still
    // expects exactly one.
    const auto& total = metrics.series("dravo.speed_check.total");
    ASSERT_EQ(total.size(), 1u) << c.name;
    EXPECT_EQ(total[0].int_value, 1u);
    EXPECT_EQ(total[0].labels,
              with_speed_check_common(
                  {{"verdict", std::string(llm::verdict_word(c.verdict))}, {"profile", "gpu"}, {"backend", "vulkan"}}))
        << c.name;
    // The length label keeps the two calls in separate series, so 800 and 2900 are expected as two
    // entries of one record each, short before long.
    const auto& durations = metrics.series("dravo.speed_check.duration");
    // Stops the test on a size mismatch, since the loop uses one index for both lists.
    ASSERT_EQ(durations.size(), c.durations.size()) << c.name;
    for (size_t i = 0; i < durations.size(); ++i) {
      EXPECT_EQ(durations[i].labels,
                with_speed_check_common({{"length", c.durations[i].first}, {"llm_model", "orvil-4b-q4-k-m"}}));
      EXPECT_EQ(durations[i].count, 1u);
      EXPECT_DOUBLE_EQ(durations[i].float_value, static_cast<double>(c.durations[i].second)) << c.name;
    }

    std::vector<std::string> keys;
    // Comparing the whole ordered key list catches an extra, missing or moved attribute, including
    // a timing key for a call that never finished.
    for (const auto& a : span.attributes) keys.push_back(a.key);
    std::vector<std::string> want = fixed_keys;
    want.insert(want.end(), c.timed_keys.begin(), c.timed_keys.end());
    EXPECT_EQ(keys, want) << c.name;
    // Index 7 is the size and index 9 the prompt, counted from 0 in the fixed keys.
    EXPECT_EQ(span.attributes[7].value, AttrValue(std::string("large")));
    EXPECT_EQ(span.attributes[9].value, AttrValue(std::string("cleanup/v4")));
    // Index 12 is the first slot after the twelve fixed keys. It exists only when some call was
    // timed, so it must not be read in the case with no timings.
    if (c.timing.short_ms) {
      EXPECT_EQ(span.attributes[12].value, AttrValue(static_cast<int64_t>(*c.timing.short_ms)));
    }
  }
}

TEST(SpeedCheckExport, ThePerEventSinkDeliversItToTheCollector) {
  // Declared before the sink, so the collector is destroyed after it and is still there while the
  // sink shuts down.
  fakes::OtlpFake fake;
  TransportPlan plan{true, fake.base() + "/v1/traces", fake.base() + "/v1/metrics", {}, {}};
  // Both lambdas capture the plan by value, so each has its own copy whenever it is called.
  auto sink = PerEventOtlpSink::with_factory([plan] {
    return OtlpTraceSink::create_with(
        [plan](rt::Handle h) -> Result<std::unique_ptr<OtlpTransport>, std::string> {
          return make_http_transport(plan, std::move(h));
        },
        "1.0.0+abc1234", "00000000000000000001");
  });
  ASSERT_TRUE(sink);
  (*sink)->record_speed_check(report({900, std::nullopt}, llm::SpeedVerdict::CleanupToSmall));
  (*sink)->drain();

  std::vector<std::vector<std::pair<std::string, std::string>>> spans;
  std::vector<std::string> lengths;  // the "length" of every duration data point
  for (const auto& r : fake.requests()) {
    const bool traces = r.path == "/v1/traces";
    // Traces and metrics nest alike in OTLP: field 1 of the request is the resource entry, field 2
    // of that the scope entry, and field 2 of that the span or metric. One walk therefore serves
    // both paths.
    for (const auto& resource : all(decode(r.body), 1))
      for (const auto& scope : all(decode(resource.bytes), 2))
        for (const auto& item : all(decode(scope.bytes), 2)) {
          const auto fields = decode(item.bytes);
          if (traces) {
            // In a span, field 5 is the name and field 9 the attributes.
            if (one(fields, 5).bytes == "local_speed_check") spans.push_back(key_values(all(fields, 9)));
          } else if (one(fields, 1).bytes == "dravo.speed_check.duration") {
            // In a metric, field 1 is the name and field 9 the histogram; its field 1 holds the
            // data points, whose attributes are again field 9.
            for (const auto& point : all(decode(one(fields, 9).bytes), 1))
              for (const auto& [k, v] : key_values(all(decode(point.bytes), 9)))
                if (k == "length") lengths.push_back(v);
          }
        }
  }
  // Guards the spans[0] below, and shows that one recorded check gives one span.
  ASSERT_EQ(spans.size(), 1u);
  const auto& attrs = spans[0];
  ASSERT_FALSE(attrs.empty());
  EXPECT_EQ(attrs.front(), (std::pair<std::string, std::string>{"dravo.build", "1.0.0+abc1234"}));
  EXPECT_EQ(attrs[1], (std::pair<std::string, std::string>{"dravo.machine.os", "linux"}));
  EXPECT_EQ(attrs.back(), (std::pair<std::string, std::string>{"dravo.speed_check.short_ms", "900"}));
  const auto verdict = std::find(attrs.begin(), attrs.end(),
                                 std::pair<std::string, std::string>{"dravo.speed_check.verdict", "cleanup_to_small"});
  // With no long time, the span ends in the verdict and then short_ms, so the verdict is second
  // from last. If it were missing, find would return end() and this would fail too.
  EXPECT_EQ(verdict, attrs.end() - 2);
  EXPECT_EQ(lengths, std::vector<std::string>{"short"});
}

}  // namespace
}  // namespace dravo::telemetry::otlp
