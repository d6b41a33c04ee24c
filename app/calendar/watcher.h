// The calendar watcher: which providers are due for a read and when, one pass of the
// sync loop that reads them and turns the results into row states, the consistent view
// of cached events and settings the rest of the calendar decides on (`Asking`), and the
// Recorder's two meeting lists.
//
// Every function takes the time it works at; the loops (loops.h) read the host's wall
// clock. Safe for concurrent use: no lock is held across a source call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/calendar/app.h"
#include "core/base/runtime_task.h"

namespace dravo::app::calendar {

inline constexpr uint64_t kMinute = 60'000;
inline constexpr uint64_t kEventsWindowMs = 129'600'000;  // 36 h
inline constexpr uint64_t kAroundNowMs = 900'000;
inline constexpr auto kReadLimit = std::chrono::seconds(60);

struct Asking {
  std::vector<CalendarProvider> providers;  // of the settings' accounts, in order
  std::vector<CalendarEvent> events;        // the visible cached events
  std::map<CalendarProvider, uint64_t> last_synced;
  std::vector<config::SeriesKey> muted;
  bool allowed = false;  // prompts on and not halted
  bool free = false;     // allowed and nothing recording

  // The visible event with this choice id that is not cancelled and has not ended.
  const CalendarEvent* holding(std::string_view choice_id, uint64_t now) const;
  // The event an invite may be linked from: also a meeting starting before now + 15 min.
  const CalendarEvent* linkable(std::string_view choice_id, uint64_t now) const;
  bool still_asks(const Prompt& prompt, uint64_t now) const;
};

// None when the settings state is not managed.
std::optional<Asking> prompt_context(const CalendarApp& app);

// The visible events and last successful syncs of the settings' accounts.
std::pair<std::vector<CalendarEvent>, std::map<CalendarProvider, uint64_t>> cache(
    const CalendarState& state, const std::vector<config::CalendarAccount>& accounts);

// Whether a record is due at `now` (the pace and back-off).
bool due(const LiveCalendar& record, uint64_t now);
// The due providers among `rows`, in provider order.
std::vector<CalendarProvider> due_providers(const std::map<CalendarProvider, LiveCalendar>& rows, uint64_t now);

// One pass of the sync loop at `now`: reads every due provider and applies the results.
rt::Task<void> sync_pass(CalendarApp app, uint64_t now);

// Removes `calendar_id` from the provider's selection and saves; true when it changed.
bool deselect(const CalendarApp& app, CalendarProvider provider, const std::string& calendar_id);

bool same_event(const CalendarEvent& a, const CalendarEvent& b);

struct MeetingChoice {
  std::string choice_id;
  std::string start;
  std::string title;
  std::string meta;
  bool recurring = false;
};
struct MeetingList {
  std::vector<MeetingChoice> meetings;
  std::string status;
  std::optional<std::string> empty;
};

// The Recorder's list: the rest of the local day, or the next 15 minutes (`around`).
std::optional<MeetingList> listing(const CalendarApp& app, uint64_t now, int64_t offset_minutes, bool around);
// The list's JSON, or "null".
std::string meeting_list_json(const std::optional<MeetingList>& list);

// The attendees counted in a list's or a strip's meta line: none when the list was
// hidden, else those that are not resources (up to 100).
uint32_t people_count(const CalendarEvent& e);

// The meta line of a listed meeting or a prompt: "In 3 min · 2 people", "Starts now",
// "Started 4 min ago · 1 person", or "".
std::string meta(uint64_t start_ms, uint32_t people, uint64_t now_ms);

}  // namespace dravo::app::calendar

namespace dravo::app::calendar {
// The interface's "refresh now": asks for a sync of every provider at most once a
// minute (at once again after the clock went back); whether it asked.
bool refresh_now(CalendarState& state, uint64_t now);
}  // namespace dravo::app::calendar
