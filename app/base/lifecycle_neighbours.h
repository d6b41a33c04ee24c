// What the window lifecycle, quit and sleep-and-wake code reach of the meeting and
// calendar subsystems. Each is a managed state their subsystem registers; while it is
// absent the steps that need it do nothing. Implementations are safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace dravo::app::lifecycle {

// Why a meeting session stops, as the meeting control numbers it.
enum class StopReason : uint8_t { Stopped = 0, DurationCap = 1, SystemSleep = 2, AnotherMeeting = 5 };

class MeetingControl {
 public:
  virtual ~MeetingControl() = default;
  // The live session's meeting id; none when nothing is live.
  virtual std::optional<std::string> live_meeting() = 0;
  // Asks the live session to stop for `reason`; the id of the meeting asked, none when
  // nothing was live.
  virtual std::optional<std::string> stop_meeting_for(StopReason reason) = 0;
  // Waits until the session has sealed the meeting's row, at most `limit`; whether it did.
  virtual bool wait_sealed(const std::string& meeting_id, std::chrono::milliseconds limit) = 0;
  // Sends a session still live after a wake its Woke command: it accounts for the sleep,
  // then completes with reason system sleep.
  virtual void send_woke(const std::string& meeting_id) = 0;
};

class CalendarControl {
 public:
  virtual ~CalendarControl() = default;
  // Takes a shown meeting prompt away.
  virtual void withdraw_prompt() = 0;
  // Starts a scheduled recording that has come due at `now_ms`, or reports a missed one.
  virtual void schedule_due(int64_t now_ms) = 0;
  // Re-evaluates the meeting prompt against the cached events at `now_ms`.
  virtual void evaluate_prompt(int64_t now_ms) = 0;
  // Asks the watcher to sync these providers at its next tick (255: all).
  virtual void sync_soon(uint8_t providers) = 0;
};

}  // namespace dravo::app::lifecycle
