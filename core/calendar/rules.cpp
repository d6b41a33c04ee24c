/*
 * Scans the events once and returns a pointer into the caller's span, so the result lives no
 * longer than that storage. An event must pass is_candidate, which checks the time window, the age
 * of its provider's last sync, the event itself and the two sets in PromptMemory. Survivors
 * compete for a started slot and an upcoming slot, and a started one wins. Picking leaves the
 * memory unchanged; forget_closed prunes it separately.
 */
#include "core/calendar/rules.h"

#include <limits>
#include <tuple>

namespace dravo::calendar {

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Clamps at the maximum instead of wrapping; kMax - b cannot underflow, while testing a + b could
// overflow.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > kMax - b ? kMax : a + b; }

bool in_window(const CalendarEvent& e, uint64_t now) {
  uint64_t open = e.start_ms >= kPromptLeadMs ? e.start_ms - kPromptLeadMs : 0;
  // A start at 10:00 closes at 10:05 if the event ends at 10:30, but at 10:03 if it ends at 10:03.
  uint64_t close = std::min(e.end_ms, saturating_add(e.start_ms, kPromptGraceMs));
  return now >= open && now < close;
}

bool is_candidate(const CalendarEvent& e, uint64_t now, const PromptMemory& m) {
  if (!in_window(e, now)) return false;
  auto synced = m.synced_at.find(e.provider);
  if (synced == m.synced_at.end()) return false;
  // A sync stamped later than now has age 0; the unsigned subtraction would wrap and look stale.
  uint64_t age = synced->second > now ? 0 : now - synced->second;
  if (age > kSyncFreshnessMs) return false;
  if (e.cancelled || !qualifies(e)) return false;
  if (m.quieted.contains(prompt_key(e))) return false;
  if (e.series_id && m.muted_series.contains(SeriesKey{e.provider, *e.series_id})) return false;
  return true;
}

// Tie-breaks after the start: the lower provider code, then the smaller event id.
bool tie_before(const CalendarEvent& a, const CalendarEvent& b) {
  return std::tuple(static_cast<uint8_t>(a.provider), std::string_view(a.event_id)) <
         std::tuple(static_cast<uint8_t>(b.provider), std::string_view(b.event_id));
}

}  // namespace

bool involves_someone_else(const CalendarEvent& e) {
  for (const auto& a : e.attendees)
    if (!a.is_self && !a.is_resource) return true;
  if (e.organizer && !e.organizer->is_self) return true;
  return e.attendees_omitted;
}

bool qualifies(const CalendarEvent& e) {
  for (const auto& a : e.attendees)
    if (a.is_self && a.response == AttendeeResponse::Declined) return false;
  if (e.all_day || e.kind != EventKind::Default) return false;
  return involves_someone_else(e);
}

bool SeriesKeyLess::operator()(const SeriesKey& a, const SeriesKey& b) const {
  return std::tuple(static_cast<uint8_t>(a.provider), std::string_view(a.series_id)) <
         std::tuple(static_cast<uint8_t>(b.provider), std::string_view(b.series_id));
}

void PromptMemory::forget_closed(uint64_t now_ms) {
  // The key holds a start but no end, so a quieted three-minute meeting stays here until minute
  // five, past its own window. That is harmless to picking.
  std::erase_if(quieted, [&](const PromptKey& k) { return now_ms >= saturating_add(k.start_ms, kPromptGraceMs); });
}

const CalendarEvent* prompt_candidate(std::span<const CalendarEvent> events, uint64_t now_ms,
                                      const PromptMemory& memory) {
  if (events.empty() || memory.synced_at.empty()) return nullptr;
  const CalendarEvent* started = nullptr;
  const CalendarEvent* upcoming = nullptr;
  for (const auto& e : events) {
    if (!is_candidate(e, now_ms, memory)) continue;
    if (e.start_ms <= now_ms) {
      // The latest start wins; the first given stays on a full tie.
      if (!started || e.start_ms > started->start_ms || (e.start_ms == started->start_ms && tie_before(e, *started)))
        started = &e;
    } else if (!upcoming || e.start_ms < upcoming->start_ms ||
               (e.start_ms == upcoming->start_ms && tie_before(e, *upcoming))) {
      upcoming = &e;
    }
  }
  return started ? started : upcoming;
}

}  // namespace dravo::calendar
