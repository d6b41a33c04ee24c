/*
 * Gives calendar values their text forms, their ordering and their normalised e-mail addresses.
 * Response words are read and written through one shared table, so both directions agree.
 */
#include "core/calendar/event.h"

#include <fmt/format.h>

#include "core/base/unicode.h"

namespace dravo::calendar {

namespace {
// The order must match the enumerators of AttendeeResponse, because the position in this table is
// converted to and from the enum value.
constexpr std::string_view kResponseWords[] = {"accepted", "tentative", "declined", "needs_action"};
}

std::string_view to_string(AttendeeResponse r) { return kResponseWords[static_cast<size_t>(r)]; }

std::optional<AttendeeResponse> attendee_response_from(std::string_view word) {
  for (size_t i = 0; i < std::size(kResponseWords); ++i)
    if (kResponseWords[i] == word) return static_cast<AttendeeResponse>(i);
  return std::nullopt;
}

// Orders by provider, then event id, then start time; a later field counts only when the earlier
// ones are equal.
std::strong_ordering PromptKey::operator<=>(const PromptKey& o) const {
  if (auto c = static_cast<uint8_t>(provider) <=> static_cast<uint8_t>(o.provider); c != 0) return c;
  // std::string compares as unsigned bytes (char_traits<char>::compare), prefix first.
  if (int c = event_id.compare(o.event_id); c != 0)
    return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  return start_ms <=> o.start_ms;
}

PromptKey prompt_key(const CalendarEvent& e) { return {e.provider, e.event_id, e.start_ms}; }

std::string SourceError::to_string() const {
  struct Render {
    std::string operator()(const Auth&) const { return "Auth"; }
    std::string operator()(const Offline& o) const {
      if (!o.retry_after) return "Offline { retry_after: None }";
      // Doubled braces print as single ones: 30 seconds gives "Offline { retry_after: Some(30s)
      // }".
      return fmt::format("Offline {{ retry_after: Some({}s) }}", o.retry_after->count());
    }
    std::string operator()(const NeedsAdmin&) const { return "NeedsAdmin"; }
    std::string operator()(const MissingAccess&) const { return "MissingAccess"; }
    std::string operator()(const Malformed&) const { return "Malformed"; }
    std::string operator()(const CalendarRemoved&) const { return "CalendarRemoved { .. }"; }
  };
  // Each alternative of `v` needs an overload in Render, or this doesn't compile.
  return std::visit(Render{}, v);
}

std::string_view trim_white(std::string_view s) { return unicode::trim_white_space(s); }

std::optional<std::string> normalize_email(std::string_view s) {
  auto t = trim_white(s);
  // Blank text gives none, so an empty string is never returned as an address.
  if (t.empty()) return std::nullopt;
  return unicode::to_lower(t);
}

}  // namespace dravo::calendar
