/*
 * Adds one recorded crash to the metrics as a count and appends its details to the span in a fixed
 * order: build, kind, capability and signature, then the machine, the optional texts that are
 * present, and the stack frames.
 */
#include "core/telemetry/otlp/crash_export.h"

#include "core/telemetry/otlp/dictation_export.h"

namespace dravo::telemetry::otlp {

void export_crash(const crash_report::RecordedCrash& c, MetricStore& metrics, Span& span) {
  const std::string kind(crash_report::crash_kind_word(c.kind));
  const std::string capability(crash_report::activity::capability_word(c.capability));
  metrics.add(
      "dravo.crashes", uint64_t{1},
      Labels{{"os", c.machine.os}, {"build", c.build}, {"source", "live"}, {"kind", kind}, {"capability", capability}});

  Attributes& a = span.attributes;
  a.push_back({"dravo.build", c.build});
  a.push_back({"dravo.crash.kind", kind});
  a.push_back({"dravo.crash.capability", capability});
  a.push_back({"dravo.crash.signature", c.signature});
  put_machine(a, c.machine, true);
  // Holds pointers, so the optional texts are read in place; a text without a value adds no
  // attribute.
  const std::pair<const char*, const std::optional<std::string>*> texts[] = {
      {"dravo.crash.exception", &c.exception},     {"dravo.crash.exception_codes", &c.exception_codes},
      {"dravo.crash.termination", &c.termination}, {"dravo.crash.thread", &c.thread},
      {"dravo.crash.location", &c.location},       {"dravo.crash.message", &c.message},
      {"dravo.crash.build_id", &c.build_id},       {"dravo.crash.os_version", &c.os_version},
  };
  for (const auto& [key, value] : texts)
    if (*value) a.push_back({key, **value});
  if (!c.frames.empty()) {
    std::string joined;
    // The separator goes before each frame but the first, so "a" and "b" become "a;b"; a crash
    // without frames gets no attribute.
    for (size_t i = 0; i < c.frames.size(); ++i) joined += (i ? ";" : "") + c.frames[i];
    a.push_back({"dravo.crash.frames", joined});
  }
}

}  // namespace dravo::telemetry::otlp
