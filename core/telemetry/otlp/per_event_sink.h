// PerEventOtlpSink: exports records without making the recording thread wait. Each
// record is queued (unbounded, first in first out) for the worker thread
// "dravo-otlp-events", which builds a fresh OtlpTraceSink for it and drops the previous
// one (whose destruction exports what it held). `drain` flushes the current one.
//
// CompositeTraceSink: forwards every operation to its sinks in order; a sink that throws
// is logged and its siblings still run.
//
// Both are safe for concurrent use.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/pipeline_runner/reports/trace_sink.h"
#include "core/telemetry/otlp/otlp_sink.h"

namespace dravo::telemetry::otlp {

inline constexpr std::chrono::milliseconds kExitDrain{1500};

using SinkFactory = std::function<Result<std::unique_ptr<OtlpTraceSink>, TelemetryInitError>()>;

class PerEventOtlpSink final : public DictationExportSink {
 public:
  // The factory builds sinks for `endpoint` and `build` under one fresh instance id.
  static Result<std::shared_ptr<PerEventOtlpSink>, TelemetryInitError> create(const std::string& endpoint,
                                                                              const std::string& build);
  // Calls the factory once now (its error is returned) and then once per record.
  static Result<std::shared_ptr<PerEventOtlpSink>, TelemetryInitError> with_factory(SinkFactory factory);
  // Releasing the sink discards what is still queued (one warning with the count) and
  // what the current export sink holds: once telemetry is switched off, nothing more
  // leaves. It waits only for an export already running.
  ~PerEventOtlpSink() override;

  // Every record of this build's own types is queued; others are ignored.
  void record(pipeline_runner::DictationTrace trace) override;
  void record_crash(const pipeline_runner::CrashRecord& crash) override;
  void record_meeting(const pipeline_runner::MeetingTraceRecord& trace) override;
  void record_meeting_notes(const pipeline_runner::MeetingNotesRecord& report) override;
  void record_usage(const pipeline_runner::UsageSignalRecord& signal) override;
  void record_calendar(const pipeline_runner::CalendarSignalRecord& signal) override;
  void record_speed_check(const pipeline_runner::SpeedCheckRecord& report) override;
  // Waits up to 1.5 s for every record queued so far to be exported.
  void drain() override { drain_for(kExitDrain); }
  void drain_for(std::chrono::milliseconds timeout);

  struct Worker;

 private:
  explicit PerEventOtlpSink(std::shared_ptr<Worker> worker) : worker_(std::move(worker)) {}
  std::shared_ptr<Worker> worker_;
  std::atomic<uint64_t> enqueued_{0};
  std::atomic<uint64_t> drained_upto_{0};
};

class CompositeTraceSink final : public pipeline_runner::TraceSink {
 public:
  explicit CompositeTraceSink(std::vector<std::shared_ptr<pipeline_runner::TraceSink>> sinks)
      : sinks_(std::move(sinks)) {}
  void record(pipeline_runner::DictationTrace trace) override;
  void record_meeting(const pipeline_runner::MeetingTraceRecord& t) override;
  void record_meeting_notes(const pipeline_runner::MeetingNotesRecord& r) override;
  void record_crash(const pipeline_runner::CrashRecord& c) override;
  void record_calendar(const pipeline_runner::CalendarSignalRecord& s) override;
  void record_usage(const pipeline_runner::UsageSignalRecord& s) override;
  void record_speed_check(const pipeline_runner::SpeedCheckRecord& r) override;
  void drain() override;

 private:
  template <typename F>
  void each(const char* label, F call);
  std::vector<std::shared_ptr<pipeline_runner::TraceSink>> sinks_;
};

}  // namespace dravo::telemetry::otlp
