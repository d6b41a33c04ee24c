// The desktop's calendar (the system calendar store behind `OsCalendarBridge`) as a
// calendar source: no account or token of its own; every read goes to the bridge on
// the blocking pool. Also its access request, the participant address reader and the
// re-check of a denied row.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/calendar/app.h"
#include "core/base/runtime_task.h"
#include "os-calendar/os_calendar.h"

namespace dravo::app::calendar {

inline constexpr std::string_view kDesktopAccount = "This computer";

class DesktopCalendar final : public CalendarSource {
 public:
  explicit DesktopCalendar(os_calendar::OsCalendarBridge& bridge) : bridge_(bridge) {}
  CalendarProvider provider() const override { return CalendarProvider::Apple; }
  rt::Task<dravo::calendar::SourceResult<std::string>> account() override;
  rt::Task<dravo::calendar::SourceResult<std::vector<CalendarInfo>>> calendars() override;
  rt::Task<dravo::calendar::SourceResult<std::vector<CalendarEvent>>> events(std::vector<std::string> ids,
                                                                             uint64_t from, uint64_t to) override;

 private:
  os_calendar::OsCalendarBridge& bridge_;
};

// The e-mail address of a participant's "mailto:" address, without its query.
std::optional<std::string> mailto_address(const std::optional<std::string>& url);

// The conversions of the bridge's records.
CalendarInfo to_info(const os_calendar::OsCalendar& c);
CalendarEvent to_event(const os_calendar::OsEvent& e);

// The access request: the status, asking when it is not determined yet; a source when
// granted, else the row state it ends in. Blocking.
SourceOrState request_desktop_access(os_calendar::OsCalendarBridge& bridge);

// The re-check of a denied row when the user comes back to the main window: with access
// granted now, the stored account is restored (or, with none, the row falls back to not
// connected) and the facts published; an unreadable or refused status changes nothing.
rt::Task<void> recheck_access(CalendarApp app, os_calendar::OsCalendarBridge& bridge);

}  // namespace dravo::app::calendar
