/*
 * Reads the system calendar store through the bridge and turns its records and errors into the
 * shared calendar types. The bridge calls block, so the coroutines run them on the blocking pool
 * and convert the results once they are back. A source exists only after request_desktop_access
 * has seen access granted. Every source keeps a reference to the bridge, which must therefore
 * outlive it.
 */
#include "app/calendar/desktop.h"

#include <cctype>

#include "app/calendar/accounts.h"
#include "core/base/runtime.h"
#include "core/base/unicode.h"

namespace dravo::app::calendar {

namespace {

using dravo::calendar::SourceError;
using dravo::calendar::SourceResult;
using os_calendar::OsCalendarError;

// Only a refusal counts as missing access; every other bridge error is reported as offline.
SourceError source_error(const OsCalendarError& e) {
  return e.is<OsCalendarError::NotAllowed>() ? SourceError::missing_access() : SourceError::offline();
}

// A name made only of white space becomes no name, so it cannot show up as a blank person.
std::optional<std::string> trimmed(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  auto t = dravo::calendar::trim_white(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

dravo::calendar::Attendee to_attendee(const os_calendar::OsParticipant& p) {
  dravo::calendar::Attendee a;
  a.name = trimmed(p.name);
  a.email = mailto_address(p.url);
  a.is_self = p.is_current_user;
  a.is_resource = p.kind == os_calendar::ParticipantKind::Room || p.kind == os_calendar::ParticipantKind::Resource;
  // The cast goes by number, so the bridge's status values and AttendeeResponse must keep the same
  // numbering; reordering one alone would silently change the responses.
  a.response = static_cast<dravo::calendar::AttendeeResponse>(p.status);
  return a;
}

// There are two layers of failure: a job that could not be joined gives offline, while an error
// the bridge itself returned goes through source_error.
template <typename T, typename F>
rt::Task<SourceResult<T>> on_blocking(F fn) {
  auto handle = rt::spawn_blocking(std::move(fn));
  auto wait = handle.wait();
  auto joined = co_await std::move(wait);
  if (!joined) co_return Err(SourceError::offline());
  auto r = std::move(*joined);
  if (!r) co_return Err(source_error(r.error()));
  co_return std::move(*r);
}

}  // namespace

std::optional<std::string> mailto_address(const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  std::string_view t = dravo::calendar::trim_white(*url);
  constexpr std::string_view kScheme = "mailto:";
  if (t.size() < kScheme.size()) return std::nullopt;
  // Only the input is lowered, because kScheme is already lower case; "MAILTO:" matches too. The
  // size check above keeps t[i] in range.
  for (size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(t[i])) != kScheme[i]) return std::nullopt;
  t.remove_prefix(kScheme.size());
  // Without a '?' find returns npos and substr keeps the whole text. "mailto:ann?subject=hi" is
  // cut to "ann", which has no '@' and so gives no address.
  t = t.substr(0, t.find('?'));
  auto email = dravo::calendar::normalize_email(t);
  if (!email || email->find('@') == std::string::npos) return std::nullopt;
  return email;
}

CalendarInfo to_info(const os_calendar::OsCalendar& c) {
  // A calendar "Work" from the source "Home" is listed as "Work · Home"; with an empty source it
  // is just "Work".
  return {c.id, c.source.empty() ? c.title : c.title + " · " + c.source, c.is_default};
}

CalendarEvent to_event(const os_calendar::OsEvent& e) {
  CalendarEvent out;
  out.provider = CalendarProvider::Apple;
  out.calendar_id = e.calendar_id;
  out.event_id = e.event_id;
  for (const auto& p : e.attendees) out.attendees.push_back(to_attendee(p));
  // A recurring event uses its own event id as the series id; a single event leaves it unset,
  // which is how a prompt knows there is no series to mute.
  if (e.recurring) out.series_id = e.event_id;
  out.title = e.title;
  out.description = e.notes;
  if (e.organizer) {
    dravo::calendar::Organizer o;
    o.name = trimmed(e.organizer->name);
    o.email = mailto_address(e.organizer->url);
    o.is_self = e.organizer->is_current_user;
    out.organizer = std::move(o);
  }
  out.start_ms = e.start_ms;
  out.end_ms = e.end_ms;
  out.all_day = e.all_day;
  out.cancelled = e.cancelled;
  return out;
}

rt::Task<SourceResult<std::string>> DesktopCalendar::account() { co_return std::string(kDesktopAccount); }

rt::Task<SourceResult<std::vector<CalendarInfo>>> DesktopCalendar::calendars() {
  // The job captures the bridge's address and not this source, so it does not touch the source
  // object from the pool thread.
  auto* bridge = &bridge_;
  auto read = on_blocking<std::vector<os_calendar::OsCalendar>>([bridge] { return bridge->calendars(); });
  auto list = co_await std::move(read);
  if (!list) co_return Err(list.error());
  std::vector<CalendarInfo> out;
  for (const auto& c : *list) out.push_back(to_info(c));
  co_return out;
}

rt::Task<SourceResult<std::vector<CalendarEvent>>> DesktopCalendar::events(std::vector<std::string> ids, uint64_t from,
                                                                           uint64_t to) {
  auto* bridge = &bridge_;
  auto read = on_blocking<std::vector<os_calendar::OsEvent>>(
      [bridge, ids = std::move(ids), from, to] { return bridge->events(ids, from, to); });
  auto list = co_await std::move(read);
  if (!list) co_return Err(list.error());
  std::vector<CalendarEvent> out;
  for (const auto& e : *list) out.push_back(to_event(e));
  co_return out;
}

// The user is asked only while the status is undetermined, for up to 60 s. The answer replaces the
// status, so the error mapping below serves both the status read and the request. Call it from a
// thread that may block that long.
SourceOrState request_desktop_access(os_calendar::OsCalendarBridge& bridge) {
  using os_calendar::AccessStatus;
  auto status = bridge.authorization_status();
  if (status && *status == AccessStatus::NotDetermined) status = bridge.request_access(std::chrono::seconds(60));
  if (!status) {
    const auto& e = status.error();
    if (e.is<OsCalendarError::NotAllowed>()) return CalendarRowState::Denied;
    if (e.is<OsCalendarError::Unsupported>() || e.is<OsCalendarError::TimedOut>())
      return CalendarRowState::SignInFailed;
    return CalendarRowState::Offline;
  }
  switch (*status) {
    case AccessStatus::Granted: return std::shared_ptr<CalendarSource>(std::make_shared<DesktopCalendar>(bridge));
    // Still undetermined after asking means the user made no choice, so it ends as a failed
    // sign-in and not as a denial.
    case AccessStatus::NotDetermined: return CalendarRowState::SignInFailed;
    case AccessStatus::Denied: return CalendarRowState::Denied;
  }
  return CalendarRowState::Denied;
}

rt::Task<void> recheck_access(CalendarApp app, os_calendar::OsCalendarBridge& bridge) {
  if (!app.state) co_return;
  auto* b = &bridge;
  auto reading = rt::spawn_blocking([b] { return b->authorization_status(); });
  auto wait = reading.wait();
  auto joined = co_await std::move(wait);
  // The join, the status read and the status itself must all succeed; otherwise the row stays as
  // it was and nothing is published.
  if (!joined || !*joined || **joined != os_calendar::AccessStatus::Granted) co_return;
  auto& st = *app.state;
  std::optional<config::CalendarAccount> stored;
  // The loop does not stop at a match, so with several Apple accounts the last one is used.
  for (const auto& a : accounts(app))
    if (a.provider == CalendarProvider::Apple) stored = a;
  if (stored) {
    auto restoring = stored_source(app, *stored);
    co_await std::move(restoring);
  } else {
    // The denied state is tested only once the lock is held, so no other holder of sync_lock can
    // change the row between the test and the removal.
    auto lock_task = st.sync_lock.lock();
    auto guard = co_await std::move(lock_task);
    if (st.desktop_denied()) st.remove_live(CalendarProvider::Apple);
    guard.release();
  }
  // The row the user sees changed either way: the facts go out at once.
  st.sync_soon(CalendarProvider::Apple);
  changed(app);
}

}  // namespace dravo::app::calendar
