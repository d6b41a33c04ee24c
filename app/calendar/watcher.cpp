/*
 * Keeps each provider's calendars and events fresh and answers from that cached data what to
 * prompt for and what to list. sync_pass picks the rows that are due and hands them one by one to
 * sync_one, which reads the source and writes the outcome back into the row. prompt_context takes
 * a snapshot of settings and cached events as an Asking, which the prompt checks and listing work
 * on without touching the rows again. Rows are guarded by rows_mu, held for short blocks and not
 * across an await, while sync_lock puts the write-back steps in sequence. After each wait,
 * sync_one checks that the account still exists before it stores anything.
 */
#include "app/calendar/watcher.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/calendar/accounts.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/runtime.h"

namespace dravo::app::calendar {

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
// Sticks at the maximum instead of wrapping: add(kMax - 5, 10) is kMax. A wrapped sum would put a
// window's end in the past.
uint64_t add(uint64_t a, uint64_t b) { return a > kMax - b ? kMax : a + b; }
// Stops at zero, so sub0(3, 5) is 0 and not a huge unsigned number.
uint64_t sub0(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

bool is_muted(const std::vector<config::SeriesKey>& list, const CalendarEvent& e) {
  // An event outside a series cannot be muted. Provider and series id must both match, as two
  // providers could use the same id.
  if (!e.series_id) return false;
  for (const auto& k : list)
    if (k.provider == e.provider && k.series_id == *e.series_id) return true;
  return false;
}

// The result points into list, so the caller must keep that vector alive and unchanged while using
// it.
const config::CalendarAccount* account_of(const std::vector<config::CalendarAccount>& list, CalendarProvider p) {
  for (const auto& a : list)
    if (a.provider == p) return &a;
  return nullptr;
}

}  // namespace

bool same_event(const CalendarEvent& a, const CalendarEvent& b) {
  // The calendar id is left out on purpose of the comparison, so one event seen through two ticked
  // calendars counts as the same. The start time keeps occurrences that share an id apart.
  return a.provider == b.provider && a.start_ms == b.start_ms && a.event_id == b.event_id;
}

uint32_t people_count(const CalendarEvent& e) {
  // Zero means "unknown" here as well as "nobody", and meta() then shows no count.
  if (e.attendees_omitted) return 0;
  uint32_t n = 0;
  // Rooms and other resources are not people. Counting stops at 100, so larger meetings also read
  // "100 people".
  for (const auto& a : e.attendees)
    if (!a.is_resource && n < 100) ++n;
  return n;
}

std::string meta(uint64_t start, uint32_t people, uint64_t now) {
  std::vector<std::string> parts;
  const uint64_t until = start > now ? start - now : 0;
  // Covers meetings up to a minute away and those already begun. A start 30 seconds ahead or 59
  // seconds ago gives "Starts now"; one 150'000 ms ago gives "Started 2 min ago", rounded down.
  if (until <= 60'000) {
    const uint64_t since = now > start ? now - start : 0;
    parts.push_back(since >= 60'000 ? fmt::format("Started {} min ago", since / 60'000) : "Starts now");
  } else if (until <= 3'600'000) {
    // Rounds up, so 61'000 ms ahead reads "In 2 min". Beyond an hour no time is shown at all.
    parts.push_back(fmt::format("In {} min", (until + 59'999) / 60'000));
  }
  if (people == 1) parts.push_back("1 person");
  else if (people > 1) parts.push_back(fmt::format("{} people", people));
  return fmt::format("{}", fmt::join(parts, " · "));
}

// Finds a live event by choice id, even if it does not qualify for a prompt. The pointer leads
// into this Asking's events and dies with them.
const CalendarEvent* Asking::holding(std::string_view id, uint64_t now) const {
  if (!allowed) return nullptr;
  for (const auto& e : events)
    if (!e.cancelled && e.end_ms > now && choice_id(e) == id) return &e;
  return nullptr;
}

const CalendarEvent* Asking::linkable(std::string_view id, uint64_t now) const {
  const CalendarEvent* e = holding(id, now);
  // Narrows holding() to qualifying events that start before now plus kAroundNowMs. No lower bound
  // is needed, as events that have ended are already dropped.
  if (!e || e->start_ms >= add(now, kAroundNowMs) || !dravo::calendar::qualifies(*e)) return nullptr;
  return e;
}

bool Asking::still_asks(const Prompt& p, uint64_t now) const {
  // free is false while a meeting is being recorded, so a pending prompt stops asking then. The
  // expiry is exclusive: at expires_at_ms it no longer asks.
  if (!free || now >= p.expires_at_ms) return false;
  for (const auto& e : events) {
    // The event is looked up anew by provider, start and id, so a meeting moved to another time no
    // longer matches. A failed check moves on instead of returning, since another calendar may
    // hold a copy that passes.
    if (e.provider != p.invite.provider || e.start_ms != p.invite.start_ms || e.event_id != p.invite.event_id) continue;
    if (e.cancelled || e.end_ms <= now) continue;
    // A picked prompt needs only an event that is neither cancelled nor over; the time window,
    // muting and qualifying checks below do not apply to it.
    if (p.picked) return true;
    if (now < sub0(e.start_ms, dravo::calendar::kPromptLeadMs)) continue;
    // The window closes at the end of the grace period or of the meeting, whichever comes first.
    if (now >= std::min(e.end_ms, add(e.start_ms, dravo::calendar::kPromptGraceMs))) continue;
    if (!dravo::calendar::qualifies(e) || is_muted(muted, e)) continue;
    return true;
  }
  return false;
}

std::pair<std::vector<CalendarEvent>, std::map<CalendarProvider, uint64_t>> cache(
    const CalendarState& state, const std::vector<config::CalendarAccount>& accounts) {
  std::vector<CalendarEvent> events;
  std::map<CalendarProvider, uint64_t> synced;
  // Locks rows_mu itself and returns copies, so callers must not hold it and can use the result
  // without it.
  std::lock_guard lock(state.rows_mu);
  // Going by stored accounts leaves out rows whose provider has no account.
  for (const auto& a : accounts) {
    auto it = state.rows.find(a.provider);
    if (it == state.rows.end()) continue;
    for (const auto& e : it->second.events)
      if (std::find(a.calendars.begin(), a.calendars.end(), e.calendar_id) != a.calendars.end()) events.push_back(e);
    // A provider that has not been read successfully gets no entry, which listing() uses to tell
    // "not checked yet" from "checked and empty".
    if (it->second.last_ok_ms) synced[a.provider] = *it->second.last_ok_ms;
  }
  return {std::move(events), std::move(synced)};
}

std::optional<Asking> prompt_context(const CalendarApp& app) {
  if (!app.host.settings || !app.state) return std::nullopt;
  auto settings = app.host.settings();
  if (!settings) return std::nullopt;
  Asking a;
  for (const auto& acc : settings->calendar_accounts) a.providers.push_back(acc.provider);
  a.muted = settings->calendar_muted_series;
  a.allowed = settings->calendar_prompts && !app.state->halted();
  // allowed covers the setting and halting; free adds that no meeting is being recorded. Listing
  // needs only allowed, so it still works during a recording. A host without the recording
  // callback counts as not recording.
  a.free = a.allowed && !(app.host.meeting_recording && app.host.meeting_recording());
  auto [events, synced] = cache(*app.state, settings->calendar_accounts);
  a.events = std::move(events);
  a.last_synced = std::move(synced);
  return a;
}

bool due(const LiveCalendar& r, uint64_t now) {
  if (!r.source) return false;
  // A row never tried is due, and so is one whose last attempt lies in the future because the
  // clock was set back; otherwise it could wait for a long time.
  if (!r.last_attempt_ms || now < *r.last_attempt_ms) return true;
  const uint64_t t = *r.last_attempt_ms;
  const uint32_t f = r.failures;
  // The first four failures in a row wait 1, 2, 4 and 8 minutes, counted from the last attempt.
  if (f >= 1 && f <= 4) return now >= add(t, (uint64_t{1} << (f - 1)) * kMinute);
  // After a success, or from the fifth failure on, reads fall one minute before each quarter hour.
  // An attempt at 10:05 is next due at 10:14. The added minute moves an attempt at 10:14 into the
  // next quarter, making it due at 10:29 instead of again at once.
  return now >= add(add(t, kMinute) / 900'000 * 900'000, 840'000);
}

std::vector<CalendarProvider> due_providers(const std::map<CalendarProvider, LiveCalendar>& rows, uint64_t now) {
  std::vector<CalendarProvider> out;
  for (const auto& [p, r] : rows)
    if (due(r, now)) out.push_back(p);
  return out;
}

// True only when a tick was really removed and saved. sync_one relies on this to choose between
// dropping the calendar's events and counting a failure.
bool deselect(const CalendarApp& app, CalendarProvider provider, const std::string& calendar_id) {
  if (!app.host.update_settings) return false;
  bool change = false;
  auto saved = app.host.update_settings([&](config::AppConfig& c) {
    for (auto& a : c.calendar_accounts) {
      if (a.provider != provider) continue;
      auto before = a.calendars.size();
      std::erase(a.calendars, calendar_id);
      // Comparing sizes shows whether the id was ticked at all; an id already gone leaves change
      // false.
      change = change || a.calendars.size() != before;
    }
  });
  if (!saved) {
    log::warn(kTarget, "removed calendar not unticked", {{"error", saved.error()}});
    return false;
  }
  return change;
}

namespace {

using dravo::calendar::SourceError;
using dravo::calendar::SourceResult;

struct Read {
  std::vector<CalendarInfo> calendars;
  std::vector<CalendarEvent> events;
};

// Takes its arguments by value, since a coroutine can outlive the caller's variables. The first
// error ends it, so a result always holds both calendars and events.
rt::Task<SourceResult<Read>> read_source(std::shared_ptr<CalendarSource> source, std::vector<std::string> ids,
                                         uint64_t now) {
  auto calendars = co_await source->calendars();
  if (!calendars) co_return Err(calendars.error());
  auto events = co_await source->events(std::move(ids), now, add(now, kEventsWindowMs));
  if (!events) co_return Err(events.error());
  co_return Read{std::move(*calendars), std::move(*events)};
}

CalendarRowState failure_state(const SourceError& e, CalendarProvider p) {
  if (e.is<SourceError::Auth>()) return CalendarRowState::Reconnect;
  if (e.is<SourceError::NeedsAdmin>()) return CalendarRowState::NeedsAdmin;
  if (e.is<SourceError::MissingAccess>())
    return p == CalendarProvider::Apple ? CalendarRowState::Denied : CalendarRowState::MissingAccess;
  return CalendarRowState::Offline;  // Offline, Malformed, a calendar removed but not unticked
}

// Runs in three steps: note the attempt under rows_mu, read with no lock held, then lock again and
// store. app is taken by value so the shared state lives across the waits.
rt::Task<void> sync_one(CalendarApp app, CalendarProvider p, uint64_t now) {
  auto& state = *app.state;
  auto before = accounts(app);
  const auto* account = account_of(before, p);
  if (!account) co_return;
  // Kept to compare with the account found after the read.
  const std::string account_text = account->account;
  const std::vector<std::string> selected = account->calendars;
  std::shared_ptr<CalendarSource> source;
  {
    std::lock_guard lock(state.rows_mu);
    auto it = state.rows.find(p);
    if (it == state.rows.end() || !it->second.source) co_return;
    source = it->second.source;
    // Stamped before the read starts, so the row does not look due again while a slow read is
    // under way.
    it->second.last_attempt_ms = now;
  }
  auto reading = read_source(source, selected, now);
  auto race = rt::timeout(kReadLimit, std::move(reading));
  auto timed = co_await std::move(race);
  // A read that exceeds kReadLimit counts as offline and goes through the same failure path.
  SourceResult<Read> result = timed ? std::move(*timed) : SourceResult<Read>(Err(SourceError::offline()));

  auto lock_task = state.sync_lock.lock();
  auto guard = co_await std::move(lock_task);
  auto after = accounts(app);
  const auto* still = account_of(after, p);
  // The user may have disconnected or switched accounts during the read. Storing the result then
  // would put the old account's events into the new account's row.
  if (!still || still->account != account_text || state.halted()) co_return;
  if (auto rotated = source->take_rotated()) {
    auto stored = store_token(app, p, *rotated);
    // If the rotated token cannot be stored, even a successful read becomes an auth failure, and
    // the row asks for a new sign-in.
    if (!co_await std::move(stored)) result = Err(SourceError::auth());
  }
  std::optional<std::string> removed;
  if (!result && result.error().is<SourceError::CalendarRemoved>()) {
    const auto id = std::get<SourceError::CalendarRemoved>(result.error().v).calendar_id;
    // removed is set only when the tick was taken off. Otherwise the error stays and the row
    // becomes Offline.
    if (deselect(app, p, id)) removed = id;
  }
  CalendarRowState s0{}, s1{};
  bool wake = false;
  {
    std::lock_guard lock(state.rows_mu);
    auto it = state.rows.find(p);
    // The row can have disappeared during the waits, so it is looked up again; the earlier
    // iterator is not reused.
    if (it == state.rows.end()) co_return;
    auto& r = it->second;
    s0 = r.state;
    s1 = s0;
    if (removed) {
      std::erase_if(r.events, [&](const CalendarEvent& e) { return e.calendar_id == *removed; });
      // Clearing the attempt makes due() true at once, so the remaining calendars are read without
      // waiting for the next slot. The failure count and state are left alone.
      r.last_attempt_ms.reset();
      wake = true;
    } else if (result) {
      r.calendars = std::move(result->calendars);
      r.events = std::move(result->events);
      r.last_ok_ms = now;
      r.failures = 0;
      s1 = CalendarRowState::Connected;
    } else {
      // The cached calendars and events are kept on failure, so meetings already known can still
      // be listed and prompted for.
      if (r.failures < std::numeric_limits<uint32_t>::max()) ++r.failures;
      s1 = failure_state(result.error(), p);
    }
    // A sign-in in progress keeps its state; the data or failure count stored above still stands.
    if (s0 == CalendarRowState::SigningIn) s1 = s0;
    r.state = s1;
  }
  guard.release();
  if (wake) state.sync_soon(std::nullopt);
  // Signals only a change into a state other than Connected, so repeated offline reads send one
  // signal, not one each.
  if (s1 != s0 && s1 != CalendarRowState::Connected)
    if (auto r = connection_result(s1)) record_signal(app, pipeline_runner::CalendarSignal::connection(p, *r));
  log::debug(kTarget, "calendar synced", {{"provider", word(p)}});
  // A successful read always announces a change because its data or check time may be new. A
  // failure that leaves the state as it was stays quiet.
  if (removed || result || s1 != s0) changed(app);
}

}  // namespace

rt::Task<void> sync_pass(CalendarApp app, uint64_t now) {
  if (!app.state || !app.host.settings) co_return;
  auto settings = app.host.settings();
  if (!settings || !settings->calendar_prompts || app.state->halted()) co_return;
  std::vector<CalendarProvider> due_now;
  {
    std::lock_guard lock(app.state->rows_mu);
    // Only the list of due providers is made under the lock, as sync_one takes rows_mu itself.
    due_now = due_providers(app.state->rows, now);
  }
  // One at a time, so a slow provider delays those after it by up to its read limit. All of them
  // are stamped with the same now.
  for (auto p : due_now) {
    auto one = sync_one(app, p, now);
    co_await std::move(one);
  }
}

// Returns nullopt when there is nothing to list from: no state, prompts off or halted, or no
// accounts. An empty list is a different answer and carries a status.
std::optional<MeetingList> listing(const CalendarApp& app, uint64_t now, int64_t offset, bool around) {
  if (!app.state) return std::nullopt;
  auto asking = prompt_context(app);
  if (!asking || !asking->allowed || asking->providers.empty()) return std::nullopt;
  uint64_t end;
  if (around) {
    end = add(now, kAroundNowMs);
  } else {
    const int64_t off_ms = offset * 60'000;
    const int64_t local = static_cast<int64_t>(now) + off_ms;
    int64_t day = local / 86'400'000;
    // Division truncates toward zero, so a negative local time needs one day less. With now at
    // 01:00 on the epoch's first day and an offset of -120 minutes, local time is -3'600'000; day
    // becomes -1 and the next local midnight is 7'200'000, or 02:00 UTC.
    if (local % 86'400'000 < 0) --day;
    const int64_t midnight = day * 86'400'000 - off_ms + 86'400'000;
    end = midnight < 0 ? 0 : static_cast<uint64_t>(midnight);
  }
  std::vector<const CalendarEvent*> picked;
  for (const auto& e : asking->events)
    if (now < e.end_ms && e.start_ms < end && !e.cancelled && dravo::calendar::qualifies(e)) picked.push_back(&e);
  std::stable_sort(picked.begin(), picked.end(), [](const CalendarEvent* a, const CalendarEvent* b) {
    return std::tuple(a->start_ms, dravo::calendar::prompt_key(*a)) <
           std::tuple(b->start_ms, dravo::calendar::prompt_key(*b));
  });
  MeetingList list;
  const CalendarEvent* kept = nullptr;
  for (const auto* e : picked) {
    // Compares only with the last kept event, so it relies on the sort to bring copies of one
    // event together.
    if (kept && same_event(*kept, *e)) continue;
    kept = e;
    MeetingChoice c;
    c.choice_id = choice_id(*e);
    c.start = local_clock(e->start_ms, offset);
    auto title = e->title ? dravo::calendar::trim_white(*e->title) : std::string_view();
    // A missing title and one made only of white space both become "Meeting".
    c.title = title.empty() ? "Meeting" : std::string(title);
    c.meta = meta(e->start_ms, people_count(*e), now);
    c.recurring = e->series_id.has_value();
    list.meetings.push_back(std::move(c));
  }
  std::optional<std::string> trouble;
  {
    std::lock_guard lock(app.state->rows_mu);
    // The first account in settings order that is not connected supplies the status, ahead of any
    // check time. A provider without a row is passed over.
    for (auto p : asking->providers) {
      auto it = app.state->rows.find(p);
      if (it != app.state->rows.end() && it->second.state != CalendarRowState::Connected) {
        trouble = hint(it->second.state, p, std::nullopt);
        break;
      }
    }
  }
  if (trouble) {
    list.status = *trouble;
  } else if (!asking->last_synced.empty()) {
    uint64_t oldest = kMax;
    // The oldest time is the one that holds for all synced providers: checks at 09:00 and 09:14
    // give "Checked at 09:00".
    for (const auto& [p, t] : asking->last_synced) oldest = std::min(oldest, t);
    list.status = "Checked at " + local_clock(oldest, offset);
  } else {
    list.status = "Checking calendar…";
  }
  // "No meetings" is said only after at least one successful read; before that, the list is merely
  // unknown.
  if (!asking->last_synced.empty() && list.meetings.empty())
    list.empty = around ? "No meetings around now." : "No meetings today.";
  return list;
}

std::string meeting_list_json(const std::optional<MeetingList>& list) {
  // The text null stands for no list at all, so a reader can tell it from an object whose meetings
  // array is empty.
  if (!list) return "null";
  json::Value meetings = json::Value::array();
  for (const auto& m : list->meetings) {
    json::Value o = json::Value::object();
    o.set("choiceId", m.choice_id);
    o.set("start", m.start);
    o.set("title", m.title);
    o.set("meta", m.meta);
    o.set("recurring", m.recurring);
    meetings.push_back(std::move(o));
  }
  json::Value out = json::Value::object();
  out.set("meetings", std::move(meetings));
  out.set("status", list->status);
  // The key is always written, with null when there is no such text.
  out.set("empty", list->empty ? json::Value(*list->empty) : json::Value(nullptr));
  return json::to_string(out);
}

}  // namespace dravo::app::calendar

namespace dravo::app::calendar {
bool refresh_now(CalendarState& state, uint64_t now) {
  {
    // Checking and stamping under one lock lets only one of two simultaneous calls through.
    std::lock_guard lock(state.refresh_mu);
    auto& last = state.last_manual_refresh_ms;
    // Allows one manual refresh a minute: after one at 100'000, a call at 159'999 is refused and
    // one at 160'000 passes. If the clock has gone back, the refresh is allowed.
    if (last && now >= *last && now - *last < 60'000) return false;
    last = now;
  }
  state.sync_soon(std::nullopt);
  return true;
}
}  // namespace dravo::app::calendar
