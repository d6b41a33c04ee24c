/*
 * Turns a finished record into at most one log event, all under one target. Records that render as
 * JSON go through log_json, which ends in an INFO event or, when serialising failed, an ERROR
 * event; the signals and the speed check go through log_debug, which has only the INFO outcome. A
 * dictation trace is also rewritten before it is serialised, so that own-server model names are
 * gone from the text. Nothing is kept between calls.
 */
#include "core/pipeline_runner/reports/trace_sink.h"

#include "core/base/log.h"
#include "core/pipeline_runner/reports/trace_json.h"

namespace dravo::pipeline_runner {
namespace {

constexpr std::string_view kTarget = "dravo_core::trace";
constexpr std::string_view kOwnServer = "own_server";
constexpr std::string_view kOwnServerModel = "custom";

// Serialises first (even when INFO is filtered out), then logs the JSON as shown text,
// or the writer's error at ERROR.
void log_json(const Result<std::string, std::string>& json, std::string_view message, std::string_view field,
              std::string_view failure, std::string_view event_field = {}) {
  if (json) {
    // Checked only on the success path, so a log filtered to ERROR still reports a record that
    // failed to serialise.
    if (!log::enabled(log::Level::Info, kTarget)) return;
    if (event_field.empty()) {
      log::info(kTarget, message, {{field, log::FieldValue::raw(*json)}});
    } else {
      log::info(kTarget, message, {{"event", event_field}, {field, log::FieldValue::raw(*json)}});
    }
    return;
  }
  if (log::enabled(log::Level::Error, kTarget)) log::error(kTarget, failure, {{"err", json.error()}});
}

void log_debug(const DebugRecord& record, std::string_view message, std::string_view field) {
  if (!log::enabled(log::Level::Info, kTarget)) return;
  log::info(kTarget, message, {{field, log::FieldValue::raw(record.debug_rendering())}});
}

}  // namespace

// Takes the trace by value and edits that copy, so a caller that passes an lvalue keeps the real
// names. An engine without a model stays without one.
DictationTrace without_own_server_details(DictationTrace trace) {
  if (trace.engine.llm_provider == kOwnServer && trace.engine.llm_model)
    trace.engine.llm_model = std::string(kOwnServerModel);
  // Judged attempt by attempt: a fallback from the own server to another provider keeps the other
  // provider's model name.
  for (auto& attempt : trace.cost.attempts)
    if (attempt.provider == kOwnServer) attempt.model = kOwnServerModel;
  // The failure carries its own engine record, so replacing the name in trace.engine does not
  // cover it.
  if (trace.failure && trace.failure->engine.llm_provider == kOwnServer && trace.failure->engine.llm_model)
    trace.failure->engine.llm_model = std::string(kOwnServerModel);
  return trace;
}

void TracingTraceSink::record(DictationTrace trace) {
  const DictationTrace shown = without_own_server_details(std::move(trace));
  log_json(trace_to_json(shown), "dictation_complete", "trace", "failed to serialize dictation trace");
}

void TracingTraceSink::record_meeting(const MeetingTraceRecord& trace) {
  log_json(trace.compact_json(), "meeting_complete", "trace", "failed to serialize meeting trace");
}

void TracingTraceSink::record_meeting_notes(const MeetingNotesRecord& report) {
  log_json(report.compact_json(), "meeting_notes", "report", "failed to serialize the notes report", "meeting_notes");
}

void TracingTraceSink::record_crash(const CrashRecord& crash) {
  log_json(crash.compact_json(), "crash_report", "crash", "failed to serialize the crash report");
}

void TracingTraceSink::record_calendar(const CalendarSignalRecord& signal) {
  log_debug(signal, "calendar_signal", "signal");
}

void TracingTraceSink::record_usage(const UsageSignalRecord& signal) { log_debug(signal, "usage_signal", "signal"); }

void TracingTraceSink::record_speed_check(const SpeedCheckRecord& report) {
  log_debug(report, "local_speed_check", "report");
}

}  // namespace dravo::pipeline_runner
