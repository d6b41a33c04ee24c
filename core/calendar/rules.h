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

// The event to offer now, or none.
const CalendarEvent* prompt_candidate(std::span<const CalendarEvent> events, uint64_t now_ms,
                                      const PromptMemory& memory);

}  // namespace dravo::calendar
