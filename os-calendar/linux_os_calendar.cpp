#include "os-calendar/linux_os_calendar.h"

namespace dravo::os_calendar {

OsResult<AccessStatus> UnsupportedOsCalendar::request_access(std::chrono::milliseconds) {
  return Err(OsCalendarError::unsupported());
}
OsResult<AccessStatus> UnsupportedOsCalendar::authorization_status() { return Err(OsCalendarError::unsupported()); }
OsResult<std::vector<OsCalendar>> UnsupportedOsCalendar::calendars() { return Err(OsCalendarError::unsupported()); }
OsResult<std::vector<OsEvent>> UnsupportedOsCalendar::events(const std::vector<std::string>&, uint64_t, uint64_t) {
  return Err(OsCalendarError::unsupported());
}
Status<OsCalendarError> UnsupportedOsCalendar::watch_changes(ChangeCallback) {
  return Err(OsCalendarError::unsupported());
}

namespace platform {
OsCalendarBridge& bridge() {
  static UnsupportedOsCalendar instance;
  return instance;
}
}  // namespace platform

}  // namespace dravo::os_calendar
