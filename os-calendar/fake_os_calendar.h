// An in-memory calendar store that behaves as the system bridge does, for the
// application side's tests: an access status and the user's answer to the access
// prompt, calendars and events, the access gate on reads (NotAllowed until Granted),
// exact id matching, and a change trigger that runs every watch callback.
//
// Safe for concurrent use; callbacks run on the thread that calls `trigger_change`.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "os-calendar/os_calendar.h"

namespace dravo::os_calendar {

class FakeOsCalendar final : public OsCalendarBridge {
 public:
  OsResult<AccessStatus> request_access(std::chrono::milliseconds limit) override;
  OsResult<AccessStatus> authorization_status() override;
  OsResult<std::vector<OsCalendar>> calendars() override;
  OsResult<std::vector<OsEvent>> events(const std::vector<std::string>& calendar_ids, uint64_t start_ms,
                                        uint64_t end_ms) override;
  Status<OsCalendarError> watch_changes(ChangeCallback callback) override;

  // The status now; a change also answers an open access prompt.
  void set_status(AccessStatus s);
  // What the user answers when the prompt is shown; none: the prompt stays unanswered.
  void set_prompt_answer(std::optional<AccessStatus> answer);
  void set_calendars(std::vector<OsCalendar> calendars);
  void set_events(std::vector<OsEvent> events);
  // Every operation answers this error from now on (none: normal service again).
  void fail_with(std::optional<OsCalendarError> error);
  // Runs every registered callback once, as a change of the store does.
  void trigger_change();

  size_t prompts_shown() const;
  // Event reads that reached the store (a read matching no calendar never does).
  size_t event_queries() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable status_changed_;
  AccessStatus status_ = AccessStatus::NotDetermined;
  std::optional<AccessStatus> prompt_answer_;
  std::vector<OsCalendar> calendars_;
  std::vector<OsEvent> events_;
  std::optional<OsCalendarError> failure_;
  std::vector<ChangeCallback> callbacks_;
  size_t prompts_ = 0;
  size_t event_queries_ = 0;
  uint64_t status_epoch_ = 0;
};

}  // namespace dravo::os_calendar
