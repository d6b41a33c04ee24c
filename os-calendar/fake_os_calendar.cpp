/*
 * Serves access status, calendars and events from members behind one mutex; the setters replace
 * them and the bridge operations read them. Each bridge operation returns the error set by
 * `fail_with`, if there is one, before it looks at the status or counts anything. Reads then need
 * `Granted`, while `request_access` may block on a condition variable until `set_status` moves an
 * epoch counter.
 */
#include "os-calendar/fake_os_calendar.h"

#include <algorithm>

namespace dravo::os_calendar {

OsResult<AccessStatus> FakeOsCalendar::request_access(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  if (failure_) return Err(*failure_);
  if (status_ != AccessStatus::NotDetermined) return status_;
  // Counted before the outcome is known, so a prompt that times out counts too; a call that finds
  // the status already determined does not.
  ++prompts_;
  if (prompt_answer_) {
    status_ = *prompt_answer_;
    ++status_epoch_;
    return status_;
  }
  // The prompt stays open until the status changes or the caller's limit passes; a limit
  // too large to add to the clock waits without one.
  const uint64_t epoch = status_epoch_;
  // Compares epochs, not statuses: setting `NotDetermined` again also ends the wait, while a
  // spurious wakeup does not.
  auto answered = [&] { return status_epoch_ != epoch; };
  const auto now = std::chrono::steady_clock::now();
  if (limit >
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now)) {
    status_changed_.wait(lock, answered);
  } else if (!status_changed_.wait_until(lock, now + limit, answered)) {
    return Err(OsCalendarError::timed_out());
  }
  return status_;
}

OsResult<AccessStatus> FakeOsCalendar::authorization_status() {
  std::lock_guard lock(mu_);
  if (failure_) return Err(*failure_);
  return status_;
}

OsResult<std::vector<OsCalendar>> FakeOsCalendar::calendars() {
  std::lock_guard lock(mu_);
  if (failure_) return Err(*failure_);
  if (status_ != AccessStatus::Granted) return Err(OsCalendarError::not_allowed());
  return calendars_;
}

OsResult<std::vector<OsEvent>> FakeOsCalendar::events(const std::vector<std::string>& calendar_ids, uint64_t start_ms,
                                                      uint64_t end_ms) {
  std::lock_guard lock(mu_);
  if (failure_) return Err(*failure_);
  if (status_ != AccessStatus::Granted) return Err(OsCalendarError::not_allowed());
  std::vector<std::string> kept;
  for (const auto& c : calendars_)
    if (std::find(calendar_ids.begin(), calendar_ids.end(), c.id) != calendar_ids.end()) kept.push_back(c.id);
  if (kept.empty()) return std::vector<OsEvent>{};
  ++event_queries_;
  std::vector<OsEvent> out;
  for (const auto& e : events_) {
    // Both bounds are exclusive: for the window 2000 to 3000, an event from 1000 to 2000 is left
    // out and one from 1000 to 2001 is kept. Results stay in the order given to `set_events`.
    bool in_calendar = std::find(kept.begin(), kept.end(), e.calendar_id) != kept.end();
    // Occurrences overlapping the window, as the store's date predicate selects them.
    if (in_calendar && e.start_ms < end_ms && e.end_ms > start_ms) out.push_back(e);
  }
  return out;
}

Status<OsCalendarError> FakeOsCalendar::watch_changes(ChangeCallback callback) {
  std::lock_guard lock(mu_);
  if (failure_) return Err(*failure_);
  callbacks_.push_back(std::move(callback));
  return {};
}

void FakeOsCalendar::set_status(AccessStatus s) {
  {
    std::lock_guard lock(mu_);
    status_ = s;
    ++status_epoch_;
  }
  status_changed_.notify_all();
}

void FakeOsCalendar::set_prompt_answer(std::optional<AccessStatus> answer) {
  std::lock_guard lock(mu_);
  prompt_answer_ = answer;
}

void FakeOsCalendar::set_calendars(std::vector<OsCalendar> calendars) {
  std::lock_guard lock(mu_);
  calendars_ = std::move(calendars);
}

void FakeOsCalendar::set_events(std::vector<OsEvent> events) {
  std::lock_guard lock(mu_);
  events_ = std::move(events);
}

void FakeOsCalendar::fail_with(std::optional<OsCalendarError> error) {
  std::lock_guard lock(mu_);
  failure_ = std::move(error);
}

void FakeOsCalendar::trigger_change() {
  std::vector<ChangeCallback> run;
  {
    std::lock_guard lock(mu_);
    // Callbacks run from a copy with `mu_` released, so one may call back into this object without
    // deadlock; a watch it adds first runs at the next trigger.
    run = callbacks_;
  }
  for (const auto& cb : run) cb();
}

size_t FakeOsCalendar::prompts_shown() const {
  std::lock_guard lock(mu_);
  return prompts_;
}

size_t FakeOsCalendar::event_queries() const {
  std::lock_guard lock(mu_);
  return event_queries_;
}

}  // namespace dravo::os_calendar
