// The speed-check tests' trace sink: keeps a copy of every speed-check report.
#pragma once

#include <mutex>
#include <vector>

#include "core/pipeline_runner/speed_check_report.h"

namespace dravo::app::speed_check::testing {

// Drops every kind of trace record except speed checks and keeps a copy of each report those
// carry, in arrival order, behind a mutex so that one thread can record while another reads.
class ReportSink final : public pipeline_runner::TraceSink {
 public:
  void record(pipeline_runner::DictationTrace) override {}
  void record_meeting(const pipeline_runner::MeetingTraceRecord&) override {}
  void record_meeting_notes(const pipeline_runner::MeetingNotesRecord&) override {}
  void record_crash(const pipeline_runner::CrashRecord&) override {}
  void record_calendar(const pipeline_runner::CalendarSignalRecord&) override {}
  void record_usage(const pipeline_runner::UsageSignalRecord&) override {}
  void record_speed_check(const pipeline_runner::SpeedCheckRecord& r) override {
    const auto* report = pipeline_runner::as_speed_check(r);
    std::lock_guard lock(mu_);
    // A record for which as_speed_check gives null adds nothing, so the vector can hold fewer
    // entries than there were calls.
    if (report) reports_.push_back(*report);
  }
  std::vector<pipeline_runner::SpeedCheckReport> reports() const {
    std::lock_guard lock(mu_);
    return reports_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<pipeline_runner::SpeedCheckReport> reports_;
};

}  // namespace dravo::app::speed_check::testing
