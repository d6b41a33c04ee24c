/*
 * Maps a signal to an instrument name and an ordered label list, then adds 1 to that counter in
 * the caller's MetricStore. Both exporters start from the same three common labels and append the
 * signal's own words after them. Usage signals pass most of their fields() through under the names
 * they already carry, while calendar signals get their label names here, by group.
 */
#include "core/telemetry/otlp/signal_export.h"

namespace dravo::telemetry::otlp {

namespace pr = dravo::pipeline_runner;

namespace {

Labels common_set(const std::string& build) { return {{"os", "linux"}, {"build", build}, {"source", "live"}}; }

const char* usage_instrument(const pr::UsageSignal& s) {
  using K = pr::UsageSignal::Kind;
  switch (s.kind()) {
    case K::ToolCall: return "dravo.assistant.tool_calls";
    case K::Connect: return "dravo.assistant.connects";
    case K::Feature: return "dravo.feature.uses";
    // A setup signal has no single instrument, so it leaves this switch and is named by its
    // setup_signal() kind below; the other kinds return before that is read.
    case K::Setup: break;
  }
  using S = pr::SetupSignal::Kind;
  switch (s.setup_signal().kind) {
    case S::Step: return "dravo.setup.steps";
    case S::Try: return "dravo.setup.try";
    case S::Permission: return "dravo.setup.permissions";
    case S::Download: return "dravo.setup.downloads";
  }
  // Reached only when the setup kind matches no case above.
  return "dravo.setup.steps";
}

}  // namespace

void export_usage(const pr::UsageSignal& s, const std::string& build, MetricStore& metrics) {
  Labels labels = common_set(build);
  for (const auto& [field, word] : s.fields())
    if (field != "setup") labels.emplace_back(field, word);  // the setup variant names the instrument
  // Comes after the fields, so a tool call with no client still has a client label, placed last:
  // tool, outcome, client=other.
  if (s.kind() == pr::UsageSignal::Kind::ToolCall && !s.client()) labels.emplace_back("client", "other");
  metrics.add(usage_instrument(s), uint64_t{1}, labels);
}

void export_calendar(const pr::CalendarSignal& s, const std::string& build, MetricStore& metrics) {
  Labels labels = common_set(build);
  using G = pr::CalendarSignal::Group;
  const std::string result(s.result_word());
  switch (s.group()) {
    case G::Prompt:
      labels.emplace_back("answer", result);
      metrics.add("dravo.calendar.prompts", uint64_t{1}, labels);
      return;
    case G::Connection:
      labels.emplace_back("provider", std::string(s.detail_word()));
      labels.emplace_back("result", result);
      metrics.add("dravo.calendar.connections", uint64_t{1}, labels);
      return;
    case G::Pick:
      labels.emplace_back("surface", std::string(s.detail_word()));
      labels.emplace_back("result", result);
      metrics.add("dravo.calendar.picks", uint64_t{1}, labels);
      return;
    case G::Schedule:
      labels.emplace_back("result", result);
      metrics.add("dravo.calendar.schedules", uint64_t{1}, labels);
      return;
  }
}

}  // namespace dravo::telemetry::otlp
