// Recording doubles of the meeting and calendar neighbours and a clock that moves only
// when waited on, shared by the lifecycle tests. Every call lands in one journal, in
// call order.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/base/lifecycle_neighbours.h"
#include "core/base/clock.h"

namespace dravo::app::lifecycle::testing {

struct Journal {
  std::mutex mu;
  std::vector<std::string> calls;
  void add(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mu);
    return calls;
  }
};

using FakeClock = ManualClock;

// A live meeting whose row seals `seals_after` after the stop (never when none).
class RecordingMeeting final : public MeetingControl {
 public:
  RecordingMeeting(Journal& journal, FakeClock& clock, std::optional<std::string> live,
                   std::optional<std::chrono::milliseconds> seals_after)
      : journal_(journal), clock_(clock), live_(std::move(live)), seals_after_(seals_after) {}

  std::optional<std::string> live_meeting() override { return live_; }
  std::optional<std::string> stop_meeting_for(StopReason reason) override {
    journal_.add(fmt::format("meeting.stop({})", static_cast<int>(reason)));
    return live_;
  }
  bool wait_sealed(const std::string& id, std::chrono::milliseconds limit) override {
    journal_.add(fmt::format("meeting.wait_sealed({}, {})", id, limit.count()));
    const bool sealed = seals_after_ && *seals_after_ <= limit;
    clock_.advance(sealed ? *seals_after_ : limit);
    return sealed;
  }
  void send_woke(const std::string& id) override { journal_.add(fmt::format("meeting.woke({})", id)); }

 private:
  Journal& journal_;
  FakeClock& clock_;
  std::optional<std::string> live_;
  std::optional<std::chrono::milliseconds> seals_after_;
};

class RecordingCalendar final : public CalendarControl {
 public:
  explicit RecordingCalendar(Journal& journal) : journal_(journal) {}
  void withdraw_prompt() override { journal_.add("calendar.withdraw"); }
  void schedule_due(int64_t now_ms) override { journal_.add(fmt::format("calendar.due({})", now_ms)); }
  void evaluate_prompt(int64_t now_ms) override { journal_.add(fmt::format("calendar.evaluate({})", now_ms)); }
  void sync_soon(uint8_t providers) override { journal_.add(fmt::format("calendar.sync_soon({})", providers)); }

 private:
  Journal& journal_;
};

}  // namespace dravo::app::lifecycle::testing
