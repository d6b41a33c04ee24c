// The application's one trace sink: forwards every record to an inner sink that can be
// replaced while the application runs (usage statistics switched on or off take effect
// at once). The inner sink is never called under the lock, so a slow sink delays only
// its own caller and a swap never waits for it. Safe for concurrent use.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/base/result.h"
#include "core/pipeline_runner/reports/trace_sink.h"

namespace dravo::app::hotkey {

using pipeline_runner::TraceSink;

class SwappableTraceSink final : public TraceSink {
 public:
  explicit SwappableTraceSink(std::shared_ptr<TraceSink> inner) : inner_(std::move(inner)) {}

  void record(pipeline_runner::DictationTrace trace) override { current()->record(std::move(trace)); }
  void record_meeting(const pipeline_runner::MeetingTraceRecord& t) override { current()->record_meeting(t); }
  void record_meeting_notes(const pipeline_runner::MeetingNotesRecord& r) override {
    current()->record_meeting_notes(r);
  }
  void record_crash(const pipeline_runner::CrashRecord& c) override { current()->record_crash(c); }
  void record_calendar(const pipeline_runner::CalendarSignalRecord& s) override { current()->record_calendar(s); }
  void record_usage(const pipeline_runner::UsageSignalRecord& s) override { current()->record_usage(s); }
  void record_speed_check(const pipeline_runner::SpeedCheckRecord& r) override { current()->record_speed_check(r); }
  void drain() override { current()->drain(); }

  void replace_inner(std::shared_ptr<TraceSink> next);

 private:
  std::shared_ptr<TraceSink> current() const {
    std::lock_guard lock(mu_);
    return inner_;
  }
  mutable std::mutex mu_;
  std::shared_ptr<TraceSink> inner_;
};

// Builds the telemetry exporter for an endpoint and service version, or answers why not.
using ExporterFactory = std::function<Result<std::shared_ptr<TraceSink>, std::string>(const std::string& endpoint,
                                                                                      const std::string& version)>;
// Forwards each call to several sinks in order.
using CompositeFactory = std::function<std::shared_ptr<TraceSink>(std::vector<std::shared_ptr<TraceSink>>)>;

// The local log sink alone, or (telemetry on, an endpoint set and the exporter built)
// the log sink followed by the exporter. An empty endpoint builds no exporter.
std::shared_ptr<TraceSink> build_trace_sink(bool telemetry_enabled, const std::string& endpoint,
                                            const std::string& service_version, const ExporterFactory& exporter,
                                            const CompositeFactory& composite);

}  // namespace dravo::app::hotkey
