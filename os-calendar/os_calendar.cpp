/*
 * Forwards the free functions to the one bridge that `platform::bridge()` returns, passing
 * arguments and results through unchanged, and renders the shared error type as text. It keeps no
 * state, so blocking and access rules are the bridge's own.
 */
#include "os-calendar/os_calendar.h"

namespace dravo::os_calendar {

// `std::visit` needs an overload for each alternative of `v`, so adding an error kind without its
// text here does not compile. `Failed` returns its text as is, even when empty.
std::string OsCalendarError::to_string() const {
  struct Render {
    std::string operator()(const Unsupported&) const { return "Apple Calendar is not supported in this build"; }
    std::string operator()(const NotAllowed&) const { return "calendar access is not allowed for this app"; }
    std::string operator()(const TimedOut&) const { return "Apple Calendar did not answer in time"; }
    std::string operator()(const Failed& f) const { return f.text; }
  };
  return std::visit(Render{}, v);
}

OsResult<AccessStatus> request_access(std::chrono::milliseconds limit) {
  return platform::bridge().request_access(limit);
}
OsResult<AccessStatus> authorization_status() { return platform::bridge().authorization_status(); }
OsResult<std::vector<OsCalendar>> calendars() { return platform::bridge().calendars(); }
OsResult<std::vector<OsEvent>> events(const std::vector<std::string>& calendar_ids, uint64_t start_ms,
                                      uint64_t end_ms) {
  return platform::bridge().events(calendar_ids, start_ms, end_ms);
}

namespace platform {
Status<OsCalendarError> watch_changes(ChangeCallback callback) { return bridge().watch_changes(std::move(callback)); }
}  // namespace platform

}  // namespace dravo::os_calendar
