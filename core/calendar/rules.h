// Which cached event deserves a recording prompt now, and the memory that keeps the
// same occurrence from being offered twice.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>

#include "core/calendar/event.h"

namespace dravo::calendar {

inline constexpr uint64_t kPromptLeadMs = 60'000;
inline constexpr uint64_t kPromptGraceMs = 300'000;
inline constexpr uint64_t kSyncFreshnessMs = 1'860'000;

struct SeriesKeyLess {
  bool operator()(const SeriesKey& a, const SeriesKey& b) const;
};

struct PromptMemory {
  std::set<PromptKey> quieted;
  std::set<SeriesKey, SeriesKeyLess> muted_series;
  std::map<CalendarProvider, uint64_t> synced_at;

  // Drops every quieted key whose prompt window has closed.
  void forget_closed(uint64_t now_ms);
};

// Someone other than the user is involved: an attendee that is neither the user nor a
// resource, else an organizer who is not the user, else a hidden attendee list.
bool involves_someone_else(const CalendarEvent& e);
// A meeting: not declined by the user, not all-day, an ordinary event, someone else involved.
bool qualifies(const CalendarEvent& e);

// The event to offer now, or none.
const CalendarEvent* prompt_candidate(std::span<const CalendarEvent> events, uint64_t now_ms,
                                      const PromptMemory& memory);

}  // namespace dravo::calendar
