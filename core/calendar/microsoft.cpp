/*
 * Reads the account address, calendars and events from Microsoft Graph and converts them to the
 * calendar's common types. The public calls build a URL with `address` and fetch it through `get`,
 * directly or page by page through `read_pages`; `get` handles tokens, waits and status codes.
 * `events` asks for the account first, because `convert` needs that address to recognise the user
 * among organizer and attendees. The tokens, the rotation flag and the cached account are shared
 * state guarded by `mu_`, which is released before each `co_await`.
 */
#include "core/calendar/microsoft.h"

#include "core/base/runtime.h"
#include "core/base/url.h"
#include "core/calendar/timefmt.h"
#include "core/calendar/wire.h"

namespace dravo::calendar::microsoft {

namespace {

constexpr std::string_view kEventSelect =
    "id,subject,body,start,end,isAllDay,isCancelled,showAs,responseStatus,seriesMasterId,"
    "isOrganizer,hideAttendees,organizer,attendees";

rt::Task<void> runtime_sleep(WaitSeconds s) {
  co_await rt::sleep_for(std::chrono::seconds(static_cast<int64_t>(s.count())));
}

// A case-sensitive search of the whole error body, wherever the marker appears in it.
bool admin_block_text(std::string_view body) {
  for (std::string_view m : {"admin_policy_enforced", "AADSTS65001", "AADSTS90094", "AADSTS90095"})
    if (body.find(m) != std::string_view::npos) return true;
  return false;
}

// Graph's offset-free "2025-03-04T15:30:00.1234567" in UTC.
std::optional<uint64_t> read_time(const json::Value* v) {
  wire::Reader r(v);
  auto dt = r.text("dateTime");
  auto tz = r.text("timeZone");
  // A missing zone is taken as UTC, the zone the `Prefer` header asks for; any other zone is
  // refused rather than converted.
  if (!r.ok() || !dt || dt->empty() || (tz && *tz != "UTC")) return std::nullopt;
  std::string text = *dt;
  // The date and time up to the seconds fill 19 characters, so index 19 is where a fraction
  // starts: "2025-03-04T15:30:00,5" becomes "2025-03-04T15:30:00.5Z" for the parser.
  if (text.size() > 19 && text[19] == ',') text[19] = '.';
  return timefmt::parse_rfc3339(text + "Z");
}

// A missing status or an unknown word counts as not answered yet.
AttendeeResponse response_of(const json::Value* status) {
  if (!status) return AttendeeResponse::NeedsAction;
  wire::Reader r(status);
  auto s = r.text("response");
  if (s == "accepted" || s == "organizer") return AttendeeResponse::Accepted;
  if (s == "tentativelyAccepted") return AttendeeResponse::Tentative;
  if (s == "declined") return AttendeeResponse::Declined;
  return AttendeeResponse::NeedsAction;
}

struct Person {
  std::optional<std::string> name, email;
  // False when a field could not be read as expected; a missing address object leaves it true.
  bool ok = true;
};

Person read_address(const json::Value* a) {
  Person p;
  if (!a) return p;
  wire::Reader r(a);
  if (auto n = r.text("name")) {
    auto t = trim_white(*n);
    // A name of nothing but white space is treated as no name.
    if (!t.empty()) p.name = std::string(t);
  }
  if (auto m = r.text("address")) p.email = normalize_email(*m);
  p.ok = r.ok();
  return p;
}

// Gives nothing as soon as one part of the item is malformed, and `events` then fails as a whole.
// Each nested object has a `Reader` of its own, so each needs its own `ok()` check; the one on `r`
// at the end covers the top-level fields.
std::optional<CalendarEvent> convert(const json::Value& item, const std::string& calendar_id,
                                     const std::string& account) {
  wire::Reader r(&item);
  CalendarEvent e;
  e.provider = CalendarProvider::Microsoft;
  e.calendar_id = calendar_id;
  e.event_id = r.required_text("id");
  e.title = r.text("subject");
  if (const auto* body = r.member("body")) {
    wire::Reader b(body);
    e.description = b.text("content");
    if (!b.ok()) return std::nullopt;
  }
  e.all_day = r.flag("isAllDay");
  e.cancelled = r.flag("isCancelled");
  e.attendees_omitted = r.flag("hideAttendees");
  if (r.text("showAs") == "oof") e.kind = EventKind::OutOfOffice;
  // The signed-in user's own answer, used further down in place of the status in the attendee
  // list.
  const auto* own_status = r.member("responseStatus");
  e.series_id = r.text("seriesMasterId");
  bool is_organizer = r.flag("isOrganizer");
  if (!wire::read_times(r, read_time, e)) return std::nullopt;
  if (const auto* org = r.member("organizer")) {
    wire::Reader o(org);
    if (const auto* addr = o.member("emailAddress")) {
      auto p = read_address(addr);
      if (!p.ok) return std::nullopt;
      // Either sign is enough: Graph's flag or the matching address. Both addresses have been
      // through `normalize_email`, so a plain comparison will do.
      e.organizer = Organizer{p.name, p.email, is_organizer || (p.email && *p.email == account)};
    }
    if (!o.ok()) return std::nullopt;
  }
  if (const auto* list = r.array("attendees")) {
    for (const auto& a : *list) {
      wire::Reader ar(&a);
      auto p = read_address(ar.member("emailAddress"));
      auto type = ar.text("type");
      const auto* status = ar.member("status");
      if (!ar.ok() || !p.ok) return std::nullopt;
      Attendee att;
      att.name = p.name;
      att.email = p.email;
      att.is_self = p.email && *p.email == account;
      att.is_resource = type == "resource";
      // For the user's own entry the event's `responseStatus` decides; the entry's own status is
      // ignored.
      att.response = response_of(att.is_self ? own_status : status);
      e.attendees.push_back(std::move(att));
    }
  }
  if (!r.ok()) return std::nullopt;
  return e;
}

// Built outside the coroutines: GCC mishandles braced lists of literals inside them.
std::vector<std::string> owner_path() { return {"me", "calendar"}; }
form::Pairs owner_query() { return {{"$select", "owner"}}; }
std::vector<std::string> list_path() { return {"me", "calendars"}; }
form::Pairs list_query() { return {{"$select", "id,name,isDefaultCalendar"}}; }
std::vector<std::string> view_path(const std::string& id) { return {"me", "calendars", id, "calendarView"}; }

}  // namespace

std::string base_url() { return dravo::http::base_url_from_env("DRAVO_MICROSOFT_GRAPH_BASE_URL", kDefaultBase); }

// Trailing slashes are cut from the base because `address` puts one in front of each segment. An
// empty `sleep` option selects the runtime's timer.
MicrosoftCalendar::MicrosoftCalendar(std::shared_ptr<const http::Client> client, oauth::OAuthProvider provider,
                                     std::string refresh_token, std::optional<std::string> access_token,
                                     GraphOptions options)
    : client_(std::move(client)),
      oauth_(std::move(provider)),
      base_(std::move(options.base)),
      sleep_(options.sleep ? std::move(options.sleep) : runtime_sleep),
      refresh_token_(std::move(refresh_token)),
      access_token_(std::move(access_token)) {
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
  // If the base does not parse, the origin stays empty and `read_pages` refuses every next link.
  if (auto u = url::parse(base_)) origin_ = u->origin();
}

std::optional<std::string> MicrosoftCalendar::access_token() const {
  std::lock_guard lock(mu_);
  return access_token_;
}

// Hands out a rotated refresh token once; later calls return nothing until `refresh` stores
// another.
std::optional<std::string> MicrosoftCalendar::take_rotated() {
  std::lock_guard lock(mu_);
  if (!rotated_) return std::nullopt;
  rotated_ = false;
  return refresh_token_;
}

std::string MicrosoftCalendar::address(const std::vector<std::string>& segments, const form::Pairs& query) const {
  std::string out = base_;
  // Segments are encoded one by one, so the slashes joining them stay separators: {"me",
  // "calendars"} becomes "/me/calendars" after the base.
  for (const auto& s : segments) out += "/" + form::path_segment(s);
  return out + "?" + form::encode(query);
}

// Copies the token under the lock, asks for a new one without it, and takes the lock again to
// store the result.
rt::Task<SourceResult<std::string>> MicrosoftCalendar::refresh() {
  std::string token;
  {
    std::lock_guard lock(mu_);
    token = refresh_token_;
  }
  oauth::OAuthClient c(client_, oauth_);
  auto got = co_await c.refresh(std::move(token));
  if (!got) co_return Err(got.error());
  {
    std::lock_guard lock(mu_);
    access_token_ = got->access_token;
    // An answer without a refresh token leaves the old one in use and sets no rotation.
    if (got->refresh_token) {
      refresh_token_ = *got->refresh_token;
      rotated_ = true;
    }
  }
  co_return std::move(got->access_token);
}

// Fetches one URL and returns the body of a 2xx answer. `calendar_id` only affects the error: with
// it a 404 or 410 means that calendar is gone, without it the answer is malformed.
rt::Task<SourceResult<std::string>> MicrosoftCalendar::get(std::string url, std::optional<std::string> calendar_id) {
  bool waited = false;
  while (true) {  // one pass per attempt; a wait starts a new attempt
    http::Request request;
    request.url = url;
    request.headers.push_back({"Prefer", std::string(kPrefer)});
    // The token is read anew on each attempt, so one refreshed before a wait is used after it. The
    // callback holds `this`, so the source must outlive the task.
    auto sending = http::send_authorised(client_, std::move(request), access_token(), [this] { return refresh(); });
    auto got = co_await std::move(sending);
    if (!got) co_return Err(std::move(got.error()));
    const auto status = got->status;
    if (status >= 200 && status <= 299) co_return std::move(got->body);
    if (status == 403)
      co_return Err(admin_block_text(got->body) ? SourceError::needs_admin() : SourceError::missing_access());
    if (status == 404 || status == 410)
      co_return Err(calendar_id ? SourceError::calendar_removed(*calendar_id) : SourceError::malformed());
    if (status == 429 || (status >= 500 && status <= 599)) {
      auto wait = http::retry_after(got->headers);
      // At most one wait per call, and at most 30 seconds: a requested 20 is slept and the request
      // sent again, a requested 31 comes back at once as `Offline` with that wait. A second
      // throttled answer is not waited out either.
      if (wait && *wait <= kLongestWait && !waited) {
        waited = true;
        co_await sleep_(*wait);
        continue;
      }
      co_return Err(SourceError::offline(wait));
    }
    co_return Err(SourceError::malformed());
  }
}

// Follows next links until a page has none and returns the items in order. A failure on a later
// page drops those already read.
rt::Task<SourceResult<std::vector<json::Value>>> MicrosoftCalendar::read_pages(std::string first,
                                                                               std::optional<std::string> calendar_id) {
  std::vector<json::Value> items;
  std::string link = std::move(first);
  while (true) {
    auto body = co_await get(link, calendar_id);
    if (!body) co_return Err(body.error());
    auto page = wire::read_page(*body, "value", "@odata.nextLink");
    if (!page) co_return Err(SourceError::malformed());
    for (auto& item : page->items) items.push_back(std::move(item));
    auto next = std::move(page->next);
    if (!next) break;
    auto parsed = url::parse(*next);
    // Each request carries the bearer token, so a next link is followed only within the base's own
    // origin.
    if (!parsed || origin_.empty() || parsed->origin() != origin_) co_return Err(SourceError::malformed());
    // A server handing back the link just followed would be asked forever.
    if (*next == link) co_return Err(SourceError::malformed());
    link = std::move(*next);
  }
  co_return items;
}

// Asks Graph once and then answers from the cache. Failures are not cached, so the next call tries
// again.
rt::Task<SourceResult<std::string>> MicrosoftCalendar::account() {
  {
    std::lock_guard lock(mu_);
    if (cached_account_) co_return *cached_account_;
  }
  auto body = co_await get(address(owner_path(), owner_query()), std::nullopt);
  if (!body) co_return Err(body.error());
  auto v = json::parse(*body);
  wire::Reader r(v ? &*v : nullptr);
  auto owner = read_address(r.member("owner"));
  if (!r.ok() || !owner.ok || !owner.email) co_return Err(SourceError::malformed());
  {
    std::lock_guard lock(mu_);
    cached_account_ = *owner.email;
  }
  co_return *owner.email;
}

rt::Task<SourceResult<std::vector<CalendarInfo>>> MicrosoftCalendar::calendars() {
  auto items = co_await read_pages(address(list_path(), list_query()), std::nullopt);
  if (!items) co_return Err(items.error());
  std::vector<CalendarInfo> out;
  for (const auto& item : *items) {
    wire::Reader r(&item);
    CalendarInfo info;
    info.id = r.required_text("id");
    auto name = r.text("name");
    info.primary = r.flag("isDefaultCalendar");
    if (!r.ok()) co_return Err(SourceError::malformed());
    // A calendar without a name is shown by its id.
    info.name = name ? *name : info.id;
    out.push_back(std::move(info));
  }
  co_return out;
}

// Reads the calendars one after another, and the first error ends the call without partial
// results.
rt::Task<SourceResult<std::vector<CalendarEvent>>> MicrosoftCalendar::events(std::vector<std::string> calendar_ids,
                                                                             uint64_t from_ms, uint64_t to_ms) {
  auto account_address = co_await account();
  if (!account_address) co_return Err(account_address.error());
  // Both bounds are formatted before any calendar is read; one that cannot be written as a date
  // makes the call `Malformed`.
  auto from = timefmt::format_utc(from_ms);
  auto to = timefmt::format_utc(to_ms);
  if (!from || !to) co_return Err(SourceError::malformed());
  std::vector<CalendarEvent> out;
  for (const auto& id : calendar_ids) {
    form::Pairs q;
    q.emplace_back("startDateTime", *from);
    q.emplace_back("endDateTime", *to);
    q.emplace_back("$select", std::string(kEventSelect));
    // Asks for up to 250 events a page; the rest come through the next links.
    q.emplace_back("$top", "250");
    // Passing the id lets a 404 or 410 name the calendar that was removed.
    auto items = co_await read_pages(address(view_path(id), q), id);
    if (!items) co_return Err(items.error());
    for (const auto& item : *items) {
      auto e = convert(item, id, *account_address);
      if (!e) co_return Err(SourceError::malformed());
      out.push_back(std::move(*e));
    }
  }
  co_return out;
}

}  // namespace dravo::calendar::microsoft
