// The bridge of a build without a system calendar store (Linux desktops have no common
// one): every operation answers `Unsupported` at once. It holds no state and starts no
// thread, so calling it is free and safe from any thread.
#pragma once

#include "os-calendar/os_calendar.h"

namespace dravo::os_calendar {

class UnsupportedOsCalendar final : public OsCalendarBridge {
 public:
  OsResult<AccessStatus> request_access(std::chrono::milliseconds limit) override;
  OsResult<AccessStatus> authorization_status() override;
  OsResult<std::vector<OsCalendar>> calendars() override;
  OsResult<std::vector<OsEvent>> events(const std::vector<std::string>& calendar_ids, uint64_t start_ms,
                                        uint64_t end_ms) override;
  Status<OsCalendarError> watch_changes(ChangeCallback callback) override;
};

}  // namespace dravo::os_calendar
