// The invitation as plain text for the notes writer: an event description cleaned of
// markup and joining details, the attendee line and the capped invitation block.
// Every function is pure and never fails.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/calendar/event.h"

namespace dravo::calendar::context {

inline constexpr size_t kMaxWords = 150;
inline constexpr size_t kMaxChars = 1000;
inline constexpr size_t kMaxNamed = 15;
inline constexpr size_t kNamesMaxWords = 75;
inline constexpr size_t kNamesMaxChars = 500;

// HTML or plain text reduced to plain, non-empty lines.
std::string plain_text(std::string_view text);
// An event description cleaned for the notes writer.
std::string invite_description(std::string_view description);
// "Title: …" and the attendee line, capped.
std::string invite_text(std::optional<std::string_view> title, std::string_view attendee_line);
// The text with every e-mail address (and the brackets around it) removed.
std::string strip_emails(std::string_view text);
// The name to show for one person: the display name, else one made from the address.
std::optional<std::string> display_name(std::optional<std::string_view> name, std::optional<std::string_view> email);
// Distinct names of the invited people (never the user, never rooms), in order.
std::vector<std::string> people_names(std::span<const Attendee> attendees);
// "Attendees: a, b and 3 more", or empty when nobody is named.
std::string invite_names(std::span<const Attendee> attendees);
// The next address at or after byte `start`: its byte range [first, second).
std::optional<std::pair<size_t, size_t>> find_email(std::string_view text, size_t start);
// At most 150 words and 1000 characters; a cut text ends in "…".
std::string limit_length(std::string_view text);

}  // namespace dravo::calendar::context
