// TraceSink: the one interface every finished record is reported through (dictations,
// meetings, notes passes, crashes, calendar and usage signals, local speed checks), and
// TracingTraceSink, which writes each record as one structured log event.
//
// No operation returns an error, so a sink never disturbs its caller. Implementations
// must be safe to call from any thread at the same time.
#pragma once

#include <string>

#include "core/base/result.h"
#include "core/pipeline_runner/reports/trace.h"

namespace dravo::pipeline_runner {

// What a sink needs of the records other areas own; each owner's record implements
// the matching form.
class JsonRecord {
 public:
  virtual ~JsonRecord() = default;
  // The record as one compact JSON object; fails only with the JSON writer's error.
  virtual Result<std::string, std::string> compact_json() const = 0;
};
class DebugRecord {
 public:
  virtual ~DebugRecord() = default;
  // The value's debug rendering (for a report: its structure name, then its fields).
  virtual std::string debug_rendering() const = 0;
};

class MeetingTraceRecord : public JsonRecord {};
class MeetingNotesRecord : public JsonRecord {};
class CrashRecord : public JsonRecord {};
class CalendarSignalRecord : public DebugRecord {};
class UsageSignalRecord : public DebugRecord {};
class SpeedCheckRecord : public DebugRecord {};

class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void record(DictationTrace trace) = 0;
  virtual void record_meeting(const MeetingTraceRecord& trace) = 0;
  virtual void record_meeting_notes(const MeetingNotesRecord& report) = 0;
  virtual void record_crash(const CrashRecord& crash) = 0;
  virtual void record_calendar(const CalendarSignalRecord& signal) = 0;
  virtual void record_usage(const UsageSignalRecord& signal) = 0;
  virtual void record_speed_check(const SpeedCheckRecord& report) = 0;
  // Flushes what the sink buffers; the default has nothing to flush.
  virtual void drain() {}
};

// Writes every record into the application log (target "dravo_core::trace"). Stateless.
class TracingTraceSink final : public TraceSink {
 public:
  void record(DictationTrace trace) override;
  void record_meeting(const MeetingTraceRecord& trace) override;
  void record_meeting_notes(const MeetingNotesRecord& report) override;
  void record_crash(const CrashRecord& crash) override;
  void record_calendar(const CalendarSignalRecord& signal) override;
  void record_usage(const UsageSignalRecord& signal) override;
  void record_speed_check(const SpeedCheckRecord& report) override;
};

// The form of a trace that leaves the machine's history (log and export): the user's
// own server is named only "custom", never by its model name.
DictationTrace without_own_server_details(DictationTrace trace);

}  // namespace dravo::pipeline_runner
