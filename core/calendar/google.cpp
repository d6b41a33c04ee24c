/*
 * Reads calendars and events from Google's REST API and converts them to the shared model. The
 * public operations build a path and query, read_pages follows the page tokens, and get sends each
 * request and turns its status into a SourceError. Reading is all or nothing: one failed page or
 * unreadable item fails the whole operation. The access token is the state that changes after
 * construction; mu_ guards it and is not held across a co_await.
 */
#include "core/calendar/google.h"

#include <algorithm>

#include "core/calendar/timefmt.h"
#include "core/calendar/wire.h"

namespace dravo::calendar::google {

namespace {

constexpr std::string_view kListFields = "nextPageToken,items(id,summary,summaryOverride,primary)";
// The answer carries only the members named here, so a member newly read in convert must be added
// too or it will look absent. Without nextPageToken a listing would end after its first page.
constexpr std::string_view kEventFields =
    "nextPageToken,items(id,status,summary,description,start,end,recurringEventId,eventType,"
    "attendeesOmitted,organizer(email,displayName,self),attendees(email,displayName,self,"
    "resource,responseStatus))";

// Reasons of a 403 that mean the sign-in lacks calendar access, not throttling.
bool access_refused(const std::string& body) {
  static constexpr std::string_view kReasons[] = {"insufficientPermissions", "forbidden", "accessNotConfigured",
                                                  "ACCESS_TOKEN_SCOPE_INSUFFICIENT"};
  // A body that is not JSON proves no refusal; get then reports the 403 as offline.
  auto v = json::parse(body);
  if (!v) return false;
  const auto* error = v->find("error");
  if (!error) return false;
  // The reason may stand in either list, so both are searched before giving up.
  for (const char* list : {"errors", "details"}) {
    const auto* items = error->find(list);
    if (!items || !items->as_array()) continue;
    for (const auto& item : *items->as_array()) {
      const auto* reason = item.find("reason");
      const auto* text = reason ? reason->as_string() : nullptr;
      if (text && std::find(std::begin(kReasons), std::end(kReasons), *text) != std::end(kReasons)) return true;
    }
  }
  return false;
}

std::optional<std::string> trimmed_name(wire::Reader& r) {
  auto n = r.text("displayName");
  if (!n) return std::nullopt;
  auto t = trim_white(*n);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// A dateTime wins over a date, and a date alone is read by parse_date. With neither, or with an
// empty date, there is no time and the event is rejected.
std::optional<uint64_t> read_time(const json::Value* v) {
  wire::Reader r(v);
  auto date_time = r.text("dateTime");
  auto date = r.text("date");
  if (!r.ok()) return std::nullopt;
  if (date_time) return timefmt::parse_rfc3339(*date_time);
  if (date && !date->empty()) return timefmt::parse_date(*date);
  return std::nullopt;
}

AttendeeResponse response_of(const std::optional<std::string>& s) {
  if (s == "accepted") return AttendeeResponse::Accepted;
  if (s == "tentative") return AttendeeResponse::Tentative;
  if (s == "declined") return AttendeeResponse::Declined;
  // Also the result for an absent or unknown word, which is why "needsAction" has no branch of its
  // own.
  return AttendeeResponse::NeedsAction;
}

// Builds one event, or none when a member cannot be read. The Reader is asked for ok() at the end,
// so values taken from it before then are provisional.
std::optional<CalendarEvent> convert(const json::Value& item, const std::string& calendar_id) {
  wire::Reader r(&item);
  CalendarEvent e;
  e.provider = CalendarProvider::Google;
  e.calendar_id = calendar_id;
  e.event_id = r.required_text("id");
  auto status = r.text("status");
  e.title = r.text("summary");
  e.description = r.text("description");
  e.series_id = r.text("recurringEventId");
  auto type = r.text("eventType");
  e.attendees_omitted = r.flag("attendeesOmitted");
  // Must stay ahead of the all_day line, which dereferences start without a null check.
  if (!wire::read_times(r, read_time, e)) return std::nullopt;
  const auto* start = r.member("start");
  // Follows read_time's preference: {"date":"2025-03-04"} is all-day, while a dateTime makes the
  // event timed even if a date is present.
  e.all_day = !start->find("dateTime") || start->find("dateTime")->is_null();
  e.cancelled = status == "cancelled";
  // An absent or other type leaves the kind at Default rather than failing the event.
  if (type == "outOfOffice") e.kind = EventKind::OutOfOffice;
  else if (type == "focusTime") e.kind = EventKind::FocusTime;
  else if (type == "workingLocation") e.kind = EventKind::WorkingLocation;
  if (const auto* o = r.member("organizer")) {
    // This is a Reader of its own, so its ok() is checked here; the check of r at the end looks at
    // r alone.
    wire::Reader p(o);
    Organizer org;
    org.name = trimmed_name(p);
    if (auto m = p.text("email")) org.email = normalize_email(*m);
    org.is_self = p.flag("self");
    if (!p.ok()) return std::nullopt;
    e.organizer = std::move(org);
  }
  if (const auto* list = r.array("attendees")) {
    for (const auto& a : *list) {
      wire::Reader p(&a);
      Attendee att;
      att.name = trimmed_name(p);
      if (auto m = p.text("email")) att.email = normalize_email(*m);
      att.is_self = p.flag("self");
      att.is_resource = p.flag("resource");
      att.response = response_of(p.text("responseStatus"));
      // One unreadable attendee rejects the event, so a shortened list is never passed off as
      // complete.
      if (!p.ok()) return std::nullopt;
      e.attendees.push_back(std::move(att));
    }
  }
  if (!r.ok()) return std::nullopt;
  return e;
}

// Built outside the coroutines: GCC mishandles braced lists of literals inside them.
std::vector<std::string> list_path() { return {"users", "me", "calendarList"}; }
form::Pairs list_query() { return {{"fields", std::string(kListFields)}}; }
// The id goes in raw; read_pages escapes it, and escaping here as well would do so twice.
std::vector<std::string> event_path(const std::string& id) { return {"calendars", id, "events"}; }
// singleEvents asks for the occurrences of a series instead of the series itself, and the API
// accepts orderBy=startTime only along with it. maxResults bounds one page, not the listing.
form::Pairs event_query(const std::string& from, const std::string& to) {
  return {{"timeMin", from},        {"timeMax", to},       {"singleEvents", "true"},
          {"orderBy", "startTime"}, {"maxResults", "250"}, {"fields", std::string(kEventFields)}};
}

}  // namespace

std::string base_url() { return dravo::http::base_url_from_env("DRAVO_GOOGLE_CALENDAR_BASE_URL", kDefaultBase); }

// Trailing slashes are cut from the base because read_pages puts a "/" before each segment.
// Without a stored access token the object still works: the first request begins with a refresh.
GoogleCalendar::GoogleCalendar(std::shared_ptr<const http::Client> client, oauth::OAuthProvider provider,
                               std::string refresh_token, std::optional<std::string> access_token, std::string base)
    : client_(std::move(client)),
      oauth_(std::move(provider)),
      refresh_token_(std::move(refresh_token)),
      base_(std::move(base)),
      access_token_(std::move(access_token)) {
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
}

// Returns a copy made under the lock, so no caller keeps a reference to a token that refresh may
// replace.
std::optional<std::string> GoogleCalendar::access_token() const {
  std::lock_guard lock(mu_);
  return access_token_;
}

// Trades the refresh token for an access token and keeps it for later requests. The exchange runs
// before the lock is taken, since a mutex held across a suspension could be released on another
// thread.
rt::Task<SourceResult<std::string>> GoogleCalendar::refresh() {
  oauth::OAuthClient c(client_, oauth_);
  auto got = co_await c.refresh(refresh_token_);
  if (!got) co_return Err(got.error());
  {
    std::lock_guard lock(mu_);
    // Copied, not moved: the same string is still to be returned below.
    access_token_ = got->access_token;
  }
  co_return std::move(got->access_token);
}

// calendar_id is a reference held across a suspension, so the caller must keep it alive until the
// task ends; read_pages does, by awaiting at once with its own parameter.
rt::Task<SourceResult<std::string>> GoogleCalendar::get(std::string url,
                                                        const std::optional<std::string>& calendar_id) {
  http::Request request;
  request.url = std::move(url);
  // The callback captures this, so the source must outlive the request.
  auto sending = http::send_authorised(client_, std::move(request), access_token(), [this] { return refresh(); });
  auto got = co_await std::move(sending);
  if (!got) co_return Err(std::move(got.error()));
  const auto status = got->status;
  if (status >= 200 && status <= 299) co_return std::move(got->body);
  auto wait = http::retry_after(got->headers);
  if (status == 403) {
    // A withdrawn permission is for the user to mend; throttling is to be waited out.
    if (!wait && access_refused(got->body)) co_return Err(SourceError::missing_access());
    // A Retry-After lands here even when the body names a refusal, as does a 403 whose body cannot
    // be read.
    co_return Err(SourceError::offline(wait));
  }
  // Only an event listing has a calendar to report as removed; for the calendar list the same
  // status is an unexpected answer.
  if (status == 404 || status == 410)
    co_return Err(calendar_id ? SourceError::calendar_removed(*calendar_id) : SourceError::malformed());
  if (status == 429 || (status >= 500 && status <= 599)) co_return Err(SourceError::offline(wait));
  co_return Err(SourceError::malformed());
}

// The parameters are taken by value so that the coroutine frame owns them across its suspensions.
rt::Task<SourceResult<std::vector<json::Value>>> GoogleCalendar::read_pages(std::vector<std::string> segments,
                                                                            form::Pairs query,
                                                                            std::optional<std::string> calendar_id) {
  std::string address = base_;
  // Escaped one by one, so a "/" inside an id cannot split the path; "team@group" becomes
  // "team%40group".
  for (const auto& s : segments) address += "/" + form::path_segment(s);
  std::vector<json::Value> items;
  std::optional<std::string> page_token;
  while (true) {
    // A fresh copy for each page keeps just one pageToken in the query.
    form::Pairs q = query;
    if (page_token) q.emplace_back("pageToken", *page_token);
    auto body = co_await get(address + "?" + form::encode(q), calendar_id);
    if (!body) co_return Err(body.error());
    auto page = wire::read_page(*body, "items", "nextPageToken");
    if (!page) co_return Err(SourceError::malformed());
    for (auto& item : page->items) items.push_back(std::move(item));
    auto next = std::move(page->next);
    // This has to come before the comparison below: on a single page both tokens are empty, and
    // equal would mean malformed.
    if (!next) break;
    // A server handing back the token just followed would be asked forever.
    if (next == page_token) co_return Err(SourceError::malformed());
    page_token = std::move(next);
  }
  co_return items;
}

rt::Task<SourceResult<std::vector<CalendarInfo>>> GoogleCalendar::calendars() {
  auto items = co_await read_pages(list_path(), list_query(), std::nullopt);
  if (!items) co_return Err(items.error());
  std::vector<CalendarInfo> out;
  for (const auto& item : *items) {
    wire::Reader r(&item);
    CalendarInfo info;
    info.id = r.required_text("id");
    auto summary = r.text("summary");
    auto override_name = r.text("summaryOverride");
    info.primary = r.flag("primary");
    if (!r.ok()) co_return Err(SourceError::malformed());
    // The user's own name for the calendar comes first, then its summary, then the id, so an entry
    // lacking both names still gets one.
    info.name = override_name ? *override_name : summary ? *summary : info.id;
    out.push_back(std::move(info));
  }
  co_return out;
}

// The id of the first primary calendar stands for the account. It costs a full calendar listing,
// and a list with no primary is malformed.
rt::Task<SourceResult<std::string>> GoogleCalendar::account() {
  auto list = co_await calendars();
  if (!list) co_return Err(list.error());
  for (auto& c : *list)
    if (c.primary) co_return std::move(c.id);
  co_return Err(SourceError::malformed());
}

rt::Task<SourceResult<std::vector<CalendarEvent>>> GoogleCalendar::events(std::vector<std::string> calendar_ids,
                                                                          uint64_t from_ms, uint64_t to_ms) {
  // Both bounds are formatted before anything is sent, so a time past the year 9999 fails without
  // a request.
  auto from = timefmt::format_utc(from_ms);
  auto to = timefmt::format_utc(to_ms);
  if (!from || !to) co_return Err(SourceError::malformed());
  std::vector<CalendarEvent> out;
  // Calendars are read one after another and their events appended in that order; the result is
  // not sorted by start across calendars. No ids give an empty success.
  for (const auto& id : calendar_ids) {
    auto items = co_await read_pages(event_path(id), event_query(*from, *to), id);
    if (!items) co_return Err(items.error());
    for (const auto& item : *items) {
      auto e = convert(item, id);
      if (!e) co_return Err(SourceError::malformed());
      out.push_back(std::move(*e));
    }
  }
  co_return out;
}

}  // namespace dravo::calendar::google
