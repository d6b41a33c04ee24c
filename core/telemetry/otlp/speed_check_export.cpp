/*
 * Writes one report to two places: a count and durations in the MetricStore, and attributes on a
 * span the caller has already started. The verdict, profile and backend words are made once and
 * used for both, so a count and its span agree.
 */
#include "core/telemetry/otlp/speed_check_export.h"

#include "core/telemetry/otlp/dictation_export.h"

namespace dravo::telemetry::otlp {

namespace pr = dravo::pipeline_runner;

void export_speed_check(const pr::SpeedCheckReport& r, const std::string& build, const pr::MachineInfo& machine,
                        MetricStore& metrics, Span& span) {
  const Labels common = {{"os", machine.os}, {"build", build}, {"source", "live"}};
  const std::string verdict(llm::verdict_word(r.verdict));
  const std::string profile(llm::tier_name(r.profile));
  const std::string backend(llm::backend_name(r.backend));

  Labels total = common;
  total.insert(total.end(), {{"verdict", verdict}, {"profile", profile}, {"backend", backend}});
  metrics.add("dravo.speed_check.total", uint64_t{1}, total);
  // Points at the report's own optionals, so *ms is the optional and **ms its milliseconds. With
  // short 900 and no long time, only length=short is recorded.
  const std::pair<const char*, const std::optional<uint64_t>*> timed[] = {{"short", &r.timing.short_ms},
                                                                          {"long", &r.timing.long_ms}};
  for (const auto& [length, ms] : timed) {
    if (!*ms) continue;
    Labels labels = common;
    labels.insert(labels.end(), {{"length", length}, {"llm_model", r.model}});
    metrics.record("dravo.speed_check.duration", **ms, labels);
  }

  Attributes& a = span.attributes;
  put(a, "dravo.build", build);
  put_machine(a, machine, true);
  put(a, "dravo.speed_check.profile", profile);
  put(a, "dravo.speed_check.size", std::string(llm::size_name(r.size)));
  put(a, "dravo.speed_check.model", r.model);
  put(a, "dravo.speed_check.prompt", r.prompt);
  put(a, "dravo.speed_check.backend", backend);
  put(a, "dravo.speed_check.verdict", verdict);
  // The timings go last and only when present, so the attributes before them keep the same order
  // whether or not a call finished.
  if (r.timing.short_ms) put(a, "dravo.speed_check.short_ms", static_cast<int64_t>(*r.timing.short_ms));
  if (r.timing.long_ms) put(a, "dravo.speed_check.long_ms", static_cast<int64_t>(*r.timing.long_ms));
}

}  // namespace dravo::telemetry::otlp
