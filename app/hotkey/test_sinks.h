// A counting trace sink and a usage signal, for tests.
#pragma once

#include <atomic>
#include <future>
#include <string>

#include "core/pipeline_runner/reports/trace_sink.h"

namespace dravo::app::hotkey::testing {

class Usage : public pipeline_runner::UsageSignalRecord {
 public:
  std::string debug_rendering() const override { return "Usage"; }
};

// Counts what reaches it; `gate` and `drain_gate` hold a record or a drain until opened.
class CountingSink : public pipeline_runner::TraceSink {
 public:
  void record(pipeline_runner::DictationTrace) override {
    if (gate) gate->wait();
    ++records;
  }
  void record_meeting(const pipeline_runner::MeetingTraceRecord&) override {}
  void record_meeting_notes(const pipeline_runner::MeetingNotesRecord&) override {}
  void record_crash(const pipeline_runner::CrashRecord&) override {}
  void record_calendar(const pipeline_runner::CalendarSignalRecord&) override {}
  void record_usage(const pipeline_runner::UsageSignalRecord&) override { ++usage; }
  void record_speed_check(const pipeline_runner::SpeedCheckRecord&) override {}
  void drain() override {
    if (drain_gate) drain_gate->wait();
    ++drains;
  }
  std::shared_future<void>* gate = nullptr;
  std::shared_future<void> const* drain_gate = nullptr;
  std::atomic<int> records{0}, usage{0}, drains{0};
};

}  // namespace dravo::app::hotkey::testing
