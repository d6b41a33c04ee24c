// The export encoding of a dictation: metric updates, span attributes, the catalogue,
// endpoint rules and the OTLP protobuf bytes (read back by an independent wire reader).
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

#include "core/pipeline_runner/reports/trace_fixtures.h"
#include "core/telemetry/otlp/dictation_export.h"
#include "core/telemetry/otlp/endpoint.h"
#include "core/telemetry/otlp/instruments.h"
#include "core/telemetry/otlp/otlp_sink.h"
#include "tools/otlp_fake/proto_decode_test_support.h"

namespace dravo::telemetry::otlp {
namespace {

namespace pr = dravo::pipeline_runner;
using testing::decode;
using testing::one;

// Pairs the store and the span that one export fills. The span starts when this struct is
// constructed, so its start time comes before the export runs.
struct EncodedTrace {
  MetricStore metrics;
  Span span = start_span("dictation_complete");
  // Turns whichever type the attribute holds into text so tests can compare plain strings: a bool
  // gives "true" or "false", and a double goes through std::to_string, so 0.25 reads "0.250000". A
  // missing key gives "<absent>", which keeps it distinct from an empty text value. The first
  // match wins, so a duplicate key would stay unnoticed here; FullTraceSpanKeysInOrder checks for
  // those.
  std::string attr(const std::string& key) const {
    for (const auto& a : span.attributes)
      if (a.key == key) {
        if (auto* s = std::get_if<std::string>(&a.value)) return *s;
        if (auto* b = std::get_if<bool>(&a.value)) return *b ? "true" : "false";
        if (auto* i = std::get_if<int64_t>(&a.value)) return std::to_string(*i);
        return std::to_string(std::get<double>(a.value));
      }
    return "<absent>";
  }
  bool has_key_prefix(std::string_view prefix) const {
    for (const auto& a : span.attributes)
      if (a.key.starts_with(prefix)) return true;
    return false;
  }
  // Adds the integer totals over all label sets, so a test need not know how the counts are split.
  // An instrument without series also gives 0, which is why tests that care about absence look at
  // series() itself.
  uint64_t total(std::string_view name) const {
    uint64_t sum = 0;
    for (const auto& s : metrics.series(name)) sum += s.int_value;
    return sum;
  }
};

// Follows the order the sink uses: fill the metrics and the span first, then close the span, so
// the end time is taken after the attributes are in place. Each call has its own store, so counts
// never carry over between traces.
EncodedTrace run(const pr::DictationTrace& t) {
  EncodedTrace e;
  export_dictation(t, e.metrics, e.span);
  end_span(e.span);
  return e;
}

std::string label(const Labels& l, const std::string& key) {
  for (const auto& [k, v] : l)
    if (k == key) return v;
  return "<absent>";
}

// The plainest successful dictation, which each test then changes in the one respect it checks.
// Timings are cleared so that a test setting a single stage sees observations for that stage
// alone.
pr::DictationTrace base_trace() {
  pr::DictationTrace t = pr::testing::skeleton_trace();
  t.outcome = pr::DictationOutcome::Pasted;
  t.engine = {"whisper", "small.en", "cpu", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  t.timings_ms = {};
  return t;
}

// The expected size is pinned twice: the array length catches a missing or extra entry, and the
// set of names catches a duplicate, since two equal names would leave 92 in the set.
TEST(OtlpCatalogue, HoldsTheNinetyThreeInstrumentsOnce) {
  auto all = catalogue();
  ASSERT_EQ(all.size(), 93u);
  std::set<std::string_view> names;
  int with_unit = 0, gauges = 0;
  for (const auto& i : all) {
    names.insert(i.name);
    EXPECT_TRUE(i.name.starts_with("dravo.")) << i.name;
    EXPECT_FALSE(i.description.empty()) << i.name;
    if (!i.unit.empty()) ++with_unit;
    if (i.kind == Kind::GaugeU64) ++gauges;
    // Bounds must be present exactly when the kind is a histogram. A counter or gauge with bounds
    // fails this check just as a histogram without them does.
    bool histogram = i.kind == Kind::HistogramU64 || i.kind == Kind::HistogramF64;
    EXPECT_EQ(histogram, !i.bounds.empty()) << i.name;
  }
  EXPECT_EQ(names.size(), 93u);
  EXPECT_EQ(with_unit, 3);
  EXPECT_EQ(gauges, 1);
  // Fixed positions at the start, middle and end pin the order of the catalogue too, so inserting
  // or moving an entry shows up here even when the total stays the same.
  EXPECT_EQ(all[0].name, "dravo.dictations.total");
  EXPECT_EQ(all[26].name, "dravo.process.rss_mb");
  EXPECT_EQ(all[92].name, "dravo.speed_check.duration");
  EXPECT_EQ(all[92].unit, "ms");
  EXPECT_NE(all[47].description.find("the baseline carries process=\"app\", this series does not."),
            std::string_view::npos);
}

// A value equal to a bound belongs to the bucket that bound closes. For the lag, -200 and
// everything below it land in bucket 0 while -199.5 is already in bucket 1; 800 is still in bucket
// 11 and 800.1 moves on to 12. For the ratio, 0 has bucket 0 to itself apart from negatives, so
// 0.0001 goes to bucket 1.
TEST(OtlpCatalogue, BucketsTakeTheirUpperBoundInclusive) {
  const auto& lag = catalogue()[static_cast<size_t>(instrument_index("dravo.meeting.echo.lag_ms"))].bounds;
  const auto& ratio = catalogue()[static_cast<size_t>(instrument_index("dravo.model.layers_offloaded_ratio"))].bounds;
  struct Case {
    const std::vector<double>* bounds;
    double value;
    size_t bucket;
  } cases[] = {{&lag, -200, 0}, {&lag, -500, 0}, {&lag, -199.5, 1},   {&lag, 800, 11}, {&lag, 800.1, 12},
               {&ratio, 0, 0},  {&ratio, -1, 0}, {&ratio, 0.0001, 1}, {&ratio, 0.5, 5}};
  for (const auto& c : cases) EXPECT_EQ(bucket_of(*c.bounds, c.value), c.bucket) << c.value;
}

// The scheme is matched without regard to case but kept as written in the URL, and trailing
// slashes are removed before the path is added. "https:/" lacks the second slash and so does not
// count as https.
TEST(OtlpEndpoint, TransportUrlAndAuthorization) {
  EXPECT_TRUE(is_https("HTTPS://c.test//"));
  EXPECT_EQ(signal_url("HTTPS://c.test//", "/v1/traces"), "HTTPS://c.test/v1/traces");
  EXPECT_FALSE(is_https("http://127.0.0.1:4317"));
  EXPECT_FALSE(is_https("https:/"));
  const MakerHosts hosts{"telemetry.dravo.test", "dravo.test", std::string(64, 'a')};
  const std::string bearer = "Bearer " + std::string(64, 'a');
  struct Case {
    const char* endpoint;
    // The header goes to the exact first host or to a subdomain of the second, over https only.
    // The bare "dravo.test" gets none, and "evildravo.test" fails because a dot must come before
    // the suffix. A matching suffix found in the port, path, query or fragment does not count
    // either, since only the host is compared.
    bool gets_header;
  } cases[] = {
      {"https://telemetry.dravo.test", true},
      {"https://TELEMETRY.Dravo.Test/", true},
      {"https://x.dravo.test:4318/otlp", true},
      {"https://x.dravo.test/v1", true},
      {"https://dravo.test", false},
      {"https://evildravo.test", false},
      {"https://other.test:x.dravo.test", false},
      {"https://other.test/x.dravo.test", false},
      {"https://other.test?x.dravo.test", false},
      {"https://other.test#x.dravo.test", false},
      {"http://telemetry.dravo.test", false},
      {"http://127.0.0.1:4317", false},
  };
  for (const auto& c : cases) {
    auto h = auth_headers(c.endpoint, hosts);
    if (c.gets_header) {
      // Stops this test if the map does not hold exactly one entry, because operator[] on the next
      // line would insert an empty value for a missing key.
      ASSERT_EQ(h.size(), 1u) << c.endpoint;
      EXPECT_EQ(h["authorization"], bearer);
    } else {
      EXPECT_TRUE(h.empty()) << c.endpoint;
    }
  }
  // A malformed token is never sent.
  EXPECT_TRUE(auth_headers("https://telemetry.dravo.test", {"telemetry.dravo.test", "dravo.test", "short"}).empty());
}

// An https endpoint gives OTLP over HTTP with one URL per signal, while a plain http endpoint
// gives gRPC with the endpoint used unchanged. The first two plans have no headers because neither
// endpoint qualifies for authorization; the last one does, which shows that the plan passes the
// headers on.
TEST(OtlpEndpoint, TransportPlans) {
  const MakerHosts hosts{"telemetry.dravo.test", "dravo.test", std::string(64, 'a')};
  auto https = plan_transport("HTTPS://c.test//", hosts);
  EXPECT_TRUE(https.http);
  EXPECT_EQ(https.traces_url, "HTTPS://c.test/v1/traces");
  EXPECT_EQ(https.metrics_url, "HTTPS://c.test/v1/metrics");
  EXPECT_TRUE(https.headers.empty());
  auto grpc = plan_transport("http://127.0.0.1:4317", hosts);
  EXPECT_FALSE(grpc.http);
  EXPECT_EQ(grpc.traces_url, "http://127.0.0.1:4317");
  EXPECT_TRUE(grpc.headers.empty());
  EXPECT_EQ(plan_transport("https://x.dravo.test", hosts).headers.count("authorization"), 1u);
}

// The absent pid, 2147483632, is far above the largest pid Linux hands out (4194304), so no
// running process can have it by chance.
TEST(OtlpProcess, SamplesThisProcessAndNothingForAnAbsentOne) {
  auto own = sample_pid(static_cast<uint32_t>(::getpid()));
  ASSERT_TRUE(own);
  EXPECT_GT(own->first, 0u);
  EXPECT_FALSE(sample_pid(0x7FFFFFF0u));
}

// The source label has to be on each series that the export creates, so the loop walks the whole
// catalogue instead of a chosen list; a new instrument is covered as soon as this trace updates
// it. The ASR timing is set so that the stage duration histogram is among them.
TEST(OtlpDictation, ReplaySourceOnEveryMetricAndTheSpan) {
  auto t = base_trace();
  t.audio.source = pr::AudioSource::replay("abc");
  t.timings_ms.asr = 40;
  auto e = run(t);
  EXPECT_EQ(e.attr("dravo.source"), "replay:abc");
  EXPECT_EQ(e.attr("dravo.audio.source"), "replay:abc");
  for (const auto& inst : catalogue())
    for (const auto& s : e.metrics.series(inst.name)) EXPECT_EQ(label(s.labels, "source"), "replay:abc") << inst.name;
  // For a microphone the two span keys differ: "dravo.source" says "live" while
  // "dravo.audio.source" says "mic". For a replay both carry the same text.
  auto mic = run(base_trace());
  EXPECT_EQ(mic.attr("dravo.source"), "live");
  EXPECT_EQ(mic.attr("dravo.audio.source"), "mic");
}

// With the "own_server" provider, the model name given in the trace must be replaced by "custom"
// wherever it would be exported. The name is planted in three places: the engine, the cleanup
// attempt and the failure report.
TEST(OtlpDictation, OwnServerModelIsCustomEverywhere) {
  auto t = base_trace();
  t.engine.llm_provider = "own_server";
  t.engine.llm_model = "secret-model";
  t.asr_strategy = pr::AsrStrategy::Streaming;
  t.cost.attempts = {{"own_server", "secret-model", true, 10, 5, 0.0, 0}};
  // Copies t.engine, so it has to come after the provider and model are set above; otherwise the
  // failure report would hold no name to mask.
  t.failure = pr::StageFailureReport{"inject", "x", t.engine, {}, {}, {}, {}, "linux"};
  auto e = run(t);
  EXPECT_EQ(e.attr("dravo.engine.llm_model"), "custom");
  EXPECT_EQ(e.attr("dravo.failure.engine.llm_model"), "custom");
  for (const auto& inst : catalogue())
    for (const auto& s : e.metrics.series(inst.name)) {
      EXPECT_NE(label(s.labels, "llm_model"), "secret-model") << inst.name;
    }
  // The loop above also passes for series that have no llm_model label. These two lines prove that
  // the label is there and masked; at(0) throws if the series itself is missing.
  EXPECT_EQ(label(e.metrics.series("dravo.cleanup.cost_usd").at(0).labels, "llm_model"), "custom");
  EXPECT_EQ(label(e.metrics.series("dravo.dictations.total").at(0).labels, "llm_model"), "custom");
}

TEST(OtlpDictation, CleanupAttemptsCostAndDegradation) {
  // Failed in clean-up with no attempt: its outer watchdog gave up.
  auto watchdog = base_trace();
  watchdog.outcome = pr::DictationOutcome::Failed;
  watchdog.failed_stage = "cleanup";
  auto w = run(watchdog);
  // Cleanup counts as attempted here although the cost list is empty: the failed stage alone is
  // enough. No "dravo.cost." key appears, since there was no attempt to report.
  EXPECT_EQ(w.total("dravo.cleanup.attempted"), 1u);
  EXPECT_EQ(w.total("dravo.cleanup.degraded"), 1u);
  EXPECT_FALSE(w.has_key_prefix("dravo.cost."));

  // A dictation that never reached cleanup leaves these instruments without any series, not with a
  // series at zero.
  auto none = run(base_trace());
  EXPECT_TRUE(none.metrics.series("dravo.cleanup.attempted").empty());
  EXPECT_TRUE(none.metrics.series("dravo.cleanup.degraded").empty());

  // A failed then a successful attempt, locally with a placement.
  auto t = base_trace();
  // The failed attempt carries its own cost and tokens (9.0 and 1) so that a wrong sum would show.
  // Only the successful one is counted: the cost is 0.25, not 9.25, and the input tokens are 100,
  // not 101.
  t.cost.attempts = {{"openai", "gpt", false, 1, 1, 9.0, 0}, {"local", "qwen", true, 100, 20, 0.25, 0}};
  t.cost.total_cost_usd = 0.25;
  t.cleanup_placement = pr::ModelPlacement{"qwen", "metal", std::nullopt, 0, {}, {}, {}, {}};
  auto e = run(t);
  ASSERT_EQ(e.metrics.series("dravo.cleanup.cost_usd").size(), 1u);
  EXPECT_DOUBLE_EQ(e.metrics.series("dravo.cleanup.cost_usd")[0].float_value, 0.25);
  EXPECT_EQ(e.total("dravo.cleanup.tokens_in"), 100u);
  EXPECT_EQ(e.total("dravo.cleanup.attempt_failures"), 1u);
  // Backend attempts count each try, so 2, whereas "attempted" counts the dictation once. The
  // final success keeps "degraded" without a series even though the first try failed.
  EXPECT_EQ(e.total("dravo.cleanup.backend.attempts"), 2u);
  EXPECT_EQ(e.total("dravo.cleanup.attempted"), 1u);
  EXPECT_TRUE(e.metrics.series("dravo.cleanup.degraded").empty());
  std::set<std::string> backends;
  for (const auto& s : e.metrics.series("dravo.cleanup.backend.attempts")) backends.insert(label(s.labels, "backend"));
  // The "openai" attempt is labelled "cloud", and the "local" one takes its backend from the
  // cleanup placement, "metal".
  EXPECT_EQ(backends, (std::set<std::string>{"cloud", "metal"}));
  EXPECT_EQ(e.attr("dravo.cost.attempts"), "2");
}

// Gathers the cases where a zero or missing value decides whether a series or span key exists at
// all. The rule differs by group, so each is checked separately.
TEST(OtlpDictation, MergeCountsTimingsFailuresAndPlacements) {
  auto t = base_trace();
  t.merge_decisions.rejected_runaway = 3;
  t.delivered_runaway = true;  // unsegmented: counted, but no span key
  t.timings_ms.vad_trim = 5;
  t.outcome = pr::DictationOutcome::Failed;
  t.asr_placement = pr::ModelPlacement{"m", "cpu", std::nullopt, 0, {}, {}, std::make_pair(20u, 40u), {}};
  t.cleanup_placement = pr::ModelPlacement{"c", "cpu", "gpu0", 0, {}, {}, std::make_pair(0u, 0u), {}};
  auto e = run(t);
  // Only the decision with a nonzero count gets a series, with value 3. The span behaves
  // differently: it carries all six merge keys, and the other five read "0".
  ASSERT_EQ(e.metrics.series("dravo.segmentation.merge_decisions").size(), 1u);
  EXPECT_EQ(e.metrics.series("dravo.segmentation.merge_decisions")[0].int_value, 3u);
  for (const char* k : {"accepted", "accepted_on_retry", "rejected_value_dropped", "rejected_no_improvement",
                        "rejected_runaway", "rejected_empty_decode"})
    EXPECT_EQ(e.attr(std::string("dravo.segmentation.merge.") + k),
              std::string_view(k) == "rejected_runaway" ? "3" : "0");
  EXPECT_EQ(e.total("dravo.segmentation.delivered_runaways"), 1u);
  EXPECT_EQ(e.attr("dravo.segmentation.delivered_runaway"), "<absent>");
  // Only vad_trim timed: no stage observation, no timing key.
  EXPECT_TRUE(e.metrics.series("dravo.stage.duration").empty());
  EXPECT_FALSE(e.has_key_prefix("dravo.timings_ms."));
  // Failed without a stage.
  EXPECT_EQ(label(e.metrics.series("dravo.failures").at(0).labels, "stage"), "unknown");
  EXPECT_EQ(e.attr("dravo.failed_stage"), "<absent>");
  // Placements: (20, 40) gives 0.5; (0, 0) gives nothing; load 0 records nothing. The ASR
  // placement has no device, so no device key although the clean-up one has.
  const auto& ratio = e.metrics.series("dravo.model.layers_offloaded_ratio");
  // One series holding 0.5 shows that only the ASR placement was observed: 20 of 40 layers. With
  // zero total layers there is no ratio to compute, so (0, 0) must be skipped before any division,
  // as 0/0 would give NaN and spoil the histogram's sum.
  ASSERT_EQ(ratio.size(), 1u);
  EXPECT_DOUBLE_EQ(ratio[0].float_value, 0.5);
  EXPECT_TRUE(e.metrics.series("dravo.model.load_seconds").empty());
  EXPECT_EQ(e.attr("dravo.model.device"), "<absent>");
  // All five capture counters get an add, zeros included.
  for (const char* f :
       {"device_lost", "denoise_flush_lost", "device_pinned", "device_rebound_by_name", "device_fell_back"}) {
    // Unlike the merge decisions, a false capture flag still creates its series by adding 0, so
    // these counters exist from the first dictation on.
    ASSERT_EQ(e.metrics.series(std::string("dravo.capture.") + f).size(), 1u) << f;
    EXPECT_EQ(e.attr(std::string("dravo.audio.") + f), "false");
  }
}

// Covers two treatments of free text: a file path must not carry the user name out, and the length
// is limited to 256 characters. The 300 one-byte characters therefore leave as 256 bytes.
TEST(OtlpDictation, FreeTextsLeaveWithoutPathsAndCut) {
  auto t = base_trace();
  t.cleanup_failure = "could not read /home/alice/secret.txt";
  t.cleanup_skipped = std::string(300, 'x');
  auto e = run(t);
  EXPECT_EQ(e.attr("dravo.cleanup.failure").find("alice"), std::string::npos);
  EXPECT_EQ(e.attr("dravo.cleanup.skipped").size(), 256u);
  std::string multibyte;
  // Two bytes per character, 600 in total. Cutting by characters keeps 512 bytes; cutting by bytes
  // would keep 256.
  for (int i = 0; i < 300; ++i) multibyte += "\xC3\xA9";
  EXPECT_EQ(exported_free_text(multibyte).size(), 512u);  // 256 characters, none split
}

// The lines below switch on the optional groups (segmentation, failure, cost, capture timings) so
// that their keys are present to be compared. The failure is only filled in when the fixture
// brings none.
TEST(OtlpDictation, FullTraceSpanKeysInOrder) {
  auto t = pr::testing::full_trace();
  t.segmented = true;
  t.merge_decisions.accepted = 1;
  t.outcome = pr::DictationOutcome::Failed;
  t.failed_stage = "asr";
  if (!t.failure) t.failure = pr::StageFailureReport{"asr", "e", t.engine, 1, 2, 3, {}, "linux"};
  t.cost.attempts = {{"openai", "gpt", true, 1, 1, 0.1, 0}};
  t.timings_ms.capture_breakdown = pr::CaptureBreakdownMs{};
  auto e = run(t);
  std::vector<std::string> keys;
  for (const auto& a : e.span.attributes) keys.push_back(a.key);
  // The order of the groups the span carries: fixed keys first, the derived ones after.
  const std::vector<std::string> order = {"dravo.trace_id",
                                          "dravo.build",
                                          "dravo.outcome",
                                          "dravo.source",
                                          "dravo.engine.asr",
                                          "dravo.engine.asr_model",
                                          "dravo.engine.asr_backend",
                                          "dravo.audio.duration_ms",
                                          "dravo.audio.source",
                                          "dravo.words_dictated",
                                          "dravo.chars_dictated",
                                          "dravo.segmented",
                                          "dravo.segment_count",
                                          "dravo.normalize.edits",
                                          "dravo.normalize.reasserted",
                                          "dravo.normalize.unrestorable",
                                          "dravo.normalize.silent_skips",
                                          "dravo.segmentation.merge.accepted",
                                          "dravo.segmentation.merge.accepted_on_retry",
                                          "dravo.segmentation.merge.rejected_value_dropped",
                                          "dravo.segmentation.merge.rejected_no_improvement",
                                          "dravo.segmentation.merge.rejected_runaway",
                                          "dravo.segmentation.merge.rejected_empty_decode",
                                          "dravo.segmentation.delivered_runaway",
                                          "dravo.machine.os"};
  // Must hold before the next line, which builds a range of order.size() keys and would run past
  // the end of a shorter vector.
  ASSERT_GE(keys.size(), order.size());
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + static_cast<long>(order.size())), order);
  // Gives keys.size() for a key that is not there. Such a key would seem to come after all others
  // and pass the order check, so the loop first asserts that the position is inside the list.
  auto pos = [&](const std::string& k) { return std::find(keys.begin(), keys.end(), k) - keys.begin(); };
  const std::vector<std::string> later = {"dravo.machine.os",
                                          "dravo.failed_stage",
                                          "dravo.failure.stage",
                                          "dravo.failure.engine.asr",
                                          "dravo.timings_ms.capture_ring_wait",
                                          "dravo.audio.device_lost",
                                          "dravo.cost.total_usd",
                                          "dravo.cost.attempts"};
  for (size_t i = 1; i < later.size(); ++i) {
    ASSERT_LT(pos(later[i]), static_cast<long>(keys.size())) << later[i];
    EXPECT_LT(pos(later[i - 1]), pos(later[i])) << later[i];
  }
  // Each key may appear once; a repeated key would make the set smaller than the list.
  std::set<std::string> unique(keys.begin(), keys.end());
  EXPECT_EQ(unique.size(), keys.size());
}

// Reads the bytes back by protobuf field number, so an encoder that writes a value under the wrong
// number fails here even if its own constants agree with each other.
TEST(OtlpWire, TracesAndMetricsDecodeBack) {
  auto t = base_trace();
  t.timings_ms.asr = 10;
  auto e = run(t);
  // The environment text tries to set service.name. "dravo" must still be exported, while the
  // unrelated "team" entry passes through and the instance id stays last.
  auto resource = make_resource("00ff", "service.name=evil,team=a");
  auto traces = decode(encode_traces(resource, {e.span}));
  auto rs = decode(one(traces, 1).bytes);
  auto res = testing::key_values(testing::all(decode(one(rs, 1).bytes), 1));
  EXPECT_EQ(res.back(), (std::pair<std::string, std::string>{"service.instance.id", "00ff"}));
  EXPECT_NE(std::find(res.begin(), res.end(), std::pair<std::string, std::string>{"service.name", "dravo"}), res.end());
  EXPECT_NE(std::find(res.begin(), res.end(), std::pair<std::string, std::string>{"team", "a"}), res.end());
  auto ss = decode(one(rs, 2).bytes);
  EXPECT_EQ(one(decode(one(ss, 1).bytes), 1).bytes, "dravo");
  auto span = decode(one(ss, 2).bytes);
  EXPECT_EQ(one(span, 5).bytes, "dictation_complete");
  EXPECT_EQ(one(span, 1).bytes.size(), 16u);
  EXPECT_EQ(one(span, 2).bytes.size(), 8u);
  EXPECT_LE(one(span, 7).number_value, one(span, 8).number_value);
  auto attrs = testing::key_values(testing::all(span, 9));
  // No attribute is lost on the wire. Index 11 also pins the order, as "dravo.segmented" is the
  // twelfth key the span is given.
  EXPECT_EQ(attrs.size(), e.span.attributes.size());
  EXPECT_EQ(attrs[11], (std::pair<std::string, std::string>{"dravo.segmented", "false"}));

  auto metrics = decode(encode_metrics(resource, e.metrics, now_unix_ns()));
  auto sm = decode(one(decode(one(metrics, 1).bytes), 2).bytes);
  // Indexed by metric name, so the checks below do not depend on the order in which the
  // instruments were encoded.
  std::map<std::string, std::vector<testing::Field>> by_name;
  for (const auto& m : testing::all(sm, 2)) {
    auto f = decode(m.bytes);
    by_name[one(f, 1).bytes] = f;
  }
  // Asserted first because by_name[...] would otherwise insert an empty entry for a missing
  // metric, and the reads after it would fail less clearly.
  ASSERT_TRUE(by_name.count("dravo.dictations.total"));
  auto sum = decode(one(by_name["dravo.dictations.total"], 7).bytes);
  EXPECT_EQ(one(sum, 2).number_value, 2u);  // cumulative
  EXPECT_EQ(one(sum, 3).number_value, 1u);  // monotonic
  auto point = decode(one(sum, 1).bytes);
  EXPECT_EQ(one(point, 6).number_value, 1u);
  auto labels = testing::key_values(testing::all(point, 7));
  // Label order is kept on the wire, from "build" first to "asr_strategy" last. The base trace
  // sets no strategy, which is exported as "unknown" instead of leaving the label out.
  EXPECT_EQ(labels.front().first, "build");
  EXPECT_EQ(labels.back(), (std::pair<std::string, std::string>{"asr_strategy", "unknown"}));

  ASSERT_TRUE(by_name.count("dravo.stage.duration"));
  EXPECT_EQ(one(by_name["dravo.stage.duration"], 3).bytes, "ms");
  auto hist = decode(one(by_name["dravo.stage.duration"], 9).bytes);
  auto hp = decode(one(hist, 1).bytes);
  EXPECT_EQ(one(hp, 4).number_value, 1u);
  EXPECT_EQ(one(hp, 6).bytes.size(), 16u * 8);  // 15 bounds, 16 buckets
  EXPECT_EQ(one(hp, 7).bytes.size(), 15u * 8);
  // 10 ms falls in the bucket bounded by 10, the third.
  uint64_t third = 0;
  // Bucket counts are packed as eight-byte little-endian integers, so the third one occupies bytes
  // 16 to 23. The cast to uint8_t keeps a byte above 127 from being sign-extended into the higher
  // bits.
  for (int k = 0; k < 8; ++k) third |= uint64_t(static_cast<uint8_t>(one(hp, 6).bytes[16 + k])) << (8 * k);
  EXPECT_EQ(third, 1u);
}

}  // namespace
}  // namespace dravo::telemetry::otlp
